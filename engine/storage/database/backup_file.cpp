/*
 * Writes and reads the header of a backup file, and reads the entry that describes one stored
 * file. Values go through little-endian byte buffers, so the layout does not depend on the
 * machine's byte order. Nothing in the layout is tagged: each reader must take the fields in
 * exactly the order they were written, from the file's current position. What is read is checked
 * before it is used, and a value out of range raises the bad-signature error with the backup's
 * name.
 */
#include "engine/storage/database/backup_file.h"

#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// The length of an MD5 digest in bytes, as the signature is one.
constexpr Integer kSignatureSize = 16;

[[noreturn]] void InvalidBackup(const AnsiString& BackupName) {
  GetEngineManager().RaiseTableError(DIRIDI_BADSIGNATURE, BackupName);
}

double ReadBackupDouble(TDIRIDIEngineFile& File) {
  Byte Bytes[8];
  File.Read(Bytes, 8, false);
  return GetDoubleLE(Bytes);
}

}  // namespace

void WriteBackupInt32(TDIRIDIEngineFile& File, Integer Value) {
  Byte Bytes[4];
  PutInt32LE(Bytes, Value);
  File.Write(Bytes, 4);
}

// The cast keeps the bit pattern, so a negative value survives: -1 is stored as eight FF bytes and
// ReadBackupInt64 casts it back to -1.
void WriteBackupInt64(TDIRIDIEngineFile& File, LargeInt Value) {
  Byte Bytes[8];
  PutUInt64LE(Bytes, static_cast<std::uint64_t>(Value));
  File.Write(Bytes, 8);
}

Integer ReadBackupInt32(TDIRIDIEngineFile& File) {
  Byte Bytes[4];
  File.Read(Bytes, 4, false);
  return GetInt32LE(Bytes);
}

LargeInt ReadBackupInt64(TDIRIDIEngineFile& File) {
  Byte Bytes[8];
  File.Read(Bytes, 8, false);
  return static_cast<LargeInt>(GetUInt64LE(Bytes));
}

// Two digests pass: the engine's current signature, which WriteBackupHeader stores, and the
// built-in one, so a backup made under the built-in signature stays readable when another is set.
bool ValidBackupSignature(const Byte* Signature) {
  TMD5Digest Builtin;
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Builtin);
  const TMD5Digest& Current = GetEngineManager().SignatureDigest();
  return std::equal(Current.begin(), Current.end(), Signature) ||
         std::equal(Builtin.begin(), Builtin.end(), Signature);
}

void WriteBackupHeader(TDIRIDIEngineFile& File, const TDIRIDIBackupHeader& Header) {
  const TMD5Digest& Signature = GetEngineManager().SignatureDigest();
  File.Write(Signature.data(), kSignatureSize);
  WriteBackupInt64(File, DIRIDI_BACKUP_VERSION);
  Byte Date[8];
  PutDoubleLE(Date, Header.DateTime);
  File.Write(Date, 8);
  File.WriteString(Header.Description);
  WriteBackupInt32(File, static_cast<Integer>(Header.TableNames.size()));
  for (const AnsiString& Name : Header.TableNames) File.WriteString(Name);
}

TDIRIDIBackupHeader ReadBackupHeader(TDIRIDIEngineFile& File, const AnsiString& BackupName) {
  Byte Signature[kSignatureSize];
  // The length is tested first, so a file shorter than a signature is refused without comparing
  // bytes that were never filled.
  if (File.Read(Signature, kSignatureSize, true) != kSignatureSize ||
      !ValidBackupSignature(Signature)) {
    InvalidBackup(BackupName);
  }
  TDIRIDIBackupHeader Header;
  ReadBackupInt64(File);  // the writer's version: every version reads alike
  Header.DateTime = ReadBackupDouble(File);
  File.ReadString(Header.Description, false);
  const Integer Count = ReadBackupInt32(File);
  // Each name takes at least its length byte.
  const LargeInt Left = File.GetSize() - File.GetPos();
  // Must come before the reserve: with 20 bytes left a count of 1000 is refused here instead of
  // allocating for it, and a negative count would become a huge size in the cast.
  if (Count < 0 || Count > Left) InvalidBackup(BackupName);
  Header.TableNames.reserve(static_cast<std::size_t>(Count));
  for (Integer I = 0; I < Count; ++I) {
    AnsiString Name;
    File.ReadString(Name, false);
    Header.TableNames.push_back(std::move(Name));
  }
  return Header;
}

// Blanks at either end are refused, not trimmed, so the caller can use the name exactly as stored.
bool IsBareFileName(const AnsiString& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  if (TrimBlanks(Name) != Name) return false;
  return std::none_of(Name.begin(), Name.end(), [](char Ch) {
    return Ch == PathDelimiter || Ch == AltPathDelimiter || Ch == DriveDelimiter || Ch == '\0';
  });
}

TDIRIDIBackupFileInfo ReadBackupFileInfo(TDIRIDIEngineFile& File, const AnsiString& BackupName,
                                         const AnsiString& TableBaseName,
                                         Integer* BlobFieldCount) {
  TDIRIDIBackupFileInfo Info;
  File.ReadString(Info.FileName, false);
  if (!IsBareFileName(Info.FileName)) InvalidBackup(BackupName);
  // An empty TableBaseName skips this test; otherwise only the base names are compared.
  if (!TableBaseName.empty() &&
      CompareFileName(ExtractFileBaseName(Info.FileName), TableBaseName) != 0) {
    InvalidBackup(BackupName);
  }
  // The pointer also decides the layout: passing null for an entry that holds a count would make
  // the size be read four bytes too early.
  if (BlobFieldCount != nullptr) {
    *BlobFieldCount = ReadBackupInt32(File);
    if (*BlobFieldCount < 0 || *BlobFieldCount > DIRIDI_BACKUP_MAX_BLOB_FIELDS) {
      InvalidBackup(BackupName);
    }
  }
  Info.Size = ReadBackupInt64(File);
  const LargeInt Limit = GetEngineManager().MaximumFileSize();
  // A limit of zero or less means the default maximum; a size equal to the limit still passes.
  if (Info.Size < 0 || Info.Size > (Limit > 0 ? Limit : DefaultMaximumFileSize)) {
    InvalidBackup(BackupName);
  }
  return Info;
}

}  // namespace diridi
