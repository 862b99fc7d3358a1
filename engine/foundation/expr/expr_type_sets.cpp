/*
 * Holds fixed sets of data type and subtype codes and words them for messages about expected
 * expressions. The named sets are function-local constants, built on first use and then shared by
 * reference. A set keeps types and subtypes in two separate bitsets. TypeListText filters a name
 * table through both, TokenKindsText does the same with token kinds, and JoinWithOr puts the
 * chosen names into one phrase.
 */
#include "engine/foundation/expr/expr_type_sets.h"

#include <vector>

namespace diridi {

namespace {

// The subtype code for "no subtype". It is a real member of the subtype sets: without it, plain
// String, Integer, Float or BLOB is not listed.
constexpr Byte kNone = 0;

std::bitset<256> AllDataTypes() {
  std::bitset<256> Types;
  // The counter is an int because a Byte would wrap from 255 to 0 and the loop would not end. Type
  // 0 is left out.
  for (int Type = 1; Type < 256; ++Type) {
    if (IsDataType(static_cast<Byte>(Type))) Types.set(static_cast<std::size_t>(Type));
  }
  return Types;
}

// The names of an expected-types list in their fixed order; a name with a
// subtype is listed only when its subtype is allowed too.
struct TTypeName {
  const char* Name;
  Byte DataType;
  // When false, the subtypes of the set are not consulted and SubType is not read.
  bool HasSubType;
  Byte SubType;
};

// The order here is the order in the message. Names that share a data type are told apart by
// subtype alone, so a new subtype needs its own row to be mentioned.
constexpr TTypeName kTypeNames[] = {
    {"FixedChar", DIRIDI_STRING, true, DIRIDI_FIXEDCHAR},
    {"GUID", DIRIDI_STRING, true, DIRIDI_GUID},
    {"String", DIRIDI_STRING, true, kNone},
    {"Bytes", DIRIDI_BYTES, false, kNone},
    {"VarBytes", DIRIDI_VARBYTES, false, kNone},
    {"Boolean", DIRIDI_BOOLEAN, false, kNone},
    {"SmallInt", DIRIDI_SMALLINT, false, kNone},
    {"Word", DIRIDI_WORD, false, kNone},
    {"AutoInc", DIRIDI_INTEGER, true, DIRIDI_AUTOINC},
    {"Integer", DIRIDI_INTEGER, true, kNone},
    {"LargeInt", DIRIDI_LARGEINT, false, kNone},
    {"Currency", DIRIDI_FLOAT, true, DIRIDI_MONEY},
    {"Float", DIRIDI_FLOAT, true, kNone},
    {"BCD", DIRIDI_BCD, false, kNone},
    {"Date", DIRIDI_DATE, false, kNone},
    {"Time", DIRIDI_TIME, false, kNone},
    {"Timestamp", DIRIDI_TIMESTAMP, false, kNone},
    {"Memo", DIRIDI_BLOB, true, DIRIDI_MEMO},
    {"Graphic", DIRIDI_BLOB, true, DIRIDI_GRAPHIC},
    {"BLOB", DIRIDI_BLOB, true, kNone},
};

// Indexed by token type, so the entries must keep the enum's order. A null entry is a kind that
// messages leave out.
constexpr const char* kTokenKindNames[kExprTokenTypeCount] = {
    nullptr,         "unary operator", "binary operator", "compare operator",
    "extended binary operator", "column name", "constant value", nullptr,
    "function name"};

// Joins Names with ", ", putting "or " after the last separator when there
// are two or more.
AnsiString JoinWithOr(const std::vector<const char*>& Names) {
  AnsiString Text;
  for (std::size_t I = 0; I < Names.size(); ++I) {
    // Three names give "A, B, or C", two give "A, or B"; a single name has no separator and an
    // empty list gives empty text.
    if (I > 0) Text += I + 1 == Names.size() ? ", or " : ", ";
    Text += Names[I];
  }
  return Text;
}

}  // namespace

TDIRIDITypeSet::TDIRIDITypeSet(std::initializer_list<Byte> Types, std::initializer_list<Byte> Subs) {
  // The two lists are not paired: a listed subtype counts for each listed type.
  for (Byte Type : Types) DataTypes.set(Type);
  for (Byte Sub : Subs) SubTypes.set(Sub);
}

const TDIRIDITypeSet& StringTypeSet() {
  // C++ runs this initialisation once even when several threads make the first call, and the set
  // is constant afterwards.
  static const TDIRIDITypeSet Set({DIRIDI_STRING}, {kNone, DIRIDI_FIXEDCHAR, DIRIDI_GUID});
  return Set;
}

const TDIRIDITypeSet& MemoTypeSet() {
  // Leaving out kNone is what keeps plain BLOB from being listed beside Memo.
  static const TDIRIDITypeSet Set({DIRIDI_BLOB}, {DIRIDI_MEMO});
  return Set;
}

const TDIRIDITypeSet& StringOrMemoTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_STRING, DIRIDI_BLOB},
                                  {kNone, DIRIDI_FIXEDCHAR, DIRIDI_GUID, DIRIDI_MEMO});
  return Set;
}

