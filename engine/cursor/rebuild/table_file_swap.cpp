#include "engine/cursor/rebuild/table_file_swap.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"

namespace diridi {

namespace {

// Reserved names of brought copies until they take their place.
constexpr const char* kBroughtExtension = ".new";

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

TDIRIDITableFileSwap::~TDIRIDITableFileSwap() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  for (const TBrought& File : FBrought) {
    if (File.Placed) continue;
    if (!File.Origin.empty()) {
      // Best effort: a file that cannot go back stays whole under its
      // reserved name.
      Engine.RenameFile(File.Reserved, true, File.Origin);
    } else if (!File.Source.empty()) {
      Engine.DeleteFile(File.Reserved, FDatabase.InMemory());
    }
  }
}

AnsiString TDIRIDITableFileSwap::TableFile(const AnsiString& Extension) const {
  return FDatabase.Directory() + FTableName + Extension;
}

void TDIRIDITableFileSwap::Bring(TDIRIDIDatabaseManager& SourceDatabase, const AnsiString& SourceName,
                                 bool IndexOnly) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  SourceDatabase.ReleaseUnusedTable(SourceName);
  FSourceDatabase = &SourceDatabase;
  FWholeTable = !IndexOnly;
  const bool InPlace = SameDatabaseDirectory(SourceDatabase, FDatabase);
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
    if (InPlace) {
      FlushFile(Source, FDatabase.InMemory());
      FBrought.push_back({Kind, Source, TableFile(Extensions[Kind]), AnsiString()});
    } else {
      const AnsiString Target = TableFile(Extensions[Kind]);
      const bool Moved = SourceDatabase.InMemory() && FDatabase.InMemory() && MoveIn(Kind, Source, Target);
      if (!Moved) CopyIn(Kind, Source, Target, SourceDatabase.InMemory());
    }
    RebuildPause("Swap.Brought");
  }
}

void TDIRIDITableFileSwap::CopyIn(std::size_t Kind, const AnsiString& Source, const AnsiString& Target,
                                  bool SourceInMemory) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  AnsiString Reserved;
  Check(Engine.GetTempFileName(FDatabase.Directory(), kBroughtExtension, FDatabase.InMemory(), false, Reserved),
        Target);
  // Listed before the copy starts, so that a copy cut short is deleted.
  FBrought.push_back({Kind, Reserved, Target, Source});
  CopyWholeFile(Source, SourceInMemory, Reserved, FDatabase.InMemory());
}

bool TDIRIDITableFileSwap::MoveIn(std::size_t Kind, const AnsiString& Source, const AnsiString& Target) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  AnsiString Reserved;
  if (Engine.GetTempFileName(FDatabase.Directory(), kBroughtExtension, true, false, Reserved) < 0) return false;
  // The name stays this thread's: the file found under it is the empty
  // one reserving it, which the moved file replaces.
  Engine.DeleteFile(Reserved, true);
  if (Engine.RenameFile(Source, true, Reserved) != 0) return false;
  FBrought.push_back({Kind, Reserved, Target, AnsiString(), false, Source});
  return true;
}

void TDIRIDITableFileSwap::Place(bool KeepOld, const TDIRIDITableFileExtensions& AsideExtensions) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const bool InMemory = FDatabase.InMemory();
  FDatabase.ReleaseUnusedTable(FTableName);
  const std::array<AnsiString, 3> Current = InOrder(TableFileExtensions());
  const std::array<AnsiString, 3> Aside = InOrder(AsideExtensions);
  std::vector<std::pair<AnsiString, AnsiString>> Asides;  // own name, aside name
  try {
    for (std::size_t I = 0; I < Current.size(); ++I) {
      if (!FWholeTable && !std::any_of(FBrought.begin(), FBrought.end(), [&](const TBrought& File) {
            return File.Kind == I;
          })) {
        continue;
      }
      const AnsiString Old = TableFile(Current[I]);
      if (!Engine.FileExists(Old, InMemory, false)) continue;
      const AnsiString AsideName = TableFile(Aside[I]);
      if (Engine.FileExists(AsideName, InMemory, false)) Check(Engine.DeleteFile(AsideName, InMemory), AsideName);
      Check(Engine.RenameFile(Old, InMemory, AsideName), Old);
      Asides.emplace_back(Old, AsideName);
      RebuildPause("Swap.Aside");
    }
    for (TBrought& File : FBrought) {
      Check(Engine.RenameFile(File.Reserved, InMemory, File.Target), File.Target);
      File.Placed = true;
      RebuildPause("Swap.Placed");
    }
  } catch (...) {
    PutBack(Asides);
    throw;
  }
  // The new table stands whole: what is left over may go.
  if (!KeepOld) {
    for (const auto& Moved : Asides) Engine.DeleteFile(Moved.second, InMemory);
  }
  for (const TBrought& File : FBrought) {
    if (!File.Source.empty()) Engine.DeleteFile(File.Source, FSourceDatabase->InMemory());
  }
  RebuildPause("Swap.Done");
}

void TDIRIDITableFileSwap::PutBack(const std::vector<std::pair<AnsiString, AnsiString>>& Asides) noexcept {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const bool InMemory = FDatabase.InMemory();
  // Best effort: a step back that fails leaves that file where it is, still
  // whole under one of its names.
  for (TBrought& File : FBrought) {
    if (File.Placed && Engine.RenameFile(File.Target, InMemory, File.Reserved) == 0) File.Placed = false;
  }
  for (auto It = Asides.rbegin(); It != Asides.rend(); ++It) Engine.RenameFile(It->second, InMemory, It->first);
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
