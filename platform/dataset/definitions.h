// The platform's field and index definitions: the structure of a dataset
// as named items of definition collections.
//
// TFieldDef: field number, name, type, size, precision, attributes, the
// internal-calculated flag and child definitions (of object fields).
// TIndexDef: name, fields and descending fields (names separated by ";"),
// options. Both signal each edit to their collection (TDefCollection).
//
// Not thread-safe.
#pragma once

#include <memory>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_types.h"

namespace diridi {

class TFieldDefs;

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* Collection);
  ~TFieldDef() override;

  Integer FieldNo() const { return FFieldNo; }
  void SetFieldNo(Integer Value) { FFieldNo = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  Integer Size() const { return FSize; }
  void SetSize(Integer Value);
  Integer Precision() const { return FPrecision; }
  void SetPrecision(Integer Value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const;

 private:
  Integer FFieldNo = 0;
  TFieldType FDataType = ftUnknown;
  Integer FSize = 0;
  Integer FPrecision = 0;
  TFieldAttributes FAttributes;
  bool FInternalCalcField = false;
  std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs : public TDefCollection {
 public:
  TFieldDef* AddFieldDef() { return AddItem<TFieldDef>(); }
  TFieldDef* Items(Integer Index) const { return static_cast<TFieldDef*>(Item(Index)); }
};

class TIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;

  const WideString& Fields() const { return FFields; }
  void SetFields(const WideString& Value);
  const WideString& DescFields() const { return FDescFields; }
  void SetDescFields(const WideString& Value);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value);

 private:
  WideString FFields;
  WideString FDescFields;
  TIndexOptions FOptions;
};

class TIndexDefs : public TDefCollection {
 public:
  TIndexDef* AddIndexDef() { return AddItem<TIndexDef>(); }
  TIndexDef* Items(Integer Index) const { return static_cast<TIndexDef*>(Item(Index)); }
};

}  // namespace diridi
