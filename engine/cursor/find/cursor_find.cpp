// Finding records by key in the active index: Find for the components and
// the server, ExactFind and CompareFind for the SQL engine, and the key
// prefixes they compare.
//
// A search over leading fields, a partial length or a non-unique index
// pads the rest of its key low and seeks the nearest key, so that it lands
// on the first key carrying the prefix (a non-unique key's RecordID suffix
// never takes part); only a whole key of a unique index is sought exact.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {

Integer TDIRIDICursor::KeyPrefixLength(Integer FieldCount, Word PartialLength) const {
  if (FTableManager == nullptr) return 0;
  Integer Length = 0;
  const Integer Count = std::min<Integer>(FieldCount, FKeyFieldCount);
  for (Integer I = 1; I <= Count; ++I) {
    const TDIRIDIFieldDefinition* Field = KeyFieldDefinition(FKeyFields[static_cast<std::size_t>(I)]);
    if (Field == nullptr) break;
    Length += GetFieldKeySize(Field->DataType, Field->DataSize) + 1;
  }
  if (PartialLength > 0) Length += PartialLength + 1;
  return std::min<Integer>(Length, FKeySize);
}

bool TDIRIDICursor::CompareCurrentRecordToKey(const Byte* Key, Integer Length) {
  if (FTableManager == nullptr || IsPhysicalNavigation() || (FBOF && FEOF) || FCurRecordNumber < 1) return false;
  TDIRIDIKeyBuffer Current;
  GetKeyValues(FCurrentRecord->Buffer(), Current.data());
  return TDIRIDICursorSteps(*this, true).CompareKeys(Current.data(), Key, static_cast<Word>(Length)) == 0;
}

namespace {

// A search over leading fields (or a partial length, or a non-unique
// index) compares a prefix of the key; only all fields of a unique index
// are sought as a whole key.
bool IsPrefixSearch(Integer SearchFieldCount, Word PartialLength, Integer KeyFieldCount, bool Unique) {
  return (SearchFieldCount >= 1 && SearchFieldCount <= KeyFieldCount - 1) || !Unique ||
         (SearchFieldCount == 0 && PartialLength > 0);
}

}  // namespace

bool TDIRIDICursor::SearchKey(Byte* Key, Integer SearchFieldCount, bool IsSoftSeek, Word PartialLength,
                              Integer& Length) {
  bool Found = false;
  const bool Prefix = IsPrefixSearch(SearchFieldCount, PartialLength, FKeyFieldCount, FKeyUnique);
  if (Prefix) {
    // No count on a non-unique index compares every key field.
    const Integer Fields = SearchFieldCount == 0 && PartialLength == 0 ? FKeyFieldCount : SearchFieldCount;
    Length = KeyPrefixLength(Fields, PartialLength);
    // Every field without a partial length is the common case: the prefix
    // is then all the fields.
    const bool AllFields = Fields >= FKeyFieldCount && PartialLength == 0;
    if (FIndexPos != TextIndexPos && (AllFields || Length >= KeyPrefixLength(FKeyFieldCount, 0))) {
      // Past every field lies only a non-unique key's RecordID, whose
      // lowest value is zeros.
      std::fill(Key + Length, Key + FKeySize, Byte{0});
    } else {
      PadKeyLow(Key, Length);
    }
    // A nearest search ends without a record only when none is visible.
    SeekKey(Key, true, false);
    if (!(FBOF && FEOF)) {
      TDIRIDICursorSteps Steps(*this, true);
      const Byte* Current = Steps.CurrentKey();
      Found = Current != nullptr && Steps.CompareKeys(Current, Key, static_cast<Word>(Length)) == 0;
    }
  } else {
    Length = FKeySize;
    Found = SeekKey(Key, IsSoftSeek, false);
  }
  const Integer Reached = FCurRecordNumber;
  // A whole key of a unique index names one record: the records after it
  // are read ahead only once the cursor steps on to them. A prefix or a
  // nearest key begins a walk, which the read-ahead serves from here.
  RefreshFoundRecord(Prefix || IsSoftSeek ? DIRIDI_DIRECTION_FORWARD : DIRIDI_DIRECTION_NONE);
  VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  // On an exclusive table nobody else changes the record between its key
  // and its read: when the checks left the cursor on it, it is the record
  // whose key the search matched.
  const bool Stayed = FExclusive && !FBOF && !FEOF && FCurRecordNumber == Reached;
  if (FEOF) {
    SetToLast();
    RefreshCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
    VerifyCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
  }
  // The record the filters let the cursor settle on must still carry the
  // key.
  if (Found && !IsSoftSeek && !Stayed) Found = CompareCurrentRecordToKey(Key, Length);
  return Found;
}

