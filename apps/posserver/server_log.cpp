/*
 * Turns the engine's log records into text lines and sends them on. Write is the entry for the
 * server's threads: under one lock it keeps the text of an error record, then, unless quiet,
 * formats the line with LogLine and puts it on the stream and into the log file, if one is open.
 */
#include "apps/posserver/server_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "engine/foundation/values/date_time.h"

namespace posserver {

namespace {

// The zone of a local date and time as "+hhmm" or "-hhmm"; empty when the
// system cannot tell.
std::string ZoneOf(const diridi::TDIRIDIDateParts& P) {
  std::tm Local{};
  Local.tm_year = static_cast<int>(P.Year - 1900);
  Local.tm_mon = P.Month - 1;
  Local.tm_mday = P.Day;
  Local.tm_hour = P.Hour;
  Local.tm_min = P.Min;
  Local.tm_sec = P.Sec;
  // -1 lets mktime work out whether summer time applies on that date, so a zone with summer time
  // gives, say, +0100 in January and +0200 in July.
  Local.tm_isdst = -1;
  if (std::mktime(&Local) == static_cast<std::time_t>(-1)) return {};
  char Zone[16];
  return std::strftime(Zone, sizeof Zone, "%z", &Local) > 0 ? std::string(Zone) : std::string();
}

void WriteAll(int File, const std::string& Text) {
  std::size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t Wrote = ::write(File, Text.data() + Done, Text.size() - Done);
    // write may take only part of the text or be interrupted, so the loop goes on from Done;
    // another failure drops the rest of the line without a report.
    if (Wrote < 0 && errno == EINTR) continue;
    if (Wrote <= 0) return;
    Done += static_cast<std::size_t>(Wrote);
  }
}

}  // namespace

std::string LogLine(const diridi::TDIRIDILogRecord& Record) {
  static const char* const Categories[] = {"information", "warning", "error"};
  std::ostringstream Line;
  // A date that cannot be decoded is left out, and the rest of the line is still written.
  try {
    const diridi::TDIRIDIDateParts P = diridi::DecodeDateTime(Record.DateTime);
    Line << std::setfill('0') << std::setw(4) << P.Year << '-' << std::setw(2) << P.Month << '-' << std::setw(2)
         << P.Day << ' ' << std::setw(2) << P.Hour << ':' << std::setw(2) << P.Min << ':' << std::setw(2) << P.Sec
         << ' ';
    const std::string Zone = ZoneOf(P);
    if (!Zone.empty()) Line << Zone << ' ';
  } catch (...) {
  }
  Line << (Record.Category < 3 ? Categories[Record.Category] : "?") << ": " << Record.Text;
  if (!Record.ClientAddress.empty() || !Record.ClientUser.empty()) {
    Line << " [" << Record.ClientUser << '@' << Record.ClientAddress << " session " << Record.ClientSession << ']';
  }
  return Line.str();
}

TServerLog::TServerLog(std::ostream& Err, bool Quiet) : FErr(Err), FQuiet(Quiet) {}

TServerLog::~TServerLog() {
  if (FFile >= 0) ::close(FFile);
}

void TServerLog::OpenFile(const std::string& Name) {
  const int File = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (File < 0) throw std::runtime_error("cannot open the log file " + Name + ": " + std::strerror(errno));
  // The new file is open by now, so a failed open leaves the earlier file in use.
  std::lock_guard Guard(FLock);
  if (FFile >= 0) ::close(FFile);
  FFile = File;
}

void TServerLog::Write(const diridi::TDIRIDILogRecord& Record) {
  std::lock_guard Guard(FLock);
  // Comes before the quiet test, because CheckSaved looks for its reason here even when nothing is
  // printed.
  if (Record.Category == diridi::lcError) FErrors.push_back(Record.Text);
  if (FQuiet) return;
  const std::string Line = LogLine(Record) + '\n';
  FErr << Line << std::flush;
  if (FFile >= 0) WriteAll(FFile, Line);
}

void TServerLog::SetQuiet() {
  std::lock_guard Guard(FLock);
  FQuiet = true;
}

std::vector<std::string> TServerLog::Errors() {
  std::lock_guard Guard(FLock);
  return FErrors;
}

}  // namespace posserver
