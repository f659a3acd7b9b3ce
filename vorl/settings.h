#pragma once
// The framework's own reading of the configuration file, done once before
// the program's own code. Of the framework's setting names only "Name"
// (matched without regard to letter case) is examined, and only for its
// type: a value that is neither text nor null refuses the file. The other
// framework settings (ports, limits, log options) are deliberately not
// taken from the file: every server is given its values by the program,
// and the shared values are fixed.
#include <string>

#include "base/error.h"

namespace vorl::settings {

// Checks the file at path. A missing file, or one whose path cannot be
// examined, logs "Config File <path> is not exist!!" and passes. A file that
// cannot be read, is not valid JSON, is not an object (null passes) or has a
// non-text name fails with the read or decoding error's text. Any thread.
base::Status Load(const std::string& path);

// Load, ending the process with status 2 and the error's text on standard
// error when it fails. Main thread, at start-up.
void LoadOrExit(const std::string& path);

}  // namespace vorl::settings
