// The one-record dataset over a record buffer the engine owns, and the
// trigger record that trigger and cached-update handlers see.
//
// TDIRIDIRecordDataSet shows exactly one record: the engine's buffer of a
// record being inserted, updated or deleted (or of a cached update in
// conflict). Field writes go straight into that buffer, and only in the
// edit, insert or set-key state (elsewhere they are ignored); Post only
// leaves the edit state. With physical fields the buffer has the table's
// own field layout rather than the cursor's visible fields.
//
// components::TDIRIDIRecord wraps one for the handlers: fields, values,
// record number, ID and hash; Bind, BeginEdit, IsEditing and EndEdit are
// the services the engine's hook relays use.
//
// Not thread-safe: used on the thread of the engine call that fires the
// hook.
#pragma once

#include <array>
#include <memory>

#include "engine/components/dataset/dataset.h"
#include "platform/dataset/strings.h"

namespace diridi {

class TDIRIDIRecordDataSet : public TDIRIDIBaseDataSet {
 public:
  explicit TDIRIDIRecordDataSet(TComponent* AOwner) : TDIRIDIBaseDataSet(AOwner) {}
  ~TDIRIDIRecordDataSet() override;

  // Binds the dataset to the record, then refreshes (open) or opens.
  void Bind(TDIRIDICursor* Cursor, bool PhysicalFields, Integer RecordNumber, Byte* RecordBuffer,
            Byte* OldRecordBuffer);
  bool PhysicalFields() const override { return FPhysicalFields; }
  bool StrictBlobWrites() const override { return false; }
  Integer RecordID();
  WideString RecordHash();
  Integer RecordSizeValue() const;

  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  TRecordBuffer GetActiveRecordBuffer() override;

 protected:
  TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override { Buffer = nullptr; }
  Integer GetRecordSize() override { return RecordSizeValue(); }
  void GetBookmarkData(TRecordBuffer, TBookmark& Data) override { Data.clear(); }
  void SetBookmarkData(TRecordBuffer, const TBookmark&) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  // Before and after the one record.
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  void InternalGotoBookmark(const TBookmark&) override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  Integer GetRecordCount() override { return 1; }
  Integer GetRecNo() override { return FRecordNumber; }
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  bool GetCanModify() const override { return true; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }

 private:
  void ClearIndexInfo();

  bool FPhysicalFields = false;
  Integer FPosition = 0;
  std::array<Word, 128> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  Word FKeySize = 0;
  Integer FRecordNumber = 0;
  Byte* FRecordBuffer = nullptr;
  Byte* FOldRecordBuffer = nullptr;
  Integer FIndexFieldCount = 0;
};

namespace components {

// A base object, so that the cursor can keep it as its callback record.
class TDIRIDIRecord : public TDIRIDIBaseObject {
 public:
  TDIRIDIRecord();
  ~TDIRIDIRecord() override;
  TDIRIDIRecord(const TDIRIDIRecord&) = delete;
  TDIRIDIRecord& operator=(const TDIRIDIRecord&) = delete;

  Integer FieldCount() const { return FRecordDataSet->FieldCount(); }
  TFields& Fields() const { return FRecordDataSet->Fields(); }
  Variant FieldValues(const WideString& FieldName) const { return FRecordDataSet->FieldValues(FieldName); }
  void SetFieldValues(const WideString& FieldName, const Variant& Value) {
    FRecordDataSet->SetFieldValues(FieldName, Value);
  }
  TField* FieldByName(const WideString& FieldName) const { return FRecordDataSet->FieldByName(FieldName); }
  TField* FindField(const WideString& FieldName) const { return FRecordDataSet->FindField(FieldName); }
  void GetFieldNames(TStrings& List) const;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    return FRecordDataSet->CreateBlobStream(Field, Mode);
  }
  Integer GetBlobFieldData(Integer FieldNo, std::vector<Byte>& Buffer) {
    return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
  }
  bool Modified() const { return FRecordDataSet->Modified(); }
  Integer RecNo() const { return FRecordDataSet->RecNo(); }
  Integer RecordID() const { return FRecordDataSet->RecordID(); }
  WideString RecordHash() const { return FRecordDataSet->RecordHash(); }
  Word RecordSize() const { return static_cast<Word>(FRecordDataSet->RecordSizeValue()); }

  // ---- Services of the hook relays ----
  void Bind(TDIRIDICursor* Cursor, Integer RecordNumber, bool PhysicalFields, Byte* RecordBuffer,
            Byte* OldRecordBuffer);
  void BeginEdit() { FRecordDataSet->Edit(); }
  bool IsEditing() const { return FRecordDataSet->State() == dsEdit; }
  // Posts when modified, else cancels (the writes are in the engine's
  // buffer already).
  void EndEdit();
  TDIRIDIRecordDataSet& DataSet() const { return *FRecordDataSet; }

 private:
  std::unique_ptr<TDIRIDIRecordDataSet> FRecordDataSet;
};

}  // namespace components
}  // namespace diridi
