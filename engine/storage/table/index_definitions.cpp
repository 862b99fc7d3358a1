/*
 * Keeps a table's index header and its slots in memory and carries out the changes to them. A
 * change of the slots first takes a new stamp, then runs its checks, and only then writes the
 * slot, resets roots where needed and sets the dirty flags; the owner of the file reads these
 * flags to decide what to write. The stamps let a saved state be refreshed without copying slots
 * that are still the same. The definition area can be read only after the header, because the
 * header's index count decides which slots are taken from it.
 */
#include "engine/storage/table/index_definitions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/key_encoding.h"
#include "engine/storage/table/table_file_signature.h"

namespace diridi {

namespace {

// Used for error messages only: slot 0 itself has an empty name, which AddPrimaryIndex makes sure
// of.
constexpr const char* kPrimaryIndexName = "Primary";

// Guards the array accesses of the methods that take a position from outside.
bool ValidSlot(Integer IndexPos) { return IndexPos >= 0 && IndexPos < IndexSlotCount; }

// Callers rely on this not returning: they have no return of their own after a failed check, and
// would go on to change the slots.
[[noreturn]] void RaiseIndexError(Word Code, const TDIRIDITableErrorNames& Names,
                                  const AnsiString& FieldName, const AnsiString& IndexName) {
  GetEngineManager().RaiseError(Code, {}, {}, Names.DatabaseName, Names.TableName, FieldName, IndexName);
}

// The fields that defining an index copies into its slot; the foreign-key
// fields, IndexChanged and RemoveIndex stay as the slot has them. The name
// is taken whole: the header check reports one that is too long, and only
// the file's record cuts it.
void CopyKeyDefinition(TDIRIDIIndexDefinition& Slot, const TDIRIDIIndexDefinition& From) {
  Slot.IndexName = From.IndexName;
  Slot.KeySize = From.KeySize;
  Slot.KeyDescending = From.KeyDescending;
  Slot.KeyCaseInsensitive = From.KeyCaseInsensitive;
  Slot.KeyUnique = From.KeyUnique;
  Slot.KeyCompressionType = From.KeyCompressionType;
  Slot.NoKeyStatistics = From.NoKeyStatistics;
  Slot.KeyFieldCount = From.KeyFieldCount;
  Slot.KeyFields = From.KeyFields;
  Slot.KeyDescendingFields = From.KeyDescendingFields;
}

// 12292 for the first BLOB field among the key fields.
void CheckNoBlobKeyField(const TDIRIDITableErrorNames& Names, const TDIRIDIIndexDefinition& Definition,
                         const TDIRIDIKeyFieldLookup& Lookup, const AnsiString& IndexName) {
  // The count is capped so that the loop stays inside KeyFields whatever the definition claims. A
  // field that the lookup does not know is passed over here, not reported.
  const Integer Count = std::min<Integer>(Definition.KeyFieldCount, MaxKeyFields);
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIFieldDefinition* Field = LookupKeyField(Lookup, Definition.KeyFields[I]);
    if (Field && Field->DataType == DIRIDI_BLOB)
      RaiseIndexError(DIRIDI_SEARCHCOLREQD, Names, Field->FieldName, IndexName);
  }
}

}  // namespace

// KeySize 5 is the 4 bytes of the RecordID value plus the 1 that CalcKeyDataSize adds for each
// field. As the index is unique, no ID bytes are added.
TDIRIDIIndexDefinition AutoPrimaryIndexDefinition() {
  TDIRIDIIndexDefinition Definition;
  Definition.KeySize = 5;
  Definition.KeyUnique = true;
  Definition.KeyFieldCount = 1;
  Definition.KeyFields[0] = RecordIDFieldNumber;
  return Definition;
}

// Sets no key fields; the fixed name and key size mark the slot as the full-text one.
TDIRIDIIndexDefinition EmptyTextIndexDefinition() {
  TDIRIDIIndexDefinition Definition;
  Definition.IndexName = TextIndexName;
  Definition.KeySize = TextIndexKeySize;
  Definition.KeyCompressionType = DIRIDI_COMPRESS_FULL;
  Definition.NoKeyStatistics = true;
  return Definition;
}

