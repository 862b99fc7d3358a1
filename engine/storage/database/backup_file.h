// The backup file of a database: chosen tables' files, one after another,
// behind a header that lists them. Written once, from start to end, by a
// database's Backup; read by BackupInfo and Restore.
//
// Layout (little-endian; a string is a length byte n and n characters):
//
//   field                                            size
//   signature: the engine's signature digest         16
//   engine version: Currency 4.45 (44500)            8
//   date and time the backup began (TDateTime)       8
//   description                                      string
//   table count N                                    4
//   N table names (no directory, no data extension)  N strings
//   N table entries, in the same order:
//     data file name (no directory)                  string
//     blob field count of the table                  4
//     data file size                                 8
//     data file contents (stored form)
//     index file name, size, contents                string, 8, ...
//     with blob fields: blob file name, size, contents
//
// A file's contents are stored plain (exactly size bytes) or compressed
// (the compressed copy stream of file_copy.h); a reader tells them apart by
// the stream's first 16 bytes.
//
// Everything read is checked before it is trusted: counts must be possible
// in the bytes that follow, sizes no larger than a table file can be, and a
// stored file name must be a bare file name (no directory part, no "." or
// "..") of the same table as its data file; anything else is an invalid
// backup (12036). Contents are streamed, so a size the stream cannot back
// fails when the stream ends (15002), never by allocating it.
//
// Pure functions over an open engine file; one thread at a time per file.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_file.h"

namespace diridi {

inline constexpr std::int64_t DIRIDI_BACKUP_VERSION = 44500;  // 4.45 as a Currency

struct TDIRIDIBackupHeader {
  TDateTime DateTime = 0;
  AnsiString Description;
  std::vector<AnsiString> TableNames;
};

// One stored file of an entry: its name and plain size; the contents follow
// in the stream.
struct TDIRIDIBackupFileInfo {
  AnsiString FileName;
  LargeInt Size = 0;
};

// Writes the signature, version, date-time, description, count and names.
void WriteBackupHeader(TDIRIDIEngineFile& File, const TDIRIDIBackupHeader& Header);
// Reads a header written by WriteBackupHeader; 12036 (naming BackupName)
// for another signature or an impossible count.
TDIRIDIBackupHeader ReadBackupHeader(TDIRIDIEngineFile& File, const AnsiString& BackupName);
// True for a signature this engine writes or accepts.
bool ValidBackupSignature(const Byte* Signature);

void WriteBackupInt32(TDIRIDIEngineFile& File, Integer Value);
void WriteBackupInt64(TDIRIDIEngineFile& File, LargeInt Value);
Integer ReadBackupInt32(TDIRIDIEngineFile& File);
LargeInt ReadBackupInt64(TDIRIDIEngineFile& File);

// The most BLOB fields a table has.
inline constexpr Integer DIRIDI_BACKUP_MAX_BLOB_FIELDS = 256;

// The name and size of the next stored file (for a data file, with the
// table's blob field count between them: pass BlobFieldCount). The name
// must be a bare file name; with TableBaseName set, one of that table (its
// name without extension equal, case aside); the size 0 .. the engine's
// MaximumFileSize; the count 0 .. 256. Else 12036 naming BackupName.
TDIRIDIBackupFileInfo ReadBackupFileInfo(TDIRIDIEngineFile& File, const AnsiString& BackupName,
                                         const AnsiString& TableBaseName,
                                         Integer* BlobFieldCount = nullptr);

// True for a name without directory part, drive, "." or ".." that the
// engine can name a file by.
bool IsBareFileName(const AnsiString& Name);

}  // namespace diridi
