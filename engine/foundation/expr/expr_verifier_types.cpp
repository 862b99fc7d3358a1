// The verifier's rules for pairs of values: what may stand on the right of
// an operator, which values may meet in one place or be cast, what type a
// binary operation gives, and the sizes of SQL types.
#include <algorithm>
#include <limits>
#include <string>

#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Stands for no subtype. A set that is to admit plain values has to list it beside the named
// subtypes, as the sets below do.
constexpr Byte kNone = 0;

bool IsBlobType(Byte DataType) { return DataType == DIRIDI_BLOB; }
bool IsMemo(const TDIRIDIExprToken& Token) {
  return Token.DataType == DIRIDI_BLOB && Token.SubType == DIRIDI_MEMO;
}
// String and Memo values take string partners.
bool IsStringLike(const TDIRIDIExprToken& Token) {
  return Token.DataType == DIRIDI_STRING || IsMemo(Token);
}
// LargeInt is not among them: two of these three give Integer in arithmetic, while a LargeInt
// operand has its own rule that keeps the wider type.
bool IsSmallIntegerType(Byte DataType) {
  return DataType == DIRIDI_SMALLINT || DataType == DIRIDI_INTEGER || DataType == DIRIDI_WORD;
}

// Starts from a copy of the set used for = and <> and takes out Boolean values and graphic blobs,
// which are not ordered here. The static is built once, on first use, so callers may keep its
// address.
const TDIRIDITypeSet& OrderedLeftTypeSet() {
  static const TDIRIDITypeSet Set = [] {
    TDIRIDITypeSet Ordered = AnyTypeSet();
    Ordered.DataTypes.reset(DIRIDI_BOOLEAN);
    Ordered.SubTypes.reset(DIRIDI_GRAPHIC);
    return Ordered;
  }();
  return Set;
}

// Boolean, Bytes and VarBytes are absent, so none of them can be the left side of +. Memo is
// listed among the subtypes, Graphic is not.
const TDIRIDITypeSet& AddLeftTypeSet() {
  static const TDIRIDITypeSet Set(
      {DIRIDI_STRING, DIRIDI_DATE, DIRIDI_BLOB, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT,
       DIRIDI_BCD, DIRIDI_TIME, DIRIDI_TIMESTAMP, DIRIDI_WORD, DIRIDI_LARGEINT},
      {kNone, DIRIDI_MONEY, DIRIDI_MEMO, DIRIDI_AUTOINC, DIRIDI_FIXEDCHAR, DIRIDI_GUID});
  return Set;
}

// Serves an integer on the left of = and <>, and integers that meet other values as arguments;
// there a Boolean may stand beside the numbers.
const TDIRIDITypeSet& BooleanOrNumericTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_BOOLEAN, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT,
                                   DIRIDI_BCD, DIRIDI_WORD, DIRIDI_LARGEINT},
                                  {kNone, DIRIDI_MONEY, DIRIDI_AUTOINC});
  return Set;
}

const TDIRIDITypeSet& DateOrTimestampTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_DATE, DIRIDI_TIMESTAMP}, {kNone});
  return Set;
}

const TDIRIDITypeSet& BytesTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_BYTES, DIRIDI_VARBYTES}, {kNone});
  return Set;
}

const TDIRIDITypeSet& TimeTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_TIME}, {kNone});
  return Set;
}

// A date or time minus what: the date or time itself or a count.
TDIRIDITypeSet SubtrahendTypeSet(Byte Minuend) {
  // Built anew on each call because it depends on the minuend, so the caller must keep the
  // returned set alive while it points to it. A DATE takes integers and DATE, but not TIME; a
  // TIMESTAMP takes integers, DATE, TIME and TIMESTAMP.
  TDIRIDITypeSet Set({DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_WORD, DIRIDI_LARGEINT},
                     {kNone, DIRIDI_AUTOINC});
  if (Minuend == DIRIDI_DATE || Minuend == DIRIDI_TIMESTAMP) Set.DataTypes.set(DIRIDI_DATE);
  if (Minuend == DIRIDI_TIME || Minuend == DIRIDI_TIMESTAMP) Set.DataTypes.set(DIRIDI_TIME);
  if (Minuend == DIRIDI_TIMESTAMP) Set.DataTypes.set(DIRIDI_TIMESTAMP);
  return Set;
}

