// TField: one column of a dataset as programs read and write it, and the
// field classes of each field type.
//
// A field reads and writes its value through its dataset: GetData fills a
// buffer in the field's platform format (below) from the dataset's active
// record buffer and says whether there is a value; SetData writes one (a
// null buffer: no value). Blob fields go through the dataset's blob data
// and blob streams instead.
//
// Platform formats (little-endian), DataSize bytes:
//   String, FixedChar,   8-bit text and a zero           Size + 1
//     WideString, Guid
//   Smallint, Word,      16 bits (Boolean 1 or 0)        2
//     Boolean
//   Integer, AutoInc     32 bits                         4
//   Largeint             64 bits                         8
//   Float, Currency      double                          8
//   BCD                  Currency, scaled by 10,000      8
//   Date                 Int32 day number (1 = 1 Jan 1)  4
//   Time                 Int32 milliseconds of the day   4
//   DateTime             double, milliseconds from day 1 8
//   Bytes, VarBytes      the bytes                       Size
//   blobs                (through the blob interface)    0
//
// Kinds: a data field maps a field of the record (FieldNo > 0); a
// calculated or lookup field has no field number and lives in the calc
// slot at Offset, filled while the dataset computes calculated fields.
//
// Events: OnValidate sees the new value (reads of the field give it) before
// it is written; OnChange follows each change of the value.
//
// Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TDataSet;
class TField;

enum TFieldKind : Byte { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Leaves the old dataset's field list and joins the new one's (closed
  // datasets only).
  void SetDataSet(TDataSet* Value);

  const WideString& FieldName() const { return FFieldName; }
  void SetFieldName(const WideString& Value);
  Integer FieldNo() const { return FFieldNo; }
  TFieldType DataType() const { return FDataType; }
  Integer Size() const { return FSize; }
  void SetSize(Integer Value);
  // Bytes of the platform format.
  Integer DataSize() const;
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  bool IsBlob() const { return IsBlobFieldType(FDataType); }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The label, or the field name when none is set.
  WideString DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const WideString& Value) { FDisplayLabel = Value; }
  WideString DisplayName() const { return DisplayLabel(); }
  const WideString& Origin() const { return FOrigin; }
  void SetOrigin(const WideString& Value) { FOrigin = Value; }
  // Position of a calculated value's slot after the record image.
  Integer Offset() const { return FOffset; }
  // Position in the dataset's field list, -1 without a dataset.
  Integer Index() const;

  // Lookup fields: KeyFields of this dataset matched against
  // LookupKeyFields of LookupDataSet give LookupResultField.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value) { FLookupDataSet = Value; }
  WideString KeyFields, LookupKeyFields, LookupResultField;

