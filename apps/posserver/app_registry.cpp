/*
 * Keeps application registrations in an INI file and appends a line for each Unregister call to a
 * second file. Nothing is cached: lookups parse the file afresh, and changes go through Update,
 * which parses the text, lets a callback edit it and hands the whole text back. Public methods
 * take FLock before they touch either file and hold it until they return, so a lookup and the
 * change that follows it cannot be split by another thread.
 */
#include "apps/posserver/app_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/ascii_text.h"
#include "platform/settings/ini_document.h"

namespace posserver {

namespace {

const char* const kDescription = "Description";
const char* const kRoot = "Root Directory";
const char* const kBackup = "Backup Directory";
const char* const kSystemData = "System Data Directory";
const char* const kSampleData = "Sample Data Directory";
const char* const kDatabase = "Database ";

bool HasControlCharacter(const std::string& Text) {
  for (const char C : Text) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative, fall
    // below 0x20 and get accented text rejected.
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) return true;
  }
  return false;
}

diridi::TIniDocument ReadDocument(const std::string& File) {
  std::string Text;
  diridi::ReadTextFile(File, Text);
  diridi::TIniDocument Document;
  Document.Parse(Text);
  return Document;
}

std::string ValueOf(const diridi::TIniDocument& Document, const std::string& Section, const char* Key) {
  // A missing key and a key with an empty value both come back as empty text.
  const std::string* Value = Document.Find(Section, Key);
  return Value != nullptr ? *Value : std::string();
}

// Changes the registrations file under its lock; a failure becomes
// std::runtime_error.
void Update(const std::string& File, const std::function<bool(diridi::TIniDocument&)>& Change) {
  try {
    diridi::UpdateTextFile(File, [&](std::string& Text) {
      diridi::TIniDocument Document;
      Document.Parse(Text);
      // A refused change returns before Text is replaced, so Text stays as it was read.
      if (!Change(Document)) return false;
      Text = Document.Text();
      return true;
    });
  } catch (const diridi::EDIRIDIError& E) {
    throw std::runtime_error(E.what());
  }
}

}  // namespace

TAppRegistry::TAppRegistry(std::string File, std::string CallsFile)
    : FFile(std::move(File)), FCallsFile(std::move(CallsFile)) {}

TRegisterResult TAppRegistry::Register(const TAppRegistration& R) {
  // The empty() test must come first, since front() and back() are undefined on an empty string.
  if (R.Code.empty() || R.Code.find_first_of("[]") != std::string::npos || R.Code.front() == ' ' ||
      R.Code.back() == ' ') {
    return TRegisterResult::Failed;
  }
  // A line break inside a value would start a new INI line, so a description like "x\n[Y]" could
  // open a section of its own.
  for (const std::string* Text : {&R.Code, &R.Description, &R.RootDirectory, &R.BackupDirectory,
                                  &R.SystemDataDirectory, &R.SampleDataDirectory}) {
    if (HasControlCharacter(*Text)) return TRegisterResult::Failed;
  }
  std::lock_guard Guard(FLock);
  // Carries the reason out of the callback, whose false result says only that nothing was changed.
  bool Known = false;
  try {
    Update(FFile, [&](diridi::TIniDocument& Document) {
      Known = Document.SectionExists(R.Code);
      if (Known) return false;
      Document.Write(R.Code, kDescription, R.Description);
      Document.Write(R.Code, kRoot, R.RootDirectory);
      Document.Write(R.Code, kBackup, R.BackupDirectory);
      Document.Write(R.Code, kSystemData, R.SystemDataDirectory);
      Document.Write(R.Code, kSampleData, R.SampleDataDirectory);
      return true;
    });
  } catch (const std::runtime_error&) {
    return TRegisterResult::CannotStore;
  }
  return Known ? TRegisterResult::AlreadyRegistered : TRegisterResult::Registered;
}

