/*
 * Each value, type and null flag lives in one parameter per name: the accessors go through
 * ParamRef, which FindParamRef resolves with a search by name and caches. TDIRIDIParams::Update
 * drops those cached pointers. Setters go through Store, StoreInPlace or SetValue, which also
 * settle the bound and null flags. The Bound flag is the exception to sharing, since it is read
 * from the parameter itself. Copying a whole collection bypasses the sharing and copies the raw
 * fields.
 */
#include "engine/components/params/params.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/dataset/field.h"

#include "platform/dataset/dataset_text.h"
#include "platform/dataset/params.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// Consulted by TakeValue only while a parameter has no type yet. A Currency value yields ftBCD,
// not ftCurrency, so a caller wanting ftCurrency must set the type first, as SetAsCurrency does
// through Store. A null or an array gives ftUnknown, which leaves the type open for the next
// value.
TFieldType TypeOfVariant(const Variant& V) {
  switch (V.VarType()) {
    case varSmallint:
    case varByte: return ftSmallint;
    case varInteger:
    case varLongWord: return ftInteger;
    case varSingle:
    case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varString:
    case varUString: return ftString;
    case varBoolean: return ftBoolean;
    case varWord: return ftWord;
    case varInt64: return ftLargeint;
    default: return ftUnknown;
  }
}

// A byte-array value as 8-bit text; anything else as it is.
Variant WithoutByteArray(const Variant& V) {
  return V.IsByteArray() ? Variant(V.AsAnsiString()) : V;
}

// Returns at least one name, since even an empty string gives one empty entry. "A; B" gives "A"
// and "B", and "A;" gives "A" and an empty name, which the callers then look up like the others.
std::vector<WideString> SplitNames(const WideString& Names) {
  std::vector<WideString> Result;
  std::size_t Start = 0;
  for (;;) {
    const std::size_t End = Names.find(u';', Start);
    WideString Name = Names.substr(Start, End == WideString::npos ? WideString::npos : End - Start);
    while (!Name.empty() && Name.front() == u' ') Name.erase(Name.begin());
    while (!Name.empty() && Name.back() == u' ') Name.pop_back();
    Result.push_back(Name);
    if (End == WideString::npos) break;
    Start = End + 1;
  }
  return Result;
}

}  // namespace

// ---- TDIRIDIParam ----

TDIRIDIParam* TDIRIDIParam::FindParamRef() const {
  auto* Params = static_cast<TDIRIDIParams*>(Collection());
  // A parameter without a name is never shared and refers to itself; otherwise two unnamed ones
  // would overwrite each other's value.
  TDIRIDIParam* First = Params != nullptr && !FName.empty() ? Params->FindParam(FName) : nullptr;
  FParamRef = First != nullptr ? First : const_cast<TDIRIDIParam*>(this);
  return FParamRef;
}

void TDIRIDIParam::SetName(const WideString& Value) {
  FName = Value;
  // A new name can change which parameter comes first for the old and the new name, so the cached
  // references have to be dropped through the collection's Update.
  Changed(true);
}

void TDIRIDIParam::SetDataType(TFieldType Value) {
  TDIRIDIParam* Ref = ParamRef();
  Ref->FDataType = Value;
  Ref->FData = Variant();
  Ref->FNull = true;
}

void TDIRIDIParam::TakeValue(TDIRIDIParam* Ref, Variant Value) {
  // Must run before Value is moved away below. The flag is set on this parameter and on Ref
  // because Bound() does not go through ParamRef; a further parameter of the same name keeps its
  // own flag.
  FBound = !Value.IsEmpty();
  Ref->FBound = FBound;
  Ref->FNull = Value.IsClear();
  if (Ref->FDataType == ftUnknown) Ref->FDataType = TypeOfVariant(Value);
  Ref->FData = std::move(Value);
}

void TDIRIDIParam::SetValue(const Variant& Value) { TakeValue(ParamRef(), Value); }

void TDIRIDIParam::Store(TFieldType Type, Variant Value) {
  TDIRIDIParam* Ref = ParamRef();
  // Set ahead of TakeValue, so that the type given wins over the one TakeValue would derive from
  // the variant.
  Ref->FDataType = Type;
  TakeValue(Ref, std::move(Value));
}

