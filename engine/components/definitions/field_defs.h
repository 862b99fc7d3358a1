// Field and index definitions: the structure of a table as a program
// fills it before creating or altering the table, and as the table
// component reads it back from an open cursor.
//
// TDIRIDIFieldDefs holds TDIRIDIFieldDef items (name, number, platform type,
// size, attributes, default, minimum and maximum texts, description, char
// case, blob compression); TDIRIDIIndexDefs holds TDIRIDIIndexDef items
// (name, fields and descending fields as names separated by ";", options,
// compression, key statistics). Both are definition collections with
// case-insensitive look-ups.
//
// Sizes: a string, GUID, bytes or var-bytes definition takes 1..512, a
// BCD definition 0..32 (its decimals), every other type 0; anything else
// raises "Invalid field size" before it is stored. A change of DataType
// sets the type's default size.
//
// Reading the structure of an open table (Update) and making fields from
// definitions belong to the dataset components; here Update calls the
// collection's OnUpdate when one is set.
//
// Not thread-safe.
#pragma once

#include <functional>

#include "platform/dataset/collection.h"
#include "platform/dataset/component.h"
#include "platform/dataset/definitions.h"
#include "platform/dataset/field_types.h"

namespace diridi {

class TDataSet;
class TField;

enum TIndexCompression : Byte { icNone, icDuplicateByte, icTrailingByte, icFull };

class TDIRIDIFieldDefs;

class TDIRIDIFieldDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;

  Integer FieldNo() const { return FFieldNo; }
  void SetFieldNo(Integer Value) { FFieldNo = Value; }
  TFieldType DataType() const { return FDataType; }
  // Stores the type and its default size.
  void SetDataType(TFieldType Value);
  Integer Size() const { return FSize; }
  // Checks the size (when type and size are not 0), then stores it.
  void SetSize(Integer Value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return FAttributes.Contains(faRequired); }
  void SetRequired(bool Value);
  const WideString& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const WideString& Value);
  const WideString& MinValue() const { return FMinValue; }
  void SetMinValue(const WideString& Value);
  const WideString& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const WideString& Value);
  const WideString& Description() const { return FDescription; }
  void SetDescription(const WideString& Value);
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase Value);
  Byte Compression() const { return FCompression; }
  void SetCompression(Byte Value);

  // Checks the size, then stores everything.
  void Setup(const WideString& Name, Integer FieldNo, TFieldType DataType, Integer Size,
             bool Required, const WideString& DefaultValue, const WideString& MinValue,
             const WideString& MaxValue, const WideString& Description, TFieldCharCase CharCase,
             Byte Compression);

  // From a platform definition: number, name, type, size, attributes.
  void Assign(const TFieldDef& Source);
  void Assign(const TDIRIDIFieldDef& Source);
  // Number, name, type, size, precision 0, attributes, not internally
  // calculated, no child definitions.
  void AssignTo(TFieldDef& Dest) const;
  // A field of the definition's type, name, size and required flag, owned
  // by Owner (the caller when none) and joined to DataSet when given.
  TField* CreateField(TComponent* Owner, TDataSet* DataSet = nullptr) const;

 private:
  Integer FFieldNo = 0;
  Integer FSize = 0;
  TFieldType FDataType = ftUnknown;
  TFieldAttributes FAttributes;
  WideString FDefaultValue;
  WideString FMinValue;
  WideString FMaxValue;
  WideString FDescription;
  TFieldCharCase FCharCase = fcNoChange;
  Byte FCompression = 0;
};

class TDIRIDIFieldDefs : public TDefCollection {
 public:
  // Owner: the table component (names nameless items), or nullptr.
  explicit TDIRIDIFieldDefs(TComponent* Owner = nullptr) : FOwner(Owner) {}
  TComponent* Owner() const { return FOwner; }

