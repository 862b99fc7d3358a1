/*
 * Turns a search field's operator and text into an SQL condition, or tests a value against them in
 * memory. Where the operator takes values, both ways read them through ReadValue, NeedPieces and
 * UpperEnd, so a data view and a given dataset understand the same text alike. SearchConditionSQL
 * then writes the values as literals, while SearchValueMatches hands them to CompareValues or
 * LikeMatches. No state is kept between calls.
 */
#include "platform/report/data/search_criteria.h"

#include <charconv>
#include <cmath>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/foundation/values/value_text.h"
#include "platform/report/language/display_format.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

[[noreturn]] void CriterionError(const TReportSearchField& F, const std::string& What) {
  RaiseReportError(SearchFieldCaption(F) + What);
}

bool IsTextType(TSearchDataType T) { return T == sdString; }

// The value of one piece of the search text, as its data type reads it.
Variant ReadValue(const TReportSearchField& F, const AnsiString& Piece) {
  // Texts keep their blanks, as these may belong to the value; other types are trimmed. The list
  // "1, 2" thus reads as 1 and 2, but the text list "A, B" looks for "A" and " B".
  const std::string_view Text = F.DataType == sdString ? std::string_view(Piece) : TrimBlanks(Piece);
  const AnsiString Shown = "'" + AnsiString(Text) + "'";
  // A break from the switch and a conversion exception both lead to the one CriterionError at the
  // end, so callers get either a value of the right type or a report error.
  try {
    switch (F.DataType) {
      case sdString: return Variant(AnsiString(Text));
      case sdInteger: {
        LargeInt I = 0;
        auto R = std::from_chars(Text.data(), Text.data() + Text.size(), I);
        // from_chars stops at the first character it cannot use, so the end pointer must be
        // checked too: "12x" reads 12 but is refused. A number too large for LargeInt sets ec.
        if (Text.empty() || R.ec != std::errc() || R.ptr != Text.data() + Text.size()) break;
        return Variant(I);
      }
      case sdFloat:
      case sdCurrency: {
        AnsiString T(Text);
        const char Dec = CurrentFormatSettings().DecimalSeparator;
        // The user's separator becomes "." only if the text has no "." yet. With a decimal comma,
        // "1,5" reads as 1.5, while "1.000,5" keeps its comma and is refused. Range and list texts
        // are split at commas before they get here.
        if (Dec != '.' && T.find('.') == AnsiString::npos) {
          for (char& C : T) {
            if (C == Dec) C = '.';
          }
        }
        double D = 0;
        auto R = std::from_chars(T.data(), T.data() + T.size(), D);
        // from_chars also accepts "inf" and "nan", which could not be written as an SQL number,
        // hence the isfinite test.
        if (T.empty() || R.ec != std::errc() || R.ptr != T.data() + T.size() || !std::isfinite(D)) break;
        return Variant(D);
      }
      case sdDate: return Variant::FromDate(std::floor(StrToDateA(Text)));
      case sdDateTime:
        return Variant::FromDate(IsValidDateStr(Text) ? StrToDateA(Text) : StrToDateTimeA(Text));
      case sdTime: return Variant::FromDate(StrToTimeA(Text));
      case sdBoolean: {
        for (std::string_view T : {"True", "T", "Yes", "Y", "1"}) {
          if (SameTextAscii(Text, T)) return Variant(true);
        }
        for (std::string_view T : {"False", "F", "No", "N", "0"}) {
          if (SameTextAscii(Text, T)) return Variant(false);
        }
        break;
      }
    }
  } catch (const EDIRIDIConvertError&) {
  }
  // Indexed by DataType, so the names must stand in the order of the TSearchDataType values.
  static const char* const kTypeNames[] = {"text", "whole number", "number", "amount", "date", "date and time", "time", "Boolean"};
  CriterionError(F, Shown + " is not a valid " + kTypeNames[F.DataType] + " value");
}

// V must come from ReadValue for the same field, because the literal's form follows F.DataType and
// not V's own type. The text O'Brien becomes 'O''Brien'.
AnsiString SqlLiteral(const TReportSearchField& F, const Variant& V) {
  switch (F.DataType) {
    case sdString: {
      AnsiString S = "'";
      for (char C : V.AsAnsiString()) S += C == '\'' ? AnsiString("''") : AnsiString(1, C);
      return S + "'";
    }
    case sdInteger: return std::to_string(V.AsInt64());
    case sdFloat:
    case sdCurrency: return FloatToAnsiStr(V.AsDouble());
    case sdDate: return "'" + DateToAnsiStr(V.AsDate()) + "'";
    case sdDateTime: return "'" + DateTimeToAnsiStr(true, V.AsDate()) + "'";
    case sdTime: return "'" + TimeToAnsiStr(true, V.AsDate()) + "'";
    case sdBoolean: return V.AsBoolean() ? "TRUE" : "FALSE";
  }
  return {};
}

