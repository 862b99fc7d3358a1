// TIniFile: an INI file read and written value by value.
//
// The file is named by an engine path ("c:\...\POSDS.ini"), which the
// engine's path mapping turns into a file of this system. Each read reads
// the file as it is now and each write goes to the file at once
// (ini_document.h), so two programs that share a file see each other's
// changes. Texts are Windows-1252 bytes, as the file holds them.
//
// Reads give the default when the section or key is missing (a missing
// file is an empty one). ReadString drops one pair of quotes around a
// value; ReadInteger takes decimal or "0x" hexadecimal text; ReadBool is
// ReadInteger not 0, and WriteBool writes "1" or "0"; ReadFloat and
// WriteFloat use "." as the decimal point. Text that does not read as the
// type gives the default.
//
// A write that would break the file's lines (a line break in any part, "="
// or a leading "[" or ";" in a key, "]" in a section name) or that the
// file system refuses raises EIniFileException "Unable to write to %s"
// with the reason. Not thread-safe.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"

namespace diridi {

class EIniFileException : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

class TIniFile {
 public:
  explicit TIniFile(const AnsiString& FileName);

  const AnsiString& FileName() const { return FFileName; }

  AnsiString ReadString(const AnsiString& Section, const AnsiString& Ident, const AnsiString& Default) const;
  void WriteString(const AnsiString& Section, const AnsiString& Ident, const AnsiString& Value);
  Integer ReadInteger(const AnsiString& Section, const AnsiString& Ident, Integer Default) const;
  void WriteInteger(const AnsiString& Section, const AnsiString& Ident, Integer Value);
  bool ReadBool(const AnsiString& Section, const AnsiString& Ident, bool Default) const;
  void WriteBool(const AnsiString& Section, const AnsiString& Ident, bool Value);
  double ReadFloat(const AnsiString& Section, const AnsiString& Ident, double Default) const;
  void WriteFloat(const AnsiString& Section, const AnsiString& Ident, double Value);

  bool SectionExists(const AnsiString& Section) const;
  bool ValueExists(const AnsiString& Section, const AnsiString& Ident) const;
  // The keys of a section, in file order.
  std::vector<AnsiString> ReadSection(const AnsiString& Section) const;
  std::vector<AnsiString> ReadSections() const;
  void DeleteKey(const AnsiString& Section, const AnsiString& Ident);
  void EraseSection(const AnsiString& Section);

 private:
  bool Lookup(const AnsiString& Section, const AnsiString& Ident, AnsiString& Value) const;
  void Change(const AnsiString& Section, const AnsiString& Ident, const AnsiString* Value, bool WholeSection);

  AnsiString FFileName;
  std::string FPath;
};

}  // namespace diridi
