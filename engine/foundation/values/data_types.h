// The engine's data types: codes, subtypes, names and sizes.
//
// A value the engine stores, compares, evaluates or sends has one of fourteen
// data types (a one-byte code in field definitions, expression tokens,
// parameters and custom-function definitions) refined by a one-byte subtype
// (0 = none). Stored forms in a record buffer, all little-endian:
//
//   code type       stored form                                  DataSize
//    1   String     zero-terminated 8-bit text                   Length + 1
//                   (wide subtype: 2 x Length + 1)
//    2   Date       Integer day number, 1 = 1 Jan of year 1      4
//    3   BLOB       reference into the blob file                 8
//    4   Boolean    16-bit, 0 = False, 1 = True                  2
//    5   SmallInt   signed 16-bit                                2
//    6   Integer    signed 32-bit                                4
//    7   Float      IEEE 754 double                              8
//    8   BCD        34-byte BCD record (bcd.h)                   34
//    9   Bytes      Length bytes                                 Length
//   10   Time       Integer milliseconds since midnight          4
//   11   Timestamp  double: day number x 86,400,000 + ms of day  8
//   12   Word       unsigned 16-bit                              2
//   15   VarBytes   Length bytes                                 Length
//   18   LargeInt   signed 64-bit                                8
//
// Every function here is pure and may be called from any thread.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// Data type codes.
inline constexpr Byte DIRIDI_STRING = 1;
inline constexpr Byte DIRIDI_DATE = 2;
inline constexpr Byte DIRIDI_BLOB = 3;
inline constexpr Byte DIRIDI_BOOLEAN = 4;
inline constexpr Byte DIRIDI_SMALLINT = 5;
inline constexpr Byte DIRIDI_INTEGER = 6;
inline constexpr Byte DIRIDI_FLOAT = 7;
inline constexpr Byte DIRIDI_BCD = 8;
inline constexpr Byte DIRIDI_BYTES = 9;
inline constexpr Byte DIRIDI_TIME = 10;
inline constexpr Byte DIRIDI_TIMESTAMP = 11;
inline constexpr Byte DIRIDI_WORD = 12;
inline constexpr Byte DIRIDI_VARBYTES = 15;
inline constexpr Byte DIRIDI_LARGEINT = 18;

// Subtype codes.
inline constexpr Byte DIRIDI_MONEY = 21;      // Float
inline constexpr Byte DIRIDI_MEMO = 22;       // BLOB
inline constexpr Byte DIRIDI_GRAPHIC = 26;    // BLOB
inline constexpr Byte DIRIDI_AUTOINC = 29;    // Integer
inline constexpr Byte DIRIDI_FIXEDCHAR = 31;  // String
inline constexpr Byte DIRIDI_WIDECHAR = 32;   // String
inline constexpr Byte DIRIDI_GUID = 50;       // String

// The largest value buffer any value of a type other than String, BLOB,
// Bytes and VarBytes can need is its DataSize; these four need at most this.
inline constexpr Integer MaxVariableDataSize = 513;

// True for the fourteen codes above.
bool IsDataType(Byte DataType);

// SmallInt, Integer, Word and LargeInt.
bool IsIntegerType(Byte DataType);
// The integer types, Float and BCD.
bool IsNumericType(Byte DataType);
// Date, Time and Timestamp.
bool IsDateTimeType(Byte DataType);
// The integer types, Float and the date and time types: values of a fixed
// size, where equal values are equal bytes (and so have one key).
bool IsFixedBinaryType(Byte DataType);

// The name of a type in messages: "String", "Date", ..., or the subtype's own
// name where it has one ("FixedChar", "GUID", "Memo", "Graphic", "AutoInc",
// "Currency"). An unknown type gives "Unknown".
const char* DataTypeName(Byte DataType, Byte SubType = 0);

// What a value of a field declared with Length occupies in a record buffer
// (the field definition's DataSize; each field also takes one presence byte
// before it). Unknown types take Length, as Bytes do.
Integer CalcDataSize(Byte DataType, Byte SubType, Word Length);

// The largest value buffer of a type: String 513 (GUID 39), BLOB, Bytes and
// VarBytes 513, BCD 34, the fixed types their DataSize, anything else 0.
// The wide-string subtype also gives 513: its text is 8-bit in the buffer.
Integer GetMaxDataSize(Byte DataType, Byte SubType);

// The size of a buffer that holds a value of a field: the larger of the
// type's largest value buffer and the field's DataSize.
Integer GetValueBufferSize(Byte DataType, Byte SubType, Integer DataSize);

// The SQL name of a type: "VARCHAR(20)", "DATE", "DECIMAL(0,2)" ... For
// strings the length written is the declared length in characters
// (DataSize - 1; for wide strings (DataSize - 1) / 2), for Bytes and VarBytes
// the DataSize itself. An unknown type gives the empty text.
AnsiString SQLDataTypeName(Byte DataType, Byte SubType, Word DataSize, Byte Decimals);

}  // namespace diridi
