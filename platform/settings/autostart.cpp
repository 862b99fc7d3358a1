/*
 * Keeps named command lines as desktop entry files, one per name, and holds nothing in memory
 * between calls. Writing stores a value twice: as an Exec line, split by SplitCommandLine and
 * quoted by ExecArgument, and as the escaped original text under kValueKey. Reading uses only the
 * second, so Exec is never parsed back. Reading, writing and deleting by name find their file
 * through EntryPath, which searches the directory each time. Callers deal in Windows-1252 text,
 * while the files hold UTF-8.
 */
#include "platform/settings/autostart.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"
#include "platform/settings/ini_document.h"
#include "platform/settings/user_directories.h"

namespace diridi {

namespace {

constexpr const char* kEntry = "Desktop Entry";
// Marks an entry as one of ours: reading, listing and deleting pass over a file without this key.
constexpr const char* kValueKey = "X-Pellmore-Run-Value";

// A value name as a file name: letters, digits, "-", "_" and "." as they
// are, every other byte as "%XX".
std::string FileNameOf(const AnsiString& Name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char C : Name) {
    // A leading dot is encoded too, so the file is not a hidden one: ".a b" becomes "%2Ea%20b".
    // "%" itself becomes "%25", which keeps an encoded name distinct from one that merely looks
    // encoded.
    if (std::isalnum(C) != 0 || C == '-' || C == '_' || (C == '.' && !Out.empty())) {
      Out += static_cast<char>(C);
    } else {
      Out += '%';
      Out += kHex[C >> 4];
      Out += kHex[C & 15];
    }
  }
  return Out;
}

// Value names do not heed case: an entry written as "RunNorvale" is the
// value "runnorvale" too.
std::string EntryPath(const AnsiString& Name) {
  const std::string Wanted = FileNameOf(Name) + ".desktop";
  // Without a match, or without a directory, the wanted spelling stands, and a write creates that
  // file. With a match the existing file is reused, so one value does not end up in two files that
  // differ in case.
  std::string Found = Wanted;
  if (DIR* D = opendir(AutostartDirectory().c_str())) {
    while (const dirent* E = readdir(D)) {
      if (SameTextAscii(E->d_name, Wanted)) {
        Found = E->d_name;
        break;
      }
    }
    closedir(D);
  }
  return AutostartDirectory() + "/" + Found;
}

// The escapes of a desktop-entry string value.
std::string EscapeValue(std::string_view S) {
  std::string Out;
  for (char C : S) {
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default: Out += C;
    }
  }
  // TIniDocument trims values when parsing, so a leading blank must not stand bare. Replacing the
  // first is enough, since the trim then stops at the backslash: two blanks and "x" become "\s x".
  if (!Out.empty() && Out.front() == ' ') Out.replace(0, 1, "\\s");
  return Out;
}

// Undoes EscapeValue. An unknown escape yields the character after the backslash, and a lone
// backslash at the end is kept.
std::string UnescapeValue(std::string_view S) {
  std::string Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (S[I] != '\\' || I + 1 == S.size()) {
      Out += S[I];
      continue;
    }
    switch (S[++I]) {
      case 's': Out += ' '; break;
      case 'n': Out += '\n'; break;
      case 'r': Out += '\r'; break;
      case 't': Out += '\t'; break;
      default: Out += S[I];
    }
  }
  return Out;
}

