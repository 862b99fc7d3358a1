// The dataset's index information, index switching, key buffers and ranges.
#include <algorithm>
#include <cstring>

#include "engine/components/dataset/dataset.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

void TDIRIDIDataSet::ClearIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  FCaseInsIndex = false;
  FKeySize = 0;
}

// Copies the active index's key fields into the dataset. For a result set, or in physical order,
// the information stays cleared, and SetKeyFields then refuses to run because the field count is
// 0.
void TDIRIDIDataSet::GetIndexInfo() {
  ClearIndexInfo();
  if (FHandle == nullptr || FHandle->ResultSet()) return;
  const Byte Pos = FHandle->IndexPos();
  if (Pos == PhysicalIndexPos || Pos == NoIndexPos) return;
  const TDIRIDIIndexDefinition* D = FHandle->GetIndexDefinition(Pos);
  if (D == nullptr) return;
  FCaseInsIndex = D->KeyCaseInsensitive;
  FIndexFieldCount = std::min<Integer>(D->KeyFieldCount, static_cast<Integer>(FIndexFieldMap.size()));
  for (Integer I = 0; I < FIndexFieldCount; ++I) {
    FIndexFieldMap[static_cast<std::size_t>(I)] = D->KeyFields[static_cast<std::size_t>(I)];
  }
  FKeySize = FHandle->KeySize();
}

