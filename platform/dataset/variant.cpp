/*
 * Stores one value of a type chosen at run time and converts it to other types on request. FType
 * tells which field holds the value: FInt for integers, booleans and scaled currency, FFloat for
 * floating values and dates, and a field of its own for each kind of text, array or bytes. The As
 * methods read that field, with text parsed by way of AsAnsiString, and ConvertTo builds a new
 * value from their results. Conversions that fail end in ConvertError, which throws.
 */
#include "platform/dataset/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/value_text.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// Indexed by TVarType, so the order must match the enumeration, with varByteArray last.
constexpr const char* kTypeNames[] = {
    "Empty",    "Null",    "SmallInt", "Byte",    "Word",   "Integer",
    "LongWord", "Int64",   "Single",   "Double",  "Currency", "Date",
    "Boolean",  "String",  "UnicodeString", "Array", "Array of Byte"};

// Drops control characters as well as spaces. The cast keeps bytes from 128 up from turning
// negative and being cut. The result points into the text passed in, which must outlive it.
std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
  return S;
}

bool ParseInt64(std::string_view S, LargeInt& Value) {
  S = Trimmed(S);
  // from_chars does not accept a leading plus sign.
  if (!S.empty() && S.front() == '+') S.remove_prefix(1);
  if (S.empty()) return false;
  const auto [End, Error] = std::from_chars(S.data(), S.data() + S.size(), Value);
  // The whole text must be used up, so "12" passes and "12.5" does not.
  return Error == std::errc() && End == S.data() + S.size();
}

// Round half to even, as the platform converts floating values to integers.
bool RoundToInt64(double Value, LargeInt& Result) {
  if (!std::isfinite(Value)) return false;
  // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2 and
  // 3.5 gives 4.
  const double R = std::nearbyint(Value);
  // The bounds are -2^63 and 2^63. The upper one is excluded because it no longer fits, and
  // casting such a value would be undefined.
  if (R < -9.2233720368547758e18 || R >= 9.2233720368547758e18) return false;
  Result = static_cast<LargeInt>(R);
  return true;
}

}  // namespace

const char* VarTypeName(TVarType Type) {
  return Type <= varByteArray ? kTypeNames[Type] : "Unknown";
}

Variant Variant::Null() { return Variant(varNull); }
Variant Variant::FromSmallInt(SmallInt Value) {
  Variant V(varSmallint);
  V.FInt = Value;
  return V;
}
Variant Variant::FromByte(Byte Value) {
  Variant V(varByte);
  V.FInt = Value;
  return V;
}
Variant Variant::FromWord(Word Value) {
  Variant V(varWord);
  V.FInt = Value;
  return V;
}
Variant Variant::FromLongWord(Cardinal Value) {
  Variant V(varLongWord);
  V.FInt = Value;
  return V;
}
Variant Variant::FromSingle(float Value) {
  Variant V(varSingle);
  V.FFloat = Value;
  return V;
}
Variant Variant::FromDate(TDateTime Value) {
  Variant V(varDate);
  V.FFloat = Value;
  return V;
}
Variant Variant::FromArray(std::vector<Variant> Items) {
  Variant V(varArray);
  V.FArray = std::move(Items);
  return V;
}
Variant Variant::FromBytes(std::vector<Byte> Bytes) {
  Variant V(varByteArray);
  V.FBytes = std::move(Bytes);
  return V;
}

// Always throws, so a branch that ends in this call needs no return value.
void Variant::ConvertError(TVarType Target) const {
  throw EDIRIDIConvertError(AnsiString("Could not convert variant of type (") +
                            VarTypeName(FType) + ") into type (" + VarTypeName(Target) + ")");
}

// An empty value counts as 0, while null, arrays and bytes fall to the default branch and throw.
LargeInt Variant::AsInt64() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return FInt;
    case varBoolean:
      // True converts to -1, not 1; AsDouble does the same.
      return FInt != 0 ? -1 : 0;
    case varCurrency: {
      // Currency to integer rounds half to even as well.
      LargeInt R = 0;
      if (!RoundToInt64(static_cast<double>(FInt) / Currency::Scale, R)) ConvertError(varInt64);
      return R;
    }
    case varSingle:
    case varDouble:
    case varDate: {
      LargeInt R = 0;
      if (!RoundToInt64(FFloat, R)) ConvertError(varInt64);
      return R;
    }
    case varString:
    case varUString: {
      const AnsiString Text = AsAnsiString();
      LargeInt R = 0;
      // Whole numbers are parsed directly, because a double would lose digits above 2^53. Other
      // numbers go through floating point, so "2.5" gives 2.
      if (ParseInt64(Text, R)) return R;
      try {
        if (RoundToInt64(AnsiStrToFloat(Trimmed(Text)), R)) return R;
      } catch (const EDIRIDIConvertError&) {
      }
      ConvertError(varInt64);
    }
    default:
      ConvertError(varInt64);
  }
}