// The built-in fields are static, so pointers to them stay valid, while other pointers live as
// long as the caller's definitions do. Field number 0 and an empty Lookup both give nullptr;
// calling an empty std::function would throw.
const TDIRIDIFieldDefinition* LookupKeyField(const TDIRIDIKeyFieldLookup& Lookup, Word FieldNum) {
  static const TDIRIDIFieldDefinition kRecordID = RecordIDFieldDefinition();
  static const TDIRIDIFieldDefinition kRecordHash = RecordHashFieldDefinition();
  if (FieldNum == RecordIDFieldNumber) return &kRecordID;
  if (FieldNum == RecordHashFieldNumber) return &kRecordHash;
  return FieldNum != 0 && Lookup ? Lookup(FieldNum) : nullptr;
}

// Fields with key sizes 4 and 10 give (4 + 1) + (10 + 1) = 16. When a field is unknown,
// KeyDataSize holds the sum of the fields before it and must not be used.
bool CalcKeyDataSize(const TDIRIDIIndexDefinition& Definition, const TDIRIDIKeyFieldLookup& Lookup,
                     Integer& KeyDataSize) {
  KeyDataSize = 0;
  const Integer Count = std::min<Integer>(Definition.KeyFieldCount, MaxKeyFields);
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIFieldDefinition* Field = LookupKeyField(Lookup, Definition.KeyFields[I]);
    if (!Field) return false;
    KeyDataSize += GetFieldKeySize(Field->DataType, Field->DataSize) + 1;
  }
  return true;
}

