/*
 * Compares, matches and looks up file names by their case-folded code points, which one helper
 * produces for equality, ordering, masks and directory listings alike. Path resolution first asks
 * the OS for the exact spelling and scans the directory only when that is missing. A folded
 * listing answers repeated lookups from memory instead, so it must be read before its answers mean
 * anything and told of names added later.
 */
#include "engine/foundation/os/os_name_case.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

// Code points of a name with their case folded. A byte that does not start
// valid UTF-8 stands for itself, above every code point, so two different
// stray bytes never fold together.
std::u32string Folded(const AnsiString& Name) {
  std::u32string Result;
  Result.reserve(Name.size());
  const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Name.data());
  const auto Length = static_cast<std::int32_t>(std::min<std::size_t>(Name.size(), INT32_MAX));
  std::int32_t Index = 0;
  while (Index < Length) {
    const std::int32_t Start = Index;
    UChar32 Char;
    U8_NEXT(Bytes, Index, Length, Char);
    // A failed decode may have advanced Index over several bytes, so it returns to Start + 1 and
    // the next byte is decoded afresh. The bytes E2 82 41 give 0x1100E2, 0x110082 and "a".
    if (Char < 0) {
      Result.push_back(static_cast<char32_t>(0x110000u + Bytes[Start]));
      Index = Start + 1;
    } else {
      Result.push_back(static_cast<char32_t>(u_foldCase(Char, U_FOLD_CASE_DEFAULT)));
    }
  }
  return Result;
}

// Iterative wildcard match with one back-tracking point per '*'.
bool Match(const std::u32string& Pattern, const std::u32string& Name) {
  std::size_t P = 0;
  std::size_t N = 0;
  std::size_t StarP = std::u32string::npos;
  std::size_t StarN = 0;
  while (N < Name.size()) {
    // The star is tested before equality, so a literal "*" in the name cannot use it up as an
    // ordinary character.
    if (P < Pattern.size() && Pattern[P] == U'*') {
      StarP = ++P;
      StarN = N;
    } else if (P < Pattern.size() && (Pattern[P] == U'?' || Pattern[P] == Name[N])) {
      ++P;
      ++N;
    } else if (StarP != std::u32string::npos) {
      // The latest star takes one more character and matching resumes behind it: "*ab" on "aab"
      // fails at the second "a", restarts with N = 1 and succeeds.
      P = StarP;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == U'*') ++P;
  return P == Pattern.size();
}

// Calls Visit(name) for every entry of the directory but "." and "..".
// False, with errno set, when the directory cannot be opened.
template <typename TVisit>
bool ForEachEntry(const AnsiString& Directory, TVisit Visit) {
  const TOSSyscalls& Calls = OSSyscalls();
  DIR* Listing = Calls.OpenDir(Directory.c_str());
  if (Listing == nullptr) return false;
  while (const dirent* Entry = Calls.ReadDir(Listing)) {
    const AnsiString Name(Entry->d_name);
    if (Name != "." && Name != "..") Visit(Name);
  }
  Calls.CloseDir(Listing);
  return true;
}

}  // namespace

bool FileNamesEqualIgnoringCase(const AnsiString& A, const AnsiString& B) {
  return A == B || Folded(A) == Folded(B);
}

bool FileNameLessIgnoringCase(const AnsiString& A, const AnsiString& B) {
  const std::u32string FA = Folded(A);
  const std::u32string FB = Folded(B);
  if (FA != FB) return FA < FB;
  return A < B;
}

bool FileMaskMatches(const AnsiString& Pattern, const AnsiString& Name) {
  const std::u32string FoldedName = Folded(Name);
  const std::u32string FoldedPattern = Folded(Pattern);
  if (Match(FoldedPattern, FoldedName)) return true;
  const std::size_t Size = FoldedPattern.size();
  // "*.*" fails on "README" at first, then matches as "*".
  if (Size >= 2 && FoldedPattern.compare(Size - 2, 2, U".*") == 0 &&
      FoldedName.find(U'.') == std::u32string::npos) {
    return Match(FoldedPattern.substr(0, Size - 2), FoldedName);
  }
  return false;
}

void SplitOSPath(const AnsiString& Path, AnsiString& Directory, AnsiString& Name) {
  const std::size_t Slash = Path.rfind('/');
  if (Slash == AnsiString::npos) {
    Directory.assign(1, '.');
    Name = Path;
  } else {
    // The root keeps its slash: "/x" splits into "/" and "x", "a/b" into "a" and "b".
    Directory = Path.substr(0, Slash == 0 ? 1 : Slash);
    Name = Path.substr(Slash + 1);
  }
}

AnsiString ResolveFileNameCase(const AnsiString& Path) {
  struct stat Info;
  // LStat does not follow links, so a dangling link counts as existing. Errors other than ENOENT
  // also return the path unchanged.
  if (OSSyscalls().LStat(Path.c_str(), &Info) == 0 || errno != ENOENT) return Path;
  AnsiString Directory;
  AnsiString Name;
  SplitOSPath(Path, Directory, Name);
  if (Name.empty() || Name == "." || Name == "..") return Path;

  const std::u32string Wanted = Folded(Name);
  AnsiString Found;
  ForEachEntry(Directory, [&](const AnsiString& Candidate) {
    // Taking the smallest spelling makes the result independent of listing order: "data.db" finds
    // "DATA.db" before "Data.db".
    if (Folded(Candidate) == Wanted && (Found.empty() || Candidate < Found)) Found = Candidate;
  });
  if (Found.empty()) return Path;
  // The prefix is kept as written, so a bare name does not gain "./" and callers can compare the
  // result with their input.
  return Path.substr(0, Path.size() - Name.size()) + Found;
}

bool TFoldedDirectory::Read(const AnsiString& Directory) {
  // Clearing first keeps names of a previously read directory out, even when this read fails.
  FNames.clear();
  if (ForEachEntry(Directory, [&](const AnsiString& Name) { FNames.insert(Folded(Name)); })) return true;
  SetOSErrorFromErrno();
  return false;
}

bool TFoldedDirectory::Holds(const AnsiString& Name) const { return FNames.count(Folded(Name)) != 0; }

void TFoldedDirectory::Add(const AnsiString& Name) { FNames.insert(Folded(Name)); }

}  // namespace diridi
