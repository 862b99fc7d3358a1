// Functions answered by later layers: text search, LASTAUTOINC and custom
// functions (evaluator_services.h).
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// Answers text search, the last autoinc value and custom functions through hooks looked up at
// evaluation time, InstalledExprDataSources and InstalledCustomFunctionCaller. Without the hook
// they need, the functions give false, 0 or NULL instead of failing. A custom call evaluates its
// arguments, packs them into one buffer of slots, runs the caller and copies the returned bytes
// into the token. EvaluateExternalFunction picks the path by operator and returns false for an
// operator it does not know. The constant caps the names built by ParamName.
constexpr size_t kMaxParamNameLength = 60;

// The second argument must be tied to a data source: the search is passed its source, field number
// and name as well as its value. Otherwise the answer is false for a search and 0 for a count.
void TextSearchFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Words = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* Column = EvaluateArgument(Token, 1, Context);
  TDIRIDIExprDataSources* Sources = InstalledExprDataSources();
  const bool Search = Token.TokenOperator == eoTEXTSEARCH;
  if (Words == nullptr || Column == nullptr || Column->DataSource == nullptr || Sources == nullptr) {
    if (Search) {
      SetBooleanValue(Token, false);
    } else {
      SetIntegerValue(Token, 0);
    }
    return;
  }
  const std::string_view WordText = TokenText(*Words);
  if (Search) {
    const std::optional<bool> Found =
        Sources->TextSearch(Column->DataSource, Column->FieldNumber, Column->FieldName, WordText,
                            Column->Value(), std::max(Column->DataSize() - 1, 0));
    // An empty optional, meaning no answer from the data sources, counts as no match.
    SetBooleanValue(Token, Found.value_or(false));
  } else {
    const std::optional<Integer> Count = Sources->TextOccurs(
        Column->DataSource, Column->FieldNumber, Column->FieldName, WordText, Column->Value(),
        static_cast<Integer>(TokenText(*Column).size()));
    SetIntegerValue(Token, Count.value_or(0));
  }
}

void LastAutoIncFunction(TDIRIDIExprToken& Token) {
  TDIRIDIExprDataSources* Sources = InstalledExprDataSources();
  if (Token.DataSource == nullptr || Sources == nullptr) {
    SetIntegerValue(Token, 0);
    return;
  }
  SetIntegerValue(Token, Sources->LastAutoInc(Token.DataSource));
}

// "<table or alias>_<column>_<i>" for a column, "Param_<i>" for anything
// else, at most 60 characters.
AnsiString ParamName(const TDIRIDIExprToken& Function, const TDIRIDIExprToken& Argument,
                     Integer Number, TDIRIDIExprDataSources* Sources) {
  AnsiString Name;
  if (Argument.TokenType == etFIELD) {
    AnsiString Prefix = Argument.SourceAlias;
    if (Sources != nullptr && Function.DataSource != nullptr &&
        Sources->TableName(Function.DataSource).has_value()) {
      // Once the function's own source has a table name, table names replace aliases. An argument
      // without one gets an empty prefix, so column Name as parameter 2 becomes "_Name_2".
      Prefix = Argument.DataSource != nullptr
                   ? Sources->TableName(Argument.DataSource).value_or(AnsiString())
                   : AnsiString();
    }
    Name = Prefix + "_" + Argument.FieldName + "_" + std::to_string(Number);
  } else {
    Name = "Param_" + std::to_string(Number);
  }
  // The cut falls at the end, so a long name loses its number first; FieldNum still carries the
  // position.
  if (Name.size() > kMaxParamNameLength) Name.resize(kMaxParamNameLength);
  return Name;
}

// The length of a String argument once trailing blanks are dropped (fixed
// strings keep theirs).
size_t PresentLength(const TDIRIDIExprToken& Argument) {
  const std::string_view Text = TokenText(Argument);
  if (Argument.SubType == DIRIDI_FIXEDCHAR) return Text.size();
  // "ab  " counts as 2. Text of nothing but blanks counts as 0, which makes the caller mark the
  // parameter as absent.
  const size_t Last = Text.find_last_not_of(' ');
  return Last == std::string_view::npos ? 0 : Last + 1;
}

}  // namespace

void EvaluateCustomFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  // The definition found is kept in the token for later evaluations; a failed lookup leaves null
  // and is tried again next time.
  if (Token.FunctionDefinition == nullptr) {
    Token.FunctionDefinition = FindFunctionDefinition(Token.TokenLiteral);
  }
  const TDIRIDIFunctionDefinition* Definition = Token.FunctionDefinition;
  const TDIRIDICustomFunctionCaller Caller = InstalledCustomFunctionCaller();
  if (Definition == nullptr || Caller == nullptr) {
    SetNullValue(Token);
    return;
  }
  const Integer Count = Definition->ParamCount;
  std::vector<TDIRIDIExprToken*> Arguments;
  for (Integer I = 0; I < Count; ++I) {
    TDIRIDIExprToken* Argument = EvaluateArgument(Token, I, Context);
    // A missing argument ends the call with NULL. One that is present but NULL is still passed on,
    // marked absent in its slot.
    if (Argument == nullptr) {
      SetNullValue(Token);
      return;
    }
    Arguments.push_back(Argument);
  }
  TDIRIDIExprDataSources* Sources = InstalledExprDataSources();
  std::vector<TDIRIDICustomFunctionParam> Params;
  size_t BufferSize = 0;
  // A slot is one presence byte plus the value, and this sum must agree with how Position advances
  // below. Values of 4 and 8 bytes need 5 + 9 = 14 bytes, with slots at 0 and 5.
  for (const TDIRIDIExprToken* Argument : Arguments) BufferSize += 1 + static_cast<size_t>(Argument->GetParamDataSize());
  std::vector<Byte> Buffer(BufferSize, 0);
  Integer Position = 0;
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIExprToken& Argument = *Arguments[static_cast<size_t>(I)];
    TDIRIDICustomFunctionParam Param;
    Param.FieldNum = static_cast<Word>(I + 1);
    Param.FieldName = ParamName(Token, Argument, I + 1, Sources);
    Param.DataType = Argument.GetParamDataType();
    Param.SubType = Argument.GetParamSubType();
    Param.DataSize = Argument.GetParamDataSize();
    Param.DataDecimals = Argument.DataDecimals;
    Param.Offset = Position;
    Byte* Slot = Buffer.data() + Position;
    bool Present = !Argument.IsNull;
    if (Present) {
      Argument.GetParamValue(Slot + 1);
      if (Argument.DataType == DIRIDI_STRING) {
        const size_t Length = PresentLength(Argument);
        // Empty text, or text of blanks alone when not of fixed length, is passed as absent just
        // like NULL.
        Present = Length > 0;
        if (Argument.IsParamBlob()) {
          // A blob's slot holds the trimmed length in place of the text, which is reached through
          // BlobData.
          PutIntegerValue(Slot + 1, static_cast<Integer>(Length));
        } else if (Length < static_cast<size_t>(Param.DataSize)) {
          // Clears what follows the trimmed text, so the dropped blanks do not reach the function.
          std::memset(Slot + 1 + Length, 0, static_cast<size_t>(Param.DataSize) - Length);
        }
      }
      // This points into the argument's own value without a copy, so the arguments must stay
      // unchanged until the caller returns.
      if (Present && Argument.IsParamBlob()) Param.BlobData = Argument.Value();
    }
    Slot[0] = Present ? 1 : 0;
    Position += 1 + Param.DataSize;
    Params.push_back(std::move(Param));
  }
  std::optional<std::vector<Byte>> Result;
  try {
    Caller(*Definition, Params, Buffer.data(), Definition->ResultType, Definition->ResultSubType,
           Result);
  } catch (...) {
    // The application's function failing is its NULL, never the query's
    // failure.
    Result.reset();
  }
  // A result of a fixed-size type must be exactly that size: shorter, the
  // value would be read with bytes of an earlier evaluation behind it.
  const Integer FixedSize = FixedValueSize(Token.DataType);
  if (!Result.has_value() || static_cast<LargeInt>(Result->size()) > kMaxComputedValueSize ||
      (FixedSize != 0 && Result->size() != static_cast<size_t>(FixedSize))) {
    SetNullValue(Token);
    return;
  }
  // The size is set before Value() is asked for, so the copy goes into room made for this result.
  // An empty result is a value of size 0, not NULL, and skips the copy.
  Token.IsNull = false;
  Token.SetDataSize(static_cast<Integer>(Result->size()));
  if (!Result->empty()) std::memcpy(Token.Value(), Result->data(), Result->size());
}

bool EvaluateExternalFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  switch (Token.TokenOperator) {
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      TextSearchFunction(Token, Context);
      return true;
    // Both operators lead to the same lookup by the token's own DataSource; no argument is
    // evaluated.
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      LastAutoIncFunction(Token);
      return true;
    case eoCUSTOMFUNC:
      EvaluateCustomFunction(Token, Context);
      return true;
    default:
      return false;
  }
}

}  // namespace diridi
