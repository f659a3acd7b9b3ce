#pragma once
// Packs one file into a new ZIP archive (deflate), for rotated logs.
#include <string>

#include "base/error.h"

namespace vorl::zip {

// Writes zipPath holding srcPath under the name entryName. Fails if zipPath
// already exists; a half-written archive is removed. Any thread.
base::Status ZipFile(const std::string& srcPath, const std::string& zipPath, const std::string& entryName);

}  // namespace vorl::zip
