#pragma once
// The alarm-file tree: directory and file names of one alarm file, and the
// writing of the alarm file with its archive beside it.
//
//   <DirRoot>/<Province>/QV/PZ/OMC/FM/<Time>/
//       <PROVINCE>-FM-OMC-<DEVICECODE>-V0-<Time>-<Index>.txt
//       <PROVINCE>-FM-OMC-<DEVICECODE>-V0-<Time>-<Index>.txt.zip
#include <string>
#include <string_view>

#include "base/error.h"

namespace lib {

// Where and under which name one alarm file is written, and the request id
// of its result. Owned by one alarm-file task.
struct FileMeta {
  std::string DirRoot;     // dir_root: the configured FTP root, unchanged
  std::string Province;    // province, as configured
  std::string DeviceCode;  // device_code, as configured
  std::string Time;        // time: 14-digit local time stamp of the request
  std::string Index;       // index: "001" as handed over; GenFile may raise it
  bool Compress = false;   // compress: not consulted
  std::string ReqId;       // req_id: reported in the result ("2" when empty)
};

// Whether path exists, whatever its kind. A path that does not exist is
// false without error; any other failure of the status call is returned.
// Any thread.
base::Result<bool> HasDir(const std::string& path);

// The directory <DirRoot>/<Province>/QV/PZ/OMC/FM/<Time>, the parts joined
// by "/" exactly as they are (nothing trimmed). Any thread.
std::string DirPath(const FileMeta& meta);

// Builds the directory path and, unless it exists, creates it with all
// missing parents (mode 0777 before the umask). Returns the path. Any thread.
base::Result<std::string> CreateDir(const FileMeta& meta);

// Province, "FM", "OMC", DeviceCode, "v0", Time, Index joined by "-" and
// upper-cased (ASCII letters only); no extension. Any thread.
std::string GetName(const FileMeta& meta);

// Writes content as the alarm file <dir>/<GetName(meta)>.txt (mode 0666)
// and the archive <alarm file>.zip (mode 0666) holding it as its one entry
// (<GetName(meta)>.txt, deflate); returns the archive's path.
//
// Both files are created exclusively: a file of either name that exists
// already belongs to another request, so the next index of that second is
// taken instead ("002", "003", ...) and meta.Index is set to the index
// used. Concurrent calls with the same names thus never replace or mix
// each other's files. On a failure returns the first error; files written
// before it stay (the alarm file without archive when the archive fails).
// Any thread.
base::Result<std::string> GenFile(FileMeta& meta, std::string_view content);

}  // namespace lib
