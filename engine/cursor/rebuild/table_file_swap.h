// TDIRIDITableFileSwap: how a rebuilt table takes the place of the old one
// without a moment in which either is lost.
//
//   Bring   each file of the new table is copied, complete and flushed,
//           into the table's directory under a reserved name (a new table
//           made in the table's own directory is taken where it stands;
//           in memory, where a name is all a directory is, a file is moved
//           under its reserved name rather than copied, and moved back to
//           the work database when it never takes its place)
//   Place   every old file is renamed to its aside name (the backup
//           extensions ".dbk", ".ibk", ".bbk" unless told otherwise), then
//           every new file is renamed to the table's name; without KeepOld
//           the old files are deleted once all new ones are in place
//
// Any failure before the last new file is in place puts the new files back
// under their reserved names and the old ones back under their own, and
// raises. So at every moment, also after the process dies, the old files
// stand whole under their own or aside names until the new table stands
// whole under the table's name, and no partly written file ever carries
// the table's name. Brought copies that never took their place are deleted
// when the object goes.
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
    bool Placed = false;
    AnsiString Origin;    // a moved file's name in the work database, else empty
  };

  AnsiString TableFile(const AnsiString& Extension) const;
  void CopyIn(std::size_t Kind, const AnsiString& Source, const AnsiString& Target, bool SourceInMemory);
  // Moves an in-memory Source under a reserved name; false, with nothing
  // changed, when it cannot be moved (it is then copied).
  bool MoveIn(std::size_t Kind, const AnsiString& Source, const AnsiString& Target);
  void PutBack(const std::vector<std::pair<AnsiString, AnsiString>>& Asides) noexcept;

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
