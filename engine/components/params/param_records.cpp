#include "engine/components/params/param_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "engine/components/definitions/type_mapping.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

constexpr std::size_t kMaxEngineName = 60;
constexpr Integer kLongestString = 512;
constexpr std::size_t kLargestRecord = 65535;

// What one parameter becomes.
struct TParamSlot {
  TDIRIDIFieldDefinition Definition;
  std::vector<Byte> Value;  // DataSize bytes
  bool HasValue = false;
  bool IsBlob = false;
  std::vector<Byte> Blob;
};

// Writes P's value (not null) into V, DataSize bytes already zero; False
// when it goes as null after all (an empty text).
bool WriteSlotValue(const TDIRIDIParam& P, TFieldType Type, Byte SubType, std::string_view Text, Byte* V);

// The size of a value of Type that its records hold apart from text and
// bytes; 0 for any other type.
Integer FixedValueSize(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return 34;
    default: return 0;
  }
}

TParamSlot BuildSlot(const TDIRIDIParam& P, Integer Number) {
  TParamSlot S;
  TDIRIDIFieldDefinition& D = S.Definition;
  const TFieldType Type = P.DataType();
  const bool Null = P.IsNull();
  AnsiString Text;
  const bool StringType = IsStringFieldType(Type) || Type == ftMemo || Type == ftGuid;
  if (!Null && (StringType || IsBlobFieldType(Type) || Type == ftMemo)) {
    Text = P.Value().AsAnsiString();
  }

  TEngineTypeCode Code = FieldTypeToEngine(Type);
  if (IsStringFieldType(Type) && static_cast<Integer>(Text.size()) > kLongestString) {
    Code = {DIRIDI_BLOB, DIRIDI_MEMO};
  }
  if (Code.DataType == 0) DatabaseError("No parameter type for parameter '%s'", {P.Name()});

  D.FieldNum = static_cast<Word>(Number);
  AnsiString Name = ToAnsi(P.Name());
  if (Name.size() > kMaxEngineName) Name.resize(kMaxEngineName);
  D.FieldName = Name;
  D.DataType = Code.DataType;
  D.SubType = Code.SubType;

  const bool LongString = IsStringFieldType(Type) && Code.DataType == DIRIDI_BLOB;
  if (LongString || IsBlobFieldType(Type)) {
    S.IsBlob = true;
    D.DataSize = 8;
    S.Value.assign(8, 0);
    S.HasValue = !Null;
    if (!Null) S.Blob.assign(Text.begin(), Text.end());
    return S;
  }

  Integer Size = FixedValueSize(Type);
  switch (Type) {
    case ftBytes:
    case ftVarBytes:
      Size = !Null && P.Value().IsByteArray() ? static_cast<Integer>(P.Value().AsBytes().size()) : 0;
      break;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftGuid: Size = static_cast<Integer>(Text.size()) + 1; break;
    case ftUnknown: DatabaseError("Field '%s' is of an unknown type", {P.Name()});
    default:
      // The fixed-size types; any other is refused.
      if (Size > 0) break;
      DatabaseError("Field '%s' is of an unsupported type", {P.Name()});
  }
  if (Size > 65535) DatabaseError("Parameter values are too large for one statement");
  D.DataSize = static_cast<Word>(Size);
  if (Code.DataType == DIRIDI_STRING || Code.DataType == DIRIDI_BYTES ||
      Code.DataType == DIRIDI_VARBYTES) {
    D.Length = static_cast<Word>(Code.DataType == DIRIDI_STRING ? Size - 1 : Size);
  }
  if (Type == ftBCD) {
    D.Decimals = 4;
    D.DataDecimals = 4;
  }
  S.Value.assign(static_cast<std::size_t>(Size), 0);
  S.HasValue = !Null;
  if (Null) return S;
  S.HasValue = WriteSlotValue(P, Type, Code.SubType, Text, S.Value.data());
  return S;
}

