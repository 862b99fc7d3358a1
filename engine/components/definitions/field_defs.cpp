/*
 * Implements the editable table structure: collections of field and index definitions, their
 * change notices and look-ups, and the making of dataset fields from field definitions. Adding a
 * field runs through one routine that appends or places an item and fills it within a single
 * update, so a failure leaves no half-made item behind. Setters store a value and then call
 * Changed, while whole-definition copies between these items and the platform's own definitions
 * write the members directly and announce once. An index keeps its descending field list and its
 * ixDescending option in step, which makes the order of its setter calls matter.
 */
#include "engine/components/definitions/field_defs.h"

#include "platform/dataset/field.h"

#include "engine/components/definitions/type_mapping.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// The owner's name, five letters of the item's class name from the second
// on, and the item's ID + 1: the name of a nameless item.
void NameNamelessItem(TNamedItem& Item, TComponent* Owner, std::u16string_view ClassName) {
  // An item without an owning component stays nameless, and a name already given is kept.
  if (Owner == nullptr || !Item.Name().empty()) return;
  // For an owner named Orders and the first field item (ID 0) this gives "Orders" + "DIRID" + "1".
  // The number follows the item's ID, not its position.
  Item.SetName(Owner->Name() + WideString(ClassName.substr(1, 5)) +
               Wide(std::to_string(Item.ID() + 1)));
}

}  // namespace

// ---- TDIRIDIFieldDef ----

void TDIRIDIFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  // The default replaces any size set before, so the type has to be set first and the size after
  // it: ftString resets the size to 20, ftBCD to 4.
  FSize = DefaultFieldSize(Value);
  Changed(false);
}

void TDIRIDIFieldDef::SetSize(Integer Value) {
  // The check comes before the store, so a refused size leaves the old one in place. Size 0 and a
  // still unknown type pass unchecked, so a string definition can hold size 0 until a real size is
  // given.
  if (FDataType != ftUnknown && Value != 0) CheckFieldSize(FDataType, Value);
  FSize = Value;
  Changed(false);
}

void TDIRIDIFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Changed(false);
}

// Only the faRequired flag changes; the other attributes are carried over, and SetAttributes sends
// the one notice.
void TDIRIDIFieldDef::SetRequired(bool Value) { SetAttributes(FAttributes.With(faRequired, Value)); }

// Texts are kept here at full length. The 100-character limit belongs to the engine record and is
// applied on conversion, not in these setters.
void TDIRIDIFieldDef::SetDefaultValue(const WideString& Value) {
  FDefaultValue = Value;
  Changed(false);
}
void TDIRIDIFieldDef::SetMinValue(const WideString& Value) {
  FMinValue = Value;
  Changed(false);
}
void TDIRIDIFieldDef::SetMaxValue(const WideString& Value) {
  FMaxValue = Value;
  Changed(false);
}
void TDIRIDIFieldDef::SetDescription(const WideString& Value) {
  FDescription = Value;
  Changed(false);
}
void TDIRIDIFieldDef::SetCharCase(TFieldCharCase Value) {
  FCharCase = Value;
  Changed(false);
}
void TDIRIDIFieldDef::SetCompression(Byte Value) {
  FCompression = Value;
  Changed(false);
}

// The size check runs first, so an error leaves the item unchanged. Unlike SetSize it does not let
// 0 through: ftString with size 0 raises. The members are written directly, which means one notice
// for the whole definition instead of one for each setter.
void TDIRIDIFieldDef::Setup(const WideString& Name, Integer FieldNo, TFieldType DataType,
                            Integer Size, bool Required, const WideString& DefaultValue,
                            const WideString& MinValue, const WideString& MaxValue,
                            const WideString& Description, TFieldCharCase CharCase,
                            Byte Compression) {
  CheckFieldSize(DataType, Size);
  FName = Name;
  FFieldNo = FieldNo;
  FDataType = DataType;
  FSize = Size;
  FAttributes = FAttributes.With(faRequired, Required);
  FDefaultValue = DefaultValue;
  FMinValue = MinValue;
  FMaxValue = MaxValue;
  FDescription = Description;
  FCharCase = CharCase;
  FCompression = Compression;
  Changed(false);
}

