// Locating the first record whose chosen fields hold given values: through
// an index whose leading key fields are those fields, else through a
// temporary filter; and the index-definition comparison that picks the
// index.
//
// Whatever path it takes, a Locate leaves the active index, the filters and
// the cursor's view as it found them, and the cursor where it stood when
// no record matches.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

TDIRIDIExprToken* NewTypedToken(TDIRIDIExprTokenType Type, const TDIRIDIFieldDefinition& Field) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = Type;
  Token->FieldNumber = Field.FieldNum;
  Token->DataType = Field.DataType;
  Token->SubType = Field.SubType;
  Token->SetDataSize(Field.DataSize);
  Token->DataDecimals = Field.DataDecimals;
  return Token;
}

TDIRIDIExprToken* NewBooleanToken(TDIRIDIExprTokenType Type, TDIRIDIExprOperator Operator, TDIRIDIExprToken* Left,
                                  TDIRIDIExprToken* Right) {
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = Type;
  Token->TokenOperator = Operator;
  Token->DataType = DIRIDI_BOOLEAN;
  Token->SetDataSize(2);
  Token->LeftExpToken = Left;
  Token->RightExpToken = Right;
  Left->UpperExpToken = Token;
  Right->UpperExpToken = Token;
  return Token;
}

}  // namespace

// ---- Index definitions ----

bool TDIRIDICursor::CompareIndexDefinitions(const TDIRIDIIndexDefinition& First,
                                            const TDIRIDIIndexDefinition& Second, bool PartialFieldsMatch,
                                            bool DescendingFieldsMatch) const {
  const Integer Count = std::min<Integer>(First.KeyFieldCount, MaxKeyFields);
  bool HasString = false;
  for (Integer I = 0; I < Count && FTableManager != nullptr; ++I) {
    const TDIRIDIFieldDefinition* Field =
        FTableManager->GetFieldDefinitionByNumber(First.KeyFields[static_cast<std::size_t>(I)]);
    HasString = HasString || (Field != nullptr && Field->DataType == DIRIDI_STRING);
  }
  if (!PartialFieldsMatch && First.KeyFieldCount != Second.KeyFieldCount) return false;
  if (DescendingFieldsMatch && First.KeyDescending != Second.KeyDescending) return false;
  if (HasString && First.KeyCaseInsensitive != Second.KeyCaseInsensitive) return false;
  for (Integer I = 0; I < Count; ++I) {
    const auto Slot = static_cast<std::size_t>(I);
    if (First.KeyFields[Slot] == 0) break;
    if (Second.KeyFields[Slot] != First.KeyFields[Slot]) return false;
    if (DescendingFieldsMatch && Second.KeyDescendingFields[Slot] != First.KeyDescendingFields[Slot]) return false;
  }
  return true;
}

bool TDIRIDICursor::IndexAvailableForFields(Word NumberOfFields, const TDIRIDIKeyFields& Fields,
                                            bool IsCaseInsensitive, bool MatchDescending,
                                            Byte& AvailableIndexPos) const {
  if (FTableManager == nullptr) return false;
  TDIRIDIIndexDefinition Wanted;
  Wanted.KeyFieldCount = static_cast<Byte>(std::min<Integer>(NumberOfFields, MaxKeyFields));
  for (Integer I = 1; I <= Wanted.KeyFieldCount; ++I) {
    Wanted.KeyFields[static_cast<std::size_t>(I - 1)] = Fields[static_cast<std::size_t>(I)];
  }
  Wanted.KeyCaseInsensitive = IsCaseInsensitive;
  for (Integer Pos = 0; Pos <= IndexCount() && Pos < TextIndexCursorPos; ++Pos) {
    if (CompareIndexDefinitions(Wanted, FTableManager->GetIndexDefinition(Pos), true, MatchDescending)) {
      AvailableIndexPos = static_cast<Byte>(Pos);
      return true;
    }
  }
  return false;
}

// ---- Locate ----

bool TDIRIDICursor::Locate(Word NumberOfFields, const TDIRIDIKeyFields& Fields, const Byte* RecordBuffer,
                           bool IsCaseInsensitive, Word LastPartialLength, Byte* NewRecordBuffer) {
  CheckOpen();
  if (RecordBuffer == nullptr) RaiseBadArgument("record buffer");
  CheckLocateArguments(NumberOfFields, Fields, LastPartialLength);
  if (IsRemote()) {
    return RemoteLocate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength,
                        NewRecordBuffer);
  }
  if (FTableManager == nullptr) return false;
  TDIRIDITableReadBracket Read(*this);
  // Where the cursor stands, to go back there when nothing matches.
  const bool WasBOF = FBOF;
  const bool WasEOF = FEOF;
  const Integer WasRecord = FCurRecordNumber;
  std::array<Byte, BookmarkBufferSize> Mark;
  GetBookmark(Mark.data());

  bool Found = false;
  Byte Pos = 0;
  if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, Pos) &&
      (!FRangeInEffect || Pos == FIndexPos)) {
    const bool Partial = LastPartialLength > 0;
    Found = LocateByIndex(Pos, RecordBuffer, NewRecordBuffer, LastPartialLength, Partial,
                          Partial ? NumberOfFields - 1 : NumberOfFields);
  } else {
    Found = LocateByFilter(NumberOfFields, Fields, NewRecordBuffer, LastPartialLength, IsCaseInsensitive,
                           RecordBuffer);
  }
  if (!Found && !(WasBOF && WasEOF)) {
    if (IsPhysicalNavigation()) {
      SetToPhysicalRecordNumber(WasRecord);
    } else {
      FBOF = WasBOF;
      FEOF = WasEOF;
      SeekKey(Mark.data(), true, true);
    }
    RefreshCurrentRecord(0);
    FBOF = WasBOF;
    FEOF = WasEOF;
  }
  return Found;
}

