/*
 * Places a search condition in a data view's SELECT by splitting the SQL into tokens and then
 * cutting the original text at their offsets, so the statement's own spelling and comments
 * survive. SelectExpressionForField finds the expression behind a result column, from which a
 * condition can be built, and AddWhereCondition inserts a finished condition. Both start with
 * ReadSelect, which refuses anything but a single SELECT with a FROM of its own. Tokens of depth 0
 * belong to the outer statement, so clauses and commas inside parentheses are not taken for its
 * own.
 */
#include "platform/report/data/sql_condition_placement.h"

#include <cctype>
#include <vector>

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

struct TSqlToken {
  enum TKind : Byte { tkWord, tkQuotedName, tkString, tkNumber, tkSymbol };
  TKind Kind;
  std::size_t Start, End;  // [Start, End) in the text
  int Depth;               // parentheses open before the token
  // Strings are also kept without their outer quotes, and symbols as written; numbers leave this
  // empty.
  AnsiString Text;         // a word as written, a quoted name without its quotes
};

[[noreturn]] void Unreadable(const std::string& What) {
  RaiseReportError("The data view's SQL cannot be read to place a search condition: " + What);
}

// Blanks and comments give no token, and a string is one token, so a FROM or WHERE inside a
// comment or string is not taken for a clause.
std::vector<TSqlToken> Tokenize(const AnsiString& S) {
  std::vector<TSqlToken> Tokens;
  int Depth = 0;
  std::size_t I = 0;
  while (I < S.size()) {
    const char C = S[I];
    if (IsBlankChar(C)) {
      ++I;
      continue;
    }
    if (S.compare(I, 2, "--") == 0) {
      while (I < S.size() && S[I] != '\n') ++I;
      continue;
    }
    if (S.compare(I, 2, "/*") == 0) {
      const std::size_t End = S.find("*/", I + 2);
      if (End == AnsiString::npos) Unreadable("a comment is not closed");
      I = End + 2;
      continue;
    }
    // Starts as a symbol of one character; the branches below widen it or change its kind.
    TSqlToken T{TSqlToken::tkSymbol, I, I + 1, Depth, {}};
    if (C == '\'' || C == '"') {
      T.Kind = C == '\'' ? TSqlToken::tkString : TSqlToken::tkQuotedName;
      std::size_t J = I + 1;
      for (;;) {
        if (J >= S.size()) Unreadable(C == '\'' ? "a string is not closed" : "a quoted name is not closed");
        if (S[J] == C) {
          // A doubled quote stands for one quote within the text, so 'it''s' is a single token
          // with the text it's.
          if (J + 1 < S.size() && S[J + 1] == C) {
            T.Text += C;
            J += 2;
            continue;
          }
          break;
        }
        T.Text += S[J++];
      }
      T.End = J + 1;
    } else if (std::isalpha(static_cast<unsigned char>(C)) || C == '_' || static_cast<Byte>(C) >= 0x80) {
      // Bytes from 0x80 up count as word characters, so a name with letters outside ASCII stays
      // one token.
      std::size_t J = I;
      while (J < S.size() && (std::isalnum(static_cast<unsigned char>(S[J])) || S[J] == '_' || static_cast<Byte>(S[J]) >= 0x80)) ++J;
      T.Kind = TSqlToken::tkWord;
      T.End = J;
      T.Text = S.substr(I, J - I);
    } else if (std::isdigit(static_cast<unsigned char>(C))) {
      std::size_t J = I;
      while (J < S.size() && (std::isalnum(static_cast<unsigned char>(S[J])) || S[J] == '.')) ++J;
      T.Kind = TSqlToken::tkNumber;
      T.End = J;
    } else if (C == '(') {
      ++Depth;
    } else if (C == ')') {
      if (--Depth < 0) Unreadable("a ')' has no '('");
      // Set after the decrement, so that a ")" has the same depth as its "(": the tokens of "(a)"
      // have depths 0, 1 and 0.
      T.Depth = Depth;
    } else if ((C == '<' || C == '>' || C == '!') && I + 1 < S.size() && (S[I + 1] == '=' || S[I + 1] == '>')) {
      T.End = I + 2;
    } else if (C == '[') {
      const std::size_t End = S.find(']', I);
      if (End == AnsiString::npos) Unreadable("a '[' is not closed");
      T.Kind = TSqlToken::tkQuotedName;
      T.Text = S.substr(I + 1, End - I - 1);
      T.End = End + 1;
    }
    if (T.Kind == TSqlToken::tkSymbol) T.Text = S.substr(T.Start, T.End - T.Start);
    Tokens.push_back(std::move(T));
    I = Tokens.back().End;
  }
  if (Depth != 0) Unreadable("a '(' is not closed");
  return Tokens;
}

