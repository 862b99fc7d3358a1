// TDIRIDITableFileSwap: how a rebuilt table takes the place of the old one
// without a moment in which either is lost.
//
//   Bring   each file of the new table is copied, complete and flushed,
//           into the table's directory under its reserved name (the
//           table's file name with ".new"); a new table made in the
//           table's own directory, or in memory, is moved there instead,
//           and moved back when it never takes its place
//   Place   the moves (table_file_moves.h): every old file is renamed to
//           its aside name (the backup extensions ".dbk", ".ibk", ".bbk",
//           or without KeepOld the table's file name with ".old"), then
//           every new file to the table's name; without KeepOld the old
//           files are deleted once all new ones are in place
//
// The moves write their intent first: a process that dies part way leaves
// it, and whoever next opens (or creates, deletes, renames) the table
// finishes them, so the table opens whole, as the new one. Until the
// intent is written the old table stands untouched. A failure while the
// process lives puts the new files back under their reserved names and the
// old ones back under their own, and raises. No partly written file ever
// carries the table's name. Brought copies that never took their place are
// deleted when the object goes.
//
// The old table and the new one must be closed (no cursor, no table
// manager in use); a table manager kept open only by KeepTablesOpen is let
// go. Errors are engine errors naming the file; one thread.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIDatabaseManager;

// The extensions of a table's three files, each with its dot.
struct TDIRIDITableFileExtensions {
  AnsiString Data;
  AnsiString Index;
  AnsiString Blob;
};

// Both databases keep their files in one directory (of the same kind,
// in memory or on disk): a table made in one is taken where it stands.
bool SameDatabaseDirectory(const TDIRIDIDatabaseManager& A, const TDIRIDIDatabaseManager& B);

// The engine's current extensions: the table files and their backups.
TDIRIDITableFileExtensions TableFileExtensions();
TDIRIDITableFileExtensions BackupFileExtensions();

class TDIRIDITableFileSwap {
 public:
  // The table TableName of Database is the one to be replaced.
  TDIRIDITableFileSwap(TDIRIDIDatabaseManager& Database, const AnsiString& TableName);
  ~TDIRIDITableFileSwap();
  TDIRIDITableFileSwap(const TDIRIDITableFileSwap&) = delete;
  TDIRIDITableFileSwap& operator=(const TDIRIDITableFileSwap&) = delete;

  // Brings the files of the closed table SourceName of SourceDatabase;
  // IndexOnly: its index file alone, which then replaces the table's
  // index file only.
  void Bring(TDIRIDIDatabaseManager& SourceDatabase, const AnsiString& SourceName, bool IndexOnly = false);
  // Swaps the brought files in. The copies' sources are deleted after
  // success (their deletion failing changes nothing of the result).
  void Place(bool KeepOld, const TDIRIDITableFileExtensions& AsideExtensions = BackupFileExtensions());

 private:
  struct TBrought {
    std::size_t Kind;     // 0 data, 1 index, 2 blob
    AnsiString Reserved;  // where the new file stands until placed
    AnsiString Target;    // the table's file it becomes
    AnsiString Source;    // a copy's origin in the work database, else empty
    AnsiString Origin;    // a moved file's former name, else empty
    bool Placed = false;
  };

  AnsiString TableFile(const AnsiString& Extension) const;
  void PlaceBrought(bool KeepOld, const TDIRIDITableFileExtensions& AsideExtensions);
  // The brought files not placed go back where they came from (or, when
  // copied, are deleted).
  void Withdraw() noexcept;

  TDIRIDIDatabaseManager& FDatabase;
  const AnsiString FTableName;
  TDIRIDIDatabaseManager* FSourceDatabase = nullptr;
  std::vector<TBrought> FBrought;
  bool FWholeTable = true;
};

// Copies each file of the closed table FromName of FromDatabase, complete
// and flushed, to ToName of ToDatabase (files of that name are replaced);
// a failure deletes the copies made and raises.
void CopyTableFiles(TDIRIDIDatabaseManager& FromDatabase, const AnsiString& FromName,
                    TDIRIDIDatabaseManager& ToDatabase, const AnsiString& ToName);

}  // namespace diridi
