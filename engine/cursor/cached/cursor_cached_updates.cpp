// Cached updates: a private in-memory copy of a cursor's visible records
// that a client edits freely and then applies to the real table at once.
//
// The copy is a temporary table of the database "Memory" in a session of
// its own, so no other cursor sees it. In the copy every record's header
// says what happened to it (0 unchanged, 3 added or modified, 1 deleted:
// a deleted record stays in place) and carries its number in the real
// table (0 for a record added in the copy) and the real record's hash as
// it was when the copy was filled. Applying compares that hash with the
// real record: a record somebody changed or deleted meanwhile is refused
// with 8708, and the cache error handler decides what follows.
//
// Records move between the tables as table streams (transfer/): mode 1
// fills the copy, mode 2 carries its changes to the real table. Applying a
// modification keeps the real record's values of the fields the copy lacks
// (hidden ones) rather than falling back to defaults.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

constexpr Word kRecordIDField = 0xFFFF;
constexpr Word kRecordHashField = 0xFFFE;

// The copy's field number of each source field number (0: not copied).
using TFieldNumbers = std::vector<Word>;

// The index with its key fields renumbered for the copy; false when a key
// field is not copied.
bool CopyIndex(const TDIRIDIIndexDefinition& Source, const TFieldNumbers& Numbers, TDIRIDIIndexDefinition& Copy) {
  Copy = Source;
  for (Integer Key = 0; Key < Source.KeyFieldCount; ++Key) {
    const Word Field = Source.KeyFields[static_cast<std::size_t>(Key)];
    if (Field == kRecordIDField || Field == kRecordHashField) continue;
    if (Field >= Numbers.size() || Numbers[Field] == 0) return false;
    Copy.KeyFields[static_cast<std::size_t>(Key)] = Numbers[Field];
  }
  return true;
}

// The full-text index keeps the copied fields among its key fields.
TDIRIDIIndexDefinition CopyTextIndex(const TDIRIDIIndexDefinition& Source, const TFieldNumbers& Numbers) {
  TDIRIDIIndexDefinition Copy = Source;
  Copy.KeyFields.fill(0);
  Copy.KeyFieldCount = 0;
  for (Integer Key = 0; Key < Source.KeyFieldCount; ++Key) {
    const Word Field = Source.KeyFields[static_cast<std::size_t>(Key)];
    if (Field < Numbers.size() && Numbers[Field] != 0) Copy.KeyFields[Copy.KeyFieldCount++] = Numbers[Field];
  }
  return Copy;
}

}  // namespace

std::vector<TDIRIDIFieldDefinition> TDIRIDICursor::CopyFieldMapping(TDIRIDICursor& Copy,
                                                                     const std::vector<Word>& Numbers) {
  std::vector<TDIRIDIFieldDefinition> Mapping;
  for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
    TDIRIDIFieldDefinition Field = *FieldDefinition(Pos);
    if (!Field.ExpressionField) {
      // A field over a hidden one has nothing to show in the copy.
      const Word Origin = Field.OriginFieldNum;
      if (Origin >= Numbers.size() || Numbers[Origin] == 0) continue;
      const TDIRIDIFieldDefinition& Stored = *Copy.GetPhysicalFieldDefinitionByNumber(Numbers[Origin]);
      Field.OriginFieldNum = Stored.FieldNum;
      Field.Offset = Stored.Offset;
    }
    Mapping.push_back(Field);
  }
  return Mapping;
}

