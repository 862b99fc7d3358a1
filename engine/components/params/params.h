// TDIRIDIParams and TDIRIDIParam: the parameters of an SQL statement and
// of a remote procedure call.
//
// Parameters of one name share one value and type: every read and write of
// DataType and Value goes to the first parameter of that name (ParamRef,
// found on first use and forgotten whenever the collection changes).
//
// Setting a value through an As... setter sets the matching type
// (AsString ftString, AsInteger ftInteger, AsDate ftDate...); setting
// Value keeps the type, or takes it from the variant while the type is
// still ftUnknown. Setting DataType clears the value. Getters give 0,
// False or empty for a null parameter. Text is 8-bit on the engine's side:
// a character Windows-1252 lacks is a conversion error.
//
// The packing of a collection into the engine's parameter records, and
// back, is param_records.h.
//
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TDIRIDITable;
class TDIRIDIQuery;

class TDIRIDIParams;
class TParam;
class TField;
class TParams;
class TStream;
class TStrings;

class TDIRIDIParam : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;

  const WideString& Name() const { return FName; }
  void SetName(const WideString& Value);
  TFieldType DataType() const { return ParamRef()->FDataType; }
  // Clears the value.
  void SetDataType(TFieldType Value);
  const Variant& Value() const { return ParamRef()->FData; }
  void SetValue(const Variant& Value);
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  bool IsNull() const { return ParamRef()->FNull; }
  // Null, unassigned value.
  void Clear();
  WideString DisplayName() const override { return FName; }

  WideString AsString() const;
  void SetAsString(const WideString& Value);
  WideString AsMemo() const { return AsString(); }
  void SetAsMemo(const WideString& Value);
  Integer AsInteger() const;
  void SetAsInteger(Integer Value);
  Integer AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(SmallInt Value);
  Integer AsWord() const { return AsInteger(); }
  void SetAsWord(Word Value);
  LargeInt AsLargeInt() const;
  void SetAsLargeInt(LargeInt Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency Value);
  Currency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(Currency Value);
  TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(TDateTime Value);
  TDateTime AsTime() const { return AsDateTime(); }
  void SetAsTime(TDateTime Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  // 8-bit binary text.
  AnsiString AsBlob() const;
  void SetAsBlob(const AnsiString& Value);
  WideString Text() const { return AsString(); }
  void SetText(const WideString& Value);

  // From another parameter of either kind: type, value (or cleared),
  // Bound, name; a byte-array value becomes 8-bit text.
  void Assign(const TDIRIDIParam& Source);
  void Assign(const TParam& Source);
  // The text of the list as AsMemo.
  void Assign(const TStrings& Source);
  void AssignTo(TParam& Dest) const;
  // From a field: its name, type (AutoInc as Integer) and value; Bound.
  void AssignField(const TField& Field);
  // The field's type with Value.
  void AssignFieldValue(const TField& Field, const Variant& Value);
  // Into a field: the parameter's value (null clears it).
  void AssignTo(TField& Dest) const;
  // A table's or query's table stream (SaveToStream) as an ftBlob value;
  // AssignTo appends the value's records (LoadFromStream).
  void Assign(TDIRIDITable& Source);
  void Assign(TDIRIDIQuery& Source);
  void AssignTo(TDIRIDITable& Dest) const;
  void AssignTo(TDIRIDIQuery& Dest) const;
  // The whole stream from position 0 as an 8-bit value of BlobType.
  void LoadFromStream(TStream& Stream, TFieldType BlobType);
  void LoadFromFile(const std::string& FileName, TFieldType BlobType);
  // The 8-bit AsString text written from position 0.
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  // Same variant type and value, name, type, null state and Bound.
  bool IsEqual(const TDIRIDIParam& Value) const;

 private:
  friend class TDIRIDIParams;
  TDIRIDIParam* ParamRef() const { return FParamRef != nullptr ? FParamRef : FindParamRef(); }
  // The first parameter of this one's name in its list (this one when
  // there is none), noted as FParamRef.
  TDIRIDIParam* FindParamRef() const;
  // Value taken by Ref (this parameter's ParamRef): bound and null states
  // from it, and its type when Ref has none yet.
  void TakeValue(TDIRIDIParam* Ref, Variant Value);
  // Stores a value of a type (through ParamRef).
  void Store(TFieldType Type, Variant Value);
  // Store's bookkeeping for a value that is neither unassigned nor null,
  // which the caller then puts into the returned parameter's variant.
  TDIRIDIParam* StoreInPlace(TFieldType Type);

  mutable TDIRIDIParam* FParamRef = nullptr;
  Variant FData;
  bool FNull = true;
  WideString FName;
  TFieldType FDataType = ftUnknown;
  bool FBound = false;
};

class TDIRIDIParams : public TCollection {
 public:
  // Owner: the owning component, or nullptr.
  explicit TDIRIDIParams(void* Owner = nullptr) : FOwner(Owner) {}
  void* Owner() const { return FOwner; }

  TDIRIDIParam* CreateParam(TFieldType FldType, const WideString& ParamName);
  TDIRIDIParam* AddParam() { return AddItem<TDIRIDIParam>(); }
  TDIRIDIParam* Items(Integer Index) const { return static_cast<TDIRIDIParam*>(Item(Index)); }
  TDIRIDIParam* FindParam(const WideString& Value) const;
  // Raises EDIRIDIError "Parameter '%s' not found".
  TDIRIDIParam* ParamByName(const WideString& Value) const;
  // For each parameter of Value, the same-named one here (if any) takes it.
  void AssignValues(const TDIRIDIParams& Value);
  void AssignValues(const TParams& Value);
  // Copies the whole collection.
  void Assign(const TDIRIDIParams& Source);
  bool IsEqual(const TDIRIDIParams& Value) const;
  // Names separated by ";": a variant array of their values; one name: its
  // value. Every name must exist.
  Variant ParamValues(const WideString& Names) const;
  void SetParamValues(const WideString& Names, const Variant& Value);

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  void* FOwner;
};

// Reads the old binary "Data" form of a parameter collection into Params
// (cleared first): Int32 count, then per parameter Int32 name length, the
// 8-bit name, a type byte, for a type other than ftUnknown an Int32 size
// and that many value bytes (the engine's value format; blob types raw), a
// byte that when not 0 makes the value null, and a Bound byte. Anything
// that does not fit the bytes given raises EDIRIDIError "Invalid parameter
// data"; nothing is ever written in this form.
void ReadParamsData(const std::vector<Byte>& Data, TDIRIDIParams& Params);

}  // namespace diridi
