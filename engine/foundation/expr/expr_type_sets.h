// Sets of data types and subtypes that the expression verifier checks
// operands against, and the texts its errors name them with.
//
// A check names a set of allowed data types and a set of allowed subtypes,
// each 256 bits; a token passes when its data type is in the first and its
// subtype in the second (the two sets are independent: a group that allows
// String and BLOB with subtypes 0 and 22 also lets a BLOB of subtype 0
// through).
//
// Pure values and functions; any thread.
#pragma once

#include <bitset>
#include <initializer_list>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

struct TDIRIDITypeSet {
  std::bitset<256> DataTypes;
  std::bitset<256> SubTypes;

  TDIRIDITypeSet() = default;
  TDIRIDITypeSet(std::initializer_list<Byte> Types, std::initializer_list<Byte> Subs);
  bool Contains(Byte DataType, Byte SubType) const {
    return DataTypes.test(DataType) && SubTypes.test(SubType);
  }
};

// The named groups.
const TDIRIDITypeSet& StringTypeSet();          // String 0, 31, 50
const TDIRIDITypeSet& MemoTypeSet();            // BLOB 22
const TDIRIDITypeSet& StringOrMemoTypeSet();    // String, BLOB with 0, 22, 31, 50
const TDIRIDITypeSet& BlobTypeSet();            // BLOB 0, 22, 26
const TDIRIDITypeSet& BooleanLikeTypeSet();     // Boolean and the integer types, 0, 29
const TDIRIDITypeSet& NumericTypeSet();         // 0, 21, 29
const TDIRIDITypeSet& IntegerTypeSet();         // 0, 29
const TDIRIDITypeSet& DateTimeTypeSet();        // Date, Time, Timestamp, 0
const TDIRIDITypeSet& NumericDateTimeTypeSet(); // 0, 21, 29
const TDIRIDITypeSet& OrderableTypeSet();       // 0, 21, 29, 31, 50
const TDIRIDITypeSet& AnyTypeSet();             // every type, 0, 21, 22, 26, 29, 31, 50
const TDIRIDITypeSet& EmptyTypeSet();

// "NULL, Date, Time, or Timestamp expression": NULL, then every allowed
// name in the fixed order, the last separator followed by "or ".
AnsiString TypeListText(const TDIRIDITypeSet& Allowed);

// A set of token kinds, bit n for kind n.
using TDIRIDITokenKinds = std::bitset<kExprTokenTypeCount>;
// "column name, or constant value": the kinds' names joined by ", ", the
// last separator followed by "or ".
AnsiString TokenKindsText(const TDIRIDITokenKinds& Kinds);

}  // namespace diridi
