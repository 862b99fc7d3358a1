/*
 * Keeps rows as a vector of byte images, each with a unique ID, and serves them to the TDataSet
 * base through record buffers. A buffer holds the image, the calculated values, the row's ID and a
 * bookmark flag, in that order. InternalOpen computes the slot offsets that reading, writing,
 * sorting and searching rely on. GetRecord moves FCursor and copies a row out; edits change the
 * buffer, and InternalPost copies its image back. FCursor is a position, and sorting, inserting
 * and deleting can change which row sits there, so bookmarks and buffers name a row by ID and
 * IndexOfRow finds its present place.
 */
#include "platform/dataset/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// After the image and the calculated values: the row's ID and the
// bookmark flag.
constexpr Integer kTrailer = 8 + 1;

// -1, 0 or 1 for two presence-and-value slots of one type.
int CompareSlots(TFieldType Type, Integer Size, const Byte* A, const Byte* B, bool CaseInsensitive) {
  // An absent value sorts before a present one: A absent and B present gives 0 - 1 = -1. Two
  // absent values are equal, which lets a null key in Locate match null fields.
  if (A[0] == 0 || B[0] == 0) return (A[0] != 0) - (B[0] != 0);
  ++A;
  ++B;
  auto Sign = [](auto X, auto Y) { return (X > Y) - (X < Y); };
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      for (Integer I = 0; I < Size; ++I) {
        Byte X = A[I];
        Byte Y = B[I];
        if (CaseInsensitive) {
          X = SystemUpperChar(X);
          Y = SystemUpperChar(Y);
        }
        if (X != Y) return Sign(X, Y);
        // Both texts end here. Bytes after the terminator are not part of the value and must not
        // decide the order.
        if (X == 0) return 0;
      }
      return 0;
    case ftSmallint: return Sign(static_cast<SmallInt>(GetUInt16LE(A)), static_cast<SmallInt>(GetUInt16LE(B)));
    case ftWord:
    case ftBoolean: return Sign(GetUInt16LE(A), GetUInt16LE(B));
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return Sign(GetInt32LE(A), GetInt32LE(B));
    case ftLargeint:
    case ftBCD: return Sign(static_cast<LargeInt>(GetUInt64LE(A)), static_cast<LargeInt>(GetUInt64LE(B)));
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return Sign(GetDoubleLE(A), GetDoubleLE(B));
    default: return std::memcmp(A, B, static_cast<std::size_t>(FieldDataSize(Type, Size)));
  }
}

// The probe passes size 1 rather than the field's own, so the answer depends on the type alone.
bool Supported(TFieldType Type) { return !IsBlobFieldType(Type) && FieldDataSize(Type, 1) > 0 && Type != ftBytes && Type != ftVarBytes; }

}  // namespace

TMemoryDataSet::TMemoryDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TMemoryDataSet::~TMemoryDataSet() {
  Destroying(true);
  // Closing has to happen in this destructor: once the base destructor runs, virtual calls no
  // longer reach the overrides here, and FRows is already gone.
  Close();
}

// ---- Structure ----

void TMemoryDataSet::InternalInitFieldDefs() {
  // The caller's definitions are the structure; number them in order.
  for (Integer I = 0; I < FieldDefs().Count(); ++I) FieldDefs().Items(I)->SetFieldNo(I + 1);
}

// Lays out the image: each field takes one presence byte plus its value, so value sizes of 4 and 2
// give offsets 0 and 5 and an image of 8 bytes. FNextID is not reset, so a bookmark kept from an
// earlier opening matches no new row.
void TMemoryDataSet::InternalOpen() {
  InternalInitFieldDefs();
  FSlotOffsets.clear();
  FImageSize = 0;
  for (Integer I = 0; I < FieldDefs().Count(); ++I) {
    const TFieldDef* Def = FieldDefs().Items(I);
    if (!Supported(Def->DataType())) {
      DatabaseError("Field type %s is not supported by a memory dataset", {ToWide(FieldTypeName(Def->DataType()))});
    }
    FSlotOffsets.push_back(FImageSize);
    FImageSize += 1 + FieldDataSize(Def->DataType(), Def->Size());
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FRows.clear();
  FCursor = -1;
  FOpen = true;
}

void TMemoryDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FRows.clear();
  FOpen = false;
}

// ---- Buffers ----

TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the memory, so each presence byte starts at 0 and a new buffer
  // reads as all null.
  return new Byte[static_cast<std::size_t>(FImageSize + CalcFieldsSize() + kTrailer)]();
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

// Field numbers start at 1, so field 1 uses FSlotOffsets[0]. A field without a positive number
// lives in the calculated area, at its own offset from the end of the image.
Byte* TMemoryDataSet::SlotOf(TRecordBuffer Buffer, TField* Field) const {
  if (Field->FieldNo() > 0) return Buffer + FSlotOffsets[static_cast<std::size_t>(Field->FieldNo() - 1)];
  return Buffer + FImageSize + Field->Offset();
}

std::uint64_t TMemoryDataSet::RowIDOf(TRecordBuffer Buffer) const {
  return GetUInt64LE(Buffer + FImageSize + CalcFieldsSize());
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(8, 0);
  PutUInt64LE(Data.data(), RowIDOf(Buffer));
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  if (Data.size() == 8) PutUInt64LE(Buffer + FImageSize + CalcFieldsSize(), GetUInt64LE(Data.data()));
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FImageSize + CalcFieldsSize() + 8]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FImageSize + CalcFieldsSize() + 8] = Value;
}

// Scans linearly, so a lookup by ID costs time in proportion to the row count. Returns -1 for a
// row that has been deleted.
Integer TMemoryDataSet::IndexOfRow(std::uint64_t ID) const {
  for (std::size_t I = 0; I < FRows.size(); ++I) {
    if (FRows[I].ID == ID) return static_cast<Integer>(I);
  }
  return -1;
}

void TMemoryDataSet::FillBuffer(TRecordBuffer Buffer, Integer Index) {
  const TRow& Row = FRows[static_cast<std::size_t>(Index)];
  std::memcpy(Buffer, Row.Image.data(), Row.Image.size());
  PutUInt64LE(Buffer + FImageSize + CalcFieldsSize(), Row.ID);
  SetBookmarkFlag(Buffer, bfCurrent);
  GetCalcFields(Buffer);
}

// Steps first, then copies. With three rows, gmNext from -1 visits 0, 1 and 2, then parks FCursor
// at 3 and reports grEOF; gmPrior from there returns row 2. Any other mode rereads the row under
// FCursor and gives grError when it is off either end.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  const Integer N = static_cast<Integer>(FRows.size());
  if (GetMode == gmNext) {
    if (FCursor >= N - 1) {
      FCursor = N;
      return grEOF;
    }
    ++FCursor;
  } else if (GetMode == gmPrior) {
    if (FCursor <= 0) {
      FCursor = -1;
      return grBOF;
    }
    --FCursor;
  } else if (FCursor < 0 || FCursor >= N) {
    return grError;
  }
  FillBuffer(Buffer, FCursor);
  return grOK;
}

TRecordBuffer TMemoryDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case dsCalcFields: return CalcBuffer();
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsOldValue: return FOldImage.empty() ? ActiveBuffer() : FOldImage.data();
    default: return ActiveBuffer();
  }
}

bool TMemoryDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer B = GetActiveRecordBuffer();
  if (B == nullptr) return false;
  // FOldImage holds the stored image with zeros behind it, so a calculated field has no old value
  // to report.
  if (Field->FieldNo() <= 0 && B == FOldImage.data()) return false;
  const Byte* Slot = SlotOf(B, Field);
  if (Slot[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, Slot + 1, static_cast<std::size_t>(Field->DataSize()));
  return true;
}

