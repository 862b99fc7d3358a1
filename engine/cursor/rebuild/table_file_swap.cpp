#include "engine/cursor/rebuild/table_file_swap.h"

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

bool SameDirectory(const TDIRIDIDatabaseManager& A, const TDIRIDIDatabaseManager& B) {
  return A.InMemory() == B.InMemory() &&
         SameTextAscii(TrimBlanks(A.Directory()), TrimBlanks(B.Directory()));
}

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

}  // namespace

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
    if (!File.Placed && !File.Source.empty()) Engine.DeleteFile(File.Reserved, FDatabase.InMemory());
  }
}

AnsiString TDIRIDITableFileSwap::TableFile(const AnsiString& Extension) const {
  return FDatabase.Directory() + FTableName + Extension;
}

void TDIRIDITableFileSwap::Bring(TDIRIDIDatabaseManager& SourceDatabase, const AnsiString& SourceName) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  SourceDatabase.ReleaseUnusedTable(SourceName);
  FSourceDatabase = &SourceDatabase;
  const bool InPlace = SameDirectory(SourceDatabase, FDatabase);
  const AnsiString SourceBase =
      SourceDatabase.Directory() + ExtractFileBaseName(SourceName, Engine.DataExtension());
  const std::array<AnsiString, 3> Extensions = InOrder(TableFileExtensions());
  for (const AnsiString& Extension : Extensions) {
    const AnsiString Source = SourceBase + Extension;
    if (!Engine.FileExists(Source, SourceDatabase.InMemory(), false)) {
      // A table always has its data and index files; only the blob file
      // is optional.
      if (Extension == Extensions[2]) continue;
      Engine.RaiseTableError(DIRIDI_OSENOENT, Source);
    }
    if (InPlace) {
      FlushFile(Source, FDatabase.InMemory());
      FBrought.push_back({Source, TableFile(Extension), AnsiString()});
    } else {
      CopyIn(Source, TableFile(Extension), SourceDatabase.InMemory());
    }
    RebuildPause("Swap.Brought");
  }
}

void TDIRIDITableFileSwap::CopyIn(const AnsiString& Source, const AnsiString& Target, bool SourceInMemory) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  AnsiString Reserved;
  Check(Engine.GetTempFileName(FDatabase.Directory(), kBroughtExtension, FDatabase.InMemory(), false, Reserved),
        Target);
  // Listed before the copy starts, so that a copy cut short is deleted.
  FBrought.push_back({Reserved, Target, Source});
  TDIRIDIEngineFile From;
  From.SetInMemory(SourceInMemory);
  From.SetFileName(Source);
  From.SetExclusive(true);
  From.OpenFile();
  const LargeInt Size = From.GetSize();
  From.CopyToFile(Reserved, 0, nullptr, nullptr, 0);
  From.CloseFile();
  TDIRIDIEngineFile To;
  To.SetInMemory(FDatabase.InMemory());
  To.SetFileName(Reserved);
  To.SetExclusive(true);
  To.OpenFile();
  if (To.GetSize() != Size) Engine.RaiseTableError(DIRIDI_WRITEERR, Reserved);
  To.Flush();
  To.CloseFile();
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

}  // namespace diridi
