#include "engine/cursor/rebuild/table_file_swap.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_file_moves.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"

namespace diridi {

namespace {

// Added to a table file's name: the new file until it takes its place,
// and (when the old files are not kept) the old one until it is deleted.
constexpr const char* kBroughtExtension = ".new";
constexpr const char* kLeftExtension = ".old";

void Check(Integer Result, const AnsiString& Name) {
  if (Result < 0) GetEngineManager().RaiseTableError(static_cast<Word>(-Result), Name);
}

std::array<AnsiString, 3> InOrder(const TDIRIDITableFileExtensions& Extensions) {
  return {Extensions.Data, Extensions.Index, Extensions.Blob};
}

constexpr std::size_t kIndexFile = 1;
constexpr std::size_t kBlobFile = 2;

// Forces a file's bytes to disk before its name changes, so that the
// rename never publishes bytes the disk does not hold yet.
void FlushFile(const AnsiString& Name, bool InMemory) {
  TDIRIDIEngineFile File;
  File.SetInMemory(InMemory);
  File.SetFileName(Name);
  File.SetExclusive(true);
  File.OpenFile();
  File.Flush();
  File.CloseFile();
}

// The whole of Source into Target (created or emptied), flushed; a copy
// that comes out short raises 9218.
void CopyWholeFile(const AnsiString& Source, bool SourceInMemory, const AnsiString& Target, bool TargetInMemory) {
  TDIRIDIEngineFile From;
  From.SetInMemory(SourceInMemory);
  From.SetFileName(Source);
  From.SetExclusive(true);
  From.OpenFile();
  const LargeInt Size = From.GetSize();
  From.CopyToFile(Target, 0, nullptr, nullptr, 0);
  From.CloseFile();
  TDIRIDIEngineFile To;
  To.SetInMemory(TargetInMemory);
  To.SetFileName(Target);
  To.SetExclusive(true);
  To.OpenFile();
  if (To.GetSize() != Size) GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, Target);
  To.Flush();
  To.CloseFile();
}

}  // namespace

bool SameDatabaseDirectory(const TDIRIDIDatabaseManager& A, const TDIRIDIDatabaseManager& B) {
  return A.InMemory() == B.InMemory() &&
         SameTextAscii(TrimBlanks(A.Directory()), TrimBlanks(B.Directory()));
}

TDIRIDITableFileExtensions TableFileExtensions() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  return {Engine.DataExtension(), Engine.IndexExtension(), Engine.BlobExtension()};
}

TDIRIDITableFileExtensions BackupFileExtensions() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  return {Engine.DataBackupExtension(), Engine.IndexBackupExtension(), Engine.BlobBackupExtension()};
}

TDIRIDITableFileSwap::TDIRIDITableFileSwap(TDIRIDIDatabaseManager& Database, const AnsiString& TableName)
    : FDatabase(Database), FTableName(ExtractFileBaseName(TableName, GetEngineManager().DataExtension())) {}

TDIRIDITableFileSwap::~TDIRIDITableFileSwap() { Withdraw(); }

void TDIRIDITableFileSwap::Withdraw() noexcept {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const bool InMemory = FDatabase.InMemory();
  for (TBrought& File : FBrought) {
    if (File.Placed) continue;
    if (!File.Origin.empty()) {
      // Best effort: a file that cannot go back stays whole under its
      // reserved name.
      Engine.RenameFile(File.Reserved, InMemory, File.Origin);
    } else if (!File.Source.empty()) {
      Engine.DeleteFile(File.Reserved, InMemory);
    }
  }
  FBrought.clear();
}

AnsiString TDIRIDITableFileSwap::TableFile(const AnsiString& Extension) const {
  return FDatabase.Directory() + FTableName + Extension;
}

void TDIRIDITableFileSwap::Bring(TDIRIDIDatabaseManager& SourceDatabase, const AnsiString& SourceName,
                                 bool IndexOnly) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const bool InMemory = FDatabase.InMemory();
  // Moves a dead process left for the table come first: the reserved
  // names may be theirs.
  if (!InMemory) FinishTableFileMoves(FDatabase.Directory(), FTableName);
  SourceDatabase.ReleaseUnusedTable(SourceName);
  FSourceDatabase = &SourceDatabase;
  FWholeTable = !IndexOnly;
  // In the same directory, or in memory where a name is all a directory
  // is, the file is moved rather than copied.
  const bool Move = SameDatabaseDirectory(SourceDatabase, FDatabase) || (InMemory && SourceDatabase.InMemory());
  const AnsiString SourceBase =
      SourceDatabase.Directory() + ExtractFileBaseName(SourceName, Engine.DataExtension());
  const std::array<AnsiString, 3> Extensions = InOrder(TableFileExtensions());
  for (std::size_t Kind = 0; Kind < Extensions.size(); ++Kind) {
    if (IndexOnly && Kind != kIndexFile) continue;
    const AnsiString Source = SourceBase + Extensions[Kind];
    if (!Engine.FileExists(Source, SourceDatabase.InMemory(), false)) {
      // A table always has its data and index files; only the blob file
      // is optional.
      if (Kind == kBlobFile) continue;
      Engine.RaiseTableError(DIRIDI_OSENOENT, Source);
    }
    const AnsiString Target = TableFile(Extensions[Kind]);
    const AnsiString Reserved = Target + kBroughtExtension;
    // What a process that died while bringing left.
    if (Engine.FileExists(Reserved, InMemory, false)) Check(Engine.DeleteFile(Reserved, InMemory), Reserved);
    if (Move) {
      if (!InMemory) FlushFile(Source, false);
      Check(Engine.RenameFile(Source, InMemory, Reserved), Reserved);
      FBrought.push_back({Kind, Reserved, Target, AnsiString(), Source});
    } else {
      // Listed before the copy starts, so that a copy cut short is deleted.
      FBrought.push_back({Kind, Reserved, Target, Source, AnsiString()});
      CopyWholeFile(Source, SourceDatabase.InMemory(), Reserved, InMemory);
    }
    RebuildPause("Swap.Brought");
  }
}