// The kinds a row's parameters seldom are, apart from the usual ones.
[[gnu::noinline]] void WriteOtherSlotValue(const Variant& Value, TFieldType Type, Byte* V) {
  switch (Type) {
    case ftSmallint: PutUInt16LE(V, static_cast<std::uint16_t>(static_cast<SmallInt>(Value.AsInteger()))); break;
    case ftWord: PutUInt16LE(V, static_cast<Word>(Value.AsInteger())); break;
    case ftBoolean: PutUInt16LE(V, Value.AsBoolean() ? 1 : 0); break;
    case ftDate: PutInt32LE(V, DateTimeToStoredDate(Value.AsDate())); break;
    case ftTime: PutInt32LE(V, DateTimeToStoredTime(Value.AsDate())); break;
    case ftCurrency: PutDoubleLE(V, static_cast<double>(Value.AsCurrency().Scaled) / Currency::Scale); break;
    case ftDateTime: PutDoubleLE(V, DateTimeToStoredTimestamp(Value.AsDate())); break;
    case ftLargeint: PutUInt64LE(V, static_cast<std::uint64_t>(Value.AsInt64())); break;
    case ftBCD: CurrencyToBcd(4, V, Value.AsCurrency()); break;
    case ftBytes:
    case ftVarBytes: {
      const std::vector<Byte> Bytes = Value.IsByteArray() ? Value.AsBytes() : std::vector<Byte>{};
      if (!Bytes.empty()) std::memcpy(V, Bytes.data(), Bytes.size());
      break;
    }
    default: break;
  }
}

// How much of a text parameter's value is stored: all of a fixed-length
// text, the rest without its trailing blanks.
std::size_t StoredTextLength(std::string_view Text, Byte SubType) {
  std::size_t Length = Text.size();
  if (SubType != DIRIDI_FIXEDCHAR) {
    while (Length > 0 && Text[Length - 1] == ' ') --Length;
  }
  return Length;
}

bool WriteSlotValue(const TDIRIDIParam& P, TFieldType Type, Byte SubType, std::string_view Text, Byte* V) {
  if (P.IsNull()) return false;
  const Variant& Value = P.Value();
  switch (Type) {
    case ftInteger:
    case ftAutoInc: PutInt32LE(V, Value.AsInteger()); return true;
    case ftFloat: PutDoubleLE(V, Value.AsDouble()); return true;
    default: break;
  }
  if (FixedValueSize(Type) > 0 || Type == ftBytes || Type == ftVarBytes) {
    WriteOtherSlotValue(Value, Type, V);
    return true;
  }
  // Strings and every other kind: the text, trimmed; an empty text goes as
  // null.
  const std::size_t Length = StoredTextLength(Text, SubType);
  std::memcpy(V, Text.data(), Length);
  return Length > 0;
}

// Whether the engine name of a parameter (its name cut to 60 characters)
// is Name, without building it: plain ASCII names are compared in place,
// any other name is converted.
bool SameEngineName(const WideString& Wide, const AnsiString& Name) {
  const std::size_t Length = std::min(Wide.size(), kMaxEngineName);
  if (Length != Name.size()) {
    bool Ascii = true;
    for (char16_t C : Wide) Ascii = Ascii && C < 0x80;
    if (Ascii) return false;
  }
  for (std::size_t I = 0; I < Length; ++I) {
    if (Wide[I] >= 0x80) {
      AnsiString Converted = ToAnsi(Wide);
      if (Converted.size() > kMaxEngineName) Converted.resize(kMaxEngineName);
      return Converted == Name;
    }
    if (static_cast<unsigned char>(Name[I]) != Wide[I]) return false;
  }
  return true;
}

