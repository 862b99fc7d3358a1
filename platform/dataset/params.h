// The platform's parameters: TParam (name, field type, value, bound flag)
// in a TParams collection. The components' own parameter classes take
// values from these and give values to them.
//
// Not thread-safe.
#pragma once

#include "platform/dataset/collection.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TParam : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;

  const WideString& Name() const { return FName; }
  void SetName(const WideString& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  const Variant& Value() const { return FValue; }
  // Bound := the value is not unassigned.
  void SetValue(const Variant& Value);
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  bool IsNull() const { return FValue.IsClear(); }
  // Null and unassigned.
  void Clear() { FValue = Variant(); }
  WideString DisplayName() const override { return FName; }

 private:
  WideString FName;
  TFieldType FDataType = ftUnknown;
  Variant FValue;
  bool FBound = false;
};

class TParams : public TCollection {
 public:
  TParam* AddParam() { return AddItem<TParam>(); }
  TParam* CreateParam(TFieldType FldType, const WideString& ParamName);
  TParam* Items(Integer Index) const { return static_cast<TParam*>(Item(Index)); }
  // The first parameter so named without regard to case, or nullptr.
  TParam* FindParam(const WideString& Value) const;
  // Raises EDIRIDIError "Parameter '%s' not found".
  TParam* ParamByName(const WideString& Value) const;
};

}  // namespace diridi
