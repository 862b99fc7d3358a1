// The parameter records through which a parameter collection reaches the
// engine (a statement's parameters, a remote procedure's parameters, the
// engine's procedure and custom-function hooks), and back.
//
// One 768-byte field definition per parameter (number 1.., name cut to 60
// characters, engine type and subtype, Length, DataSize, 4 decimals for
// BCD, Offset of its slot) and one value buffer: per parameter a has-value
// byte followed by DataSize bytes of value, little-endian:
//
//   type                  value                                  DataSize
//   SmallInt, Word        16 bits                                2
//   Boolean               16 bits, 1 or 0                        2
//   Integer, AutoInc      32 bits                                4
//   Date                  Int32 day number (1 = 1 January 1)     4
//   Time                  Int32 milliseconds since midnight      4
//   Float, Currency       double                                 8
//   DateTime              double, milliseconds since day 1       8
//   Largeint              64 bits                                8
//   BCD                   34-byte BCD of the Currency value      34
//   Bytes, VarBytes       the array's bytes                      its length
//   String, FixedChar,    the 8-bit text and a zero              length + 1
//     WideString, GUID
//   BLOB (3)              Int32 length, 4-byte slot              8
//
// A string longer than 512 bytes goes as a memo BLOB; blob types go as
// BLOB with their subtype. A BLOB's bytes are a separate copy listed with
// the records; its 4-byte slot holds the copy's index in memory and
// travels as zeros. The has-value byte is 1 for a value, 0 for null, with
// one exception: a string (other than fixed-length) is trimmed of trailing
// blanks and an empty result goes as null.
//
// Values coming back rebuild a collection (cleared first) in the order
// given: name, the platform type of the engine type, and the value (or
// none when its has-value byte is 0); Money arrives as a double and is
// scaled to Currency, Time with the base date 30 December 1899, a memo as
// 8-bit text.
//
// Limits: more parameters than the engine's tables hold (MaxCount), or
// values larger than a 16-bit Offset can place, are refused with
// EDIRIDIError before anything is packed.
//
// Pure functions over the collection; not thread-safe.
#pragma once

#include "engine/components/params/params.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {

class TDIRIDIStatementManager;

// The parameters a statement may have.
inline constexpr Integer MaxStatementParams = 1024;

// Builds the records of Params. Raises EDIRIDIError: "Too many parameters
// (%s); at most %s are allowed", "No parameter type for parameter '%s'",
// "Field '%s' is of an unknown type", "Field '%s' is of an unsupported
// type", "Parameter values are too large for one statement".
void BuildParamRecords(const TDIRIDIParams& Params, Integer MaxCount,
                       TDIRIDIProcedureParams& Records);
// The same records, made from those of an earlier call with the same
// parameters: when the names and types are unchanged and no value is a
// BLOB, only the values and offsets are written again; otherwise the
// records are built anew. Raises as BuildParamRecords.
void RefillParamRecords(const TDIRIDIParams& Params, Integer MaxCount,
                        TDIRIDIProcedureParams& Records);
// A local statement's parameters set straight from Params (in their
// order, as far as the statement has parameters), each as its records
// would give it, so that the statement runs with no records. False when a
// parameter needs the records: more than MaxCount parameters, a BLOB or
// bytes, a text longer than 512 bytes, a type the records refuse or
// convert otherwise (some parameters may then be set already).
bool BindParamsInPlace(const TDIRIDIParams& Params, Integer MaxCount, TDIRIDIStatementManager& Statement);
// Clears Params and rebuilds it from the records.
void ReadParamRecords(const TDIRIDIProcedureParams& Records, TDIRIDIParams& Params);

// The value of one slot (Size bytes after the has-value byte) for a
// parameter of the engine type; False when Size does not suit the type.
bool DecodeEngineValue(Byte DataType, Byte SubType, const Byte* Value, Integer Size, Variant& Result);

}  // namespace diridi