// Rewrites the values of Records in place when every parameter is still the
// one its definition describes (name, engine type, no BLOB) and none is
// refused; a string's size may change, the offsets follow. False, with
// Records in no defined state, when the records must be built again.
bool RefillValues(const TDIRIDIParams& Params, TDIRIDIProcedureParams& Records) {
  const Integer Count = Params.Count();
  if (Records.Count() != Count || !Records.Blobs.empty()) return false;
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIParam& P = *Params.Items(I);
    const TDIRIDIFieldDefinition& D = Records.Definitions[static_cast<std::size_t>(I)];
    const TFieldType Type = P.DataType();
    if (D.DataType == DIRIDI_BLOB || IsBlobFieldType(Type) || Type == ftMemo || Type == ftBytes ||
        Type == ftVarBytes || Type == ftGuid) {
      return false;
    }
    if (!(FieldTypeToEngine(Type) == TEngineTypeCode{D.DataType, D.SubType})) return false;
    if (!SameEngineName(P.Name(), D.FieldName)) return false;
  }
  std::size_t Offset = 0;
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIParam& P = *Params.Items(I);
    TDIRIDIFieldDefinition& D = Records.Definitions[static_cast<std::size_t>(I)];
    const TFieldType Type = P.DataType();
    const bool StringType = IsStringFieldType(Type);
    Integer Size = D.DataSize;
    AnsiString Text;
    if (StringType) {
      if (!P.IsNull()) Text = P.Value().AsAnsiString();
      // A long text goes as a memo BLOB: built again.
      if (static_cast<Integer>(Text.size()) > kLongestString) return false;
      Size = static_cast<Integer>(Text.size()) + 1;
      D.DataSize = static_cast<Word>(Size);
      D.Length = static_cast<Word>(Size - 1);
    }
    if (Offset + static_cast<std::size_t>(Size) + 1 > kLargestRecord + 1) return false;
    D.Offset = static_cast<Word>(Offset);
    Records.Record.resize(Offset + static_cast<std::size_t>(Size) + 1);
    Byte* At = Records.Record.data() + Offset;
    std::memset(At, 0, static_cast<std::size_t>(Size) + 1);
    At[0] = WriteSlotValue(P, Type, D.SubType, Text, At + 1) ? 1 : 0;
    Offset += static_cast<std::size_t>(Size) + 1;
  }
  Records.Record.resize(Offset);
  return true;
}

// A variant's value as the records take it, read in place when it holds
// that kind.
Integer IntegerOf(const Variant& Value) {
  if (const LargeInt* Held = Value.HeldInteger()) return static_cast<Integer>(*Held);
  return Value.AsInteger();
}

double DoubleOf(const Variant& Value) {
  if (const double* Held = Value.HeldDouble()) return *Held;
  return Value.AsDouble();
}

// Text into the statement's room of parameter Index, zeros after it: a
// string ends in one of them; trailing blanks, but for a fixed-length text,
// become zeros too, and an empty text goes as null. False when it must go
// through the records (a long text goes as a memo BLOB).
bool PutTextInPlace(std::string_view Text, TFieldType Type, bool Null, Integer Index,
                    TDIRIDIStatementManager& Statement) {
  if (static_cast<Integer>(Text.size()) > kLongestString) return false;
  const Integer Size = static_cast<Integer>(Text.size()) + 1;
  if (Size > MaxVariableDataSize) return false;
  const Byte SubType = Type == ftFixedChar ? DIRIDI_FIXEDCHAR : 0;
  TDIRIDIParameterValue Value;
  Value.DataType = DIRIDI_STRING;
  Value.SubType = SubType;
  Value.DataSize = Size;
  Value.IsNull = Null;
  Byte* Room = Statement.ParameterValueRoom(Index, Value, false);
  const std::size_t Length = StoredTextLength(Text, SubType);
  if (Length > 0) std::memcpy(Room, Text.data(), Length);
  // Mostly the text's own zero alone.
  const std::size_t Zeros = static_cast<std::size_t>(Size) - Length;
  if (Zeros == 1) {
    Room[Length] = 0;
  } else {
    std::memset(Room + Length, 0, Zeros);
  }
  if (!Null && Length == 0) Statement.SetParameterNull(Index, true);
  return true;
}

// A text the parameter does not hold as 8-bit text, converted first.
[[gnu::noinline]] bool PutConvertedTextInPlace(const Variant& Value, TFieldType Type, Integer Index,
                                               TDIRIDIStatementManager& Statement) {
  const AnsiString Converted = Value.AsAnsiString();
  return PutTextInPlace(Converted, Type, false, Index, Statement);
}

