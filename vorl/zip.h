#pragma once
// Packs one file into a new ZIP archive (deflate), for rotated logs.
#include <string>

#include "base/error.h"

namespace vorl::zip {

// Deflate level 1: several times faster than zlib's default 6 on log text
// for an archive only some percent larger (bench/log).
inline constexpr int kFastDeflate = 1;

// Writes zipPath holding srcPath under the name entryName, deflated at
// level (1 fastest to 9 smallest; 0 is zlib's default, 6). Fails if zipPath
// already exists; a half-written archive is removed. Any thread.
base::Status ZipFile(const std::string& srcPath, const std::string& zipPath, const std::string& entryName,
                     int level = kFastDeflate);

}  // namespace vorl::zip