TDIRIDICursor* TDIRIDICursor::GetCachedUpdatesCursor() {
  if (FCacheCursor == nullptr) {
    try {
      if (FCacheSessionManager == nullptr) FCacheSessionManager = GetEngineManager().StartSession();
      FCacheDatabaseManager = FCacheSessionManager->OpenDatabase("Memory", "Temp", false, true, true);
      FCacheCursor = new TDIRIDICursor(FCacheDatabaseManager, true);

      // The structure: the stored fields that are not hidden, the indexes
      // over them, the table's properties; never encrypted.
      std::vector<TDIRIDIFieldDefinition> Fields;
      TFieldNumbers Numbers(1, 0);
      for (Integer Pos = 1; Pos <= PhysicalFieldCount(); ++Pos) {
        const TDIRIDIFieldDefinition& Source = *GetPhysicalFieldDefinitionByPos(Pos);
        if (Numbers.size() <= Source.FieldNum) Numbers.resize(Source.FieldNum + 1u, 0);
        if (Source.Hidden) continue;
        TDIRIDIFieldDefinition Copy = Source;
        Copy.FieldNum = static_cast<Word>(Fields.size() + 1);
        Copy.Offset = 0;
        Copy.ExpressionTree = nullptr;
        Numbers[Source.FieldNum] = Copy.FieldNum;
        Fields.push_back(Copy);
      }
      std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
      Byte Count = 0;
      bool HavePrimary = false;
      for (Integer Pos = 0; Pos <= IndexCount(); ++Pos) {
        const TDIRIDIIndexDefinition* Source = GetIndexDefinition(static_cast<Byte>(Pos));
        TDIRIDIIndexDefinition Copy;
        if (Source == nullptr || !CopyIndex(*Source, Numbers, Copy)) continue;
        if (Pos == 0) {
          Indexes[0] = Copy;
          HavePrimary = true;
        } else {
          Indexes[++Count] = Copy;
        }
      }
      if (!HavePrimary) Indexes[0] = AutoPrimaryIndexDefinition();
      const TDIRIDIIndexDefinition* Text = GetIndexDefinition(TextIndexPos);
      Indexes[TextIndexPos] = Text != nullptr ? CopyTextIndex(*Text, Numbers) : EmptyTextIndexDefinition();

      std::vector<AnsiString> StopWords;
      const TDIRIDILocaleStringList& Words = TextStopWords();
      for (Integer Index = 0; Index < Words.Count(); ++Index) StopWords.push_back(Words.GetString(Index));

      TDIRIDICursor& Copy = *FCacheCursor;
      Copy.SetTableName(FCacheDatabaseManager->GetTempTableName());
      Copy.SetErrorTableName(FTableName);
      Copy.SetCachedUpdates(true);
      Copy.SetTemporary(true);
      Copy.SetExclusive(true);
      Copy.SetSuppressTriggers(true);
      Copy.CreateTable(LocaleID(), UserMajorVersion(), UserMinorVersion(), false, {}, Description(),
                       IndexPageSize(), BlobBlockSize(), LastAutoIncID(), &StopWords, TextSpaceChars(),
                       TextIncludeChars(), true, Fields, Count, Indexes, true);
      Copy.OpenCursor(false, false);
      // A live result set over this table shows its own fields (renamed,
      // picked, computed): the copy shows the same, so the records travel
      // between them by those names.
      if (FResultSet && FSourceTable) Copy.SetFieldMapping(CopyFieldMapping(Copy, Numbers));
    } catch (...) {
      FreeCachedUpdates();
      throw;
    }
  }
  // The copy reads in this cursor's order where it has that index.
  if (IsPhysicalNavigation()) {
    FCacheCursor->SetIndexPos(PhysicalIndexPos);
  } else if (FCacheCursor->IndexExists(FIndexName)) {
    FCacheCursor->SetIndexName(FIndexName);
  } else {
    FCacheCursor->SetIndexPos(0);
  }
  PopulateCachedUpdates();
  return FCacheCursor;
}

void TDIRIDICursor::PopulateCachedUpdates() {
  if (FCacheCursor == nullptr) return;
  TDIRIDICursor& Copy = *FCacheCursor;
  // The visible records with their headers (number in this table, ID,
  // hash), through the one path a local and a remote cursor share. The
  // copy lacks the hidden fields: their values are read past.
  std::vector<Byte> Stream;
  SaveToStream(Stream, StreamModeHeaders, false);
  // Filled as plain records: their status 0, their IDs kept.
  Copy.SetCachedUpdates(false);
  const auto Restore = [&] {
    Copy.SetCachedUpdates(true);
    Copy.RefreshRangeAndFilters();
    Copy.SetToBegin();
  };
  try {
    Copy.EmptyTable();
    Copy.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), StreamModeHeaders, false, false, true);
    Copy.SetLastAutoIncID(LastAutoIncID());
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

void TDIRIDICursor::ApplyCachedUpdatesToCursor(TDIRIDICursor& DestCursor, bool SendErrors) {
  if (!FCachedUpdates) return;
  // The records whose status is not 0, in physical order; the destination
  // (local, or a server through its load request) applies each under a
  // record lock, asking its CacheError about each failure.
  std::vector<Byte> Stream;
  SaveToStream(Stream, StreamModeChanges, false);
  // A server refreshes its own cursor and its reply tells where it stands.
  const auto Refresh = [&] {
    if (DestCursor.IsRemote()) return;
    DestCursor.ForceRefresh();
    DestCursor.SetToBegin();
  };
  try {
    DestCursor.LoadFromStream(Stream.data(), static_cast<Integer>(Stream.size()), StreamModeChanges, false,
                              SendErrors);
  } catch (...) {
    Refresh();
    throw;
  }
  Refresh();
}

void TDIRIDICursor::FreeCachedUpdates() noexcept {
  // Nothing cached: the engine is not asked, since a cursor closing while
  // its process ends may outlive the engine installed last.
  if (FCacheSessionManager == nullptr && FCacheDatabaseManager == nullptr && FCacheCursor == nullptr) return;
  // The private session may have gone already, with its database and the
  // copy, when the engine closed every session (the later ones first):
  // only a session still listed is closed here.
  bool Alive = false;
  try {
    const std::vector<TDIRIDISessionManager*> Sessions = GetEngineManager().Sessions();
    Alive = FCacheSessionManager != nullptr &&
            std::find(Sessions.begin(), Sessions.end(), FCacheSessionManager) != Sessions.end();
  } catch (...) {
    Alive = false;
  }
  if (Alive) {
    try {
      if (FCacheCursor != nullptr) {
        FCacheCursor->CloseCursor(true);
        delete FCacheCursor;
      }
    } catch (...) {
      // The copy lives in memory only: nothing of it is worth an error.
    }
    try {
      if (FCacheDatabaseManager != nullptr) FCacheSessionManager->CloseDatabase(FCacheDatabaseManager, true);
    } catch (...) {
    }
    try {
      GetEngineManager().CloseSession(FCacheSessionManager);
    } catch (...) {
    }
  }
  FCacheCursor = nullptr;
  FCacheDatabaseManager = nullptr;
  FCacheSessionManager = nullptr;
}

}  // namespace diridi