bool IsWord(const TSqlToken& T, std::string_view W) { return T.Kind == TSqlToken::tkWord && SameTextAscii(T.Text, W); }

template <typename TWords>
bool IsTopWordIn(const TSqlToken& T, const TWords& Words) {
  if (T.Kind != TSqlToken::tkWord || T.Depth != 0) return false;
  for (std::string_view W : Words) {
    if (SameTextAscii(T.Text, W)) return true;
  }
  return false;
}

bool IsTopWord(const TSqlToken& T, std::initializer_list<std::string_view> Words) { return IsTopWordIn(T, Words); }

// The clauses that may follow the sources or the WHERE condition.
constexpr std::string_view kAfterWhere[] = {
    "GROUP",  "HAVING",         "ORDER",             "TOP",          "RANGE",
    "ENCRYPTED", "LOCALE",      "NOJOINOPTIMIZE",    "JOINOPTIMIZECOSTS", "NOWHEREJOINS"};

struct TSelectParts {
  std::vector<TSqlToken> Tokens;
  std::size_t ListBegin = 0;  // first token of the select list
  std::size_t From = 0;       // the top-level FROM
};

TSelectParts ReadSelect(const AnsiString& SQL) {
  TSelectParts P;
  P.Tokens = Tokenize(SQL);
  const auto& T = P.Tokens;
  if (T.empty() || !IsWord(T[0], "SELECT")) Unreadable("it is not a SELECT statement");
  for (const TSqlToken& Tok : T) {
    // A single added WHERE would filter just one of the merged statements. Within parentheses, as
    // in a subquery, these words are accepted.
    if (IsTopWord(Tok, {"UNION", "INTERSECT", "EXCEPT"})) Unreadable("it merges several SELECT statements");
  }
  // These words are stepped over so that they do not become part of the first item's expression.
  P.ListBegin = 1;
  while (P.ListBegin < T.size() && IsTopWord(T[P.ListBegin], {"DISTINCT", "ALL"})) ++P.ListBegin;
  P.From = T.size();
  for (std::size_t I = P.ListBegin; I < T.size(); ++I) {
    if (IsTopWord(T[I], {"FROM"})) {
      P.From = I;
      break;
    }
  }
  if (P.From == T.size()) Unreadable("it has no FROM");
  return P;
}

// Tells whether a name after T can be an alias. In "SUM(X) Total" the ")" ends an operand, so
// Total is an alias; in "Price * Qty" the "*" does not, so Qty belongs to the expression.
bool EndsOperand(const TSqlToken& T) {
  if (T.Kind == TSqlToken::tkSymbol) return T.Text == ")";
  return true;
}

}  // namespace

