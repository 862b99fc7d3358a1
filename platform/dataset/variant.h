// Variant: the platform's value of any simple type, as datasets,
// parameters and fields exchange values.
//
// A variant is unassigned (varEmpty), null (varNull), or holds one value:
// SmallInt, Byte, Word, Integer, LongWord, Int64, Single, Double, Currency,
// a date-time (varDate), a Boolean, an 8-bit string (Windows-1252,
// varString), a 16-bit string (varUString), an array of variants
// (varArray) or an array of bytes (varByteArray).
//
// The As... conversions follow the platform's rules: numbers convert to
// one another (floating values round half to even into integers),
// Boolean True is -1 as a number, a string converts to a number, date or
// Boolean when its text reads as one (the engine's text forms: "." as
// decimal separator, "yyyy-mm-dd" dates, "True"/"False"), and every value
// but an array converts to text. An unassigned variant is 0, False or empty.
// Anything else (null, an array as a number, a text that is no number, a
// value out of the target's range) raises EDIRIDIConvertError "Could not
// convert variant of type (%s) into type (%s)".
//
// A value type; any thread may use its own copies.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TVarType : Word {
  varEmpty,
  varNull,
  varSmallint,
  varByte,
  varWord,
  varInteger,
  varLongWord,
  varInt64,
  varSingle,
  varDouble,
  varCurrency,
  varDate,
  varBoolean,
  varString,
  varUString,
  varArray,
  varByteArray,
};

// "Empty", "Null", "SmallInt", ..., "String", "UnicodeString", "Array",
// "Array of Byte".
const char* VarTypeName(TVarType Type);

class Variant {
 public:
  Variant() = default;
  Variant(bool Value) : FType(varBoolean), FInt(Value ? 1 : 0) {}
  Variant(Integer Value) : FType(varInteger), FInt(Value) {}
  Variant(LargeInt Value) : FType(varInt64), FInt(Value) {}
  Variant(double Value) : FType(varDouble), FFloat(Value) {}
  Variant(Currency Value) : FType(varCurrency), FInt(Value.Scaled) {}
  Variant(const char* Value) : FType(varString), FAnsi(Value) {}
  Variant(const AnsiString& Value) : FType(varString), FAnsi(Value) {}
  Variant(const char16_t* Value) : FType(varUString), FWide(Value) {}
  Variant(const WideString& Value) : FType(varUString), FWide(Value) {}

  // The variant holds Value from now on. Unlike assigning a new variant,
  // these keep the room of the strings held before, for the next value:
  // a parameter set for every row allocates nothing.
  void SetInteger(Integer Value) { SetScalar(varInteger, Value, 0); }
  void SetDouble(double Value) { SetScalar(varDouble, 0, Value); }
  void SetAnsiString(std::string_view Value);

  static Variant Null();
  static Variant FromSmallInt(SmallInt Value);
  static Variant FromByte(Byte Value);
  static Variant FromWord(Word Value);
  static Variant FromLongWord(Cardinal Value);
  static Variant FromSingle(float Value);
  static Variant FromDate(TDateTime Value);
  static Variant FromArray(std::vector<Variant> Items);
  static Variant FromBytes(std::vector<Byte> Bytes);

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  // Empty or null.
  bool IsClear() const { return FType == varEmpty || FType == varNull; }
  bool IsArray() const { return FType == varArray; }
  bool IsByteArray() const { return FType == varByteArray; }
  bool IsString() const { return FType == varString || FType == varUString; }

  Integer AsInteger() const;
  LargeInt AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDate() const;
  bool AsBoolean() const;
  AnsiString AsAnsiString() const;
  // The 8-bit text a varString holds, read in place; nullptr for any other
  // type.
  const AnsiString* HeldAnsiString() const { return FType == varString ? &FAnsi : nullptr; }
  // The same for the number a varInteger or a varDouble holds.
  const LargeInt* HeldInteger() const { return FType == varInteger ? &FInt : nullptr; }
  const double* HeldDouble() const { return FType == varDouble ? &FFloat : nullptr; }
  WideString AsWideString() const;
  // A byte array's bytes; a string's 8-bit bytes.
  std::vector<Byte> AsBytes() const;
  const std::vector<Variant>& Items() const;

  // The same value converted to Type (Empty and Null convert to
  // themselves); raises as the As... conversions do.
  Variant ConvertTo(TVarType Type) const;

  // Same type and same value.
  bool operator==(const Variant& Other) const;

 private:
  Variant(TVarType Type) : FType(Type) {}
  // Drops every held value and takes Type, Int and Float.
  void SetScalar(TVarType Type, LargeInt Int, double Float) {
    // Only a string or an array holds anything beyond the numbers: what
    // another type leaves is always empty.
    if (FType >= varString) DropHeld();
    FType = Type;
    FInt = Int;
    FFloat = Float;
  }
  // Empties the strings and arrays, keeping their room.
  void DropHeld();
  [[noreturn]] void ConvertError(TVarType Target) const;

  TVarType FType = varEmpty;
  LargeInt FInt = 0;      // integers, Boolean (0 or 1), Currency (scaled)
  double FFloat = 0;      // Single, Double, date
  AnsiString FAnsi;       // varString
  WideString FWide;       // varUString
  std::vector<Variant> FArray;
  std::vector<Byte> FBytes;
};

}  // namespace diridi
