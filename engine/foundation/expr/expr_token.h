// TDIRIDIExprToken: one node of an expression tree.
//
// Every expression the engine handles (a filter on a table cursor, a
// condition or select-list expression of the SQL engine, the expression of
// a computed field) is a tree of these nodes. The parser builds the tree,
// the verifier fills in result types, filter preparation and the optimiser
// annotate it and the evaluator computes it. The tree routines (copy,
// equality, freeing, text form, searches) are in expr_tree.h, the packed
// byte form in expr_pack.h.
//
// Shapes by token kind:
//   etUNARY      LeftExpToken: eoNOT, eoMINUS, eoPLUS
//   etBINARY     LeftExpToken and RightExpToken: comparisons, eoAND, eoOR,
//                arithmetic; IS [NOT] NULL is eoEQ (eoNE) against a NULL
//                constant with an empty literal
//   etCOMPARE    as etBINARY for eoEQ/eoNE, prepared for partial-length or
//                case-insensitive matching
//   etEXTBINARY  arguments, the tested value first: LIKE [value, pattern,
//                escape?], BETWEEN [value, low, high], IN [value, items...],
//                SUBIN [value, sub-select]
//   etFIELD      FieldName, SourceAlias; also the sub-select placeholder
//   etCONST      Value, IsNull, DataType, SubType, DataSize
//   etFUNC       function or aggregate, arguments in ArgumentExpTokens
//
// Ownership: a tree belongs to whoever built or received it and is freed
// only through FreeExpression. A node owns its value buffer and its
// argument list object, never its operands nor the tokens in its argument
// list, which the tree as a whole owns. The reference fields (DataSource,
// SourceObject, UpperExpToken, ParamExpToken, FunctionDefinition) are never
// owned.
//
// The node is a record of plain properties that every stage of the
// expression pipeline reads and writes, so they are public members named
// as the properties. Only the value buffer (whose size follows DataSize)
// and the argument list sit behind operations.
//
// Threads: a tree is used by one thread at a time.
#pragma once

#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/object_list.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

struct TDIRIDIFunctionDefinition;

// The numbers travel in packed expressions; never change them.
enum TDIRIDIExprTokenType : Byte {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8
};
inline constexpr Byte kExprTokenTypeCount = 9;