// Keeps the data type and the Bound flag, so a bound parameter that is cleared is a bound null.
void TDIRIDIParam::Clear() {
  TDIRIDIParam* Ref = ParamRef();
  Ref->FNull = true;
  Ref->FData = Variant();
}

WideString TDIRIDIParam::AsString() const {
  if (IsNull()) return {};
  if (DataType() == ftBoolean) return Value().AsBoolean() ? u"True" : u"False";
  return Value().AsWideString();
}

// The setters of the usual kinds put the value into the variant held, in
// place: the same as Store, with no variant made and moved per value.
TDIRIDIParam* TDIRIDIParam::StoreInPlace(TFieldType Type) {
  // On return the variant still holds the previous value while the flags already announce a new
  // one, so the caller must write FData at once and have any conversion that can fail behind it.
  TDIRIDIParam* Ref = ParamRef();
  Ref->FDataType = Type;
  FBound = true;
  Ref->FBound = true;
  Ref->FNull = false;
  return Ref;
}

void TDIRIDIParam::SetAsString(const WideString& Value) {
  // Short plain ASCII, a row's usual text, is narrowed on the stack; the
  // rest is converted (and refused) as any text is.
  constexpr std::size_t kShortText = 256;
  if (Value.size() <= kShortText) {
    std::array<char, kShortText> Narrow;
    const char16_t* From = Value.data();
    const std::size_t Size = Value.size();
    std::size_t I = 0;
    // Four characters at a time while all four are ASCII.
    for (; I + 4 <= Size; I += 4) {
      std::uint64_t Four;
      // Copied rather than read through a cast pointer, which would break the alignment and
      // aliasing rules.
      std::memcpy(&Four, From + I, sizeof(Four));
      // The mask covers bits 7 to 15 of each 16-bit character, the same in all four, so byte order
      // does not matter. "A" (0x0041) gives 0, while "é" (0x00E9) leaves 0x0080 and ends the loop.
      if ((Four & 0xFF80FF80FF80FF80ull) != 0) break;
      Narrow[I] = static_cast<char>(From[I]);
      Narrow[I + 1] = static_cast<char>(From[I + 1]);
      Narrow[I + 2] = static_cast<char>(From[I + 2]);
      Narrow[I + 3] = static_cast<char>(From[I + 3]);
    }
    // Finishes the last one to three characters, or those before the first non-ASCII one. Six
    // ASCII characters take one round above and two here. For "café" this stops at I = 3, short of
    // Size 4, and the whole text is converted below. An empty string reaches I == Size at once and
    // is stored as an empty text, not as null.
    for (; I < Size && From[I] < 0x80; ++I) Narrow[I] = static_cast<char>(From[I]);
    if (I == Size) {
      StoreInPlace(ftString)->FData.SetAnsiString(std::string_view(Narrow.data(), I));
      return;
    }
  }
  // Converted before StoreInPlace, so a character that cannot be converted raises while the
  // parameter still has its old type and value.
  const AnsiString Text = ToAnsi(Value);
  StoreInPlace(ftString)->FData.SetAnsiString(Text);
}
void TDIRIDIParam::SetAsMemo(const WideString& Value) { Store(ftMemo, Variant(ToAnsi(Value))); }