// What may be compared with Left (Ordered: <, <=, >, >=); nullptr when
// nothing is checked.
const TDIRIDITypeSet* ComparedTypes(const TDIRIDIExprToken& Left, const TDIRIDIExprToken& Right,
                                    bool Ordered) {
  // The tests run from the special to the general. A Memo is also a blob, so IsStringLike has to
  // come before IsBlobType, or memos would get the empty set and lose their string partners.
  const Byte Type = Left.DataType;
  if (Type == DIRIDI_DATE || Type == DIRIDI_TIMESTAMP) return &DateOrTimestampTypeSet();
  if (IsStringLike(Left)) {
    return Right.DataType == DIRIDI_STRING ? &StringTypeSet() : &StringOrMemoTypeSet();
  }
  // Only blobs that are not memos get this far; the set without types leaves them no partner to be
  // compared with.
  if (IsBlobType(Type)) return &EmptyTypeSet();
  if (Type == DIRIDI_BOOLEAN) return &BooleanLikeTypeSet();
  // An integer may equal a Boolean but cannot be ordered against one, so < and its kin take the
  // narrower set.
  if (IsIntegerType(Type)) return Ordered ? &NumericTypeSet() : &BooleanOrNumericTypeSet();
  if (Type == DIRIDI_FLOAT || Type == DIRIDI_BCD) return &NumericTypeSet();
  if (Type == DIRIDI_BYTES || Type == DIRIDI_VARBYTES) return Ordered ? nullptr : &BytesTypeSet();
  if (Type == DIRIDI_TIME) return &TimeTypeSet();
  return nullptr;
}

// Fixed sizes by result type; 0 where the size comes from elsewhere.
Integer ResultSize(Byte DataType) {
  // These three have no fixed size. For a string, SetBinaryResultType works the size out from the
  // operands instead.
  return DataType == DIRIDI_STRING || DataType == DIRIDI_BYTES || DataType == DIRIDI_VARBYTES
             ? 0
             : CalcDataSize(DataType, 0, 0);
}

// Arithmetic on numbers: any Float gives Float, BCD with an integer or BCD
// gives BCD, the small integers give Integer, a LargeInt with an integer
// LargeInt; 0 when the rule says nothing for this order.
Byte NumericResultType(Byte TA, Byte TB) {
  // Each test looks at one order only. INTEGER with FLOAT gives 0 here; the caller then asks again
  // with the sides exchanged, and FLOAT with INTEGER gives FLOAT.
  if (TA == DIRIDI_FLOAT && IsNumericType(TB)) return DIRIDI_FLOAT;
  if (TA == DIRIDI_BCD && (IsIntegerType(TB) || TB == DIRIDI_BCD)) return DIRIDI_BCD;
  if (IsSmallIntegerType(TA) && IsSmallIntegerType(TB)) return DIRIDI_INTEGER;
  if (TA == DIRIDI_LARGEINT && IsIntegerType(TB)) return DIRIDI_LARGEINT;
  return 0;
}

