// Byte-comparable forms of field values for index keys.
//
// Index keys are compared as plain unsigned bytes, so every value is written
// in a form whose byte order is the order of the values:
//
//   data type (code)                  routine          key bytes
//   String (1), every subtype         copy             the text up to and
//                                                      including its first
//                                                      zero; upper-cased in a
//                                                      case-insensitive index
//   Date (2), Integer (6), Time (10)  IntegerToKey     4, big-endian, sign bit
//                                                      inverted
//   Boolean (4), Word (12)            WordToKey        2, big-endian
//   SmallInt (5)                      SmallIntToKey    2, big-endian, sign bit
//                                                      inverted
//   Float (7), Timestamp (11)         FloatToKey       8 (below)
//   BCD (8)                           CurrencyToKey    8: the value x 10,000 as
//                                                      a 64-bit integer,
//                                                      big-endian, sign bit
//                                                      inverted
//   LargeInt (18)                     LargeIntToKey    8, big-endian, sign bit
//                                                      inverted
//   BLOB (3), Bytes (9), VarBytes(15) copy             DataSize bytes as stored
//
// FloatToKey: a value >= 0 (both zeros) gives its IEEE bits big-endian with
// the top bit set; a negative value gives its bits big-endian, all inverted.
// So -0.0 and +0.0 share the key 80 00 00 00 00 00 00 00.
//
// A key is a sequence of field parts, each one presence byte (1 value, 0
// NULL) written by the caller followed by GetFieldKeySize bytes; the caller
// zeroes the key buffer first, so a NULL part and the tail after a string's
// zero stay zero.
//
// Pure functions; any thread. Destinations must hold the routine's bytes.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

void IntegerToKey(Integer Value, Byte* Dest);
void SmallIntToKey(SmallInt Value, Byte* Dest);
void WordToKey(Word Value, Byte* Dest);
void LargeIntToKey(LargeInt Value, Byte* Dest);
// Scaled is a currency's value x 10,000.
void CurrencyToKey(LargeInt Scaled, Byte* Dest);
void FloatToKey(double Value, Byte* Dest);

// The routines above read back (the keys of a page, tools that print keys).
Integer KeyToInteger(const Byte* Source);
LargeInt KeyToLargeInt(const Byte* Source);

// An open blob's handle is kept in its record field as the negative of the
// handle; the same routine turns either form into the other.
constexpr Integer NegateBlobHandle(Integer Value) { return -Value; }

// Bytes that a field of this type and DataSize takes in a key after its
// presence byte: 8 for BCD (a currency), else DataSize.
Integer GetFieldKeySize(Byte DataType, Integer DataSize);

// Writes the key bytes of the stored value Value of a field (type DataType,
// DataSize bytes in the record) at KeyPos + 1; KeyPos itself is the caller's
// presence byte. Strings copy at most DataSize bytes, so a stored text
// without its zero cannot carry the copy past the field. A BCD value that
// is not a number raises the conversion error of the BCD reader. An unknown
// type writes nothing.
void FieldToKey(Byte DataType, Integer DataSize, const Byte* Value, Byte* KeyPos,
                Cardinal LocaleID, bool CaseInsensitive);

// True when FieldToKey reads no more than DataSize bytes of Value for this
// type and size, so that a caller may hand it the value where the record
// stores it instead of a copy. False for BCD (read through the BCD reader)
// and BLOB (whose stored bytes past the reference are not its key).
bool FieldToKeyReadsWithin(Byte DataType, Integer DataSize);

}  // namespace diridi