Integer TDIRIDIParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
void TDIRIDIParam::SetAsInteger(Integer Value) { StoreInPlace(ftInteger)->FData.SetInteger(Value); }
void TDIRIDIParam::SetAsSmallInt(SmallInt Value) { Store(ftSmallint, Variant::FromSmallInt(Value)); }
void TDIRIDIParam::SetAsWord(Word Value) { Store(ftWord, Variant::FromWord(Value)); }
LargeInt TDIRIDIParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
void TDIRIDIParam::SetAsLargeInt(LargeInt Value) { Store(ftLargeint, Variant(Value)); }
double TDIRIDIParam::AsFloat() const { return IsNull() ? 0 : Value().AsDouble(); }
void TDIRIDIParam::SetAsFloat(double Value) { StoreInPlace(ftFloat)->FData.SetDouble(Value); }
Currency TDIRIDIParam::AsCurrency() const { return IsNull() ? Currency{} : Value().AsCurrency(); }
void TDIRIDIParam::SetAsCurrency(Currency Value) { Store(ftCurrency, Variant(Value)); }
void TDIRIDIParam::SetAsBCD(Currency Value) { Store(ftBCD, Variant(Value)); }
TDateTime TDIRIDIParam::AsDateTime() const { return IsNull() ? 0 : Value().AsDate(); }
// Date, time and date-time all store the same kind of date variant with nothing cut off here; only
// the data type tells them apart.
void TDIRIDIParam::SetAsDate(TDateTime Value) { Store(ftDate, Variant::FromDate(Value)); }
void TDIRIDIParam::SetAsTime(TDateTime Value) { Store(ftTime, Variant::FromDate(Value)); }
void TDIRIDIParam::SetAsDateTime(TDateTime Value) { Store(ftDateTime, Variant::FromDate(Value)); }
bool TDIRIDIParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
void TDIRIDIParam::SetAsBoolean(bool Value) { Store(ftBoolean, Variant(Value)); }
AnsiString TDIRIDIParam::AsBlob() const { return IsNull() ? AnsiString() : Value().AsAnsiString(); }
void TDIRIDIParam::SetAsBlob(const AnsiString& Value) { Store(ftBlob, Variant(Value)); }
// Goes through SetValue, so a type already set stays: on an ftInteger parameter the text "12" is
// held as text under ftInteger.
void TDIRIDIParam::SetText(const WideString& Value) { SetValue(Variant(ToAnsi(Value))); }

void TDIRIDIParam::Assign(const TDIRIDIParam& Source) {
  if (&Source == this) return;
  // Written directly, because SetDataType would also clear the value. It must precede SetValue,
  // which derives a type only when none is set.
  ParamRef()->FDataType = Source.DataType();
  if (Source.IsNull()) {
    Clear();
  } else {
    SetValue(Source.Value());
  }
  // Comes after SetValue, which sets the flag from the value alone; the source's own flag has to
  // win.
  FBound = Source.Bound();
  if (FName.empty()) SetName(Source.Name());
}

void TDIRIDIParam::AssignFieldValue(const TField& Field, const Variant& Value) {
  const TFieldType Type = Field.DataType() == ftAutoInc ? ftInteger : Field.DataType();
  SetDataType(Type);
  if (Value.IsClear()) {
    Clear();
  } else {
    SetValue(Value);
  }
}

void TDIRIDIParam::AssignField(const TField& Field) {
  AssignFieldValue(Field, Field.Value());
  SetName(Field.FieldName());
  // Needed for a null field, as Clear leaves the flag as it was.
  FBound = true;
}

void TDIRIDIParam::AssignTo(TField& Dest) const {
  if (IsNull()) {
    Dest.Clear();
  } else {
    Dest.SetValue(Value());
  }
}

void TDIRIDIParam::Assign(const TParam& Source) {
  ParamRef()->FDataType = Source.DataType();
  if (Source.IsNull()) {
    Clear();
  } else {
    SetValue(WithoutByteArray(Source.Value()));
  }
  FBound = Source.Bound();
  if (FName.empty()) SetName(Source.Name());
}

void TDIRIDIParam::Assign(const TStrings& Source) { SetAsMemo(Source.Text()); }

void TDIRIDIParam::AssignTo(TParam& Dest) const {
  Dest.SetDataType(DataType());
  if (IsNull()) {
    Dest.Clear();
  } else {
    Dest.SetValue(Value());
  }
  // Set after the value, so that Dest ends with this flag whatever the calls above did to it.
  Dest.SetBound(Bound());
  Dest.SetName(FName);
}

void TDIRIDIParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  Stream.SetPosition(0);
  const std::vector<Byte> Bytes = Stream.ReadRest();
  // Built from the byte range, so zero bytes inside the data are kept.
  Store(BlobType, Variant(AnsiString(Bytes.begin(), Bytes.end())));
}

void TDIRIDIParam::LoadFromFile(const std::string& FileName, TFieldType BlobType) {
  TFileStream Stream(FileName, fmOpenRead);
  LoadFromStream(Stream, BlobType);
}

void TDIRIDIParam::SaveToStream(TStream& Stream) const {
  const AnsiString Text = IsNull() ? AnsiString() : Value().AsAnsiString();
  Stream.SetPosition(0);
  Stream.WriteBuffer(Text.data(), static_cast<Integer>(Text.size()));
}

void TDIRIDIParam::SaveToFile(const std::string& FileName) const {
  TFileStream Stream(FileName, fmCreate);
  SaveToStream(Stream);
}