bool TDIRIDICursor::LocateByIndex(Byte Pos, const Byte* RecordBuffer, Byte* NewRecordBuffer, Word PartialLength,
                                  bool IsSoftSeek, Integer FieldCount) {
  const Byte Remembered = FIndexPos;
  TDIRIDIKeyBuffer Key;
  Integer Length = 0;
  bool Found = false;
  if (Pos == Remembered) {
    GetKeyValues(RecordBuffer, Key.data());
    Found = SearchKey(Key.data(), FieldCount, IsSoftSeek, PartialLength, Length) &&
            CompareCurrentRecordToKey(Key.data(), Length);
  } else {
    // The other index serves only this search: the bounds of the view are
    // the active index's and come back with it.
    const Integer Begin = FBeginSequenceNumber;
    const Integer End = FEndSequenceNumber;
    ListRecordsInUse();
    const Integer Filtered = FFilterRecordCount;
    const auto SwitchBack = [&] {
      SwitchIndex(Remembered);
      FBeginSequenceNumber = Begin;
      FEndSequenceNumber = End;
      FFilterRecordCount = Filtered;
    };
    SwitchIndex(Pos);
    try {
      GetKeyValues(RecordBuffer, Key.data());
      // The page copy is the other index's: a search that must stay where
      // it was on a miss has no place here, so this one is always nearest
      // (found is still whether the key is there).
      Found = SearchKey(Key.data(), FieldCount, true, PartialLength, Length);
    } catch (...) {
      SwitchBack();
      throw;
    }
    SwitchBack();
    if (Found && IsPhysicalNavigation()) {
      // The record number found is the position in physical order.
      FSequenceNumber = 0;
      FBOF = false;
      FEOF = false;
    } else if (Found) {
      GetKeyValues(FCurrentRecord->Buffer(), Key.data());
      SeekKey(Key.data(), true, false);
      RefreshCurrentRecord(0);
      Found = CompareCurrentRecordToKey(Key.data(), FKeySize);
    }
  }
  if (Found && NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
  return Found;
}

bool TDIRIDICursor::LocateByFilter(Word NumberOfFields, const TDIRIDIKeyFields& Fields, Byte* NewRecordBuffer,
                                   Word LastPartialLength, bool IsCaseInsensitive, const Byte* RecordBuffer) {
  FilterSet();
  // ((f1 = v1 AND f2 = v2) AND f3 = v3) ..., each value read from the
  // caller's record as a filter reads a field; a NULL value asks IS NULL.
  TDIRIDIExprTreePtr Tree;
  for (Integer I = 1; I <= NumberOfFields; ++I) {
    const TDIRIDIFieldDefinition& Field =
        *FTableManager->GetFieldDefinitionByNumber(Fields[static_cast<std::size_t>(I)]);
    TDIRIDIExprToken* Column = NewTypedToken(etFIELD, Field);
    Column->FieldName = Field.FieldName;
    TDIRIDIExprToken* Value = NewTypedToken(etCONST, Field);
    FFilterHost->ReadFilterField(RecordBuffer, *Value);
    Value->FieldNumber = 0;
    const bool IsNullTest = Value->IsNull && Field.DataType != DIRIDI_STRING;
    TDIRIDIExprToken* Comparison = NewBooleanToken(IsNullTest ? etBINARY : etCOMPARE, eoEQ, Column, Value);
    Comparison->CaseInsensitive = IsCaseInsensitive;
    if (I == NumberOfFields && Field.DataType == DIRIDI_STRING) Comparison->PartialLength = LastPartialLength;
    Tree.reset(Tree == nullptr ? Comparison : NewBooleanToken(etBINARY, eoAND, Tree.release(), Comparison));
  }

  // The view the temporary filter changes comes back as it was.
  ListRecordsInUse();
  TDIRIDISparseBitmap Bitmap;
  Bitmap.Assign(*FFilterBitmap);
  const Integer Filtered = FFilterRecordCount;
  const bool InEffect = FFiltersInEffect;
  const auto RestoreView = [&] {
    FFilterBitmap->Assign(Bitmap);
    FFilterRecordCount = Filtered;
    FFiltersInEffect = InEffect;
  };

  // A filter made takes the tree; one refused for a full set leaves it here.
  const bool SetFull = static_cast<Integer>(FFilterSet->Filters().size()) >= TDIRIDICursorFilters::MaxFilters;
  TDIRIDIExprToken* Condition = SetFull ? Tree.get() : Tree.release();
  Integer Handle = 0;
  AddFilter(nullptr, nullptr, Condition, true, nullptr, true, true, IsCaseInsensitive, false, Handle);
  bool Found = false;
  try {
    ActivateFilter(Handle);
    if (RecordCount() > 0) {
      SetToFirst();
      FBOF = false;
      FEOF = false;
      RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
      VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
      if (!(FBOF && FEOF)) {
        Found = true;
        FBOF = false;
        FEOF = false;
        if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
      }
    }
  } catch (...) {
    try {
      DropFilter(Handle, true);
    } catch (...) {
    }
    RestoreView();
    throw;
  }
  DropFilter(Handle, true);
  RestoreView();
  return Found;
}

}  // namespace diridi