// The numbers travel in packed expressions; never change them.
enum TDIRIDIExprOperator : Byte {
  eoNOTDEFINED = 0,
  eoISBLANK = 1,
  eoNOTBLANK = 2,
  eoEQ = 3,
  eoNE = 4,
  eoGT = 5,
  eoLT = 6,
  eoGE = 7,
  eoLE = 8,
  eoNOT = 9,
  eoAND = 10,
  eoOR = 11,
  eoTUPLE = 12,
  eoFIELD = 13,
  eoCONST = 14,
  eoMINUS = 15,
  eoPLUS = 16,
  eoADD = 17,
  eoSUB = 18,
  eoMUL = 19,
  eoDIV = 20,
  eoSUM = 21,
  eoRUNSUM = 22,
  eoCOUNT = 23,
  eoMIN = 24,
  eoMAX = 25,
  eoAVG = 26,
  eoSTDDEV = 27,
  eoLIKE = 28,
  eoIN = 29,
  eoSUBIN = 30,
  eoUPPER = 31,
  eoLOWER = 32,
  eoBETWEEN = 33,
  eoNOTBETWEEN = 34,
  eoNOTLIKE = 35,
  eoNOTIN = 36,
  eoNOTSUBIN = 37,
  eoSUBSTRING = 38,
  eoREPLACE = 39,
  eoPOS = 40,
  eoOCCURS = 41,
  eoTRIMLEADING = 42,
  eoTRIMTRAILING = 43,
  eoTRIMBOTH = 44,
  eoLENGTH = 45,
  eoLEFT = 46,
  eoRIGHT = 47,
  eoREPEAT = 48,
  eoCONCAT = 49,
  eoCAST = 50,
  eoEXTRACTYEAR = 51,
  eoEXTRACTMONTH = 52,
  eoEXTRACTWEEK = 53,
  eoEXTRACTDAY = 54,
  eoEXTRACTDAYOFWEEK = 55,
  eoEXTRACTDAYOFYEAR = 56,
  eoEXTRACTHOUR = 57,
  eoEXTRACTMINUTE = 58,
  eoEXTRACTSECOND = 59,
  eoEXTRACTMSECOND = 60,
  eoMSECSYEARS = 61,
  eoMSECSDAYS = 62,
  eoMSECSHOURS = 63,
  eoMSECSMINS = 64,
  eoMSECSSECS = 65,
  eoMSECSMSECS = 66,
  eoIF = 67,
  eoCOALESCE = 68,
  eoIFNULL = 69,
  eoABS = 70,
  eoROUND = 71,
  eoMOD = 72,
  eoACOS = 73,
  eoASIN = 74,
  eoATAN = 75,
  eoATAN2 = 76,
  eoCEILING = 77,
  eoCOS = 78,
  eoCOT = 79,
  eoDEGREES = 80,
  eoEXP = 81,
  eoFLOOR = 82,
  eoLOG = 83,
  eoLOG10 = 84,
  eoPI = 85,
  eoPOWER = 86,
  eoRADIANS = 87,
  eoRAND = 88,
  eoSIGN = 89,
  eoSIN = 90,
  eoSQRT = 91,
  eoTAN = 92,
  eoTRUNCATE = 93,
  eoTEXTSEARCH = 94,
  eoTEXTOCCURS = 95,
  eoLASTAUTOINC = 96,
  eoIDENTCURRENT = 97,
  eoCUSTOMFUNC = 98,
  eoCURDATE = 99,
  eoCURTIME = 100,
  eoCURTIMESTAMP = 101,
  eoCURGUID = 102,
  eoSUBEXISTS = 103,
  eoNOTSUBEXISTS = 104,
  eoNULLIF = 105,
  eoCASE = 106,
  eoCASEOPTION = 107,
  eoCASERESULT = 108,
  eoLIST = 109
};
inline constexpr Byte kExprOperatorCount = 110;

// The deepest tree the engine builds or accepts, counted in nodes from the
// root. The routines over a tree recurse, so the parser and the unpacker
// refuse anything deeper rather than let a later walk run out of stack.
inline constexpr Integer kMaxExprDepth = 1024;

// The value buffer a new token owns, and the least it shrinks to while its
// value has any size at all.
inline constexpr Integer kExprValueBufferSize = 1024;

class TDIRIDIExprToken : public TDIRIDIBaseObject {
 public:
  // A new node: a 1024-byte zeroed value buffer, an empty argument list
  // that does not own its entries, every other property zero.
  TDIRIDIExprToken();
  ~TDIRIDIExprToken() override;
  TDIRIDIExprToken(const TDIRIDIExprToken&) = delete;
  TDIRIDIExprToken& operator=(const TDIRIDIExprToken&) = delete;

  // ---- Plain properties ----
  AnsiString TokenLiteral;  // source text; for multi-token operators the whole span
  TDIRIDIExprTokenType TokenType = etNULL;
  TDIRIDIExprOperator TokenOperator = eoNOTDEFINED;
  TDIRIDIOptimizeLevel OptimizeLevel = olNone;
  Integer OptimizeCount = 0;
  LargeInt OptimizeCost = 0;
  Integer Level = 0;
  AnsiString FieldName;  // "*" for all columns
  Word FieldNumber = 0;  // 1-based, from the verifier's field callback
  AnsiString SourceAlias;
  TDIRIDIBaseObject* DataSource = nullptr;    // supplies a field's value
  TDIRIDIBaseObject* SourceObject = nullptr;  // the parser's object context
  bool IsNull = false;
  bool InvalidValue = false;
  Integer PartialLength = 0;  // leading characters compared, 0 = all
  bool CaseInsensitive = false;
  bool Descending = false;
  Byte DataType = 0;  // engine data type, 0 = unknown
  Byte SubType = 0;
  Byte DataDecimals = 0;
  Integer Line = 0;
  Integer Column = 0;
  TDIRIDIExprToken* UpperExpToken = nullptr;  // parent; no routine here follows it
  TDIRIDIExprToken* ParamExpToken = nullptr;
  TDIRIDIExprToken* LeftExpToken = nullptr;
  TDIRIDIExprToken* RightExpToken = nullptr;
  Integer LeftPackOffset = 0;
  Integer RightPackOffset = 0;
  Integer ExtraPackOffset = 0;  // never written or read
  Integer ArgumentsPackOffset = 0;
  const TDIRIDIFunctionDefinition* FunctionDefinition = nullptr;

