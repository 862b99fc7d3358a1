// File names without regard to case.
//
// The engine names its table files as its users and its SQL spell them
// ("CUSTOMER", "Customer.dat"), and the files it was given may come spelled
// either way, as they would on a case-blind Windows volume. So the OS layer
// finds an existing file whatever the case of its last path component: a
// name that does not exist as written is looked up in its directory, and
// the file there whose name differs only in case is used. Directories above
// it must be spelled as they are. A name that exists as written always wins;
// among several case variants, the first in byte order.
//
// Names are UTF-8 (the path mapping's output); case is folded per character
// with Unicode simple case folding, so "SOCIÉTÉ" finds "société". Bytes that
// are not UTF-8 compare as themselves.
//
// Pure functions apart from the directory reads; any thread may call them.
// A TFoldedDirectory belongs to one thread at a time.
#pragma once

#include <string>
#include <unordered_set>

#include "engine/foundation/base_types.h"

namespace diridi {

bool FileNamesEqualIgnoringCase(const AnsiString& A, const AnsiString& B);

// A strict order of names by their folded characters (ties: byte order).
bool FileNameLessIgnoringCase(const AnsiString& A, const AnsiString& B);

// Wildcard match of a name: "*" any run of characters, "?" any one
// character, otherwise equal without regard to case. A pattern ending in
// ".*" also matches a name without any ".", as "*.*" matches every name.
bool FileMaskMatches(const AnsiString& Pattern, const AnsiString& Name);

// Splits an OS path at its last "/": the directory ("." for a bare name, "/"
// for a name in the root) and the last component.
void SplitOSPath(const AnsiString& Path, AnsiString& Directory, AnsiString& Name);

// The path of the existing file that Path names without regard to the case
// of its last component; Path itself when it exists as written, when no
// variant exists, or when its directory cannot be read.
AnsiString ResolveFileNameCase(const AnsiString& Path);

// The names of one directory's entries with their case folded, read once:
// a search that tries name after name asks the listing instead of reading
// the directory for every name. The listing is a snapshot; entries made
// afterwards by others are not in it unless added.
class TFoldedDirectory {
 public:
  // Reads the directory's entries; false, with the last OS error set, when
  // it cannot be read (the listing is then empty).
  bool Read(const AnsiString& Directory);
  // Whether an entry is named Name without regard to case.
  bool Holds(const AnsiString& Name) const;
  void Add(const AnsiString& Name);

 private:
  std::unordered_set<std::u32string> FNames;
};

}  // namespace diridi