// Names are compared exactly here, unlike in FindParam: "ID" and "id" find the same parameter but
// are not equal.
bool TDIRIDIParam::IsEqual(const TDIRIDIParam& Other) const {
  return Value() == Other.Value() && FName == Other.FName && DataType() == Other.DataType() &&
         IsNull() == Other.IsNull() && Bound() == Other.Bound();
}

// ---- TDIRIDIParams ----

TDIRIDIParam* TDIRIDIParams::CreateParam(TFieldType FldType, const WideString& ParamName) {
  TDIRIDIParam* P = AddParam();
  P->SetName(ParamName);
  // Set on the new parameter itself, not through ParamRef, so adding a second parameter of a name
  // leaves the shared type alone.
  P->FDataType = FldType;
  return P;
}

// Returns the first match in collection order, which is what makes the first parameter of a name
// the holder of the value. It reads FName only and must not use ParamRef, whose lookup calls it.
TDIRIDIParam* TDIRIDIParams::FindParam(const WideString& Value) const {
  for (Integer I = 0; I < Count(); ++I) {
    if (SameText(Items(I)->FName, Value)) return Items(I);
  }
  return nullptr;
}

TDIRIDIParam* TDIRIDIParams::ParamByName(const WideString& Value) const {
  TDIRIDIParam* P = FindParam(Value);
  if (P == nullptr) DatabaseError("Parameter '%s' not found", {Value});
  return P;
}

void TDIRIDIParams::AssignValues(const TDIRIDIParams& Value) {
  for (Integer I = 0; I < Value.Count(); ++I) {
    if (TDIRIDIParam* P = FindParam(Value.Items(I)->Name())) P->Assign(*Value.Items(I));
  }
}

void TDIRIDIParams::AssignValues(const TParams& Value) {
  for (Integer I = 0; I < Value.Count(); ++I) {
    if (TDIRIDIParam* P = FindParam(Value.Items(I)->Name())) P->Assign(*Value.Items(I));
  }
}

void TDIRIDIParams::Assign(const TDIRIDIParams& Source) {
  // Clear below would otherwise destroy the items about to be copied.
  if (&Source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (Integer I = 0; I < Source.Count(); ++I) {
      const TDIRIDIParam* From = Source.Items(I);
      TDIRIDIParam* P = AddParam();
      // Raw fields are copied on both sides, so no reference is resolved and cached while the
      // collection is half built.
      P->FName = From->FName;
      P->FDataType = From->FDataType;
      P->FData = From->FData;
      P->FNull = From->FNull;
      P->FBound = From->FBound;
    }
  } catch (...) {
    // Balances BeginUpdate on failure too; the parameters copied so far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TDIRIDIParams::IsEqual(const TDIRIDIParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (Integer I = 0; I < Count(); ++I) {
    if (!Items(I)->IsEqual(*Value.Items(I))) return false;
  }
  return true;
}

Variant TDIRIDIParams::ParamValues(const WideString& Names) const {
  const std::vector<WideString> List = SplitNames(Names);
  if (List.size() == 1) return ParamByName(List[0])->Value();
  std::vector<Variant> Values;
  for (const WideString& Name : List) Values.push_back(ParamByName(Name)->Value());
  return Variant::FromArray(std::move(Values));
}

void TDIRIDIParams::SetParamValues(const WideString& Names, const Variant& Value) {
  const std::vector<WideString> List = SplitNames(Names);
  if (List.size() == 1) {
    ParamByName(List[0])->SetValue(Value);
    return;
  }
  const std::vector<Variant>& Values = Value.Items();
  for (std::size_t I = 0; I < List.size(); ++I) {
    TDIRIDIParam* P = ParamByName(List[I]);
    // With three names and two values the third parameter keeps its value, though its name must
    // still exist. Surplus values are ignored. A missing name raises after the parameters before
    // it have been set.
    if (I < Values.size()) P->SetValue(Values[I]);
  }
}

void TDIRIDIParams::Update(TCollectionItem* Item) {
  // All references are dropped whichever item changed, since an added, renamed or deleted
  // parameter can alter the first of a name, and a pointer to a deleted one would dangle.
  for (Integer I = 0; I < Count(); ++I) Items(I)->FParamRef = nullptr;
}

}  // namespace diridi