// A text parameter into its room; false when it must go through the
// records. The text is read where the parameter holds it.
[[gnu::noinline, gnu::hot]] bool BindTextInPlace(const TDIRIDIParam& P, TFieldType Type, bool Null, Integer Index,
                                       TDIRIDIStatementManager& Statement) {
  std::string_view Text;
  if (!Null) {
    const Variant& Value = P.Value();
    const AnsiString* Held = Value.HeldAnsiString();
    if (Held == nullptr) return PutConvertedTextInPlace(Value, Type, Index, Statement);
    Text = *Held;
  }
  return PutTextInPlace(Text, Type, Null, Index, Statement);
}

// The other kinds whose records hold a plain value of a fixed size.
[[gnu::noinline]] void BindOtherInPlace(const TDIRIDIParam& P, TFieldType Type, Integer Size, bool Null,
                                        Integer Index, TDIRIDIStatementManager& Statement) {
  const TEngineTypeCode Code = FieldTypeToEngine(Type);
  TDIRIDIParameterValue Value;
  Value.DataType = Code.DataType;
  Value.SubType = Code.SubType;
  Value.DataSize = Size;
  Value.DataDecimals = Type == ftBCD ? 4 : 0;
  Value.IsNull = Null;
  Byte* Room = Statement.ParameterValueRoom(Index, Value);
  if (!Null) WriteSlotValue(P, Type, Code.SubType, {}, Room);
}

bool IsTextKind(TFieldType Type) { return Type == ftString || Type == ftFixedChar || Type == ftWideString; }

// Whether a parameter of Type may go in place.
bool InPlaceKind(TFieldType Type) { return IsTextKind(Type) || FixedValueSize(Type) > 0; }

// A parameter of a kind other than Integer, Float and text into its room;
// false when it must go through the records.
[[gnu::noinline]] bool BindOtherKindInPlace(const TDIRIDIParam& P, TFieldType Type, bool Null, Integer Index,
                                            TDIRIDIStatementManager& Statement) {
  const Integer Size = FixedValueSize(Type);
  if (Size == 0) return false;
  BindOtherInPlace(P, Type, Size, Null, Index, Statement);
  return true;
}

}  // namespace

[[gnu::hot]] bool BindParamsInPlace(const TDIRIDIParams& Params, Integer MaxCount, TDIRIDIStatementManager& Statement) {
  const Integer Count = Params.Count();
  if (Count > MaxCount) return false;
  const Integer Bound = std::min<Integer>(Count, Statement.ParametersCount());
  // One pass: a parameter that needs the records (and their errors) sends
  // every parameter through them, and the records then set each value the
  // pass may have set already. Only the kinds whose records hold a plain
  // value go in place; a row's usual kinds are written here.
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIParam& P = *Params.Items(I);
    const TFieldType Type = P.DataType();
    if (I >= Bound) {
      if (!InPlaceKind(Type)) return false;
      continue;
    }
    const bool Null = P.IsNull();
    // A null value's room holds zeros, as the records give it.
    if (Type == ftInteger) {
      Byte* Room = Statement.PlainParameterRoom(I, DIRIDI_INTEGER, 4, Null);
      PutInt32LE(Room, Null ? 0 : IntegerOf(P.Value()));
    } else if (Type == ftFloat) {
      Byte* Room = Statement.PlainParameterRoom(I, DIRIDI_FLOAT, 8, Null);
      PutDoubleLE(Room, Null ? 0.0 : DoubleOf(P.Value()));
    } else if (IsTextKind(Type)) {
      if (!BindTextInPlace(P, Type, Null, I, Statement)) return false;
    } else if (!BindOtherKindInPlace(P, Type, Null, I, Statement)) {
      return false;
    }
  }
  return true;
}

void RefillParamRecords(const TDIRIDIParams& Params, Integer MaxCount, TDIRIDIProcedureParams& Records) {
  if (Params.Count() <= MaxCount && RefillValues(Params, Records)) return;
  BuildParamRecords(Params, MaxCount, Records);
}

