// TDIRIDITableUpgrade: one run of TDIRIDICursor::UpgradeTable on a local
// table of file version 0 to 5.
//
// The new table is made in the work database (rebuild/work_database.h)
// under a temporary name, through the table manager (so an encrypted table
// is enciphered with its password's key as any current table): the field
// definitions and records converted (field_upgrade.h), the index
// definitions (no keys), the full-text parameter pages of a version-5 table
// and the blob blocks, each as the older file holds them (with their links
// made block and page numbers). Only when all of it stands complete are the
// three files swapped in together (rebuild/table_file_swap.h), the old ones
// kept under the upgrade extensions (".dup", ".iup", ".bup"); a repair run
// then builds the indexes and sets the blob signatures from the records.
//
// Any failure before the swap leaves the old files as they were and the
// work files deleted. One thread.
#pragma once

#include <memory>
#include <vector>

#include "engine/cursor/upgrade/older_table_layout.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIDatabaseManager;
class TDIRIDITableManager;
class TDIRIDIUpgradedFields;

class TDIRIDITableUpgrade {
 public:
  explicit TDIRIDITableUpgrade(TDIRIDICursor& Cursor);
  ~TDIRIDITableUpgrade();
  TDIRIDITableUpgrade(const TDIRIDITableUpgrade&) = delete;
  TDIRIDITableUpgrade& operator=(const TDIRIDITableUpgrade&) = delete;

  void Execute(bool SendProgress, bool SendLog);
  // Request 500 on a remote cursor.
  static void ExecuteRemote(TDIRIDICursor& Cursor, bool SendProgress, bool SendLog);

 private:
  // The version byte of the data file; -1 when the file is shorter than an
  // older header.
  Integer ReadVersion();
  void OpenOlderFiles();
  void ReadAt(TDIRIDIEngineFile& File, LargeInt Offset, Byte* Buffer, Integer Size);
  [[noreturn]] void RaiseCorrupt() const;
  void ReadFieldDefinitions();
  void ReadIndexHeader();
  // The new table in Work under a name of its own, complete and closed;
  // its name.
  AnsiString BuildNewTable(TDIRIDIDatabaseManager& Work);
  // The repair (an index rebuild, blob signatures fixed) of the new table
  // WorkName of Work, reported as the table's own.
  void RepairNewTable(TDIRIDIDatabaseManager& Work, const AnsiString& WorkName);
  TDIRIDIIndexDefinition UpgradeIndexDefinition(const TOlderIndexDefinition& Older) const;
  void WriteRecords(TDIRIDITableManager& Table);
  void WriteTextParameterPages(TDIRIDITableManager& Table);
  void ReadBlobHeader();
  // Blocks of the same size: each older block becomes the block of the
  // same number.
  void WriteBlobBlocks(TDIRIDITableManager& Table);
  // Blocks of another size (an older size that was no multiple of 8): a
  // record's chain is read whole and written anew, every block but the
  // last full; the new first block's number.
  Integer CopyBlobChain(TDIRIDITableManager& Table, Integer First, Integer Signature);
  void ReadOlderBlock(Integer Number, std::vector<Byte>& Block);
  void Log(const AnsiString& Line);
  AnsiString Upgraded(const AnsiString& What) const;

  TDIRIDICursor& FCursor;
  AnsiString FName;
  AnsiString FBase;  // directory and table name, without extension
  bool FInMemory = false;
  TDIRIDIEngineFile FDataFile;
  TDIRIDIEngineFile FIndexFile;
  TDIRIDIEngineFile FBlobFile;
  bool FHasIndexFile = false;
  bool FHasBlobFile = false;

  Byte FVersion = 0;
  std::vector<Byte> FOlderHeader;
  TDIRIDIDataHeader FHeader;  // the older header, converted
  AnsiString FPassword;
  Integer FOlderBlockSize = 0;
  Integer FOlderRecordLength = 0;
  std::vector<TOlderFieldDefinition> FOlderFields;
  std::unique_ptr<TDIRIDIUpgradedFields> FFields;
  TOlderIndexHeader FIndexHeader;
  TOlderBlobHeader FBlobHeader;
  Integer FOlderBlocks = 0;
  bool FRepackBlobs = false;
  Integer FBlocksWritten = 0;
};

}  // namespace diridi