Integer Variant::AsInteger() const {
  LargeInt V = 0;
  try {
    V = AsInt64();
  } catch (const EDIRIDIConvertError&) {
    // Raised again so that the message names Integer as the target and not Int64.
    ConvertError(varInteger);
  }
  if (V < std::numeric_limits<Integer>::min() || V > std::numeric_limits<Integer>::max()) {
    ConvertError(varInteger);
  }
  return static_cast<Integer>(V);
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return static_cast<double>(FInt);
    case varBoolean:
      return FInt != 0 ? -1 : 0;
    case varCurrency:
      return static_cast<double>(FInt) / Currency::Scale;
    case varSingle:
    case varDouble:
    case varDate:
      return FFloat;
    case varString:
    case varUString:
      try {
        return AnsiStrToFloat(Trimmed(AsAnsiString()));
      } catch (const EDIRIDIConvertError&) {
        ConvertError(varDouble);
      }
    default:
      ConvertError(varDouble);
  }
}

// Held currency and text skip the floating step, so no digits are lost there. Other types are
// scaled and rounded half to even.
Currency Variant::AsCurrency() const {
  if (FType == varCurrency) return Currency::FromScaled(FInt);
  if (FType == varString || FType == varUString) {
    try {
      return AnsiStrToCurr(Trimmed(AsAnsiString()));
    } catch (const EDIRIDIConvertError&) {
      ConvertError(varCurrency);
    }
  }
  double D = 0;
  try {
    D = AsDouble();
  } catch (const EDIRIDIConvertError&) {
    ConvertError(varCurrency);
  }
  LargeInt Scaled = 0;
  if (!RoundToInt64(D * Currency::Scale, Scaled)) ConvertError(varCurrency);
  return Currency::FromScaled(Scaled);
}

TDateTime Variant::AsDate() const {
  if (FType == varString || FType == varUString) {
    try {
      return AnsiStrToDateTime(Trimmed(AsAnsiString()));
    } catch (const EDIRIDIConvertError&) {
      ConvertError(varDate);
    }
  }
  // A number is taken as the date value itself, with the time of day in its fraction.
  try {
    return AsDouble();
  } catch (const EDIRIDIConvertError&) {
    ConvertError(varDate);
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
    case varCurrency:
      return FInt != 0;
    case varSingle:
    case varDouble:
    case varDate:
      return FFloat != 0;
    case varString:
    case varUString: {
      const AnsiString Text(Trimmed(AsAnsiString()));
      // Boolean words come first; any other text must be a whole number, where 0 is false.
      if (IsValidAnsiBooleanStr(Text)) return AnsiStrToBoolean(Text);
      LargeInt R = 0;
      if (ParseInt64(Text, R)) return R != 0;
      ConvertError(varBoolean);
    }
    default:
      ConvertError(varBoolean);
  }
}

AnsiString Variant::AsAnsiString() const {
  switch (FType) {
    case varEmpty:
      return {};
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return std::to_string(FInt);
    case varBoolean:
      return FInt != 0 ? "True" : "False";
    case varCurrency:
      return CurrToAnsiStr(Currency::FromScaled(FInt));
    case varSingle:
    case varDouble:
      return FloatToAnsiStr(FFloat);
    case varDate: {
      const double Whole = std::floor(FFloat);
      // A whole value prints as a date only, and 0 counts as whole. Otherwise 0.5 prints as a time
      // only, and 45000.5 as both.
      if (FFloat == Whole) return DateToAnsiStr(FFloat);
      if (Whole == 0) return TimeToAnsiStr(true, FFloat);
      return DateTimeToAnsiStr(true, FFloat);
    }
    case varString:
      return FAnsi;
    case varUString:
      return ToAnsi(FWide);
    case varByteArray:
      return AnsiString(FBytes.begin(), FBytes.end());
    default:
      ConvertError(varString);
  }
}