bool TAppRegistry::Find(const std::string& Code, TAppRegistration& Registration) {
  std::lock_guard Guard(FLock);
  return FindLocked(Code, Registration);
}

// Expects the caller to hold FLock; std::mutex is not recursive, so Unregister must come here and
// not to Find. An unreadable file counts as no registration, and R is left untouched whenever the
// result is false.
bool TAppRegistry::FindLocked(const std::string& Code, TAppRegistration& R) {
  diridi::TIniDocument Document;
  try {
    Document = ReadDocument(FFile);
  } catch (const diridi::EDIRIDIError&) {
    return false;
  }
  if (Code.empty() || !Document.SectionExists(Code)) return false;
  R = TAppRegistration{};
  R.Code = Code;
  // Takes over the stored spelling: looking up "abc" when the section is [ABC] gives R.Code "ABC".
  for (const std::string& Section : Document.Sections()) {
    if (diridi::SameTextAscii(Section, Code)) R.Code = Section;
  }
  R.Description = ValueOf(Document, Code, kDescription);
  R.RootDirectory = ValueOf(Document, Code, kRoot);
  R.BackupDirectory = ValueOf(Document, Code, kBackup);
  R.SystemDataDirectory = ValueOf(Document, Code, kSystemData);
  R.SampleDataDirectory = ValueOf(Document, Code, kSampleData);
  // The numbering must have no gaps: with "Database 1", "Database 2" and "Database 4", reading
  // stops at 3 and the last one is not returned.
  for (int N = 1;; ++N) {
    const std::string* Database = Document.Find(Code, kDatabase + std::to_string(N));
    if (Database == nullptr) break;
    R.Databases.push_back(*Database);
  }
  return true;
}

void TAppRegistry::AddDatabase(const std::string& Code, const std::string& Database) {
  std::lock_guard Guard(FLock);
  Update(FFile, [&](diridi::TIniDocument& Document) {
    if (!Document.SectionExists(Code)) return false;
    int N = 1;
    // Searches for the first free number and compares names on the way, ignoring ASCII case. With
    // two other databases stored, a new one becomes "Database 3"; a known one changes nothing.
    while (const std::string* Known = Document.Find(Code, kDatabase + std::to_string(N))) {
      if (diridi::SameTextAscii(*Known, Database)) return false;
      ++N;
    }
    Document.Write(Code, kDatabase + std::to_string(N), Database);
    return true;
  });
}

bool TAppRegistry::Unregister(const std::string& Code, TAppRegistration& Removed) {
  std::lock_guard Guard(FLock);
  // A code with a line break would spread over several lines, so it is recorded as "?" to keep one
  // line per call.
  const std::string Line = (HasControlCharacter(Code) ? std::string("?") : Code) + "\n";
  const int Calls = ::open(FCallsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Recording comes before the lookup, so calls with unknown codes are listed too, and a failure
  // here throws while the registration is still in place.
  if (Calls < 0 || ::write(Calls, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) {
    // The text is taken before close(), which may overwrite errno.
    const std::string Reason = std::strerror(errno);
    if (Calls >= 0) ::close(Calls);
    throw std::runtime_error("cannot record the call in " + FCallsFile + ": " + Reason);
  }
  ::close(Calls);
  // Copies the registration out first, because after the erase the file no longer holds it.
  if (!FindLocked(Code, Removed)) return false;
  Update(FFile, [&](diridi::TIniDocument& Document) { return Document.EraseSection(Code); });
  return true;
}

std::vector<std::string> TAppRegistry::UnregisterCalls() {
  std::lock_guard Guard(FLock);
  std::string Text;
  diridi::ReadTextFile(FCallsFile, Text);
  std::vector<std::string> Codes;
  std::istringstream Lines(Text);
  // An empty code was written as a bare line break and comes back as an empty string, so it still
  // counts as a call.
  for (std::string Line; std::getline(Lines, Line);) Codes.push_back(Line);
  return Codes;
}

}  // namespace posserver