// The order matters. The range goes first, since its keys belong to the old index, and the cursor
// is put on the active record before the index changes. The bookmark size may differ under the new
// index, so the offsets and then the record buffers are laid out again.
void TDIRIDIDataSet::SwitchToIndex(const WideString& IndexName) {
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(ToAnsi(IndexName));
  ClearIndexInfo();
  FBookmarkSize = FHandle->BookmarkSize();
  ComputeOffsets();
  try {
    SetBufferCount(BufferCount());
  } catch (...) {
    // Without buffers for the new layout the dataset cannot go on, so it is closed before the
    // error is passed on.
    SetTempState(dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
}

// ---- Key buffers ----

void TDIRIDIDataSet::ClearKeyBuffer(Byte* Buffer) {
  // Zeroing covers the header too, which sets the key field count to 0. The cursor then clears the
  // record part, which starts after the header.
  std::memset(Buffer, 0, static_cast<std::size_t>(FRecordSize) + KeyBufferHeaderSize);
  if (FHandle != nullptr) FHandle->ClearRecord(Buffer + KeyBufferHeaderSize);
}

// The count is a little-endian 32-bit value in bytes 4 to 7 of the header.
Integer TDIRIDIDataSet::KeyFieldCountOf(const Byte* Buffer) const { return GetInt32LE(Buffer + 4); }

void TDIRIDIDataSet::SetKeyFieldCountOf(Byte* Buffer, Integer Value) { PutInt32LE(Buffer + 4, Value); }

void TDIRIDIDataSet::SetKeyBuffer(TKeyIndex Index, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = FKeyBuffers[Index].data();
  // Copied before any clearing, so that PostKeyBuffer(false) can bring back the key as it was.
  FSaveKeyBuffers[kiSave] = FKeyBuffers[Index];
  if (Clear) ClearKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  SetModified(KeyModified(FKeyBuffer));
  DataEvent(deDataSetChange, 0);
}

void TDIRIDIDataSet::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (Commit) {
    // The values are already in the key buffer, so committing only records whether they were
    // changed. Cancelling copies the whole saved buffer back, header included.
    SetKeyModified(FKeyBuffer, Modified());
  } else {
    std::memcpy(FKeyBuffer, FSaveKeyBuffers[kiSave].data(), FSaveKeyBuffers[kiSave].size());
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// Fills a key buffer from a list of values by way of the field objects. For that time FKeyBuffer
// points at the chosen buffer and the state is dsSetKey; both are put back, with the Modified
// flag, even if an assignment throws.
void TDIRIDIDataSet::SetKeyFields(TKeyIndex Index, const std::vector<Variant>& Values) {
  if (FIndexFieldCount == 0) DatabaseError("No fields defined for the current index");
  Byte* Key = FKeyBuffers[Index].data();
  Byte* Saved = FKeyBuffer;
  FKeyBuffer = Key;
  const TDataSetState Old = SetTempState(dsSetKey);
  const bool OldModified = Modified();
  auto Restore = [&] {
    RestoreState(Old);
    FKeyBuffer = Saved;
    SetModified(OldModified);
  };
  try {
    ClearKeyBuffer(Key);
    const Integer Count = std::min<Integer>(static_cast<Integer>(Values.size()), FIndexFieldCount);
    for (Integer I = 0; I < Count; ++I) {
      const Integer Number = IndexFieldNumber(I);
      TField* F = Fields().FieldByNumber(Number);
      if (F == nullptr) {
        // Makes a readable name for the error: -1 and -2 have names of their own, while a field
        // number such as 7 appears as "#7".
        const WideString Name = Number == -1   ? WideString(u"RecordID")
                                : Number == -2 ? WideString(u"RecordHash")
                                               : WideString(u"#") + Wide(std::to_string(Number));
        DatabaseError("Cannot access index field '%s'", {Name});
      }
      const Variant& V = Values[static_cast<std::size_t>(I)];
      if (V.VarType() == varInt64 && F->DataType() == ftLargeint) {
        F->SetAsLargeInt(V.AsInt64());
      } else {
        F->SetValue(V);
      }
    }
    SetKeyFieldCountOf(Key, static_cast<Integer>(Values.size()));
    // SetCursorRange reads this flag to tell a given bound from an open one.
    SetKeyModified(Key, Modified());
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
}

// ---- Ranges ----

bool TDIRIDIDataSet::SetCursorRange() {
  const std::vector<Byte>& Start = FKeyBuffers[kiRangeStart];
  const std::vector<Byte>& End = FKeyBuffers[kiRangeEnd];
  // The kiCur buffers hold the bounds last applied. If neither bound differs from them, the cursor
  // is left alone and the caller learns that nothing changed.
  if (Start == FKeyBuffers[kiCurRangeStart] && End == FKeyBuffers[kiCurRangeEnd]) return false;
  std::vector<Byte> StartKey(std::max<Integer>(FHandle->KeySize(), 1), 0);
  std::vector<Byte> EndKey(std::max<Integer>(FHandle->KeySize(), 1), 0);
  const bool HasStart = KeyModified(Start.data());
  const bool HasEnd = KeyModified(End.data());
  // An open bound is the lowest or the highest key of the index, passed as
  // a whole key: the cursor takes a missing bound as the all-zero key, which
  // is the highest on a descending field and leaves an open end empty.
  if (HasStart) {
    FHandle->GetKeyValues(Start.data() + KeyBufferHeaderSize, StartKey.data());
  } else {
    FHandle->PadKeyLow(StartKey.data(), 0);
  }
  if (HasEnd) {
    FHandle->GetKeyValues(End.data() + KeyBufferHeaderSize, EndKey.data());
  } else {
    FHandle->PadKeyHigh(EndKey.data(), 0);
  }
  // The counts tell how many key fields each bound was given. A start of two values with an open
  // end passes 2 and 0.
  FHandle->SetRange(true, StartKey.data(), HasStart ? KeyFieldCountOf(Start.data()) : 0, EndKey.data(),
                    HasEnd ? KeyFieldCountOf(End.data()) : 0);
  FKeyBuffers[kiCurRangeStart] = Start;
  FKeyBuffers[kiCurRangeEnd] = End;
  return true;
}

bool TDIRIDIDataSet::ResetCursorRange() {
  if (FHandle == nullptr || !FHandle->RangeInEffect()) return false;
  FHandle->ResetRange();
  // The applied bounds are cleared along with the requested ones. Otherwise setting the same range
  // again would look unchanged to SetCursorRange and would not be applied.
  for (TKeyIndex I : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) {
    if (!FKeyBuffers[I].empty()) ClearKeyBuffer(FKeyBuffers[I].data());
  }
  return true;
}

}  // namespace diridi
