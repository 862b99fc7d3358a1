// TDIRIDIFieldDefinition: one field of a table, as the data file stores it
// after its header and as result sets describe their columns.
//
// On disk a definition is a 768-byte slot. Integers are little-endian;
// texts are length-prefixed in an area of maximum length + 1 bytes. The
// "file" column says whether a table's data file keeps the field; the other
// fields matter only in memory and in messages (a file slot holds zeros
// there).
//
//   offset width field                file  meaning
//     0     2   FieldNum              yes   the field's 1-based position
//     2    61   FieldName             yes   up to 60 characters
//    63   101   Description           yes   up to 100 characters
//   164     1   DataType              yes   data type code (data_types.h)
//   165     1   SubType               yes
//   166     2   Length                yes   strings, Bytes, VarBytes; else 0
//   168     1   Decimals              yes   BCD only
//   169     2   DataSize              yes   value bytes in a record
//   171     1   DataDecimals          yes   copy of Decimals
//   172     2   Offset                yes   the null indicator's place in a record
//   174     1   Required              yes
//   175     1   CharCase              yes   0 none, 1 lower, 2 upper
//   176   101   Minimum               yes   engine value texts, empty = none
//   277   101   Maximum               yes
//   378   101   Default               yes
//   479     1   Compression           yes   BLOB fields: level 0-9
//   480     1   ExpressionField       no    computed column of a result set
//   481     4   ExpressionTokens      no    slot of the parsed expression
//   485     1   Hidden                yes
//   486   101   FieldOrigin           no    result sets: "table.field"
//   587     2   OriginFieldNum        no
//   589     2   FieldPos              no    set by the look-ups of the data file
//   591   101   FieldDatabaseOrigin   no
//   692    76   (reserved)            no
//
// Pure functions; any thread.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIExprToken;

inline constexpr Integer FieldDefinitionSize = 768;
inline constexpr Integer MaxValueTextLength = 100;  // Minimum, Maximum, Default, origins

// The field numbers of the two built-in fields of every table.
inline constexpr Word RecordIDFieldNumber = 0xFFFF;    // -1
inline constexpr Word RecordHashFieldNumber = 0xFFFE;  // -2

struct TDIRIDIFieldDefinition {
  Word FieldNum = 0;
  AnsiString FieldName;
  AnsiString Description;
  Byte DataType = 0;
  Byte SubType = 0;
  Word Length = 0;
  Byte Decimals = 0;
  Word DataSize = 0;
  Byte DataDecimals = 0;
  Word Offset = 0;
  bool Required = false;
  Byte CharCase = 0;
  AnsiString Minimum;
  AnsiString Maximum;
  AnsiString Default;
  Byte Compression = 0;
  bool ExpressionField = false;
  // The four bytes of the expression slot as a message carried them; a
  // data file writes zeros there and never reads them.
  std::array<Byte, 4> ExpressionTokens{};
  // The parsed expression of a computed column, beside the slot's bytes:
  // set by the result set that computes the column, which owns the tree and
  // frees it with FreeExpression. Never written anywhere; copies of a
  // definition share the pointer and do not own it.
  TDIRIDIExprToken* ExpressionTree = nullptr;
  bool Hidden = false;
  AnsiString FieldOrigin;
  Word OriginFieldNum = 0;
  Word FieldPos = 0;
  AnsiString FieldDatabaseOrigin;
};

// Which fields a 768-byte slot carries: a data file's slot only the fields
// marked "file" above (the rest zero); a whole slot every field, with the
// expression slot's raw bytes.
enum class TFieldDefinitionForm { File, Whole };

void PackFieldDefinition(const TDIRIDIFieldDefinition& Definition, Byte* Into, TFieldDefinitionForm Form);
// Takes the fields of Form from the slot and leaves the others as they were.
// Texts whose length byte passes their area are read as the whole area.
void UnpackFieldDefinition(const Byte* From, TDIRIDIFieldDefinition& Definition, TFieldDefinitionForm Form);

// DataSize := the bytes a value of the field takes in a record
// (CalcDataSize of data_types.h for its type, subtype and length).
void CalcFieldDataSize(TDIRIDIFieldDefinition& Definition);
// DataDecimals := Decimals.
void CalcFieldDataDecimals(TDIRIDIFieldDefinition& Definition);

// The built-in fields: "RecordID" (Integer, 4 bytes at record offset 5) and
// "RecordHash" (16 bytes at offset 9). Their Offset is that of the value
// itself: they have no null indicator.
TDIRIDIFieldDefinition RecordIDFieldDefinition();
TDIRIDIFieldDefinition RecordHashFieldDefinition();

}  // namespace diridi
