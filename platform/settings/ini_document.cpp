/*
 * Turns INI text into a list of sections and lines, edits that list and writes it out again, and
 * does the file access for it. Parse fills FSections, the lookups and edits go through it with the
 * first match winning, and Text rebuilds the whole from it. The document never touches a file
 * itself: callers pass text between it and ReadTextFile or UpdateTextFile. To change a file, the
 * parse, the edit and the call of Text belong inside the Change callback, because only there is
 * the lock held.
 */
#include "platform/settings/ini_document.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/ascii_text.h"

namespace diridi {

namespace {

std::string_view Trimmed(std::string_view S) {
  const std::size_t First = S.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  const std::size_t Last = S.find_last_not_of(" \t");
  return S.substr(First, Last - First + 1);
}

// Reads errno for the message, so nothing that may alter errno should run between the failing call
// and this one.
[[noreturn]] void RaiseFileError(const std::string& What, const std::string& Path) {
  throw EDIRIDIError(What + " " + Path + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes.
struct TDescriptor {
  int Fd = -1;
  ~TDescriptor() {
    if (Fd >= 0) close(Fd);
  }
};

}  // namespace

void TIniDocument::Parse(std::string_view Text) {
  FSections.clear();
  // The nameless section is added first so that FSections.back() exists for lines before any
  // header.
  FSections.push_back(TSection{"", true, {}});
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    std::size_t End = Text.find('\n', Pos);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Line = Text.substr(Pos, End - Pos);
    Pos = End + 1;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    const std::string_view T = Trimmed(Line);
    // The name ends at the first "]" and the rest of the line is dropped: "[a] x" opens section
    // "a". A "[" without "]" is treated like any other line.
    if (T.size() >= 2 && T.front() == '[' && T.find(']') != std::string_view::npos) {
      FSections.push_back(TSection{std::string(Trimmed(T.substr(1, T.find(']') - 1))), false, {}});
      continue;
    }
    // Only the first "=" divides the line, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t Eq = Line.find('=');
    if (T.empty() || T.front() == ';' || T.front() == '#' || Eq == std::string_view::npos) {
      FSections.back().Lines.push_back(TLine{"", std::string(Line), true});
    } else {
      FSections.back().Lines.push_back(
          TLine{std::string(Trimmed(Line.substr(0, Eq))), std::string(Trimmed(Line.substr(Eq + 1))), false});
    }
  }
}

// Every line ends in "\n" whatever the source had, and blanks around "=" are gone: "a = 1" comes
// back as "a=1".
std::string TIniDocument::Text() const {
  std::string Out;
  for (const TSection& S : FSections) {
    if (!S.Nameless) Out += "[" + S.Name + "]\n";
    for (const TLine& L : S.Lines) Out += L.Raw ? L.Value + "\n" : L.Key + "=" + L.Value + "\n";
  }
  return Out;
}

TIniDocument::TSection* TIniDocument::FindSection(std::string_view Section) {
  for (TSection& S : FSections) {
    if (!S.Nameless && SameTextAscii(S.Name, Section)) return &S;
  }
  return nullptr;
}

const TIniDocument::TSection* TIniDocument::FindSection(std::string_view Section) const {
  // The other overload only searches, so casting const away here alters nothing.
  return const_cast<TIniDocument*>(this)->FindSection(Section);
}

bool TIniDocument::SectionExists(std::string_view Section) const { return FindSection(Section) != nullptr; }

std::vector<std::string> TIniDocument::Sections() const {
  std::vector<std::string> Result;
  for (const TSection& S : FSections) {
    if (!S.Nameless) Result.push_back(S.Name);
  }
  return Result;
}

std::vector<std::string> TIniDocument::Keys(std::string_view Section) const {
  std::vector<std::string> Result;
  if (const TSection* S = FindSection(Section)) {
    for (const TLine& L : S->Lines) {
      if (!L.Raw) Result.push_back(L.Key);
    }
  }
  return Result;
}

// The pointer leads into the document and holds only until the document is changed, parsed again
// or destroyed.
const std::string* TIniDocument::Find(std::string_view Section, std::string_view Key) const {
  const TSection* S = FindSection(Section);
  if (S == nullptr) return nullptr;
  for (const TLine& L : S->Lines) {
    if (!L.Raw && SameTextAscii(L.Key, Key)) return &L.Value;
  }
  return nullptr;
}

void TIniDocument::AddSection(std::string_view Section) {
  if (FindSection(Section) == nullptr) FSections.push_back(TSection{std::string(Section), false, {}});
}

void TIniDocument::Write(std::string_view Section, std::string_view Key, std::string_view Value) {
  AddSection(Section);
  // Looked up after AddSection, because adding to FSections may move the sections and leave an
  // earlier pointer dangling.
  TSection* S = FindSection(Section);
  for (TLine& L : S->Lines) {
    if (!L.Raw && SameTextAscii(L.Key, Key)) {
      L.Value = std::string(Value);
      return;
    }
  }
  // After the section's last entry, before blank lines that part sections.
  std::size_t At = S->Lines.size();
  while (At > 0 && S->Lines[At - 1].Raw && Trimmed(S->Lines[At - 1].Value).empty()) --At;
  // With the lines "a=1" and one blank, At goes from 2 to 1 and the new key lands between them.
  S->Lines.insert(S->Lines.begin() + static_cast<std::ptrdiff_t>(At), TLine{std::string(Key), std::string(Value), false});
}

// Removes the first match only; a later duplicate of the key is then the one Find returns.
bool TIniDocument::DeleteKey(std::string_view Section, std::string_view Key) {
  TSection* S = FindSection(Section);
  if (S == nullptr) return false;
  for (auto It = S->Lines.begin(); It != S->Lines.end(); ++It) {
    if (!It->Raw && SameTextAscii(It->Key, Key)) {
      S->Lines.erase(It);
      return true;
    }
  }
  return false;
}

bool TIniDocument::EraseSection(std::string_view Section) {
  for (auto It = FSections.begin(); It != FSections.end(); ++It) {
    if (!It->Nameless && SameTextAscii(It->Name, Section)) {
      FSections.erase(It);
      return true;
    }
  }
  return false;
}

bool ReadTextFile(const std::string& OSPath, std::string& Text) {
  TDescriptor F{open(OSPath.c_str(), O_RDONLY | O_CLOEXEC)};
  if (F.Fd < 0) {
    // ENOTDIR means that part of the path is not a directory, so the file cannot exist either.
    // Text is left untouched in both cases.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    RaiseFileError("Cannot open", OSPath);
  }
  Text.clear();
  char Buffer[8192];
  while (true) {
    const ssize_t N = read(F.Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) RaiseFileError("Cannot read", OSPath);
    if (N == 0) break;
    Text.append(Buffer, static_cast<std::size_t>(N));
  }
  return true;
}

void UpdateTextFile(const std::string& OSPath, const std::function<bool(std::string& Text)>& Change) {
  const std::size_t Slash = OSPath.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  const std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : OSPath.substr(0, Slash);
  // The lock is on the directory because the rename below puts a new file in place of the old one,
  // and a lock on the old file would not hold back whoever opens the new one. Closing the
  // descriptor frees the lock on every way out, exceptions included.
  TDescriptor DirLock{open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (DirLock.Fd < 0) RaiseFileError("Cannot open", Dir);
  while (flock(DirLock.Fd, LOCK_EX) != 0) {
    if (errno != EINTR) RaiseFileError("Cannot lock", Dir);
  }
  std::string Text;
  ReadTextFile(OSPath, Text);
  if (!Change(Text)) return;
  // Placed beside the target because rename works only within one file system, and there it
  // replaces the file in one step.
  const std::string Temp = OSPath + ".new-" + std::to_string(getpid());
  {
    // The inner block closes the file before it is renamed.
    TDescriptor Out{open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (Out.Fd < 0) RaiseFileError("Cannot write", OSPath);
    std::size_t Done = 0;
    // write may take fewer bytes than asked, so the loop goes on from Done.
    while (Done < Text.size()) {
      const ssize_t N = write(Out.Fd, Text.data() + Done, Text.size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        // unlink may overwrite errno, which RaiseFileError still needs for the cause.
        const int Saved = errno;
        unlink(Temp.c_str());
        errno = Saved;
        RaiseFileError("Cannot write", OSPath);
      }
      Done += static_cast<std::size_t>(N);
    }
  }
  if (rename(Temp.c_str(), OSPath.c_str()) != 0) {
    const int Saved = errno;
    unlink(Temp.c_str());
    errno = Saved;
    RaiseFileError("Cannot write", OSPath);
  }
}

}  // namespace diridi