// A date alone as the upper end of a date-and-time range covers its whole
// day.
Variant UpperEnd(const TReportSearchField& F, const AnsiString& Piece) {
  Variant V = ReadValue(F, Piece);
  if (F.DataType == sdDateTime && IsValidDateStr(TrimBlanks(Piece))) {
    // For day 45000 the end is 45000 + 86399999/86400000, one millisecond before the next
    // midnight. BETWEEN includes both ends, so using day 45001 itself would also take in records
    // of that midnight.
    return Variant::FromDate(std::floor(V.AsDate()) + (86'399'999.0 / 86'400'000.0));
  }
  return V;
}

// Exactly is the number of pieces required; 0 means one or more. "1,2,3" is refused for a range,
// and an empty text, which has no pieces, is refused in both cases.
std::vector<AnsiString> NeedPieces(const TReportSearchField& F, std::size_t Exactly) {
  std::vector<AnsiString> Pieces = SplitSearchValues(F.SearchExpression);
  if (Exactly != 0 && Pieces.size() != Exactly) {
    CriterionError(F, "'" + F.SearchExpression + "' does not give the two ends of a range");
  }
  if (Pieces.empty()) CriterionError(F, "no value was given");
  return Pieces;
}

int CompareValues(const Variant& A, const Variant& B) {
  // If either side is a string, both are compared as text, without case folding here; LikeMatches,
  // in contrast, ignores ASCII case. Other values are compared as numbers, dates by their day
  // number.
  if (A.IsString() || B.IsString()) {
    const AnsiString X = A.AsAnsiString(), Y = B.AsAnsiString();
    return X < Y ? -1 : (X > Y ? 1 : 0);
  }
  const double X = A.VarType() == varDate ? A.AsDate() : A.AsDouble();
  const double Y = B.VarType() == varDate ? B.AsDate() : B.AsDouble();
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

// SQL LIKE: "%" any run, "_" one character; case as the engine compares.
bool LikeMatches(std::string_view S, std::string_view P) {
  if (P.empty()) return S.empty();
  if (P[0] == '%') {
    // Each possible run is tried, from the empty one to the whole rest, hence "<=". For "Smith"
    // and "S%h", the "%" is tried against "mith", "ith", "th" and "h", and the last one fits. The
    // whole text has to match, since a used-up pattern accepts only a used-up text.
    for (std::size_t I = 0; I <= S.size(); ++I) {
      if (LikeMatches(S.substr(I), P.substr(1))) return true;
    }
    return false;
  }
  if (S.empty()) return false;
  if (P[0] != '_' && AsciiUpperChar(P[0]) != AsciiUpperChar(S[0])) return false;
  return LikeMatches(S.substr(1), P.substr(1));
}

// Booleans have no order: only equality, lists and blank tests apply.
void CheckOperatorApplies(const TReportSearchField& F) {
  if (F.DataType != sdBoolean) return;
  switch (F.Operator) {
    case soLessThan:
    case soLessThanOrEqual:
    case soGreaterThan:
    case soGreaterThanOrEqual:
    case soBetween:
    case soNotBetween: CriterionError(F, std::string(SearchOperatorText(F.Operator)) + " does not apply to a Boolean field");
    default: break;
  }
}

}  // namespace

AnsiString SearchFieldCaption(const TReportSearchField& Field) {
  // Without a pipeline the dot goes too: "Search field Amount: ".
  return "Search field " + (Field.DataPipeline.empty() ? AnsiString() : Field.DataPipeline + ".") + Field.FieldName + ": ";
}

std::vector<AnsiString> SplitSearchValues(const AnsiString& Value) {
  std::vector<AnsiString> Pieces;
  if (Value.empty()) return Pieces;
  // Empty pieces are kept: "1," gives "1" and "", and the second then fails to read as a number. A
  // comma cannot be escaped, so a list or range value cannot contain one.
  std::size_t Start = 0;
  for (;;) {
    const std::size_t Comma = Value.find(',', Start);
    Pieces.push_back(Value.substr(Start, Comma == AnsiString::npos ? AnsiString::npos : Comma - Start));
    if (Comma == AnsiString::npos) break;
    Start = Comma + 1;
  }
  return Pieces;
}

