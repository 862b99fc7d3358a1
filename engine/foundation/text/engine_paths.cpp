/*
 * Rearranges path text without touching the file system. The trim and delimiter routines work on a
 * copy of their argument and act on "\" alone, so text with "/" has to go through
 * NormalizePathDelimiters first. The extension routines share one backward search for the dot, and
 * names are compared through CompareTextA, so those results follow the user's default locale.
 */
#include "engine/foundation/text/engine_paths.h"

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/locale_compare.h"

namespace diridi {

namespace {

bool IsDirDelimiter(char Ch) {
  return Ch == PathDelimiter || Ch == AltPathDelimiter || Ch == DriveDelimiter;
}

// Index of the extension's dot, or npos.
size_t ExtensionStart(const AnsiString& Name) {
  // Stopping at a delimiter keeps a dot in a directory name from counting: "a.b\c" meets "\"
  // before any dot and gives npos, while "a\b.c.d" gives the index of the last dot, 5.
  for (size_t I = Name.size(); I > 0; --I) {
    const char Ch = Name[I - 1];
    if (Ch == ExtDelimiter) return I - 1;
    if (IsDirDelimiter(Ch)) break;
  }
  return AnsiString::npos;
}

}  // namespace

AnsiString NormalizePathDelimiters(const AnsiString& S) {
  AnsiString Out = S;
  for (char& Ch : Out)
    if (Ch == AltPathDelimiter) Ch = PathDelimiter;
  return Out;
}

AnsiString IncludeTrailingPathDelim(const AnsiString& S) {
  AnsiString Out(TrimBlanks(S));
  if (!Out.empty() && Out.back() != PathDelimiter) Out += PathDelimiter;
  return Out;
}

AnsiString ExcludeTrailingPathDelim(const AnsiString& S) {
  AnsiString Out(TrimBlanks(S));
  if (!Out.empty() && Out.back() == PathDelimiter) Out.pop_back();
  return Out;
}

AnsiString ExcludeLeadingPathDelim(const AnsiString& S) {
  AnsiString Out(TrimBlanks(S));
  if (!Out.empty() && Out.front() == PathDelimiter) Out.erase(0, 1);
  return Out;
}

AnsiString ExcludeTrailingPathDelims(const AnsiString& S) {
  AnsiString Out(TrimBlanks(S));
  while (!Out.empty() && Out.back() == PathDelimiter) Out.pop_back();
  return Out;
}

AnsiString ExcludeLeadingPathDelims(const AnsiString& S) {
  AnsiString Out(TrimBlanks(S));
  Out.erase(0, Out.find_first_not_of(PathDelimiter));  // npos: every character goes
  return Out;
}

AnsiString StripPathDelims(const AnsiString& S) {
  return ExcludeTrailingPathDelims(ExcludeLeadingPathDelims(S));
}

AnsiString ExtractFileExtension(const AnsiString& Name) {
  const size_t Dot = ExtensionStart(Name);
  return Dot == AnsiString::npos ? AnsiString() : Name.substr(Dot);
}

AnsiString RemoveFileExt(const AnsiString& Name, const AnsiString& Ext) {
  const size_t Dot = ExtensionStart(Name);
  if (Dot == AnsiString::npos) return Name;
  // Ext is compared with its dot, because the text cut at Dot starts with it; "dat" would not
  // equal ".dat".
  if (!Ext.empty() && CompareTextA(Name.substr(Dot), Ext) != 0) return Name;
  return Name.substr(0, Dot);
}

AnsiString ExtractFileBaseName(const AnsiString& Name, const AnsiString& Ext) {
  size_t Start = Name.size();
  while (Start > 0 && !IsDirDelimiter(Name[Start - 1])) --Start;
  return RemoveFileExt(Name.substr(Start), Ext);
}

AnsiString ReplaceFileExt(const AnsiString& Name, const AnsiString& OldExt,
                          const AnsiString& NewExt) {
  const AnsiString Trimmed(TrimBlanks(Name));
  const size_t Dot = ExtensionStart(Trimmed);
  // Only a matching extension is replaced: with OldExt ".dat" and NewExt ".bak", "t.dat" gives
  // "t.bak" but "t.old" gives "t.old.bak".
  if (Dot != AnsiString::npos && CompareTextA(Trimmed.substr(Dot), OldExt) == 0)
    return Trimmed.substr(0, Dot) + NewExt;
  return Trimmed + NewExt;
}

bool IsPathName(const AnsiString& Name) {
  return Name.find(DriveDelimiter) != AnsiString::npos ||
         Name.find(PathDelimiter) != AnsiString::npos;
}

bool IsMemoryDatabaseName(const AnsiString& Name) {
  return CompareTextA(StripPathDelims(Name), "Memory") == 0;
}

}  // namespace diridi