// The result type of A op B by the rule for that order; 0 when the rule
// says nothing.
Byte OrderedResultType(TDIRIDIExprOperator Operator, Byte TA, Byte TB) {
  // The caller tries both orders, so DATE + 1 is found at once and 1 + DATE on the second try. For
  // minus, the exchange would give 1 - DATE a type as well; CheckBinaryTypes is what keeps that
  // pair out, by allowing only numbers after a number.
  switch (Operator) {
    case eoADD:
      if (TA == DIRIDI_STRING && TB == DIRIDI_STRING) return DIRIDI_STRING;
      if ((TA == DIRIDI_STRING || IsBlobType(TA)) && IsBlobType(TB)) return DIRIDI_BLOB;
      if (IsDateTimeType(TA) && IsIntegerType(TB)) return TA;
      return NumericResultType(TA, TB);
    case eoSUB:
      if (TA == DIRIDI_DATE && TB == DIRIDI_DATE) return DIRIDI_INTEGER;
      if (TA == DIRIDI_TIME && TB == DIRIDI_TIME) return DIRIDI_INTEGER;
      // Date minus date and time minus time give an Integer, but a timestamp minus any date or
      // time value gives a Float.
      if (TA == DIRIDI_TIMESTAMP && IsDateTimeType(TB)) return DIRIDI_FLOAT;
      if (IsDateTimeType(TA) && IsIntegerType(TB)) return TA;
      return NumericResultType(TA, TB);
    case eoMUL:
      return NumericResultType(TA, TB);
    case eoDIV:
      // Has to be tested here and not left to NumericResultType, which would answer Integer for
      // two small integers: 7 / 2 is typed as Float, so its fraction has a place.
      if (IsIntegerType(TA) && IsIntegerType(TB)) return DIRIDI_FLOAT;
      if (TA == DIRIDI_BCD && (IsIntegerType(TB) || TB == DIRIDI_BCD)) return DIRIDI_BCD;
      if (TA == DIRIDI_FLOAT && IsNumericType(TB)) return DIRIDI_FLOAT;
      return 0;
    case eoMOD:
      if (IsSmallIntegerType(TA) && IsSmallIntegerType(TB)) return DIRIDI_INTEGER;
      if (TA == DIRIDI_LARGEINT && IsIntegerType(TB)) return DIRIDI_LARGEINT;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Works in two passes: the operator alone picks the set for the left side, then the operator and
// the left type pick the set for the right. When no set is picked for the right, it is accepted as
// it stands. Operators without a case in the first switch are not checked here at all.
void TDIRIDIExprVerifier::CheckBinaryTypes(TDIRIDIExprOperator Operator,
                                           const TDIRIDIExprToken& LeftExpToken,
                                           const TDIRIDIExprToken& RightExpToken,
                                           bool AllowUnknownTypes) const {
  const TDIRIDIExprToken& Left = LeftExpToken;
  const TDIRIDIExprToken& Right = RightExpToken;
  const TDIRIDITypeSet* LeftTypes = nullptr;
  switch (Operator) {
    case eoEQ:
    case eoNE:
      LeftTypes = &AnyTypeSet();
      break;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      LeftTypes = &OrderedLeftTypeSet();
      break;
    case eoAND:
    case eoOR: {
      // AND and OR need no second pass, since both sides are held to the same set.
      static const TDIRIDITypeSet Boolean({DIRIDI_BOOLEAN}, {kNone});
      CheckTypes(Left, Boolean, AllowUnknownTypes);
      // A NULL on the left says nothing of the right, which is judged as
      // a truth value all the same.
      if (Left.DataType == DIRIDI_BOOLEAN || Left.DataType == 0) CheckTypes(Right, Boolean, AllowUnknownTypes);
      return;
    }
    case eoADD:
      LeftTypes = &AddLeftTypeSet();
      break;
    case eoSUB:
      LeftTypes = &NumericDateTimeTypeSet();
      break;
    case eoMUL:
    case eoDIV:
      LeftTypes = &NumericTypeSet();
      break;
    case eoMOD:
      LeftTypes = &IntegerTypeSet();
      break;
    default:
      return;
  }
  CheckTypes(Left, *LeftTypes, AllowUnknownTypes);

  const Byte Type = Left.DataType;
  // Without a left type there is nothing to choose the right set by, so in NULL + X the right side
  // is not checked.
  if (Type == 0) return;
  const TDIRIDITypeSet* RightTypes = nullptr;
  // Declared outside the switch because RightTypes may point to it until the last check; a set
  // local to the case would be gone by then.
  TDIRIDITypeSet Subtrahend;
  switch (Operator) {
    case eoEQ:
    case eoNE:
      RightTypes = ComparedTypes(Left, Right, false);
      break;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      RightTypes = ComparedTypes(Left, Right, true);
      break;
    case eoADD:
      // The order of the tests matters. Memos must be met before blobs in general, and integers
      // before the other numbers, because an integer may take a date or time on its right, as in 1
      // + DATE, while FLOAT + DATE is refused.
      if (IsDateTimeType(Type)) {
        RightTypes = &IntegerTypeSet();
      } else if (IsStringLike(Left)) {
        RightTypes = ComparedTypes(Left, Right, false);
      } else if (IsBlobType(Type)) {
        RightTypes = &EmptyTypeSet();
      } else if (IsIntegerType(Type)) {
        RightTypes = &NumericDateTimeTypeSet();
      } else if (IsNumericType(Type)) {
        RightTypes = &NumericTypeSet();
      }
      break;
    case eoSUB:
      if (IsDateTimeType(Type)) {
        Subtrahend = SubtrahendTypeSet(Type);
        RightTypes = &Subtrahend;
      } else if (IsNumericType(Type)) {
        RightTypes = &NumericTypeSet();
      }
      break;
    case eoMUL:
    case eoDIV:
      if (IsNumericType(Type)) RightTypes = &NumericTypeSet();
      break;
    case eoMOD:
      if (IsIntegerType(Type)) RightTypes = &IntegerTypeSet();
      break;
    default:
      break;
  }
  if (RightTypes != nullptr) CheckTypes(Right, *RightTypes, AllowUnknownTypes);
}

// Follows the comparison rules except in a few pairs: blobs that are not memos may meet other
// blobs, and the Bytes types are checked in every case. A left value of unknown type matches no
// branch, so its partner is not checked.
void TDIRIDIExprVerifier::CheckArgumentTypes(const TDIRIDIExprToken& LeftExpToken,
                                             const TDIRIDIExprToken& RightExpToken,
                                             bool AllowUnknownTypes) const {
  const TDIRIDIExprToken& Left = LeftExpToken;
  const TDIRIDIExprToken& Right = RightExpToken;
  CheckTypes(Left, AnyTypeSet(), AllowUnknownTypes);
  const Byte Type = Left.DataType;
  const TDIRIDITypeSet* RightTypes = nullptr;
  if (Type == DIRIDI_STRING) {
    RightTypes = Right.DataType == DIRIDI_STRING ? &StringTypeSet() : &StringOrMemoTypeSet();
  } else if (IsMemo(Left)) {
    RightTypes = Right.DataType == DIRIDI_STRING ? &StringTypeSet() : &MemoTypeSet();
  } else if (IsBlobType(Type)) {
    RightTypes = &BlobTypeSet();
  } else if (Type == DIRIDI_DATE || Type == DIRIDI_TIMESTAMP) {
    RightTypes = &DateOrTimestampTypeSet();
  } else if (Type == DIRIDI_BOOLEAN) {
    RightTypes = &BooleanLikeTypeSet();
  } else if (IsIntegerType(Type)) {
    RightTypes = &BooleanOrNumericTypeSet();
  } else if (Type == DIRIDI_FLOAT || Type == DIRIDI_BCD) {
    RightTypes = &NumericTypeSet();
  } else if (Type == DIRIDI_BYTES || Type == DIRIDI_VARBYTES) {
    RightTypes = &BytesTypeSet();
  } else if (Type == DIRIDI_TIME) {
    RightTypes = &TimeTypeSet();
  }
  if (RightTypes != nullptr) CheckTypes(Right, *RightTypes, AllowUnknownTypes);
}

void TDIRIDIExprVerifier::CheckCastTypes(const TDIRIDIExprToken& SourceToken,
                                         const TDIRIDIExprToken& DestToken,
                                         bool AllowUnknownTypes) const {
  static const TDIRIDITypeSet Targets = AnyTypeSet();
  // An unknown type is refused for the target whatever the caller allows, since the target type
  // selects the rule for the source below.
  CheckTypes(DestToken, Targets, false);
  // A NULL constant has no value to convert, so it passes for every target accepted above.
  if (SourceToken.TokenType == etCONST && SourceToken.IsNull) return;
  // TIME is left out here and DATE is left out of ToTime, as neither holds a part of the other. A
  // TIMESTAMP can be cast to both, and ToTimestamp accepts both.
  static const TDIRIDITypeSet ToDate(
      {DIRIDI_STRING, DIRIDI_DATE, DIRIDI_BYTES, DIRIDI_TIMESTAMP, DIRIDI_VARBYTES},
      {kNone, DIRIDI_FIXEDCHAR});
  // Used for a BOOLEAN target as well as for numbers. No date or time type is in it.
  static const TDIRIDITypeSet ToNumber(
      {DIRIDI_STRING, DIRIDI_BOOLEAN, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT, DIRIDI_BCD,
       DIRIDI_WORD, DIRIDI_LARGEINT, DIRIDI_BYTES, DIRIDI_VARBYTES},
      {kNone, DIRIDI_MONEY, DIRIDI_AUTOINC, DIRIDI_FIXEDCHAR});
  static const TDIRIDITypeSet ToTime(
      {DIRIDI_STRING, DIRIDI_BYTES, DIRIDI_TIME, DIRIDI_TIMESTAMP, DIRIDI_VARBYTES},
      {kNone, DIRIDI_FIXEDCHAR});
  static const TDIRIDITypeSet ToTimestamp({DIRIDI_STRING, DIRIDI_DATE, DIRIDI_BYTES, DIRIDI_TIME,
                                           DIRIDI_TIMESTAMP, DIRIDI_VARBYTES},
                                          {kNone, DIRIDI_FIXEDCHAR});
  const Byte Target = DestToken.DataType;
  if (Target == DIRIDI_DATE) {
    CheckTypes(SourceToken, ToDate, AllowUnknownTypes);
  } else if (Target == DIRIDI_BOOLEAN || IsNumericType(Target)) {
    CheckTypes(SourceToken, ToNumber, AllowUnknownTypes);
  } else if (Target == DIRIDI_TIME) {
    CheckTypes(SourceToken, ToTime, AllowUnknownTypes);
  } else if (Target == DIRIDI_TIMESTAMP) {
    // Other targets, such as STRING or BLOB, match no branch and put no condition on the source.
    CheckTypes(SourceToken, ToTimestamp, AllowUnknownTypes);
  }
}

// Needs both operands present, with their types and sizes already set, because the node's own are
// derived from them. The type is settled first, as subtype and size depend on it.
void TDIRIDIExprVerifier::SetBinaryResultType(TDIRIDIExprToken& Node) const {
  const TDIRIDIExprToken& Left = *Node.LeftExpToken;
  const TDIRIDIExprToken& Right = *Node.RightExpToken;
  const TDIRIDIExprOperator Operator = Node.TokenOperator;
  Byte Type = 0;
  // The range test relies on the comparison operators standing together in the enumeration, from
  // eoEQ to eoLE.
  if ((Operator >= eoEQ && Operator <= eoLE) || Operator == eoAND || Operator == eoOR) {
    Type = DIRIDI_BOOLEAN;
  } else {
    Type = OrderedResultType(Operator, Left.DataType, Right.DataType);
    // SMALLINT * LARGEINT, for example, has no rule as written, but LARGEINT with SMALLINT gives
    // LARGEINT.
    if (Type == 0) Type = OrderedResultType(Operator, Right.DataType, Left.DataType);
    // A value of unknown type (NULL, a parameter) takes its partner's.
    if (Type == 0) Type = Left.DataType != 0 ? Left.DataType : Right.DataType;
  }
  Byte SubType = 0;
  const bool Arithmetic = Operator == eoADD || Operator == eoSUB || Operator == eoMUL ||
                          Operator == eoDIV;
  // Money on either side survives these four operators; MOD is not one of them.
  if (Arithmetic && (Left.SubType == DIRIDI_MONEY || Right.SubType == DIRIDI_MONEY)) {
    SubType = DIRIDI_MONEY;
  }
  // This and the next rule come after the money rule because they override it: text joined with a
  // blob is a Memo, and a string result carries no subtype.
  if (Operator == eoADD && (IsBlobType(Left.DataType) || IsBlobType(Right.DataType))) {
    SubType = DIRIDI_MEMO;
  }
  if (Type == DIRIDI_STRING) SubType = 0;

  LargeInt Size = ResultSize(Type);
  Byte Decimals = 0;
  const bool Texts = (Left.DataType == DIRIDI_STRING || IsBlobType(Left.DataType)) &&
                     (Right.DataType == DIRIDI_STRING || IsBlobType(Right.DataType));
  if (Operator == eoADD && Texts) {
    // Each string size counts a terminating zero and the result needs only one. Strings of 5 and 3
    // characters have sizes 6 and 4, and 6 + 4 - 1 = 9 holds 8 characters and the zero.
    Size = LargeInt{Left.DataSize()} + Right.DataSize() - 1;
  } else if (Type == DIRIDI_STRING) {
    // Reached when the operands are not both text, as with a NULL partner; the larger size holds
    // either one.
    Size = std::max(Left.DataSize(), Right.DataSize());
  } else if (Type == DIRIDI_BCD) {
    Decimals = std::max(Left.DataDecimals, Right.DataDecimals);
  }
  // The sum is formed as a LargeInt so that it can pass the Integer limit without overflowing and
  // be caught here, before it is narrowed below.
  if (Size > std::numeric_limits<Integer>::max()) {
    GeneralError(&Node, "Result of " + Node.TokenLiteral + " too large");
  }
  Node.DataType = Type;
  Node.SubType = SubType;
  Node.DataDecimals = Decimals;
  // Two text operands of size 0 would give 0 + 0 - 1 = -1, which is raised to 0.
  Node.SetDataSize(static_cast<Integer>(std::max<LargeInt>(Size, 0)));
}

// ---- SQL types ----

namespace {

// The value of an integer constant; 0 for anything else.
LargeInt IntegerConstantValue(const TDIRIDIExprToken* Token) {
  // For a length, 0 also means that there is no usable value: Length refuses anything below 1, so
  // an expression that is not a constant ends in an error there.
  if (Token == nullptr || Token->TokenType != etCONST || Token->IsNull) return 0;
  const Byte* Value = Token->Value();
  switch (Token->DataType) {
    case DIRIDI_SMALLINT:
      // The low byte comes first. Bytes FE FF make 65534, which the signed cast turns into -2;
      // read as a WORD they stay 65534.
      return static_cast<std::int16_t>(Value[0] | (Value[1] << 8));
    case DIRIDI_WORD:
      return static_cast<std::uint16_t>(Value[0] | (Value[1] << 8));
    case DIRIDI_INTEGER:
      return GetInt32LE(Value);
    case DIRIDI_LARGEINT:
      return static_cast<LargeInt>(GetUInt64LE(Value));
    default:
      return 0;
  }
}

// Counted in bytes, which is why Length divides it by the bytes per character.
constexpr Integer kMaxTypeLength = 512;

}  // namespace

// Gives a type token its size and decimals. Its data type and subtype must be set already, since
// they choose the branch; each of the three arguments may be absent.
void TDIRIDIExprVerifier::VerifyDataTypeToken(TDIRIDIExprToken& ExpToken) const {
  TDIRIDIExprToken* const Source = ExpToken.GetArgumentExpToken(0);
  TDIRIDIExprToken* const LengthToken = ExpToken.GetArgumentExpToken(1);
  TDIRIDIExprToken* const ScaleToken = ExpToken.GetArgumentExpToken(2);
  const AnsiString LengthMessage = "Length argument must be greater than 0 and less than or equal to " +
                                   std::to_string(kMaxTypeLength);
  // Checks a length argument and returns it.
  auto Length = [&](Integer Factor) {
    // May run only when LengthToken is not null, which the callers test. With Factor 1 a length
    // from 1 to 512 passes, with Factor 2 one from 1 to 256.
    CheckIntegerTypes(*LengthToken, false);
    const LargeInt Value = IntegerConstantValue(LengthToken);
    if (Value < 1 || Value > kMaxTypeLength / Factor) GeneralError(LengthToken, LengthMessage);
    return static_cast<Integer>(Value);
  };
  const Integer SourceSize = Source != nullptr ? Source->DataSize() : 10;
  Integer Size = 0;
  switch (ExpToken.DataType) {
    case DIRIDI_STRING:
      // A GUID has a fixed size, so a length argument is not looked at.
      if (ExpToken.SubType == DIRIDI_GUID) {
        Size = 39;
      } else if (LengthToken != nullptr) {
        // The extra one is for the terminating zero: a length of 20 gives size 21. Bytes values
        // below get no such addition.
        Size = Length(ExpToken.SubType == DIRIDI_WIDECHAR ? 2 : 1) + 1;
      } else {
        Size = SourceSize;
      }
      break;
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      if (LengthToken != nullptr) {
        Size = Length(1);
      } else {
        Size = SourceSize;
        // A size taken from the source has not gone through Length, so the same limits are applied
        // here.
        if (Size < 1 || Size > kMaxTypeLength) GeneralError(&ExpToken, LengthMessage);
      }
      break;
    case DIRIDI_BLOB:
      Size = Source != nullptr ? Source->DataSize() : CalcDataSize(DIRIDI_BLOB, 0, 0);
      break;
    case DIRIDI_BCD:
      Size = CalcDataSize(DIRIDI_BCD, 0, 0);
      // The scale counts only when both arguments are given; otherwise the decimals stay as the
      // token already has them.
      if (LengthToken != nullptr && ScaleToken != nullptr) {
        CheckIntegerTypes(*ScaleToken, false);
        const LargeInt Scale = IntegerConstantValue(ScaleToken);
        if (Scale < 0 || Scale > 4) {
          GeneralError(ScaleToken,
                       "Scale argument must be an integer less than or equal to 4 but greater "
                       "than or equal to 0");
        }
        ExpToken.DataDecimals = static_cast<Byte>(Scale);
      }
      break;
    default:
      Size = CalcDataSize(ExpToken.DataType, ExpToken.SubType, 0);
      break;
  }
  // BCD keeps the decimals settled above; for other types a value left in the token is cleared.
  if (ExpToken.DataType != DIRIDI_BCD) ExpToken.DataDecimals = 0;
  ExpToken.SetDataSize(Size);
}

}  // namespace diridi
