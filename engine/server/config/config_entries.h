// The entries of the server configuration, and the body buffer they are
// written to and read from.
//
// A configuration file's body is a run of items (config_file.h has the
// table): integers little-endian, a string an Int32 length and its 8-bit
// characters. TConfigBodyWriter appends items; TConfigBodyReader reads them
// back and never reads past the end: a read near the end returns the bytes
// that are left (the rest of the target zeroed), a string is cut to the
// bytes that are left. A reader made Strict (the oldest layout, read
// straight from the file) treats a short read as damage instead. Damage
// that no reading rule covers (a negative length, a count that the bytes
// left could never hold) raises EConfigCorrupt, so a damaged file can
// neither run a loop for billions of entries nor allocate for them.
//
// Each entry class reads and writes its own fields (after its name, which
// its list writes) for the version of the file: the fields that appeared
// in later versions are left at their defaults for older files.
//
// Entries belong to their configuration; they are used under its lock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/server_admin.h"

namespace diridi {

// A configuration body that cannot be read.
class EConfigCorrupt : public EDIRIDIError {
 public:
  using EDIRIDIError::EDIRIDIError;
};

class TConfigBodyWriter {
 public:
  void Write(const void* Buffer, std::size_t NumBytes);
  void WriteByte(Byte Value) { Write(&Value, 1); }
  void WriteBoolean(bool Value) { WriteByte(Value ? 1 : 0); }
  void WriteWord(Word Value);
  void WriteInteger(Integer Value);
  void WriteInt64(LargeInt Value);
  void WriteDouble(double Value);
  // Int32 length, then the characters.
  void WriteString(const AnsiString& Value);
  // A count of entries; raises EConfigCorrupt past an Int32.
  void WriteCount(std::size_t Count);

  const std::vector<Byte>& Bytes() const { return FBytes; }

 private:
  std::vector<Byte> FBytes;
};

class TConfigBodyReader {
 public:
  // The reader does not own the bytes, which must outlive it.
  TConfigBodyReader(const Byte* Data, std::size_t Size, bool Strict = false)
      : FData(Data), FSize(Size), FStrict(Strict) {}

  // The bytes read (fewer near the end; the rest of Buffer zeroed).
  std::size_t Read(void* Buffer, std::size_t NumBytes);
  Byte ReadByte();
  bool ReadBoolean() { return ReadByte() != 0; }
  Word ReadWord();
  Integer ReadInteger();
  LargeInt ReadInt64();
  double ReadDouble();
  // Int32 length and characters; a negative length is damage.
  AnsiString ReadString();
  // The oldest layout's string: a length byte and the characters.
  AnsiString ReadShortString();
  // A count of entries that each take at least MinEntrySize bytes: a
  // negative count, or one the bytes left cannot hold, is damage.
  Integer ReadCount(std::size_t MinEntrySize);

  std::size_t Remaining() const { return FSize - FPos; }

 private:
  const Byte* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
  bool FStrict;
};

// Names compare and sort without regard to case.
struct TConfigNameLess {
  bool operator()(const AnsiString& A, const AnsiString& B) const;
};

// A sorted, case-insensitive list of names with an owned entry each; the
// first of two names that differ only in case is kept.
template <typename TEntry>
using TConfigList = std::map<AnsiString, std::unique_ptr<TEntry>, TConfigNameLess>;

class TDIRIDIConfigUser : public TDIRIDIBaseObject {
 public:
  void ReadFromBuffer(TConfigBodyReader& Reader, Currency Version);
  void WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const;
  // The oldest layout: short strings, no connection limit.
  void ReadFromFile(TConfigBodyReader& Reader);

  AnsiString FullName;
  AnsiString Password;
  AnsiString Description;
  bool Administrator = false;
  Word MaxConnections = 100;
  // Connections counted against MaxConnections; not stored.
  Word CurrentConnections = 0;
};

// The rights of one user-name pattern on a database or a procedure.
class TDIRIDIConfigDatabaseUser : public TDIRIDIBaseObject {
 public:
  Integer Rights = 1;  // drRead
};
class TDIRIDIConfigProcedureUser : public TDIRIDIBaseObject {
 public:
  Integer Rights = 1;  // prExecute
};

class TDIRIDIConfigDatabase : public TDIRIDIBaseObject {
 public:
  void ReadFromBuffer(TConfigBodyReader& Reader, Currency Version);
  void WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const;
  void ReadFromFile(TConfigBodyReader& Reader);

  AnsiString Path;
  AnsiString Description;
  TConfigList<TDIRIDIConfigDatabaseUser> Users;
};

class TDIRIDIConfigProcedure : public TDIRIDIBaseObject {
 public:
  void ReadFromBuffer(TConfigBodyReader& Reader, Currency Version);
  void WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const;

  AnsiString Description;
  TConfigList<TDIRIDIConfigProcedureUser> Users;
};

class TDIRIDIConfigEvent : public TDIRIDIBaseObject {
 public:
  void ReadFromBuffer(TConfigBodyReader& Reader, Currency Version);
  void WriteToBuffer(TConfigBodyWriter& Writer, Currency Version) const;

  // The schedule, LastRun included.
  TDIRIDIServerEventInfo Schedule;
  // A run is going on, since StartRun; neither is stored.
  bool InProgress = false;
  TDateTime StartRun = 0;
};

}  // namespace diridi
