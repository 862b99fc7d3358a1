// TMemoryDataSet: a dataset whose rows live in memory, for scratch tables a
// program fills and reads (a report's rows gathered from several queries).
//
// The caller describes the fields in FieldDefs (name, type, size) and opens
// the dataset; it starts empty. Types: strings (8-bit text of at most the
// field's size; longer text is cut to it), the integer types, Boolean,
// float, currency, BCD, date, time and date-time. Blob and other types are
// refused at Open ("Field type %s is not supported by a memory dataset").
//
// Rows stay in the order they were added: Append adds at the end, Insert
// before the current row. SortOn reorders them by one or more fields
// (names separated by ";"), stably, nulls first, texts by their bytes or
// without regard to case. EmptyTable removes every row. Bookmarks name
// rows, so they survive sorting and the deletion of other rows.
//
// Each row is a record image: per field a presence byte and the value in
// the field's platform format (field.h), in field order.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dataset/dataset.h"

namespace diridi {

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(TComponent* AOwner = nullptr);
  ~TMemoryDataSet() override;

  void EmptyTable();
  void SortOn(const WideString& FieldNames, bool Descending = false, bool CaseInsensitive = false);

  bool GetFieldData(TField* Field, void* Buffer) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  bool Locate(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  Integer CompareBookmarks(const TBookmark& A, const TBookmark& B) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  Integer GetRecordSize() override { return FImageSize; }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  Integer GetRecordCount() override;
  Integer GetRecNo() override;
  void SetRecNoValue(Integer Value) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return FOpen; }

 private:
  struct TRow {
    std::uint64_t ID;
    std::vector<Byte> Image;
  };
  // Where a field's presence byte and value sit: in the image for a data
  // field, after it for a calculated one.
  Byte* SlotOf(TRecordBuffer Buffer, TField* Field) const;
  std::uint64_t RowIDOf(TRecordBuffer Buffer) const;
  Integer IndexOfRow(std::uint64_t ID) const;
  void FillBuffer(TRecordBuffer Buffer, Integer Index);

  std::vector<TRow> FRows;
  std::vector<Integer> FSlotOffsets;  // by field number - 1
  Integer FImageSize = 0;
  Integer FCursor = -1;  // -1 before the first row, FRows.size() after the last
  std::uint64_t FNextID = 1;
  bool FOpen = false;
  std::vector<Byte> FOldImage;  // the row before the current edit
};

}  // namespace diridi
