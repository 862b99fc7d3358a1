// Text functions and the aggregates.
#include <algorithm>
#include <string>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/cstring_routines.h"
#include "engine/foundation/text/locale_compare.h"

namespace diridi {

namespace {

// The text of a token as a zero-terminated string (NULL: the empty text).
const char* CText(const TDIRIDIExprToken* Token) {
  // Otherwise the pointer leads into the token's own value and holds while that value is left
  // unchanged.
  if (Token == nullptr || Token->IsNull) return "";
  return reinterpret_cast<const char*>(Token->Value());
}

std::string_view Text(const TDIRIDIExprToken* Token) {
  // A missing token reads as empty text, so callers need no null test of their own.
  return Token == nullptr ? std::string_view() : TokenText(*Token);
}

// A count argument: its integer value, a negative one counting as 0.
LargeInt CountOf(const TDIRIDIExprToken* Token) {
  if (Token == nullptr) return 0;
  return std::max<LargeInt>(IntegerValueToInt(Token->DataType, Token->Value()), 0);
}

void CaseMapped(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context, bool Upper) {
  TDIRIDIExprToken* Argument = EvaluateArgument(Token, 0, Context);
  if (Argument == nullptr) {
    SetNullValue(Token);
    return;
  }
  // The value is taken over first and then mapped in place, over exactly the length of its text,
  // so the byte length stays the same.
  Token.CopyValue(*Argument);
  // A NULL result is complete at this point; there are no characters to map.
  if (Token.IsNull) return;
  char* Chars = reinterpret_cast<char*>(Token.Value());
  const size_t Length = TokenText(Token).size();
  if (Upper) {
    LocaleUpperCase(Context.Locale, Chars, Length);
  } else {
    LocaleLowerCase(Context.Locale, Chars, Length);
  }
}

void Substring(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Source = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* Start = EvaluateArgument(Token, 1, Context);
  TDIRIDIExprToken* Length = EvaluateArgument(Token, 2, Context);
  const std::string_view S = Text(Source);
  LargeInt First = Start != nullptr ? IntegerValueToInt(Start->DataType, Start->Value()) : 1;
  // A start below 1 counts as 1 and does not shorten the length: from -2 for 3, "hello" gives
  // "hel".
  First = std::max<LargeInt>(First, 1);
  // The characters left from First on: for "hello", a start of 4 leaves 5 - 4 + 1 = 2, while a
  // start of 9 gives -3, raised to 0 below.
  LargeInt Count = static_cast<LargeInt>(S.size()) - First + 1;
  // The length argument can shorten the rest but not extend it; a negative one ends up as 0.
  if (Length != nullptr) Count = std::min<LargeInt>(Count, IntegerValueToInt(Length->DataType, Length->Value()));
  Count = std::max<LargeInt>(Count, 0);
  // This must leave before substr, which throws when the start lies beyond the end of the text.
  if (Count == 0) {
    SetTextValue(Token, std::string_view(), true);
    return;
  }
  SetTextValue(Token, S.substr(static_cast<size_t>(First - 1), static_cast<size_t>(Count)), true);
}

// REPLACE(search WITH replacement IN source).
void Replace(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Source = EvaluateArgument(Token, 2, Context);
  TDIRIDIExprToken* Replacement = EvaluateArgument(Token, 1, Context);
  TDIRIDIExprToken* Search = EvaluateArgument(Token, 0, Context);
  // The length is worked out before the text is built, so the size check comes ahead of the large
  // allocation.
  const size_t Length = StrReplacedLength(CText(Search), CText(Replacement), CText(Source));
  // Capping at one above the limit keeps the cast and the addition from overflowing, while a
  // length that is too large still shows as too large.
  CheckComputedValueSize(static_cast<LargeInt>(std::min<size_t>(Length, kMaxComputedValueSize + 1)) + 1);
  SetTextValue(Token, StrReplaceAll(CText(Search), CText(Replacement), CText(Source)), true);
}

void Trim(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  // The characters may be any expression, so they are evaluated too.
  TDIRIDIExprToken* Characters = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* Source = EvaluateArgument(Token, 1, Context);
  const std::string_view Chars = Text(Characters);
  // With no trim character the source is passed on as it is; front() below needs text that is not
  // empty.
  if (Chars.empty()) {
    SetTextValue(Token, Text(Source), true);
    return;
  }
  // Just the first character counts: given "xy", the trim removes x and leaves y alone.
  const char Ch = Chars.front();
  switch (Token.TokenOperator) {
    case eoTRIMLEADING:
      SetTextValue(Token, StrTrimLeftChar(CText(Source), Ch), true);
      return;
    case eoTRIMTRAILING:
      SetTextValue(Token, StrTrimRightChar(CText(Source), Ch), true);
      return;
    // The dispatcher sends three operators here, so this is eoTRIMBOTH.
    default:
      SetTextValue(Token, StrTrimChar(CText(Source), Ch), true);
      return;
  }
}

void LeftOrRight(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Source = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* Count = EvaluateArgument(Token, 1, Context);
  // CountOf has already turned a negative count into 0, so LEFT and RIGHT then ask for no
  // characters.
  const Integer N = static_cast<Integer>(CountOf(Count));
  if (Token.TokenOperator == eoLEFT) {
    SetTextValue(Token, StrLeftN(CText(Source), N), true);
  } else {
    SetTextValue(Token, StrRightN(CText(Source), N), true);
  }
}

void Repeat(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  TDIRIDIExprToken* Source = EvaluateArgument(Token, 0, Context);
  TDIRIDIExprToken* Count = EvaluateArgument(Token, 1, Context);
  const std::string_view S = Text(Source);
  const LargeInt N = CountOf(Count);
  // At most 2^31 copies of at most 2^31 bytes: no 64-bit overflow.
  CheckComputedValueSize(N * static_cast<LargeInt>(S.size()) + 1);
  AnsiString Result;
  // The full size is reserved once, after the check. For "ab" three times the check sees 7, the
  // reserve is 6 and the result "ababab". A count of 0 gives empty text.
  Result.reserve(static_cast<size_t>(N) * S.size());
  for (LargeInt I = 0; I < N; ++I) Result.append(S);
  SetTextValue(Token, Result, true);
}

// Aggregates: the argument's value; the SQL engine accumulates.
void Aggregate(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  // The argument is fetched without evaluating it, because the "*" column has to be recognised
  // first.
  TDIRIDIExprToken* Argument = Token.GetArgumentExpToken(0);
  // With no argument the token keeps what it held; it is not set to NULL.
  if (Argument == nullptr) return;
  // "*" stands for no single column, so it is neither evaluated nor copied into the token.
  const bool AllColumns = Argument->TokenType == etFIELD && Argument->FieldName == "*";
  if (!AllColumns) EvaluateToken(*Argument, Context);
  // LIST's second argument is evaluated for its effect on its own token; the result is not used
  // here.
  if (Token.TokenOperator == eoLIST) EvaluateArgument(Token, 1, Context);
  if (!AllColumns) Token.CopyValue(*Argument);
}

}  // namespace

bool EvaluateTextFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  switch (Token.TokenOperator) {
    case eoUPPER:
    case eoLOWER:
      CaseMapped(Token, Context, Token.TokenOperator == eoUPPER);
      return true;
    case eoSUBSTRING:
      Substring(Token, Context);
      return true;
    case eoREPLACE:
      Replace(Token, Context);
      return true;
    case eoPOS:
    case eoOCCURS: {
      TDIRIDIExprToken* Sub = EvaluateArgument(Token, 0, Context);
      TDIRIDIExprToken* Source = EvaluateArgument(Token, 1, Context);
      if (Token.TokenOperator == eoPOS) {
        // CText turns NULL into empty text, so POS and OCCURS give a number for NULL arguments,
        // not NULL.
        SetIntegerValue(Token, StrPosIndex(CText(Sub), CText(Source)));
      } else {
        const size_t Count = StrOccurrences(CText(Sub), CText(Source));
        // The count is held to the largest Integer before the narrowing cast.
        SetIntegerValue(Token, static_cast<Integer>(std::min<size_t>(Count, 2147483647)));
      }
      return true;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      Trim(Token, Context);
      return true;
    case eoLENGTH:
      // The length is in bytes, and a missing argument counts as 0.
      SetIntegerValue(Token, static_cast<Integer>(Text(EvaluateArgument(Token, 0, Context)).size()));
      return true;
    case eoLEFT:
    case eoRIGHT:
      LeftOrRight(Token, Context);
      return true;
    case eoREPEAT:
      Repeat(Token, Context);
      return true;
    case eoCONCAT: {
      TDIRIDIExprToken* Left = EvaluateArgument(Token, 0, Context);
      TDIRIDIExprToken* Right = EvaluateArgument(Token, 1, Context);
      if (Left == nullptr || Right == nullptr) {
        SetNullValue(Token);
        return true;
      }
      // CONCAT is the + operator applied to its two arguments; a NULL operand is left for the
      // operator to handle.
      EvaluateBinaryOperator(eoADD, *Left, *Right, Token, Context.Locale);
      return true;
    }
    default:
      // The aggregates have no cases of their own, so they must be recognised here before the
      // operator is refused.
      if (!IsAggregateOperator(Token.TokenOperator)) return false;
      Aggregate(Token, Context);
      return true;
  }
}

}  // namespace diridi
