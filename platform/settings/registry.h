// TRegistry: the per-user key and value store that stands in for the
// Windows registry under HKEY_CURRENT_USER.
//
// The store is one INI file, $XDG_CONFIG_HOME/pellmore/registry.ini (UTF-8).
// A key is a section named by its path ("Software\Pellmore\Norvale Remote",
// without the leading "\"); key paths and value names are compared without
// regard to case, as Windows does. A key exists when its section does or
// when a key below it does, so a key without any value ("key without
// value") is a section without entries and differs from a missing key.
// Each value is stored with its type:
//   name=S:text      string (rdString)
//   name=I:-12       integer (rdInteger); Booleans are integers 1 and 0
//   name=F:1.5       floating point (rdFloat), the shortest exact text
// The default value (name "") is written "@"; "\xHH" escapes the bytes that
// would break a line or a name.
//
// The values of the Run key
// ("SOFTWARE\Microsoft\Windows\CurrentVersion\Run") are XDG autostart
// entries instead (autostart.h); that key always
// exists and holds strings only.
//
// Key paths: one beginning with "\" starts at the root; any other is below
// the open key (the root when none is open). Every call reads the file as
// it is now and every write goes to it at once, under the lock of
// ini_document.h, so two programs never lose each other's changes.
//
// Errors raise ERegistryException: reading a value that is missing as an
// integer, Boolean or float "Failed to get data for '%s'"; reading a value
// as another type than it has "Invalid data type for '%s'"; writing without
// an open key, through a key opened read-only, or when the file cannot be
// written "Failed to set data for '%s'". ReadString of a missing value gives
// "". Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"

namespace diridi {

class ERegistryException : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

enum TRegDataType { rdUnknown, rdString, rdInteger, rdFloat };

class TRegistry {
 public:
  TRegistry();

  // The store's file.
  static std::string StoreFileName();

  bool OpenKey(const AnsiString& Key, bool CanCreate);
  bool OpenKeyReadOnly(const AnsiString& Key);
  void CloseKey();
  // The open key's path without a leading "\" ("" for the root).
  const AnsiString& CurrentPath() const { return FCurrentPath; }
  bool KeyExists(const AnsiString& Key) const;
  bool CreateKey(const AnsiString& Key);
  // Deletes the key with its values and every key below it.
  bool DeleteKey(const AnsiString& Key);
  std::vector<AnsiString> GetKeyNames() const;

  bool ValueExists(const AnsiString& Name) const;
  TRegDataType GetDataType(const AnsiString& Name) const;
  bool DeleteValue(const AnsiString& Name);
  std::vector<AnsiString> GetValueNames() const;

  AnsiString ReadString(const AnsiString& Name) const;
  void WriteString(const AnsiString& Name, const AnsiString& Value);
  Integer ReadInteger(const AnsiString& Name) const;
  void WriteInteger(const AnsiString& Name, Integer Value);
  bool ReadBool(const AnsiString& Name) const;
  void WriteBool(const AnsiString& Name, bool Value);
  double ReadFloat(const AnsiString& Name) const;
  void WriteFloat(const AnsiString& Name, double Value);

 private:
  AnsiString Resolve(const AnsiString& Key) const;
  bool IsRunKey() const;
  // The stored text of a value of the open key ("S:..."), or false.
  bool StoredValue(const AnsiString& Name, std::string& Stored) const;
  void PutValue(const AnsiString& Name, const std::string& Stored);

  AnsiString FCurrentPath;
  bool FKeyOpen = false;
  bool FReadOnly = false;
};

}  // namespace diridi