  // An empty name raises "Field name missing"; a failure frees the item.
  TDIRIDIFieldDef* Add(const WideString& Name, TFieldType DataType, Integer Size = 0,
                       bool Required = false, const WideString& DefaultValue = {},
                       const WideString& MinValue = {}, const WideString& MaxValue = {},
                       const WideString& Description = {}, TFieldCharCase CharCase = fcNoChange,
                       Byte Compression = 0);
  TDIRIDIFieldDef* Add(Integer FieldNo, const WideString& Name, TFieldType DataType,
                       Integer Size = 0, bool Required = false, const WideString& DefaultValue = {},
                       const WideString& MinValue = {}, const WideString& MaxValue = {},
                       const WideString& Description = {}, TFieldCharCase CharCase = fcNoChange,
                       Byte Compression = 0);
  TDIRIDIFieldDef* Insert(Integer InsertPos, const WideString& Name, TFieldType DataType,
                          Integer Size = 0, bool Required = false);
  TDIRIDIFieldDef* Insert(Integer InsertPos, Integer FieldNo, const WideString& Name,
                          TFieldType DataType, Integer Size = 0, bool Required = false);
  TDIRIDIFieldDef* AddFieldDef();
  TDIRIDIFieldDef* InsertFieldDef(Integer InsertPos);
  // Raises "Field '%s' not found".
  TDIRIDIFieldDef* Find(const WideString& Name) const;
  TDIRIDIFieldDef* Items(Integer Index) const { return static_cast<TDIRIDIFieldDef*>(Item(Index)); }
  // Reads the definitions again from their table (the table sets the
  // reader); without one, the collection's update notice.
  void Update() {
    if (Reader) {
      Reader();
    } else {
      TDefCollection::Update(nullptr);
    }
  }
  std::function<void()> Reader;

 private:
  TDIRIDIFieldDef* NewItem(Integer InsertPos, Integer FieldNo, const WideString& Name,
                           TFieldType DataType, Integer Size, bool Required,
                           const WideString& DefaultValue, const WideString& MinValue,
                           const WideString& MaxValue, const WideString& Description,
                           TFieldCharCase CharCase, Byte Compression);
  TComponent* FOwner;
};

class TDIRIDIIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;

  // Empty for an expression index.
  WideString Fields() const;
  void SetFields(const WideString& Value);
  const WideString& DescFields() const { return FDescFields; }
  void SetDescFields(const WideString& Value);
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value);
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression Value);
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool Value);
  // The name, or "<Primary>" for a nameless primary index.
  WideString DisplayName() const override;

  // From a platform definition (compression icNone, key statistics kept)
  // or one of these (everything).
  void Assign(const TIndexDef& Source);
  void Assign(const TDIRIDIIndexDef& Source);
  void AssignTo(TIndexDef& Dest) const;

 private:
  WideString FFieldExpression;
  WideString FDescFields;
  TIndexOptions FOptions;
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TDIRIDIIndexDefs : public TDefCollection {
 public:
  explicit TDIRIDIIndexDefs(TComponent* Owner = nullptr) : FOwner(Owner) {}
  TComponent* Owner() const { return FOwner; }

  // A name already present raises "Duplicate index name '%s'".
  TDIRIDIIndexDef* Add(const WideString& Name, const WideString& Fields, TIndexOptions Options,
                       const WideString& DescFields = {}, TIndexCompression Compression = icNone,
                       bool NoKeyStatistics = false);
  TDIRIDIIndexDef* AddIndexDef();
  // Raises "Index '%s' not found".
  TDIRIDIIndexDef* Find(const WideString& Name) const;
  // Raises "No index for fields '%s'".
  TDIRIDIIndexDef* FindIndexForFields(const WideString& Fields);
  // The index on exactly these fields, else the first whose fields begin
  // with them (then ";" or the end); expression indexes are skipped, and
  // with CaseInsensitive the indexes that do not ignore case.
  TDIRIDIIndexDef* GetIndexForFields(const WideString& Fields, bool CaseInsensitive);
  TDIRIDIIndexDef* Items(Integer Index) const { return static_cast<TDIRIDIIndexDef*>(Item(Index)); }
  // Reads the definitions again from their table (the table sets the
  // reader); without one, the collection's update notice.
  void Update() {
    if (Reader) {
      Reader();
    } else {
      TDefCollection::Update(nullptr);
    }
  }
  std::function<void()> Reader;

 private:
  TComponent* FOwner;
};

}  // namespace diridi