const TDIRIDITypeSet& BlobTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_BLOB}, {kNone, DIRIDI_MEMO, DIRIDI_GRAPHIC});
  return Set;
}

const TDIRIDITypeSet& BooleanLikeTypeSet() {
  // Adds the integer types to Boolean, but neither Float nor BCD.
  static const TDIRIDITypeSet Set(
      {DIRIDI_BOOLEAN, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_WORD, DIRIDI_LARGEINT},
      {kNone, DIRIDI_AUTOINC});
  return Set;
}

const TDIRIDITypeSet& NumericTypeSet() {
  // The money and autoinc subtypes are needed for Currency and AutoInc to be listed beside Float
  // and Integer.
  static const TDIRIDITypeSet Set({DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT, DIRIDI_BCD,
                                   DIRIDI_WORD, DIRIDI_LARGEINT},
                                  {kNone, DIRIDI_MONEY, DIRIDI_AUTOINC});
  return Set;
}

const TDIRIDITypeSet& IntegerTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_WORD, DIRIDI_LARGEINT},
                                  {kNone, DIRIDI_AUTOINC});
  return Set;
}

const TDIRIDITypeSet& DateTimeTypeSet() {
  static const TDIRIDITypeSet Set({DIRIDI_DATE, DIRIDI_TIME, DIRIDI_TIMESTAMP}, {kNone});
  return Set;
}

const TDIRIDITypeSet& NumericDateTimeTypeSet() {
  static const TDIRIDITypeSet Set(
      {DIRIDI_DATE, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT, DIRIDI_BCD, DIRIDI_TIME,
       DIRIDI_TIMESTAMP, DIRIDI_WORD, DIRIDI_LARGEINT},
      {kNone, DIRIDI_MONEY, DIRIDI_AUTOINC});
  return Set;
}

const TDIRIDITypeSet& OrderableTypeSet() {
  // Boolean, the byte types and BLOB are absent.
  static const TDIRIDITypeSet Set(
      {DIRIDI_STRING, DIRIDI_DATE, DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT, DIRIDI_BCD,
       DIRIDI_TIME, DIRIDI_TIMESTAMP, DIRIDI_WORD, DIRIDI_LARGEINT},
      {kNone, DIRIDI_MONEY, DIRIDI_AUTOINC, DIRIDI_FIXEDCHAR, DIRIDI_GUID});
  return Set;
}

const TDIRIDITypeSet& AnyTypeSet() {
  static const TDIRIDITypeSet Set = [] {
    // Subtypes are spelled out, while the types come from IsDataType, so a type added there is
    // included without a change here.
    TDIRIDITypeSet Any({}, {kNone, DIRIDI_MONEY, DIRIDI_MEMO, DIRIDI_GRAPHIC, DIRIDI_AUTOINC,
                            DIRIDI_FIXEDCHAR, DIRIDI_GUID});
    Any.DataTypes = AllDataTypes();
    return Any;
  }();
  return Set;
}

const TDIRIDITypeSet& EmptyTypeSet() {
  // Both bitsets start clear, so TypeListText gives just "NULL expression".
  static const TDIRIDITypeSet Set;
  return Set;
}

AnsiString TypeListText(const TDIRIDITypeSet& Allowed) {
  std::vector<const char*> Names{"NULL"};
  for (const TTypeName& Name : kTypeNames) {
    if (!Allowed.DataTypes.test(Name.DataType)) continue;
    if (Name.HasSubType && !Allowed.SubTypes.test(Name.SubType)) continue;
    Names.push_back(Name.Name);
  }
  // "or" comes in only when two or more names follow "NULL".
  AnsiString Text = Names.size() > 2 ? JoinWithOr(Names) : AnsiString("NULL");
  // Exactly one name after NULL is joined by a plain comma: MemoTypeSet gives "NULL, Memo
  // expression", while DateTimeTypeSet gives "NULL, Date, Time, or Timestamp expression".
  if (Names.size() == 2) Text += AnsiString(", ") + Names[1];
  return Text + " expression";
}

AnsiString TokenKindsText(const TDIRIDITokenKinds& Kinds) {
  std::vector<const char*> Names;
  for (std::size_t Kind = 0; Kind < Kinds.size(); ++Kind) {
    // The bit number is also the table index, so the kinds set must not be wider than
    // kTokenKindNames. Bits 1 and 5 give "unary operator, or column name".
    if (Kinds.test(Kind) && kTokenKindNames[Kind] != nullptr) Names.push_back(kTokenKindNames[Kind]);
  }
  return JoinWithOr(Names);
}

}  // namespace diridi