// The default, minimum and maximum texts, description, char case and compression keep their
// present values, because only the five members below are taken from the source.
void TDIRIDIFieldDef::Assign(const TFieldDef& Source) {
  TCollection* Owner = Collection();
  if (Owner != nullptr) Owner->BeginUpdate();
  FFieldNo = Source.FieldNo();
  FName = Source.Name();
  FDataType = Source.DataType();
  FSize = Source.Size();
  FAttributes = Source.Attributes();
  // With a collection, the closing EndUpdate takes the place of the item's own notice; an item
  // outside a collection has to call Changed itself.
  if (Owner != nullptr) {
    Owner->EndUpdate();
  } else {
    Changed(false);
  }
}

void TDIRIDIFieldDef::Assign(const TDIRIDIFieldDef& Source) {
  // Assigning an item to itself ends here, without any notice.
  if (&Source == this) return;
  TCollection* Owner = Collection();
  if (Owner != nullptr) Owner->BeginUpdate();
  FFieldNo = Source.FFieldNo;
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSize = Source.FSize;
  FAttributes = Source.FAttributes;
  FDefaultValue = Source.FDefaultValue;
  FMinValue = Source.FMinValue;
  FMaxValue = Source.FMaxValue;
  FDescription = Source.FDescription;
  FCharCase = Source.FCharCase;
  FCompression = Source.FCompression;
  if (Owner != nullptr) {
    Owner->EndUpdate();
  } else {
    Changed(false);
  }
}

// The texts, char case and compression are not carried over, so a trip through a platform
// definition loses them.
void TDIRIDIFieldDef::AssignTo(TFieldDef& Dest) const {
  Dest.SetFieldNo(FFieldNo);
  Dest.SetName(FName);
  Dest.SetDataType(FDataType);
  Dest.SetSize(FSize);
  Dest.SetPrecision(0);
  Dest.SetAttributes(FAttributes);
  Dest.SetInternalCalcField(false);
  // HasChildDefs is asked first, so ChildDefs is reached only when there is something to clear.
  if (Dest.HasChildDefs()) Dest.ChildDefs().Clear();
}

// ---- TDIRIDIFieldDefs ----