// One argument of an Exec line, quoted when it holds a reserved character.
std::string ExecArgument(const std::string& Arg) {
  std::string Out;
  for (char C : Arg) {
    // A single "%" starts a field code in an Exec line, so it is doubled: "50%" becomes "50%%".
    if (C == '%') {
      Out += "%%";
    } else {
      Out += C;
    }
  }
  // An empty argument goes on to the quoting and becomes a pair of quotes; left bare it would
  // vanish from the line. "a$b" becomes "a\$b" within quotes.
  if (!Out.empty() && Out.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return Out;
  std::string Quoted = "\"";
  for (char C : Out) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  return Quoted + "\"";
}

bool IsFile(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The program and the arguments of a command line (see the header).
std::vector<std::string> SplitCommandLine(const AnsiString& CommandLine) {
  std::vector<std::string> Parts;
  std::string_view Rest = CommandLine;
  while (!Rest.empty() && Rest.front() == ' ') Rest.remove_prefix(1);
  std::string_view Program;
  if (!Rest.empty() && Rest.front() == '"') {
    const std::size_t Close = Rest.find('"', 1);
    // A missing closing quote makes all the rest the program, with no arguments.
    Program = Rest.substr(1, Close == std::string_view::npos ? std::string_view::npos : Close - 1);
    Rest = Close == std::string_view::npos ? std::string_view() : Rest.substr(Close + 1);
  } else {
    std::size_t End = Rest.find(' ');
    // Tries every blank as the end of the program, and the last one that yields a file wins. In
    // "/opt/my app/run -x" the blanks are at 7 and 15; if only "/opt/my app/run" is a file, End
    // becomes 15. If none fits, the first blank stands.
    for (std::size_t Blank = End; Blank != std::string_view::npos; Blank = Rest.find(' ', Blank + 1)) {
      if (IsFile(EnginePathToOSPath(AnsiString(Rest.substr(0, Blank))))) End = Blank;
    }
    if (IsFile(EnginePathToOSPath(AnsiString(Rest)))) End = std::string_view::npos;
    Program = Rest.substr(0, End);
    Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End);
  }
  Parts.push_back(EnginePathToOSPath(AnsiString(Program)));
  while (!Rest.empty()) {
    while (!Rest.empty() && Rest.front() == ' ') Rest.remove_prefix(1);
    if (Rest.empty()) break;
    const std::size_t End = Rest.find(' ');
    Parts.push_back(Win1252ToUtf8(Rest.substr(0, End)));
    Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End);
  }
  return Parts;
}

}  // namespace

std::string AutostartDirectory() { return UserConfigDirectory() + "/autostart"; }

std::string AutostartExecLine(const AnsiString& CommandLine) {
  std::string Line;
  for (const std::string& Part : SplitCommandLine(CommandLine)) {
    if (!Line.empty()) Line += ' ';
    Line += ExecArgument(Part);
  }
  return Line;
}

// Value is left as it was when the result is false.
bool ReadAutostartValue(const AnsiString& Name, AnsiString& Value) {
  std::string Text;
  if (!ReadTextFile(EntryPath(Name), Text)) return false;
  TIniDocument Doc;
  Doc.Parse(Text);
  const std::string* V = Doc.Find(kEntry, kValueKey);
  if (V == nullptr) return false;
  Value = Utf8ToWin1252(UnescapeValue(*V));
  return true;
}

void WriteAutostartValue(const AnsiString& Name, const AnsiString& Value) {
  // Must come first, since UpdateTextFile opens the directory to lock it.
  if (!ForceDirectories(AutostartDirectory())) {
    throw EDIRIDIError("Cannot create " + AutostartDirectory() + ": " + std::strerror(errno));
  }
  TIniDocument Doc;
  Doc.Write(kEntry, "Type", "Application");
  Doc.Write(kEntry, "Name", EscapeValue(Win1252ToUtf8(Name)));
  Doc.Write(kEntry, "Exec", EscapeValue(AutostartExecLine(Value)));
  Doc.Write(kEntry, "Terminal", "false");
  Doc.Write(kEntry, kValueKey, EscapeValue(Win1252ToUtf8(Value)));
  UpdateTextFile(EntryPath(Name), [&](std::string& Text) {
    Text = Doc.Text();
    return true;
  });
}

bool DeleteAutostartValue(const AnsiString& Name) {
  AnsiString Old;
  // Makes sure the entry holds our key before the file is removed.
  if (!ReadAutostartValue(Name, Old)) return false;
  return unlink(EntryPath(Name).c_str()) == 0;
}

std::vector<AnsiString> AutostartValueNames() {
  std::vector<AnsiString> Names;
  DIR* D = opendir(AutostartDirectory().c_str());
  if (D == nullptr) return Names;
  while (const dirent* E = readdir(D)) {
    const std::string File = E->d_name;
    // ".desktop" has 8 characters, so a file with nothing before the suffix is skipped.
    if (File.size() <= 8 || File.compare(File.size() - 8, 8, ".desktop") != 0) continue;
    std::string Text;
    if (!ReadTextFile(AutostartDirectory() + "/" + File, Text)) continue;
    TIniDocument Doc;
    Doc.Parse(Text);
    // The name comes from the entry, not the file name, which may be encoded or spelled in another
    // case.
    const std::string* N = Doc.Find(kEntry, "Name");
    if (N != nullptr && Doc.Find(kEntry, kValueKey) != nullptr) Names.push_back(Utf8ToWin1252(UnescapeValue(*N)));
  }
  closedir(D);
  return Names;
}

}  // namespace diridi
