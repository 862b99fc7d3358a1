// Where posserver puts the server's log: one line per record, with the
// local date, time and time zone ("2024-03-01 10:00:00 +0100 warning: ...
// [Clerk@127.0.0.1 session 3]"), to standard error and, when one is given,
// appended to a log file. A setup command keeps the lines to itself: only
// errors are kept, for the command to report.
//
// Threads: the server's threads log at once; Write serialises them.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/engine/server_log_record.h"

namespace posserver {

// The line of one record.
std::string LogLine(const diridi::TDIRIDILogRecord& Record);

class TServerLog {
 public:
  // Quiet: nothing printed, the texts of error records kept.
  TServerLog(std::ostream& Err, bool Quiet);
  ~TServerLog();
  TServerLog(const TServerLog&) = delete;
  TServerLog& operator=(const TServerLog&) = delete;

  // Appends every line to the file Name as well (made with mode 0600 when
  // missing); raises std::runtime_error when it cannot be opened.
  void OpenFile(const std::string& Name);
  void Write(const diridi::TDIRIDILogRecord& Record);
  // From now on nothing is printed (errors are still kept).
  void SetQuiet();
  // The texts of the error records written so far.
  std::vector<std::string> Errors();

 private:
  std::mutex FLock;
  std::ostream& FErr;
  bool FQuiet;
  int FFile = -1;
  std::vector<std::string> FErrors;
};

}  // namespace posserver