void TMemoryDataSet::SetFieldData(TField* Field, const void* Buffer) {
  if (State() != dsEdit && State() != dsInsert && State() != dsCalcFields && State() != dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  if (Field->FieldKind() == fkData && Field->ReadOnly() && State() != dsCalcFields) {
    DatabaseError("Field '%s' cannot be modified", {Field->DisplayName()});
  }
  Byte* Slot = SlotOf(GetActiveRecordBuffer(), Field);
  // Validate runs before the slot is touched, so a value it rejects by raising leaves the old one
  // in place.
  if (Field->FieldKind() == fkData) Field->Validate(Buffer);
  const std::size_t Size = static_cast<std::size_t>(Field->DataSize());
  Slot[0] = Buffer != nullptr ? 1 : 0;
  std::memset(Slot + 1, 0, Size);
  if (Buffer != nullptr) {
    std::memcpy(Slot + 1, Buffer, Size);
    // Text longer than the field never gets in: the last byte ends it.
    if (IsStringFieldType(Field->DataType())) Slot[Size] = 0;
  }
  if (State() != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::memset(Buffer + FImageSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// ---- Positioning ----

void TMemoryDataSet::InternalFirst() { FCursor = -1; }
void TMemoryDataSet::InternalLast() { FCursor = static_cast<Integer>(FRows.size()); }

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.size() != 8) DatabaseError("Record not found");
  const Integer Index = IndexOfRow(GetUInt64LE(Bookmark.data()));
  if (Index < 0) DatabaseError("Record not found");
  FCursor = Index;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  const Integer Index = IndexOfRow(RowIDOf(Buffer));
  if (Index >= 0) FCursor = Index;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& Bookmark) {
  return Bookmark.size() == 8 && IndexOfRow(GetUInt64LE(Bookmark.data())) >= 0;
}

// Orders by present row position, not by ID, so the result can change after SortOn. A bookmark
// whose row is gone counts as -1 and comes before existing rows.
Integer TMemoryDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A.size() != 8 || B.size() != 8) return (A.size() == 8) - (B.size() == 8);
  const Integer X = IndexOfRow(GetUInt64LE(A.data()));
  const Integer Y = IndexOfRow(GetUInt64LE(B.data()));
  return (X > Y) - (X < Y);
}

Integer TMemoryDataSet::GetRecordCount() { return static_cast<Integer>(FRows.size()); }

Integer TMemoryDataSet::GetRecNo() {
  TRecordBuffer B = ActiveBuffer();
  if (B == nullptr || State() == dsInsert || IsEmpty()) return -1;
  return IndexOfRow(RowIDOf(B)) + 1;
}

void TMemoryDataSet::SetRecNoValue(Integer Value) {
  CheckBrowseMode();
  if (Value < 1 || Value > static_cast<Integer>(FRows.size())) return;
  DoBeforeScroll();
  FCursor = Value - 1;
  Resync({rmCenter});
  DoAfterScroll();
}

// ---- Editing ----

void TMemoryDataSet::InternalInitRecord(TRecordBuffer Buffer) { std::memset(Buffer, 0, static_cast<std::size_t>(FImageSize)); }

void TMemoryDataSet::InternalEdit() {
  const Integer Index = IndexOfRow(RowIDOf(ActiveBuffer()));
  if (Index < 0) DatabaseError("Record not found");
  FOldImage = FRows[static_cast<std::size_t>(Index)].Image;
  // SlotOf reaches beyond the image for calculated fields, so the copy gets the length of a full
  // record buffer.
  FOldImage.resize(static_cast<std::size_t>(FImageSize + CalcFieldsSize() + kTrailer), 0);
}

void TMemoryDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer B = ActiveBuffer();
  std::vector<Byte> Image(B, B + FImageSize);
  if (State() == dsEdit) {
    const Integer Index = IndexOfRow(RowIDOf(B));
    if (Index < 0) DatabaseError("Record not found");
    FRows[static_cast<std::size_t>(Index)].Image = std::move(Image);
    FCursor = Index;
  } else {
    // An insert goes before the cursor's row: with FCursor 1 among three rows, the new row takes
    // index 1 and the old one moves to 2. A buffer flagged bfEOF, or a cursor off the rows, adds
    // at the end.
    const bool AtEnd = GetBookmarkFlag(B) == bfEOF || FCursor < 0 || FCursor >= static_cast<Integer>(FRows.size());
    const Integer At = AtEnd ? static_cast<Integer>(FRows.size()) : FCursor;
    FRows.insert(FRows.begin() + At, TRow{FNextID++, std::move(Image)});
    FCursor = At;
    // The buffer must carry the new ID, or later lookups through RowIDOf would miss the row just
    // added.
    PutUInt64LE(B + FImageSize + CalcFieldsSize(), FRows[static_cast<std::size_t>(At)].ID);
  }
  FOldImage.clear();
}

void TMemoryDataSet::InternalDelete() {
  const Integer Index = IndexOfRow(RowIDOf(ActiveBuffer()));
  if (Index < 0) DatabaseError("Record not found");
  FRows.erase(FRows.begin() + Index);
  // The cursor takes the row that followed, or the new last one: deleting index 2 of three gives
  // min(2, 1) = 1. Deleting the only row gives -1.
  FCursor = std::min(Index, static_cast<Integer>(FRows.size()) - 1);
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  const Integer At = Append || FCursor < 0 ? static_cast<Integer>(FRows.size()) : FCursor;
  FRows.insert(FRows.begin() + At, TRow{FNextID++, std::vector<Byte>(Buffer, Buffer + FImageSize)});
  FCursor = At;
}