void TDIRIDITableFileSwap::Place(bool KeepOld, const TDIRIDITableFileExtensions& AsideExtensions) {
  try {
    PlaceBrought(KeepOld, AsideExtensions);
  } catch (...) {
    // The new table goes back where it came from, unless the moves are left
    // to be finished.
    Withdraw();
    throw;
  }
}

void TDIRIDITableFileSwap::PlaceBrought(bool KeepOld, const TDIRIDITableFileExtensions& AsideExtensions) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const bool InMemory = FDatabase.InMemory();
  FDatabase.ReleaseUnusedTable(FTableName);
  const std::array<AnsiString, 3> Current = InOrder(TableFileExtensions());
  const std::array<AnsiString, 3> Aside = InOrder(AsideExtensions);
  TDIRIDITableFileMoves Moves(InMemory, {TableMovesFileName(FDatabase.Directory(), FTableName)});
  std::vector<AnsiString> Asides;
  for (std::size_t I = 0; I < Current.size(); ++I) {
    if (!FWholeTable && !std::any_of(FBrought.begin(), FBrought.end(), [&](const TBrought& File) {
          return File.Kind == I;
        })) {
      continue;
    }
    const AnsiString Old = TableFile(Current[I]);
    if (!Engine.FileExists(Old, InMemory, false)) continue;
    const AnsiString AsideName = KeepOld ? TableFile(Aside[I]) : Old + kLeftExtension;
    if (Engine.FileExists(AsideName, InMemory, false)) Check(Engine.DeleteFile(AsideName, InMemory), AsideName);
    Moves.Rename(Old, AsideName);
    Asides.push_back(AsideName);
  }
  for (const TBrought& File : FBrought) Moves.Rename(File.Reserved, File.Target);
  // The new table stands whole: what is left over may go.
  if (!KeepOld) {
    for (const AnsiString& Name : Asides) Moves.Delete(Name);
  }
  Moves.Commit();
  RebuildPause("Swap.Intent");
  try {
    Moves.Run([&](const TDIRIDIFileMove& Move) {
      const auto Placed = std::find_if(FBrought.begin(), FBrought.end(), [&](const TBrought& File) {
        return File.Reserved == Move.From;
      });
      if (Placed == FBrought.end()) {
        RebuildPause("Swap.Aside");
      } else {
        Placed->Placed = true;
        RebuildPause("Swap.Placed");
      }
    });
  } catch (...) {
    // The moves taken back, the new files stand under their reserved names
    // again; unless the intent stays to finish them.
    for (TBrought& File : FBrought) File.Placed = Moves.Pending();
    throw;
  }
  for (const TBrought& File : FBrought) {
    if (!File.Source.empty()) Engine.DeleteFile(File.Source, FSourceDatabase->InMemory());
  }
  RebuildPause("Swap.Done");
}

void CopyTableFiles(TDIRIDIDatabaseManager& FromDatabase, const AnsiString& FromName,
                    TDIRIDIDatabaseManager& ToDatabase, const AnsiString& ToName) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  FromDatabase.ReleaseUnusedTable(FromName);
  const AnsiString From = FromDatabase.Directory() + ExtractFileBaseName(FromName, Engine.DataExtension());
  const AnsiString To = ToDatabase.Directory() + ExtractFileBaseName(ToName, Engine.DataExtension());
  std::vector<AnsiString> Made;
  try {
    for (const AnsiString& Extension : InOrder(TableFileExtensions())) {
      if (!Engine.FileExists(From + Extension, FromDatabase.InMemory(), false)) continue;
      Made.push_back(To + Extension);
      CopyWholeFile(From + Extension, FromDatabase.InMemory(), To + Extension, ToDatabase.InMemory());
    }
  } catch (...) {
    for (const AnsiString& Name : Made) Engine.DeleteFile(Name, ToDatabase.InMemory());
    throw;
  }
}

}  // namespace diridi