WideString Variant::AsWideString() const {
  // Returned directly, because the way through AsAnsiString could lose characters that the ANSI
  // text cannot hold.
  if (FType == varUString) return FWide;
  return ToWide(AsAnsiString());
}

std::vector<Byte> Variant::AsBytes() const {
  if (FType == varByteArray) return FBytes;
  if (FType == varEmpty) return {};
  if (FType == varString || FType == varUString) {
    // Wide text gives the bytes of its ANSI form, not its 16-bit units.
    const AnsiString Text = AsAnsiString();
    return std::vector<Byte>(Text.begin(), Text.end());
  }
  ConvertError(varByteArray);
}

// The reference points into this variant, so it must not be used after the variant changes or goes
// away.
const std::vector<Variant>& Variant::Items() const {
  if (FType != varArray) ConvertError(varArray);
  return FArray;
}

Variant Variant::ConvertTo(TVarType Type) const {
  // A clear value keeps its own type, so the result need not be of the type asked for.
  if (IsClear() || Type == FType) return *this;
  switch (Type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Null();
    case varSmallint: {
      const Integer V = AsInteger();
      // AsInteger has already refused what exceeds Integer; this narrows it further. The text
      // "40000" passes there and fails here.
      if (V < -32768 || V > 32767) ConvertError(Type);
      return FromSmallInt(static_cast<SmallInt>(V));
    }
    case varByte: {
      const Integer V = AsInteger();
      if (V < 0 || V > 255) ConvertError(Type);
      return FromByte(static_cast<Byte>(V));
    }
    case varWord: {
      const Integer V = AsInteger();
      if (V < 0 || V > 65535) ConvertError(Type);
      return FromWord(static_cast<Word>(V));
    }
    case varInteger:
      return Variant(AsInteger());
    case varLongWord: {
      // Goes through Int64 because values above 2147483647, such as 3000000000, fit LongWord but
      // not Integer.
      const LargeInt V = AsInt64();
      if (V < 0 || V > 0xFFFFFFFFLL) ConvertError(Type);
      return FromLongWord(static_cast<Cardinal>(V));
    }
    case varInt64:
      return Variant(AsInt64());
    case varSingle:
      return FromSingle(static_cast<float>(AsDouble()));
    case varDouble:
      return Variant(AsDouble());
    case varCurrency:
      return Variant(AsCurrency());
    case varDate:
      return FromDate(AsDate());
    case varBoolean:
      return Variant(AsBoolean());
    case varString:
      return Variant(AsAnsiString());
    case varUString:
      return Variant(AsWideString());
    case varByteArray:
      return FromBytes(AsBytes());
    default:
      ConvertError(Type);
  }
}

// Leaves FType alone, so the caller must set the new type.
void Variant::DropHeld() {
  FAnsi.clear();
  FWide.clear();
  if (!FArray.empty()) FArray.clear();
  FBytes.clear();
}

void Variant::SetAnsiString(std::string_view Value) {
  // A text of the length of the one held is written over it; any other
  // keeps the room of the one held.
  if (FType == varString && FAnsi.size() == Value.size()) {
    // memmove allows Value to overlap the text already held.
    if (!Value.empty()) std::memmove(FAnsi.data(), Value.data(), Value.size());
    FInt = 0;
    FFloat = 0;
    return;
  }
  // Relies on the order of TVarType: the types after varString are the ones that fill the other
  // containers. Earlier types use only the two numbers, reset below.
  if (FType > varString) DropHeld();
  FType = varString;
  FInt = 0;
  FFloat = 0;
  FAnsi.assign(Value);
}

// Compares without converting, so an Integer 1 and an Int64 1 differ. Two nulls are equal, and
// arrays compare item by item under the same rule.
bool Variant::operator==(const Variant& Other) const {
  if (FType != Other.FType) return false;
  switch (FType) {
    case varEmpty:
    case varNull:
      return true;
    case varSingle:
    case varDouble:
    case varDate:
      return FFloat == Other.FFloat;
    case varString:
      return FAnsi == Other.FAnsi;
    case varUString:
      return FWide == Other.FWide;
    case varArray:
      return FArray == Other.FArray;
    case varByteArray:
      return FBytes == Other.FBytes;
    default:
      return FInt == Other.FInt;
  }
}

}  // namespace diridi