// ---- Whole table ----

void TMemoryDataSet::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  FRows.clear();
  FCursor = -1;
  First();
}

void TMemoryDataSet::SortOn(const WideString& FieldNames, bool Descending, bool CaseInsensitive) {
  CheckActive();
  CheckBrowseMode();
  const std::vector<TField*> Keys = GetFieldList(FieldNames);
  for (TField* F : Keys) {
    // Calculated fields have no slot in the stored images, and FieldNo - 1 would index
    // FSlotOffsets out of range.
    if (F->FieldNo() <= 0) DatabaseError("Field '%s' is not a field of the rows", {F->FieldName()});
  }
  std::stable_sort(FRows.begin(), FRows.end(), [&](const TRow& A, const TRow& B) {
    for (TField* F : Keys) {
      const std::size_t Offset = static_cast<std::size_t>(FSlotOffsets[static_cast<std::size_t>(F->FieldNo() - 1)]);
      const int C = CompareSlots(F->DataType(), F->Size(), A.Image.data() + Offset, B.Image.data() + Offset, CaseInsensitive);
      // The first key that differs decides. Descending flips nulls along with the values, so they
      // then come last.
      if (C != 0) return Descending ? C > 0 : C < 0;
    }
    return false;
  });
  First();
}

bool TMemoryDataSet::Locate(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckActive();
  CheckBrowseMode();
  const std::vector<TField*> Keys = GetFieldList(KeyFields);
  std::vector<Variant> Values = Keys.size() == 1 ? std::vector<Variant>{KeyValues} : KeyValues.Items();
  if (Values.size() != Keys.size()) DatabaseError("Wrong number of key values for '%s'", {KeyFields});
  // The keys as images of the fields' types.
  std::vector<std::vector<Byte>> Wanted;
  // Encoding the keys once lets them be compared directly with the stored slots. A null or
  // unassigned key keeps presence byte 0 and so matches only null fields.
  for (std::size_t K = 0; K < Keys.size(); ++K) {
    std::vector<Byte> Slot(1 + static_cast<std::size_t>(Keys[K]->DataSize()), 0);
    if (!Values[K].IsClear()) {
      Slot[0] = 1;
      EncodeFieldValue(Keys[K]->DataType(), Keys[K]->Size(), Values[K], Slot.data() + 1);
    }
    Wanted.push_back(std::move(Slot));
  }
  const bool NoCase = Options.Contains(loCaseInsensitive);
  const bool Partial = Options.Contains(loPartialKey);
  for (std::size_t R = 0; R < FRows.size(); ++R) {
    bool Match = true;
    for (std::size_t K = 0; K < Keys.size() && Match; ++K) {
      const TField* F = Keys[K];
      const Byte* Slot = FRows[R].Image.data() + FSlotOffsets[static_cast<std::size_t>(F->FieldNo() - 1)];
      // Only the key's length is compared: "Sm" finds "Smith", and an empty key text matches any
      // text that is not null. A shorter row text fails at its terminator, which ends the loop. If
      // either side is null, CompareSlots decides.
      if (Partial && IsStringFieldType(F->DataType()) && Wanted[K][0] != 0 && Slot[0] != 0) {
        const std::size_t Length = std::strlen(reinterpret_cast<const char*>(Wanted[K].data() + 1));
        for (std::size_t I = 0; I < Length && Match; ++I) {
          Byte X = Slot[1 + I];
          Byte Y = Wanted[K][1 + I];
          if (NoCase) {
            X = SystemUpperChar(X);
            Y = SystemUpperChar(Y);
          }
          Match = X == Y;
        }
      } else {
        Match = CompareSlots(F->DataType(), F->Size(), Slot, Wanted[K].data(), NoCase) == 0;
      }
    }
    if (Match) {
      // The search itself moves nothing, so a failed one fires no scroll events and leaves FCursor
      // alone.
      DoBeforeScroll();
      FCursor = static_cast<Integer>(R);
      Resync({rmCenter});
      DoAfterScroll();
      return true;
    }
  }
  return false;
}

}  // namespace diridi