void BuildParamRecords(const TDIRIDIParams& Params, Integer MaxCount, TDIRIDIProcedureParams& Records) {
  Records.Clear();
  if (Params.Count() > MaxCount) {
    DatabaseError(FormatText("Too many parameters (%s); at most %s are allowed",
                             {Wide(std::to_string(Params.Count())), Wide(std::to_string(MaxCount))}));
  }
  std::vector<TParamSlot> Slots;
  Slots.reserve(static_cast<std::size_t>(Params.Count()));
  std::size_t Total = 0;
  for (Integer I = 0; I < Params.Count(); ++I) {
    Slots.push_back(BuildSlot(*Params.Items(I), I + 1));
    Total += Slots.back().Value.size() + 1;
    if (Total > kLargestRecord + 1) {
      DatabaseError("Parameter values are too large for one statement");
    }
  }
  std::size_t Offset = 0;
  for (TParamSlot& S : Slots) {
    S.Definition.Offset = static_cast<Word>(Offset);
    Records.Record.push_back(S.HasValue ? 1 : 0);
    if (S.IsBlob) {
      Byte Place[8] = {};
      PutInt32LE(Place, static_cast<Integer>(S.Blob.size()));
      if (S.HasValue) {
        PutInt32LE(Place + 4, static_cast<Integer>(Records.Blobs.size()));
        Records.Blobs.push_back(std::move(S.Blob));
      }
      Records.Record.insert(Records.Record.end(), Place, Place + 8);
    } else {
      Records.Record.insert(Records.Record.end(), S.Value.begin(), S.Value.end());
    }
    Offset += S.Value.size() + 1;
    Records.Definitions.push_back(std::move(S.Definition));
  }
}

bool DecodeEngineValue(Byte DataType, Byte SubType, const Byte* V, Integer Size, Variant& Result) {
  auto Need = [&](Integer N) { return Size >= N; };
  switch (DataType) {
    case DIRIDI_SMALLINT:
      if (!Need(2)) return false;
      Result = Variant::FromSmallInt(static_cast<SmallInt>(GetUInt16LE(V)));
      return true;
    case DIRIDI_WORD:
      if (!Need(2)) return false;
      Result = Variant::FromWord(GetUInt16LE(V));
      return true;
    case DIRIDI_BOOLEAN:
      if (!Need(2)) return false;
      Result = Variant(GetUInt16LE(V) != 0);
      return true;
    case DIRIDI_INTEGER:
      if (!Need(4)) return false;
      Result = Variant(GetInt32LE(V));
      return true;
    case DIRIDI_DATE:
      if (!Need(4)) return false;
      Result = Variant::FromDate(StoredDateToDateTime(GetInt32LE(V)));
      return true;
    case DIRIDI_TIME:
      if (!Need(4)) return false;
      Result = Variant::FromDate(StoredTimeToDateTime(GetInt32LE(V)));
      return true;
    case DIRIDI_FLOAT: {
      if (!Need(8)) return false;
      const double D = GetDoubleLE(V);
      if (SubType == DIRIDI_MONEY) {
        Result = Variant(Variant(D).AsCurrency());
      } else {
        Result = Variant(D);
      }
      return true;
    }
    case DIRIDI_TIMESTAMP:
      if (!Need(8)) return false;
      Result = Variant::FromDate(StoredTimestampToDateTime(GetDoubleLE(V)));
      return true;
    case DIRIDI_LARGEINT:
      if (!Need(8)) return false;
      Result = Variant(static_cast<LargeInt>(GetUInt64LE(V)));
      return true;
    case DIRIDI_BCD:
      if (!Need(34)) return false;
      Result = Variant(BcdToCurrency(V));
      return true;
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      Result = Variant::FromBytes(std::vector<Byte>(V, V + Size));
      return true;
    case DIRIDI_STRING: {
      const Byte* End = static_cast<const Byte*>(std::memchr(V, 0, static_cast<std::size_t>(Size)));
      Result = Variant(AnsiString(reinterpret_cast<const char*>(V),
                                  End != nullptr ? static_cast<std::size_t>(End - V) : static_cast<std::size_t>(Size)));
      return true;
    }
    case DIRIDI_BLOB:
      Result = Variant(AnsiString(reinterpret_cast<const char*>(V), static_cast<std::size_t>(Size)));
      return true;
    default:
      return false;
  }
}