AnsiString SelectExpressionForField(const AnsiString& SQL, const AnsiString& Field) {
  const TSelectParts P = ReadSelect(SQL);
  const auto& T = P.Tokens;
  int Stars = 0;
  AnsiString StarTable;
  std::size_t ItemBegin = P.ListBegin;
  // Runs up to and including FROM, because the last item ends there and not at a comma. A comma
  // inside a call such as COALESCE(A, B) has depth 1 and does not split the item.
  for (std::size_t I = P.ListBegin; I <= P.From; ++I) {
    if (I < P.From && !(T[I].Depth == 0 && T[I].Kind == TSqlToken::tkSymbol && T[I].Text == ",")) continue;
    // One item: [ItemBegin, I).
    const std::size_t End = I;
    if (End > ItemBegin) {
      std::size_t ExprEnd = End;
      AnsiString Name;
      const TSqlToken& Last = T[End - 1];
      const bool LastIsName = Last.Kind == TSqlToken::tkWord || Last.Kind == TSqlToken::tkQuotedName;
      if (End - ItemBegin >= 3 && IsWord(T[End - 2], "AS") && T[End - 2].Depth == 0) {
        ExprEnd = End - 2;
        Name = Last.Text;
      } else if (End - ItemBegin >= 2 && LastIsName && EndsOperand(T[End - 2]) &&
                 !(T[End - 2].Kind == TSqlToken::tkSymbol && T[End - 2].Text == ".")) {
        // An alias without AS: "O.Amount Total" gives the name Total and the expression O.Amount.
        ExprEnd = End - 1;
        Name = Last.Text;
      } else if (Last.Kind == TSqlToken::tkSymbol && Last.Text == "*") {
        ++Stars;
        // The table of an item like O.* is kept as written, with any quotes. COUNT(*) does not
        // come here, since its last token is ")".
        if (End - ItemBegin == 3 && T[ItemBegin + 1].Text == ".") StarTable = SQL.substr(T[ItemBegin].Start, T[ItemBegin].End - T[ItemBegin].Start);
      } else if (LastIsName) {
        Name = Last.Text;  // a column, alone or qualified
      }
      if (!Name.empty() && SameTextAscii(Name, Field)) {
        // The expression is returned without its alias, because standard SQL does not let a WHERE
        // refer to a select-list alias. The first item with the name wins.
        return SQL.substr(T[ItemBegin].Start, T[ExprEnd - 1].End - T[ItemBegin].Start);
      }
    }
    ItemBegin = I + 1;
  }
  // No item has the name, so the column is taken to come from a "*". With O.* as the only star,
  // the field Amount gives O."Amount"; with several stars the table is not known, and the quoted
  // name stands alone.
  if (Stars > 0) {
    AnsiString Quoted = "\"";
    for (char C : Field) Quoted += C == '"' ? AnsiString("\"\"") : AnsiString(1, C);
    Quoted += "\"";
    return Stars == 1 && !StarTable.empty() ? StarTable + "." + Quoted : Quoted;
  }
  RaiseReportError("Field " + Field + " is not a column of the data view's SQL");
}

AnsiString AddWhereCondition(const AnsiString& SQL, const AnsiString& Condition) {
  const TSelectParts P = ReadSelect(SQL);
  const auto& T = P.Tokens;
  // T.size() stands for "not found" in both.
  std::size_t Where = T.size(), After = T.size();
  for (std::size_t I = P.From + 1; I < T.size(); ++I) {
    if (Where == T.size() && IsTopWord(T[I], {"WHERE"})) {
      Where = I;
    } else if (IsTopWordIn(T[I], kAfterWhere)) {
      After = I;
      break;
    }
  }
  // The clause ends before the following clause, or after the last token
  // (a closing ";" stays after it).
  std::size_t ClauseEnd = After;
  if (After == T.size()) {
    while (ClauseEnd > 0 && T[ClauseEnd - 1].Kind == TSqlToken::tkSymbol && T[ClauseEnd - 1].Text == ";") --ClauseEnd;
  }
  const bool Follows = After < T.size();
  if (Where == T.size()) {
    // Without a following clause the insertion point is the end of the last token, ahead of any
    // closing comment, where a "--" would swallow the condition. "SELECT A FROM T;" with A = 1
    // becomes "SELECT A FROM T WHERE A = 1;".
    const std::size_t Pos = Follows ? T[After].Start : T[ClauseEnd - 1].End;
    return SQL.substr(0, Pos) + (Follows ? "" : " ") + "WHERE " + Condition + (Follows ? "\n" : "") + SQL.substr(Pos);
  }
  if (Where + 1 >= ClauseEnd) Unreadable("its WHERE has no condition");
  const std::size_t CondStart = T[Where + 1].Start;
  const std::size_t CondEnd = T[ClauseEnd - 1].End;
  // The old condition is bracketed because AND binds tighter than OR: "A = 1 OR B = 2" joined with
  // C = 3 must not become A = 1 OR (B = 2 AND C = 3). Condition itself gets no brackets, so one
  // with a top-level OR must bring its own. Further calls wrap the earlier result, so conditions
  // add up.
  return SQL.substr(0, CondStart) + "(" + SQL.substr(CondStart, CondEnd - CondStart) + "\n) AND " + Condition +
         (Follows ? "\n" : "") + SQL.substr(CondEnd);
}

}  // namespace diridi