  // ---- Value ----
  // The size of the value in bytes (strings: length + 1). Setting a
  // different size first resizes the buffer: 1 to 1024 makes it exactly
  // 1024 bytes (shrinking a larger one), a larger size grows it to that
  // size (new bytes zero), 0 frees it. A negative size raises EDIRIDIError.
  Integer DataSize() const { return FDataSize; }
  void SetDataSize(Integer Value);
  // The buffer's size in bytes (0 when freed).
  Integer ValueBufferSize() const { return FValueBufferSize; }
  // The value buffer. Never null: a freed buffer reads as one zero byte. A
  // zero byte always follows the buffer's last byte, so text in it ends
  // even when it fills the buffer.
  Byte* Value() { return FValue.data(); }
  const Byte* Value() const { return FValue.data(); }

  // Copies literal, kind, operator, optimiser fields, Level, field name and
  // number, source alias, DataSource, SourceObject, the value (whole buffer,
  // at the source's buffer size), the flags, type, subtype, size, decimals,
  // UpperExpToken, LeftExpToken, RightExpToken and the argument entries, all
  // references shallow. Line, Column, ParamExpToken, the pack offsets and
  // FunctionDefinition are not copied.
  void Copy(const TDIRIDIExprToken& ExpTokenToCopy);
  // Copies the value buffer, IsNull, InvalidValue, DataType, SubType,
  // DataSize and DataDecimals.
  void CopyValue(const TDIRIDIExprToken& ExpTokenToCopy);

  // ---- Arguments ----
  TDIRIDIObjectList& ArgumentExpTokens() { return FArgumentExpTokens; }
  const TDIRIDIObjectList& ArgumentExpTokens() const { return FArgumentExpTokens; }
  Integer ArgumentCount() const { return FArgumentExpTokens.Count(); }
  // nullptr when Index is negative or at or beyond the count.
  TDIRIDIExprToken* GetArgumentExpToken(Integer Index) const;
  // Grows the list to Index + 1 entries (new entries nil) when needed, then
  // stores Value (a negative Index raises EDIRIDIError).
  void SetArgumentExpToken(Integer Index, TDIRIDIExprToken* Value);
  void AddArgumentExpToken(TDIRIDIExprToken* Value) { FArgumentExpTokens.Add(Value); }

  // True when both nodes have the same kind and operator, field names and
  // source aliases equal ignoring case, equal partial length, case and
  // descending flags, type, subtype, size and decimals, and, for constants
  // only, the same null flag and value bytes (DataSize of them).
  bool Compare(const TDIRIDIExprToken& ExpTokenToCompare) const;

  // ---- Custom-function parameter view ----
  // A string longer than 512 characters is handed to a custom function as a
  // Memo: type BLOB, subtype Memo, size 8 and a (length, buffer) pair.
  Byte GetParamDataType() const;
  Byte GetParamSubType() const;
  Integer GetParamDataSize() const;
  // True for a long string or a BLOB, which go to the function as their
  // length and their bytes (the value buffer).
  bool IsParamBlob() const;
  // The length of such a value: DataSize - 1 for a Memo subtype, DataSize
  // otherwise.
  Integer GetParamBlobLength() const;
  // Writes GetParamDataSize() bytes at Dest: for a long string or a BLOB the
  // int32 length and a zero slot where a 32-bit engine kept the buffer's
  // address (the bytes are reached through Value()); for any other value
  // its DataSize bytes.
  void GetParamValue(Byte* Dest) const;

 private:
  void ResizeValueBuffer(Integer Size);

  Integer FDataSize = 0;
  Integer FValueBufferSize = 0;
  // FValueBufferSize bytes, then one zero byte that is never part of the
  // value.
  std::vector<Byte> FValue;
  TDIRIDIObjectList FArgumentExpTokens{false};
};

}  // namespace diridi