void TDIRIDICursor::RefreshFoundRecord(Byte Direction) {
  // A search lands on a record at random, which the cache is least likely
  // to hold near: an exclusive in-memory table whose cache holds nothing
  // newer than its file gives the record straight from the file's memory.
  // An enciphered record must be deciphered by its buffer, and takes the
  // cache.
  if (FCurrentRecord != nullptr && FCurRecordNumber >= 1 && !FTableManager->Encrypted()) {
    FCurrentRecord->SetSize(FRecordSize);
    if (FTableManager->DataFile().ReadBlockUncached(FCurRecordNumber, FCurrentRecord->Buffer(), FRecordSize)) {
      FCurrentRecord->SetNumber(FCurRecordNumber);
      if (!FCachedUpdates) PutRecordNo(FCurrentRecord->Buffer(), FCurRecordNumber);
      CalculateExpressionFields(FCurrentRecord->Buffer());
      return;
    }
  }
  RefreshCurrentRecord(Direction);
}

bool TDIRIDICursor::Find(bool KeyProvided, const Byte* Buffer, Integer SearchFieldCount, bool IsSoftSeek,
                         Word PartialLength, Byte* NewRecordBuffer) {
  CheckOpen();
  if (Buffer == nullptr) RaiseBadArgument(KeyProvided ? "key" : "record buffer");
  CheckFindArguments(FKeySize, SearchFieldCount, PartialLength);
  TDIRIDIKeyBuffer Key;
  if (KeyProvided) {
    std::memcpy(Key.data(), Buffer, FKeySize);
  } else {
    GetKeyValues(Buffer, Key.data());
  }
  if (IsRemote()) return RemoteFind(Key.data(), SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer);
  // Physical order has no key to search.
  if (FTableManager == nullptr || IsPhysicalNavigation()) return false;
  TDIRIDITableReadBracket Read(*this);
  Integer Length = 0;
  const bool Found = SearchKey(Key.data(), SearchFieldCount, IsSoftSeek, PartialLength, Length);
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return Found;
}

bool TDIRIDICursor::SeekExactKey(const Byte* Key) {
  if (FTableManager == nullptr || IsPhysicalNavigation() || FKeySize < 1) return false;
  const Integer Length = FKeyUnique ? FKeySize : FKeySize - 4;
  return TDIRIDICursorSteps::Run(*this, [&](TDIRIDICursorSteps& Steps) {
           return Steps.SeekExact(Key, static_cast<Word>(Length));
         }) == TDIRIDIStepResult::Moved;
}

bool TDIRIDICursor::ExactFind(const Byte* Buffer, Byte* NewRecordBuffer) {
  CheckOpen();
  CheckLocalOnly();
  if (Buffer == nullptr) RaiseBadArgument("record buffer");
  if (IsPhysicalNavigation()) return false;
  TDIRIDITableReadBracket Read(*this);
  TDIRIDIKeyBuffer Key;
  GetKeyValues(Buffer, Key.data());
  if (!SeekExactKey(Key.data())) return false;
  FBOF = false;
  FEOF = false;
  RefreshCurrentRecord(0);
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return true;
}

bool TDIRIDICursor::CompareFind(const Byte* Buffer, Integer SearchFieldCount) {
  CheckOpen();
  CheckLocalOnly();
  if (Buffer == nullptr) RaiseBadArgument("record buffer");
  if (IsPhysicalNavigation()) return false;
  CheckFindArguments(FKeySize, SearchFieldCount, 0);
  TDIRIDITableReadBracket Read(*this);
  TDIRIDIKeyBuffer Key;
  GetKeyValues(Buffer, Key.data());
  bool Result = false;
  if (SearchFieldCount >= 1 && SearchFieldCount <= FKeyFieldCount - 1) {
    const Integer Length = KeyPrefixLength(SearchFieldCount, 0);
    PadKeyLow(Key.data(), Length);
    SeekKey(Key.data(), true, false);
    if (!(FBOF && FEOF)) {
      TDIRIDICursorSteps Steps(*this, true);
      const Byte* Current = Steps.CurrentKey();
      Result = Current != nullptr && Steps.CompareKeys(Current, Key.data(), static_cast<Word>(Length)) <= 0;
    }
  } else {
    Result = SeekKey(Key.data(), true, false);
  }
  if (FEOF) SetToLast();
  RefreshCurrentRecord(0);
  return Result;
}

}  // namespace diridi