// The counter starts at 0 and the first stamp is 1, so 0 stays free for slots that never changed.
// Relaxed order is enough, since only the uniqueness of the number matters. A method that changed
// FSlots without this call would make SaveTo take an outdated copy for a current one.
void TDIRIDIIndexDefinitions::DefinitionsChanging() {
  static std::atomic<std::uint64_t> Stamps{0};
  FSlotsStamp = Stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TDIRIDIIndexDefinitions::SaveTo(TDIRIDIIndexDefinitions& Saved) const {
  Saved.FHeader = FHeader;
  Saved.FDefinitionsDirty = FDefinitionsDirty;
  // Slots and stamp are copied together, so the stamp in Saved always names the slots beside it.
  // The header has no stamp and is copied each time.
  if (Saved.FSlotsStamp != FSlotsStamp) {
    Saved.FSlots = FSlots;
    Saved.FSlotsStamp = FSlotsStamp;
  }
}

// This brings the old stamp back along with the old slots. The next change still takes a fresh
// number from the counter, so the restored stamp cannot come to mean other definitions.
void TDIRIDIIndexDefinitions::RestoreFrom(const TDIRIDIIndexDefinitions& Saved) { Saved.SaveTo(*this); }

void TDIRIDIIndexDefinitions::Reset() {
  DefinitionsChanging();
  FHeader = {};
  FSlots.fill({});
  FDefinitionsDirty = false;
}

void TDIRIDIIndexDefinitions::InitializeNew(const TMD5Digest& FileSignature) {
  Reset();
  FHeader.VersionNum = TableFileVersion;
  FHeader.FileSignature = FileSignature;
  // Page numbers start at 1 because 0 stands for "none" in the roots and in the free chain.
  FHeader.NextEndingPage = 1;
  FHeader.IsDirty = true;
}

// The slots are not touched, so no new stamp is taken and copies of the definitions remain
// current.
void TDIRIDIIndexDefinitions::ClearPages() {
  FHeader.VersionNum = TableFileVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  FHeader.IsDirty = true;
}

void TDIRIDIIndexDefinitions::SetIndexCount(Byte Value) {
  // Setting the same value leaves the header clean, which spares a write. The root and free page
  // setters do the same.
  if (FHeader.IndexCount == Value) return;
  FHeader.IndexCount = Value;
  FHeader.IsDirty = true;
}

Integer TDIRIDIIndexDefinitions::GetRootPageNumber(Integer IndexPos) const {
  return ValidSlot(IndexPos) ? FHeader.RootPages[IndexPos] : 0;
}

void TDIRIDIIndexDefinitions::SetRootPageNumber(Integer IndexPos, Integer Value) {
  if (!ValidSlot(IndexPos) || FHeader.RootPages[IndexPos] == Value) return;
  FHeader.RootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

Integer TDIRIDIIndexDefinitions::GetDataRootPageNumber(Integer IndexPos) const {
  return ValidSlot(IndexPos) ? FHeader.DataRootPages[IndexPos] : 0;
}

void TDIRIDIIndexDefinitions::SetDataRootPageNumber(Integer IndexPos, Integer Value) {
  if (!ValidSlot(IndexPos) || FHeader.DataRootPages[IndexPos] == Value) return;
  FHeader.DataRootPages[IndexPos] = Value;
  FHeader.IsDirty = true;
}

// Only tells which page comes next and takes nothing: with NextFreePage 7 it gives 7, with
// NextFreePage 0 and NextEndingPage 12 it gives 12.
Integer TDIRIDIIndexDefinitions::GetNextFreePageNumber() const {
  return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TDIRIDIIndexDefinitions::SetNextFreePageNumber(Integer Value) {
  if (FHeader.NextFreePage == Value) return;
  FHeader.NextFreePage = Value;
  FHeader.IsDirty = true;
}

const TDIRIDIIndexDefinition& TDIRIDIIndexDefinitions::GetIndexDefinition(Integer IndexPos) const {
  // A static object, because the method returns a reference and a position without a slot needs
  // something lasting to refer to.
  static const TDIRIDIIndexDefinition kNone;
  return ValidSlot(IndexPos) ? FSlots[IndexPos] : kNone;
}

TDIRIDIKeyParams TDIRIDIIndexDefinitions::KeyParams(Integer IndexPos) const {
  if (!ValidSlot(IndexPos)) return {};
  const TDIRIDIIndexDefinition& Slot = FSlots[IndexPos];
  return {Slot.KeySize, Slot.KeyUnique, Slot.KeyCompressionType, Slot.NoKeyStatistics};
}

// Fills slot 0 when it is empty or holds the automatic index. The checks come before the first
// write to the slot, so an error leaves the old primary index in place; only the stamp has moved
// on, which costs at most one extra copy.
void TDIRIDIIndexDefinitions::AddPrimaryIndex(const TDIRIDITableErrorNames& Names,
                                              const TDIRIDIIndexDefinition& NewIndexDefinition,
                                              const TDIRIDIKeyFieldLookup& Lookup) {
  DefinitionsChanging();
  if (FSlots[0].KeySize != 0 && !AutoPrimaryIndex())
    RaiseIndexError(DIRIDI_PRIMARYKEYREDEFINE, Names, {}, kPrimaryIndexName);
  if (NewIndexDefinition.KeyFieldCount > MaxKeyFields) RaiseIndexError(DIRIDI_INDEXLIMIT, Names, {}, {});
  CheckNoBlobKeyField(Names, NewIndexDefinition, Lookup, kPrimaryIndexName);
  CopyKeyDefinition(FSlots[0], NewIndexDefinition);
  // Whatever the caller passed, the primary index has no name and is unique.
  FSlots[0].IndexName.clear();
  FSlots[0].KeyUnique = true;
  // Root 0 means that the index has no pages yet.
  FHeader.RootPages[0] = 0;
  FHeader.DataRootPages[0] = 0;
  FHeader.IsDirty = true;
  FDefinitionsDirty = true;
}

// The checks run in a fixed order, which decides the error a caller sees when several apply. The
// count is raised only after all of them, so a refused index leaves the header as it was.
void TDIRIDIIndexDefinitions::AddSecondaryIndex(const TDIRIDITableErrorNames& Names,
                                                const TDIRIDIIndexDefinition& NewIndexDefinition,
                                                const TDIRIDIKeyFieldLookup& Lookup) {
  DefinitionsChanging();
  const AnsiString& Name = NewIndexDefinition.IndexName;
  if (FHeader.IndexCount >= MaxSecondaryIndexes || NewIndexDefinition.KeyFieldCount > MaxKeyFields)
    RaiseIndexError(DIRIDI_INDEXLIMIT, Names, {}, Name);
  if (Name.empty()) RaiseIndexError(DIRIDI_INDEXNAMEREQUIRED, Names, {}, Name);
  if (!IsIdentStartChar(Name[0])) RaiseIndexError(DIRIDI_INVALIDINDEXNAME, Names, {}, Name);
  // Blanks at the ends and letter case do not make a name different: "ByDate " is refused when
  // "bydate" exists.
  const AnsiString Trimmed(TrimBlanks(Name));
  for (Integer I = 1; I <= FHeader.IndexCount; ++I) {
    if (CompareTextA(AnsiString(TrimBlanks(FSlots[I].IndexName)), Trimmed) == 0)
      RaiseIndexError(DIRIDI_INDEXEXISTS, Names, {}, Name);
  }
  CheckNoBlobKeyField(Names, NewIndexDefinition, Lookup, Name);
  // The new index takes the slot after the last one: with 3 indexes it goes to slot 4. The limit
  // of 30 keeps it clear of the full-text slot 31.
  const Integer Pos = ++FHeader.IndexCount;
  CopyKeyDefinition(FSlots[Pos], NewIndexDefinition);
  // Replaces the whole name that CopyKeyDefinition has just stored; SetIndexDefinition, in
  // contrast, leaves the name uncut.
  FSlots[Pos].IndexName = Name.substr(0, MaxIndexNameLength);
  FHeader.RootPages[Pos] = 0;
  FHeader.DataRootPages[Pos] = 0;
  FHeader.IsDirty = true;
  FDefinitionsDirty = true;
}

// IndexCount is not adjusted, so a caller that fills or empties a secondary slot must set the
// count itself.
void TDIRIDIIndexDefinitions::SetIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
  if (!ValidSlot(IndexPos)) return;
  DefinitionsChanging();
  CopyKeyDefinition(FSlots[IndexPos], Definition);
  FSlots[IndexPos].IndexChanged = false;
  FHeader.RootPages[IndexPos] = 0;
  FHeader.IsDirty = true;
  FDefinitionsDirty = true;
}

// Key size, flags, field count and root stay, and the header is not marked dirty. The existing
// pages go on serving the index, so the new key fields must fit the keys stored there.
void TDIRIDIIndexDefinitions::UpdateIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
  if (!ValidSlot(IndexPos)) return;
  DefinitionsChanging();
  TDIRIDIIndexDefinition& Slot = FSlots[IndexPos];
  Slot.IndexName = Definition.IndexName;
  Slot.KeyFields = Definition.KeyFields;
  Slot.KeyDescendingFields = Definition.KeyDescendingFields;
  FDefinitionsDirty = true;
}

void TDIRIDIIndexDefinitions::DeleteIndex(Integer IndexPos, bool AdjustIndexDefinitions) {
  if (!ValidSlot(IndexPos)) return;
  DefinitionsChanging();
  if (AdjustIndexDefinitions && IndexPos >= 1 && IndexPos <= MaxSecondaryIndexes) {
    // Deleting index 2 of 4 moves slot 3 to 2 and slot 4 to 3, and the count becomes 3. Each slot
    // moves with its roots, or an index would be read with another one's pages. The last read is
    // slot 30, so the full-text slot stays put.
    for (Integer I = IndexPos; I < MaxSecondaryIndexes; ++I) {
      FSlots[I] = FSlots[I + 1];
      FHeader.RootPages[I] = FHeader.RootPages[I + 1];
      FHeader.DataRootPages[I] = FHeader.DataRootPages[I + 1];
    }
    FSlots[MaxSecondaryIndexes] = {};
    FHeader.RootPages[MaxSecondaryIndexes] = 0;
    FHeader.DataRootPages[MaxSecondaryIndexes] = 0;
    // The count is a Byte and would wrap from 0 to 255 without this test.
    if (FHeader.IndexCount > 0) --FHeader.IndexCount;
  } else if (IndexPos != 0 || !AutoPrimaryIndex()) {
    // Here no slot moves, so the positions of the other indexes stay valid for the caller. The
    // automatic primary index does not get here and keeps its root.
    FHeader.RootPages[IndexPos] = 0;
    if (IndexPos == 0) FSlots[0] = AutoPrimaryIndexDefinition();
  }
  FHeader.IsDirty = true;
  FDefinitionsDirty = true;
}

bool TDIRIDIIndexDefinitions::IndexExists(const AnsiString& NewName) const {
  // The second bound keeps the loop inside the array when IndexCount, which can be up to 255, has
  // not been checked yet. Names are compared as they are, without the trimming of
  // AddSecondaryIndex.
  for (Integer I = 0; I <= FHeader.IndexCount && I < IndexSlotCount; ++I) {
    if (CompareTextA(FSlots[I].IndexName, NewName) == 0) return true;
  }
  return false;
}

void TDIRIDIIndexDefinitions::WriteDefinitionArea(Byte* Area) const {
  std::memset(Area, 0, IndexDefinitionAreaSize);
  for (Integer I = 0; I < IndexSlotCount; ++I) {
    if (IsStoredIndexSlot(I, FHeader.IndexCount)) WriteIndexDefinition(FSlots[I], Area + I * IndexDefinitionSize);
  }
}

void TDIRIDIIndexDefinitions::ReadDefinitionArea(const Byte* Area) {
  DefinitionsChanging();
  for (Integer I = 0; I < IndexSlotCount; ++I) {
    FSlots[I] = IsStoredIndexSlot(I, FHeader.IndexCount) ? ReadIndexDefinition(Area + I * IndexDefinitionSize)
                                                         : TDIRIDIIndexDefinition{};
  }
  FDefinitionsDirty = false;
}

}  // namespace diridi