TDIRIDIFieldDef* TDIRIDIFieldDefs::NewItem(Integer InsertPos, Integer FieldNo,
                                           const WideString& Name, TFieldType DataType,
                                           Integer Size, bool Required,
                                           const WideString& DefaultValue,
                                           const WideString& MinValue, const WideString& MaxValue,
                                           const WideString& Description, TFieldCharCase CharCase,
                                           Byte Compression) {
  // Raised before BeginUpdate, so no update has to be closed on this path.
  if (Name.empty()) DatabaseError("Field name missing");
  BeginUpdate();
  TDIRIDIFieldDef* Item = nullptr;
  try {
    Item = AddItem<TDIRIDIFieldDef>();
    // A negative position leaves the item at the end, where AddItem put it.
    if (InsertPos >= 0) Item->SetIndex(InsertPos);
    Item->Setup(Name, FieldNo, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
                Description, CharCase, Compression);
  } catch (...) {
    // Deleting the item also takes it out of the collection, and it happens before EndUpdate so
    // that the collection is whole again when the update closes. If AddItem itself failed, Item is
    // still null and the delete does nothing.
    delete Item;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return Item;
}

TDIRIDIFieldDef* TDIRIDIFieldDefs::Add(const WideString& Name, TFieldType DataType, Integer Size,
                                       bool Required, const WideString& DefaultValue,
                                       const WideString& MinValue, const WideString& MaxValue,
                                       const WideString& Description, TFieldCharCase CharCase,
                                       Byte Compression) {
  // -1 appends; the field number stays 0 because the caller gave none.
  return NewItem(-1, 0, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
                 Description, CharCase, Compression);
}

TDIRIDIFieldDef* TDIRIDIFieldDefs::Add(Integer FieldNo, const WideString& Name, TFieldType DataType,
                                       Integer Size, bool Required, const WideString& DefaultValue,
                                       const WideString& MinValue, const WideString& MaxValue,
                                       const WideString& Description, TFieldCharCase CharCase,
                                       Byte Compression) {
  return NewItem(-1, FieldNo, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue,
                 Description, CharCase, Compression);
}

TDIRIDIFieldDef* TDIRIDIFieldDefs::Insert(Integer InsertPos, const WideString& Name,
                                          TFieldType DataType, Integer Size, bool Required) {
  return NewItem(InsertPos, 0, Name, DataType, Size, Required, {}, {}, {}, {}, fcNoChange, 0);
}

TDIRIDIFieldDef* TDIRIDIFieldDefs::Insert(Integer InsertPos, Integer FieldNo,
                                          const WideString& Name, TFieldType DataType,
                                          Integer Size, bool Required) {
  return NewItem(InsertPos, FieldNo, Name, DataType, Size, Required, {}, {}, {}, {}, fcNoChange, 0);
}

// The new item has type ftUnknown and size 0, and also no name when the collection has no owner;
// the caller fills in the rest.
TDIRIDIFieldDef* TDIRIDIFieldDefs::AddFieldDef() {
  TDIRIDIFieldDef* Item = AddItem<TDIRIDIFieldDef>();
  NameNamelessItem(*Item, FOwner, u"TDIRIDIFieldDef");
  return Item;
}

TDIRIDIFieldDef* TDIRIDIFieldDefs::InsertFieldDef(Integer InsertPos) {
  TDIRIDIFieldDef* Item = AddFieldDef();
  // The name was formed from the ID in AddFieldDef, so moving the item does not alter it.
  Item->SetIndex(InsertPos);
  return Item;
}

// Hides the inherited look-up, which returns null for an unknown name; callers of this one get an
// item or an error.
TDIRIDIFieldDef* TDIRIDIFieldDefs::Find(const WideString& Name) const {
  auto* Item = static_cast<TDIRIDIFieldDef*>(TDefCollection::Find(Name));
  if (Item == nullptr) DatabaseError("Field '%s' not found", {Name});
  return Item;
}

// ---- TDIRIDIIndexDef ----

WideString TDIRIDIIndexDef::Fields() const {
  // FFieldExpression holds either a field list or an expression, and ixExpression tells which.
  return FOptions.Contains(ixExpression) ? WideString() : FFieldExpression;
}

void TDIRIDIIndexDef::SetFields(const WideString& Value) {
  // The same text still counts as a change when it was stored as an expression, since it now
  // becomes a field list.
  if (Value == FFieldExpression && !FOptions.Contains(ixExpression)) return;
  FOptions.Exclude(ixExpression);
  FFieldExpression = Value;
  Changed(false);
}

void TDIRIDIIndexDef::SetDescFields(const WideString& Value) {
  if (Value == FDescFields) return;
  // Naming descending fields makes the index descending. An empty list leaves the option as it is.
  if (!Value.empty()) FOptions.Include(ixDescending);
  FDescFields = Value;
  Changed(false);
}

void TDIRIDIIndexDef::SetOptions(TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  // A descending index without a list of its own descends on all its fields: fields "Qty" with
  // ixDescending give the list "Qty". The copy is made at this moment and does not follow a later
  // SetFields.
  if (FOptions.Contains(ixDescending) && FDescFields.empty()) FDescFields = FFieldExpression;
  Changed(false);
}

void TDIRIDIIndexDef::SetCompression(TIndexCompression Value) {
  FCompression = Value;
  Changed(false);
}

void TDIRIDIIndexDef::SetNoKeyStatistics(bool Value) {
  FNoKeyStatistics = Value;
  Changed(false);
}

WideString TDIRIDIIndexDef::DisplayName() const {
  if (FName.empty() && FOptions.Contains(ixPrimary)) return u"<Primary>";
  return FName;
}

void TDIRIDIIndexDef::Assign(const TIndexDef& Source) {
  FName = Source.Name();
  FFieldExpression = Source.Fields();
  FDescFields = Source.DescFields();
  FOptions = Source.Options();
  FCompression = icNone;
  Changed(false);
}

void TDIRIDIIndexDef::Assign(const TDIRIDIIndexDef& Source) {
  if (&Source == this) return;
  FName = Source.FName;
  FFieldExpression = Source.FFieldExpression;
  FDescFields = Source.FDescFields;
  FOptions = Source.FOptions;
  FCompression = Source.FCompression;
  FNoKeyStatistics = Source.FNoKeyStatistics;
  Changed(false);
}

void TDIRIDIIndexDef::AssignTo(TIndexDef& Dest) const {
  Dest.SetName(FName);
  // Passes the raw text, not Fields(), which would be empty for an expression index; the options
  // below carry ixExpression along.
  Dest.SetFields(FFieldExpression);
  Dest.SetDescFields(FDescFields);
  Dest.SetOptions(FOptions);
}

// ---- TDIRIDIIndexDefs ----

TDIRIDIIndexDef* TDIRIDIIndexDefs::Add(const WideString& Name, const WideString& Fields,
                                       TIndexOptions Options, const WideString& DescFields,
                                       TIndexCompression Compression, bool NoKeyStatistics) {
  // Checked before anything is created. The look-up ignores case, so "BYNAME" collides with
  // "ByName".
  if (TDefCollection::Find(Name) != nullptr) DatabaseError("Duplicate index name '%s'", {Name});
  BeginUpdate();
  TDIRIDIIndexDef* Item = nullptr;
  try {
    Item = AddItem<TDIRIDIIndexDef>();
    Item->SetName(Name);
    Item->SetFields(Fields);
    // Fields come before options because SetOptions may copy them into an empty descending list.
    // The descending fields also go first, so that a given list is not replaced by that copy.
    Item->SetDescFields(DescFields);
    // The options keep the descending flag the descending fields set.
    const bool Descending = Item->Options().Contains(ixDescending);
    Item->SetOptions(Descending ? Options.With(ixDescending, true) : Options);
    Item->SetCompression(Compression);
    Item->SetNoKeyStatistics(NoKeyStatistics);
  } catch (...) {
    delete Item;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return Item;
}

TDIRIDIIndexDef* TDIRIDIIndexDefs::AddIndexDef() {
  TDIRIDIIndexDef* Item = AddItem<TDIRIDIIndexDef>();
  NameNamelessItem(*Item, FOwner, u"TDIRIDIIndexDef");
  return Item;
}

TDIRIDIIndexDef* TDIRIDIIndexDefs::Find(const WideString& Name) const {
  auto* Item = static_cast<TDIRIDIIndexDef*>(TDefCollection::Find(Name));
  if (Item == nullptr) DatabaseError("Index '%s' not found", {Name});
  return Item;
}

TDIRIDIIndexDef* TDIRIDIIndexDefs::FindIndexForFields(const WideString& Fields) {
  // False accepts case-sensitive and case-insensitive indexes alike.
  TDIRIDIIndexDef* Item = GetIndexForFields(Fields, false);
  if (Item == nullptr) DatabaseError("No index for fields '%s'", {Fields});
  return Item;
}

TDIRIDIIndexDef* TDIRIDIIndexDefs::GetIndexForFields(const WideString& Fields, bool CaseInsensitive) {
  // Refreshes the definitions before the search, so both passes see the same list.
  Update();
  auto Skip = [&](const TDIRIDIIndexDef* I) {
    return I->Options().Contains(ixExpression) ||
           (CaseInsensitive && !I->Options().Contains(ixCaseInsensitive));
  };
  // The whole list is tried for an exact match first, so a later index on just these fields wins
  // over an earlier one that only begins with them.
  for (Integer N = 0; N < Count(); ++N) {
    TDIRIDIIndexDef* I = Items(N);
    if (!Skip(I) && SameText(I->Fields(), Fields)) return I;
  }
  for (Integer N = 0; N < Count(); ++N) {
    TDIRIDIIndexDef* I = Items(N);
    if (Skip(I)) continue;
    const WideString List = I->Fields();
    // A shorter list cannot begin with the wanted fields, and leaving it here keeps the character
    // look-up below within the text.
    if (List.size() < Fields.size()) continue;
    if (!SameText(std::u16string_view(List).substr(0, Fields.size()), Fields)) continue;
    // The ";" ensures that a whole field name was matched: for "Code", the list "Code;Name" has
    // ";" at position 4 and fits, while "CodeX" has "X" there and does not.
    if (List.size() == Fields.size() || List[Fields.size()] == u';') return I;
  }
  return nullptr;
}

}  // namespace diridi

namespace diridi {

TField* TDIRIDIFieldDef::CreateField(TComponent* Owner, TDataSet* DataSet) const {
  // The unique_ptr frees the field if a later step raises; release hands it over only once
  // everything has succeeded.
  std::unique_ptr<TField> F = CreateFieldOfType(FDataType, Owner);
  if (F == nullptr) DatabaseError("Field '%s' is of an unsupported type", {Name()});
  F->SetFieldName(Name());
  F->SetSize(FSize);
  F->SetRequired(Required());
  // Joined last, so the dataset receives a field that already has its name, size and required
  // flag.
  if (DataSet != nullptr) F->SetDataSet(DataSet);
  return F.release();
}

}  // namespace diridi
