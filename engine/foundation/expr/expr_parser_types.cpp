// SQL type names: the target of CAST and the column types of the SQL
// engine's data-definition statements.
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_node_helpers.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// What may follow a type name.
enum class TTypeSize : Byte {
  // The next token after the name is left for the caller to read.
  None,
  Length,          // ( e8 ), required
  // Both numbers or neither: DECIMAL and DECIMAL(10,2) parse, while DECIMAL(10) stops at the
  // missing comma.
  PrecisionScale,  // [ ( e8 , e8 ) ]
  Identity         // [ IDENTITY ]
};

// One row maps a spelling to the type and subtype stored in the token, and Size selects the syntax
// read after the name.
struct TTypeName {
  const char* Name;
  Byte DataType;
  Byte SubType;
  TTypeSize Size;
};

// Synonyms get a row each with equal values, so INT and INTEGER give the same token. A subtype of
// 0 means a plain type.
constexpr TTypeName kTypeNames[] = {
    {"SMALLINT", DIRIDI_SMALLINT, 0, TTypeSize::None},
    {"WORD", DIRIDI_WORD, 0, TTypeSize::None},
    {"INTEGER", DIRIDI_INTEGER, 0, TTypeSize::Identity},
    {"INT", DIRIDI_INTEGER, 0, TTypeSize::Identity},
    {"LARGEINT", DIRIDI_LARGEINT, 0, TTypeSize::None},
    {"AUTOINC", DIRIDI_INTEGER, DIRIDI_AUTOINC, TTypeSize::None},
    {"DECIMAL", DIRIDI_BCD, 0, TTypeSize::PrecisionScale},
    {"NUMERIC", DIRIDI_BCD, 0, TTypeSize::PrecisionScale},
    {"FLOAT", DIRIDI_FLOAT, 0, TTypeSize::PrecisionScale},
    {"MONEY", DIRIDI_FLOAT, DIRIDI_MONEY, TTypeSize::None},
    {"CHARACTER", DIRIDI_STRING, DIRIDI_FIXEDCHAR, TTypeSize::Length},
    {"CHAR", DIRIDI_STRING, DIRIDI_FIXEDCHAR, TTypeSize::Length},
    {"VARCHAR", DIRIDI_STRING, 0, TTypeSize::Length},
    {"WIDECHAR", DIRIDI_STRING, DIRIDI_WIDECHAR, TTypeSize::Length},
    {"GUID", DIRIDI_STRING, DIRIDI_GUID, TTypeSize::None},
    {"BYTES", DIRIDI_BYTES, 0, TTypeSize::Length},
    {"BINARY", DIRIDI_BYTES, 0, TTypeSize::Length},
    {"VARBYTES", DIRIDI_VARBYTES, 0, TTypeSize::Length},
    {"VARBINARY", DIRIDI_VARBYTES, 0, TTypeSize::Length},
    {"DATE", DIRIDI_DATE, 0, TTypeSize::None},
    {"TIME", DIRIDI_TIME, 0, TTypeSize::None},
    {"TIMESTAMP", DIRIDI_TIMESTAMP, 0, TTypeSize::None},
    {"BOOLEAN", DIRIDI_BOOLEAN, 0, TTypeSize::None},
    {"BOOL", DIRIDI_BOOLEAN, 0, TTypeSize::None},
    {"BIT", DIRIDI_BOOLEAN, 0, TTypeSize::None},
    {"BLOB", DIRIDI_BLOB, 0, TTypeSize::None},
    {"LONGVARBINARY", DIRIDI_BLOB, 0, TTypeSize::None},
    {"LONGVARCHAR", DIRIDI_BLOB, DIRIDI_MEMO, TTypeSize::None},
    {"MEMO", DIRIDI_BLOB, DIRIDI_MEMO, TTypeSize::None},
    {"GRAPHIC", DIRIDI_BLOB, DIRIDI_GRAPHIC, TTypeSize::None},
};

// Puts a size argument at Index, freeing one that stood there.
void SetSizeArgument(TDIRIDIExprToken& Token, Integer Index, TDIRIDIExprToken* Argument) {
  // Takes ownership of Argument at once; release() then hands it to the tree.
  TDIRIDIExprTreePtr Held(Argument);
  // Fetched before the slot is overwritten, because the argument list does not own its entries and
  // would drop the pointer without freeing it. A slot beyond the end of the list gives nullptr.
  TDIRIDIExprToken* Old = Token.GetArgumentExpToken(Index);
  Token.SetArgumentExpToken(Index, Held.release());
  FreeExpression(Old);
}

}  // namespace

// Writes the type into FieldToken and its size expressions into arguments 1 and 2. Argument 0 is
// never touched, so in CAST(x AS DECIMAL(10,2)) the value x can stand there while 10 goes to slot
// 1 and 2 to slot 2.
bool TDIRIDIExprParser::ParseDataTypeExpression(TDIRIDIExprToken& FieldToken,
                                                TDIRIDIParseOptions ParseOptions,
                                                bool IgnoreMissing) {
  const TTypeName* Type = nullptr;
  for (const TTypeName& Candidate : kTypeNames) {
    if (CheckTokenSymbol(Candidate.Name)) {
      Type = &Candidate;
      break;
    }
  }
  if (Type == nullptr) {
    // Returns before FieldToken is changed or NextToken is called, so the caller can try another
    // reading of the same token.
    if (IgnoreMissing) return false;
    ExpectedExpressionError("SQL data type", false);
  }
  // The size expressions are parsed without pmAllowAllFields, even when the surrounding expression
  // allows it.
  const TDIRIDIParseOptions Inner = ParseOptions.Without(pmAllowAllFields);
  FieldToken.DataType = Type->DataType;
  FieldToken.SubType = Type->SubType;
  NextToken();
  switch (Type->Size) {
    case TTypeSize::None:
      break;
    case TTypeSize::Identity:
      if (CheckTokenSymbol("IDENTITY")) {
        // INTEGER IDENTITY ends up with the same type and subtype as AUTOINC.
        FieldToken.SubType = DIRIDI_AUTOINC;
        NextToken();
      }
      break;
    case TTypeSize::Length:
      ErrorIfNotSkipToken('(');
      // The length stays an expression: VARCHAR(20) stores a node for 20, and DataSize is not set
      // here.
      SetSizeArgument(FieldToken, 1, Level8(Inner));
      ErrorIfNotSkipToken(')');
      break;
    case TTypeSize::PrecisionScale:
      if (SkipToken('(')) {
        SetSizeArgument(FieldToken, 1, Level8(Inner));
        ErrorIfNotSkipToken(',');
        SetSizeArgument(FieldToken, 2, Level8(Inner));
        ErrorIfNotSkipToken(')');
      }
      break;
  }
  return true;
}

}  // namespace diridi
