#pragma once
// The alarm-file tree: directory and file names of one alarm file, and the
// writing of the alarm file with its archive beside it.
//
//   <DirRoot>/<Province>/QV/PZ/OMC/FM/<Time>/
//       <PROVINCE>-FM-OMC-<DEVICECODE>-V0-<Time>-<Index>.txt
//       <PROVINCE>-FM-OMC-<DEVICECODE>-V0-<Time>-<Index>.txt.zip
#include <memory>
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

// One alarm file being written, with the names of both files held from the
// start. Create takes the alarm file <dir>/<GetName(meta)>.txt and the
// archive name <alarm file>.zip exclusively (mode 0666): a name that exists
// already belongs to another request, so the next index of that second is
// taken instead ("002", "003", ...) and meta.Index is set to the index
// used. Concurrent requests with the same names thus never replace or mix
// each other's files.
//
// Append writes through a buffer of 64 KiB, so memory does not grow with
// the file. Finish writes the archive, holding the alarm file as its one
// entry (<GetName(meta)>.txt, deflate) read back from disk, and returns its
// path. Unless Finish succeeded, the writer removes both files when it goes
// (a full disk or a failed archive leaves nothing half-written behind).
// One thread at a time.
class AlarmFileWriter {
 private:
  struct Key {};  // only Create makes writers

 public:
  static base::Result<std::unique_ptr<AlarmFileWriter>> Create(FileMeta& meta);
  AlarmFileWriter(Key, int fd, std::string entryName, std::string txtPath);
  ~AlarmFileWriter();
  AlarmFileWriter(const AlarmFileWriter&) = delete;
  AlarmFileWriter& operator=(const AlarmFileWriter&) = delete;

  base::Status Append(std::string_view bytes);
  base::Result<std::string> Finish();

  const std::string& TxtPath() const { return txtPath_; }

 private:
  base::Status Flush();

  int fd_;
  std::string entryName_;
  std::string txtPath_;
  std::string zipPath_;
  std::string buffer_;
  bool done_ = false;
};

// Writes content as one alarm file with its archive (AlarmFileWriter);
// returns the archive's path. On a failure returns the first error and
// leaves neither file. Any thread.
base::Result<std::string> GenFile(FileMeta& meta, std::string_view content);

}  // namespace lib