  // Values. A null field reads as Null; the As... getters give 0, False or
  // empty for it. Raises EDIRIDIConvertError for a value of no use to the
  // field type.
  Variant Value() const;
  void SetValue(const Variant& Value);
  bool IsNull() const;
  // The value before the current edit (the dataset's old-value state).
  Variant OldValue() const;
  void Clear() { SetData(nullptr); }
  WideString AsString() const;
  void SetAsString(const WideString& Value) { SetValue(Variant(Value)); }
  Integer AsInteger() const;
  void SetAsInteger(Integer Value) { SetValue(Variant(Value)); }
  LargeInt AsLargeInt() const;
  void SetAsLargeInt(LargeInt Value) { SetValue(Variant(Value)); }
  double AsFloat() const;
  void SetAsFloat(double Value) { SetValue(Variant(Value)); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency Value) { SetValue(Variant(Value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool Value) { SetValue(Variant(Value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value) { SetValue(Variant::FromDate(Value)); }

  // The platform-format value; false when the field has none.
  bool GetData(void* Buffer, bool NativeFormat = false) const;
  // nullptr: no value.
  void SetData(const void* Buffer, bool NativeFormat = false);
  // OnValidate with the new value readable through the field.
  void Validate(const void* Buffer);
  void Change();

  // A note the dataset keeps on the field for its own use (where its
  // record buffer holds the value); it holds while Stamp is the one the
  // dataset gave it. Nothing else reads it.
  struct TDataSetNote {
    Cardinal Stamp = 0;
    Integer Value = -1;
  };
  TDataSetNote& DataSetNote() const { return FDataSetNote; }

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  TField(TComponent* AOwner, TFieldType Type, Integer Size);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TFields;
  Variant BlobValue() const;
  // The platform-format value where the dataset's buffer holds it as it
  // stands; nullptr when it holds none or holds it otherwise.
  const Byte* ShownImage() const;
  // The platform-format value copied into Buffer (Capacity bytes); nullptr
  // when there is none or it does not fit.
  const Byte* CopiedImage(Byte* Buffer, std::size_t Capacity) const;
  WideString CopiedAsString() const;
  // The typed reads past their inline first case.
  WideString AsStringRest() const;
  Integer AsIntegerRest() const;
  double AsFloatRest() const;
  void SetBlobValue(const Variant& Value);

  TDataSet* FDataSet = nullptr;
  TDataSet* FLookupDataSet = nullptr;
  WideString FFieldName;
  WideString FDisplayLabel;
  WideString FOrigin;
  Integer FFieldNo = 0;
  TFieldType FDataType;
  Integer FSize = 0;
  TFieldKind FFieldKind = fkData;
  Integer FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  // While OnValidate runs: the new value's buffer (nullptr: none).
  const void* FValidating = nullptr;
  bool FInValidate = false;
  mutable TDataSetNote FDataSetNote;
};

// One class per field type; each fixes the type.
#define DIRIDI_FIELD_CLASS(Name, Type, DefaultSize)                          \
  class Name : public TField {                                               \
   public:                                                                   \
    explicit Name(TComponent* AOwner) : TField(AOwner, Type, DefaultSize) {} \
  };
DIRIDI_FIELD_CLASS(TStringField, ftString, 20)
DIRIDI_FIELD_CLASS(TFixedCharField, ftFixedChar, 20)
DIRIDI_FIELD_CLASS(TWideStringField, ftWideString, 20)
DIRIDI_FIELD_CLASS(TGuidField, ftGuid, 38)
DIRIDI_FIELD_CLASS(TSmallintField, ftSmallint, 0)
DIRIDI_FIELD_CLASS(TWordField, ftWord, 0)
DIRIDI_FIELD_CLASS(TIntegerField, ftInteger, 0)
DIRIDI_FIELD_CLASS(TAutoIncField, ftAutoInc, 0)
DIRIDI_FIELD_CLASS(TLargeintField, ftLargeint, 0)
DIRIDI_FIELD_CLASS(TBooleanField, ftBoolean, 0)
DIRIDI_FIELD_CLASS(TFloatField, ftFloat, 0)
DIRIDI_FIELD_CLASS(TCurrencyField, ftCurrency, 0)
DIRIDI_FIELD_CLASS(TBCDField, ftBCD, 4)
DIRIDI_FIELD_CLASS(TDateField, ftDate, 0)
DIRIDI_FIELD_CLASS(TTimeField, ftTime, 0)
DIRIDI_FIELD_CLASS(TDateTimeField, ftDateTime, 0)
DIRIDI_FIELD_CLASS(TBytesField, ftBytes, 16)
DIRIDI_FIELD_CLASS(TVarBytesField, ftVarBytes, 16)
DIRIDI_FIELD_CLASS(TBlobField, ftBlob, 0)
DIRIDI_FIELD_CLASS(TMemoField, ftMemo, 0)
DIRIDI_FIELD_CLASS(TGraphicField, ftGraphic, 0)
#undef DIRIDI_FIELD_CLASS

// A field of the class of Type (nullptr for a type no class serves), owned
// by AOwner.
std::unique_ptr<TField> CreateFieldOfType(TFieldType Type, TComponent* AOwner);
bool FieldTypeHasClass(TFieldType Type);

// The platform format of a value: Buffer takes the field's DataSize bytes.
void EncodeFieldValue(TFieldType Type, Integer Size, const Variant& Value, Byte* Buffer);
Variant DecodeFieldValue(TFieldType Type, Integer Size, const Byte* Buffer);
Integer FieldDataSize(TFieldType Type, Integer Size);

// The fields of a dataset in order.
class TFields {
 public:
  Integer Count() const { return static_cast<Integer>(FList.size()); }
  TField* Fields(Integer Index) const;
  TField* operator[](Integer Index) const { return Fields(Index); }
  TField* FindField(const WideString& FieldName) const;
  // Raises "Field '%s' not found".
  TField* FieldByName(const WideString& FieldName) const;
  TField* FieldByNumber(Integer FieldNo) const;
  Integer IndexOf(const TField* Field) const;
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  std::vector<TField*> FList;
};

}  // namespace diridi