AnsiString SearchConditionSQL(const TReportSearchField& F, const AnsiString& E) {
  CheckOperatorApplies(F);
  // Indexed by the operator, so the six comparison operators must have the values 0 to 5 in this
  // order.
  static const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};
  switch (F.Operator) {
    case soEqual:
    case soNotEqual:
    case soLessThan:
    case soLessThanOrEqual:
    case soGreaterThan:
    case soGreaterThanOrEqual:
      return E + " " + kComparisons[F.Operator] + " " + SqlLiteral(F, ReadValue(F, F.SearchExpression));
    case soLike:
    case soNotLike:
      if (!IsTextType(F.DataType)) CriterionError(F, "like needs a text field");
      return E + (F.Operator == soNotLike ? " NOT LIKE " : " LIKE ") + SqlLiteral(F, ReadValue(F, F.SearchExpression));
    case soBetween:
    case soNotBetween: {
      const std::vector<AnsiString> P = NeedPieces(F, 2);
      // The ends are used in the order given: "10,1" becomes BETWEEN 10 AND 1, which no value
      // meets.
      const AnsiString Range = E + " BETWEEN " + SqlLiteral(F, ReadValue(F, P[0])) + " AND " + SqlLiteral(F, UpperEnd(F, P[1]));
      return F.Operator == soBetween ? Range : "NOT (" + Range + ")";
    }
    case soInList:
    case soNotInList: {
      AnsiString List;
      for (const AnsiString& Piece : NeedPieces(F, 0)) List += (List.empty() ? "" : ", ") + SqlLiteral(F, ReadValue(F, Piece));
      return E + (F.Operator == soNotInList ? " NOT IN (" : " IN (") + List + ")";
    }
    // For a text field an empty text counts as blank as well as a null. The outer brackets keep
    // the OR together when AddWhereCondition joins the condition to others with AND.
    case soBlank: return IsTextType(F.DataType) ? "(" + E + " IS NULL OR " + E + " = '')" : E + " IS NULL";
    case soNotBlank:
      return IsTextType(F.DataType) ? "(" + E + " IS NOT NULL AND " + E + " <> '')" : E + " IS NOT NULL";
  }
  CriterionError(F, "unknown search operator " + std::to_string(F.Operator));
}

bool SearchValueMatches(const TReportSearchField& F, const Variant& Value) {
  CheckOperatorApplies(F);
  const bool Blank = Value.IsClear() || (Value.IsString() && Value.AsAnsiString().empty());
  switch (F.Operator) {
    case soBlank: return IsTextType(F.DataType) ? Blank : Value.IsClear();
    case soNotBlank: return IsTextType(F.DataType) ? !Blank : !Value.IsClear();
    default: break;
  }
  if (F.Operator == soLike || F.Operator == soNotLike) {
    if (!IsTextType(F.DataType)) CriterionError(F, "like needs a text field");
    const AnsiString Pattern = ReadValue(F, F.SearchExpression).AsAnsiString();
    // Comparing the match with the operator inverts the result for "not like". A null is matched
    // as an empty text, so it meets the pattern "%" but not "_".
    return LikeMatches(Value.IsClear() ? AnsiString() : Value.AsAnsiString(), Pattern) == (F.Operator == soLike);
  }
  // The criterion is read even when the value is null, so a bad value
  // fails whatever the rows hold.
  std::vector<Variant> Wanted;
  if (F.Operator == soBetween || F.Operator == soNotBetween) {
    const std::vector<AnsiString> P = NeedPieces(F, 2);
    Wanted = {ReadValue(F, P[0]), UpperEnd(F, P[1])};
  } else if (F.Operator == soInList || F.Operator == soNotInList) {
    for (const AnsiString& Piece : NeedPieces(F, 0)) Wanted.push_back(ReadValue(F, Piece));
  } else {
    Wanted = {ReadValue(F, F.SearchExpression)};
  }
  // As the engine compares: a null text is an empty text; any other null
  // meets only the negated operators.
  if (Value.IsClear() && F.DataType != sdString) {
    return F.Operator == soNotEqual || F.Operator == soNotBetween || F.Operator == soNotInList;
  }
  Variant V = Value.IsClear() ? Variant(AnsiString()) : Value;
  // The time of day is dropped, so a stored 45000.75 equals the criterion's day 45000.
  if (F.DataType == sdDate && V.VarType() == varDate) V = Variant::FromDate(std::floor(V.AsDate()));
  // Booleans become 1 or 0 on both sides, so that CompareValues can compare them as numbers.
  if (F.DataType == sdBoolean) V = Variant(V.AsBoolean() ? 1 : 0);
  for (Variant& W : Wanted) {
    if (F.DataType == sdBoolean) W = Variant(W.AsBoolean() ? 1 : 0);
  }
  // Wanted has at least one value here: NeedPieces refuses an empty list, and the other branches
  // fill it directly.
  const int C = CompareValues(V, Wanted[0]);
  switch (F.Operator) {
    case soEqual: return C == 0;
    case soNotEqual: return C != 0;
    case soLessThan: return C < 0;
    case soLessThanOrEqual: return C <= 0;
    case soGreaterThan: return C > 0;
    case soGreaterThanOrEqual: return C >= 0;
    case soBetween:
    // Both ends count as inside. For 5 and the range "1,10" the inner test is true, so between
    // gives true and not between gives false.
    case soNotBetween: return (C >= 0 && CompareValues(V, Wanted[1]) <= 0) == (F.Operator == soBetween);
    case soInList:
    case soNotInList: {
      bool Found = false;
      for (const Variant& W : Wanted) Found |= CompareValues(V, W) == 0;
      // The same inversion as for ranges: a value that is not found meets "not in list".
      return Found == (F.Operator == soInList);
    }
    default: return false;
  }
}

}  // namespace diridi