void ReadParamRecords(const TDIRIDIProcedureParams& Records, TDIRIDIParams& Params) {
  Params.BeginUpdate();
  try {
    Params.Clear();
    for (const TDIRIDIFieldDefinition& D : Records.Definitions) {
      TDIRIDIParam* P = Params.AddParam();
      P->SetName(ToWide(D.FieldName));
      P->SetDataType(EngineToFieldType(D.DataType, D.SubType));
      const std::size_t Offset = D.Offset;
      if (Offset >= Records.Record.size() || Records.Record[Offset] == 0) continue;
      Variant Value;
      if (D.DataType == DIRIDI_BLOB) {
        if (Offset + 9 > Records.Record.size()) continue;
        const Integer Index = GetInt32LE(Records.Record.data() + Offset + 5);
        if (Index < 0 || static_cast<std::size_t>(Index) >= Records.Blobs.size()) continue;
        const std::vector<Byte>& Blob = Records.Blobs[static_cast<std::size_t>(Index)];
        Value = Variant(AnsiString(Blob.begin(), Blob.end()));
      } else {
        const std::size_t Size = D.DataSize;
        if (Offset + 1 + Size > Records.Record.size()) continue;
        if (!DecodeEngineValue(D.DataType, D.SubType, Records.Record.data() + Offset + 1,
                               static_cast<Integer>(Size), Value)) {
          continue;
        }
      }
      P->SetValue(Value);
    }
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

void ReadParamsData(const std::vector<Byte>& Data, TDIRIDIParams& Params) {
  std::size_t Pos = 0;
  auto Fail = [] { throw EDIRIDIError("Invalid parameter data"); };
  auto Take = [&](std::size_t N) -> const Byte* {
    if (N > Data.size() - Pos) Fail();
    const Byte* At = Data.data() + Pos;
    Pos += N;
    return At;
  };
  auto TakeInt = [&]() { return GetInt32LE(Take(4)); };

  Params.BeginUpdate();
  try {
    Params.Clear();
    const Integer Count = TakeInt();
    if (Count < 0) Fail();
    for (Integer I = 0; I < Count; ++I) {
      const Integer NameLength = TakeInt();
      if (NameLength < 0) Fail();
      const Byte* Name = Take(static_cast<std::size_t>(NameLength));
      const Byte TypeByte = *Take(1);
      if (TypeByte >= FieldTypeCount) Fail();
      const TFieldType Type = static_cast<TFieldType>(TypeByte);
      TDIRIDIParam* P = Params.AddParam();
      P->SetName(ToWide(std::string_view(reinterpret_cast<const char*>(Name), static_cast<std::size_t>(NameLength))));
      P->SetDataType(Type);
      Variant Value;
      bool HasValue = false;
      if (Type != ftUnknown) {
        const Integer Size = TakeInt();
        if (Size < 0) Fail();
        const Byte* Bytes = Take(static_cast<std::size_t>(Size));
        if (IsBlobFieldType(Type)) {
          Value = Variant(AnsiString(reinterpret_cast<const char*>(Bytes), static_cast<std::size_t>(Size)));
          HasValue = true;
        } else {
          const TEngineTypeCode Code = FieldTypeToEngine(Type);
          HasValue = DecodeEngineValue(Code.DataType, Code.SubType, Bytes, Size, Value);
        }
      }
      const bool IsNull = *Take(1) != 0;
      const bool Bound = *Take(1) != 0;
      if (HasValue && !IsNull) {
        P->SetValue(Value);
      } else {
        P->Clear();
      }
      P->SetBound(Bound);
    }
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

}  // namespace diridi
