// Path and database-name routines on the engine's own path form.
//
// Inside the engine a path is delimited by "\" (a "/" given on input is turned
// into "\" by NormalizePathDelimiters), a drive by ":" and an extension by
// ".". These routines only rearrange text; path_mapping.h turns an engine path
// into a path of the operating system. Pure functions, callable from any
// thread. "Trim" means dropping leading and trailing characters up to the
// blank (codes 0..32).
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr char PathDelimiter = '\\';
inline constexpr char AltPathDelimiter = '/';
inline constexpr char DriveDelimiter = ':';
inline constexpr char ExtDelimiter = '.';

inline const AnsiString PathDelimiterStr = "\\";
inline const AnsiString AltPathDelimiterStr = "/";
inline const AnsiString DriveDelimiterStr = ":";
inline const AnsiString ExtDelimiterStr = ".";

// Every "/" becomes "\".
AnsiString NormalizePathDelimiters(const AnsiString& S);

// Trims S, then appends "\" when S is not empty and does not end with it.
AnsiString IncludeTrailingPathDelim(const AnsiString& S);
// Trim, then remove one trailing (leading) "\".
AnsiString ExcludeTrailingPathDelim(const AnsiString& S);
AnsiString ExcludeLeadingPathDelim(const AnsiString& S);
// Trim, then remove all trailing (leading) "\".
AnsiString ExcludeTrailingPathDelims(const AnsiString& S);
AnsiString ExcludeLeadingPathDelims(const AnsiString& S);
// Trim, then remove all leading and all trailing "\".
AnsiString StripPathDelims(const AnsiString& S);

// The extension of Name with its dot: from the last "." after the last path
// delimiter; empty when there is none.
AnsiString ExtractFileExtension(const AnsiString& Name);

// Removes the extension; when Ext (with its dot) is not empty, only when the
// extension equals it without regard to case.
AnsiString RemoveFileExt(const AnsiString& Name, const AnsiString& Ext = AnsiString());

// The file name without its directory (and drive), then RemoveFileExt.
AnsiString ExtractFileBaseName(const AnsiString& Name, const AnsiString& Ext = AnsiString());

// Trims Name; when its extension equals OldExt (without regard to case) it is
// changed to NewExt, otherwise NewExt is appended.
AnsiString ReplaceFileExt(const AnsiString& Name, const AnsiString& OldExt,
                          const AnsiString& NewExt);

// True when the name holds ":" or "\": a directory path; otherwise the name
// names a database (an alias).
bool IsPathName(const AnsiString& Name);

// True when the name, with all leading and trailing "\" stripped, is
// "Memory" without regard to case: the in-memory database.
bool IsMemoryDatabaseName(const AnsiString& Name);

}  // namespace diridi
