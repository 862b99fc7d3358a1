/*
 * Gives the default answers for operations a dataset does not support, and reads SQL text just far
 * enough to find its single table or the index its ORDER BY asks for. Both SQL routines first turn
 * the text into a flat token list, then walk it, counting brackets so that keywords inside
 * subqueries are passed over. They do not validate the statement: a form they do not recognise
 * gives an empty name or no index. The ORDER BY routine also needs the dataset, whose fields turn
 * positions and names into field names.
 */
#include "platform/dataset/provider.h"

#include <cctype>

#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

std::unique_ptr<EUpdateError> TProviderSupport::PSGetUpdateException(const std::exception& E,
                                                                     const EUpdateError* Prev) {
  // The stored exception is a new EDIRIDIError with E's text, so rethrowing it does not give back
  // E's own class. Only the number is taken from Prev, which need not outlive the result.
  return std::make_unique<EUpdateError>(E.what(), std::string(), 0, Prev != nullptr ? Prev->ErrorCode() : 0,
                                        std::make_exception_ptr(EDIRIDIError(E.what())));
}

Integer TProviderSupport::PSExecuteStatement(const WideString&, const TParams*, std::unique_ptr<TDataSet>*) {
  DatabaseError("Operation not supported");
}

void TProviderSupport::PSExecute() { DatabaseError("Operation not supported"); }

std::vector<TIndexDescription> TProviderSupport::SelectIndexes(const std::vector<TIndexDescription>& Indexes,
                                                               TIndexOptions Types) {
  std::vector<TIndexDescription> Result;
  for (const TIndexDescription& Index : Indexes) {
    // Empty Types makes Wanted true at once, so the loop below never runs and the index is kept.
    bool Wanted = Types.Empty();
    // Walks the option values by number, which needs ixPrimary to ixNonMaintained to stay
    // consecutive. One shared option is enough.
    for (Byte Option = ixPrimary; Option <= ixNonMaintained && !Wanted; ++Option) {
      const auto O = static_cast<TIndexOption>(Option);
      Wanted = Types.Contains(O) && Index.Options.Contains(O);
    }
    if (Wanted) Result.push_back(Index);
  }
  return Result;
}

// ---- SQL text ----

namespace {

// A token of SQL text: a word (keyword or name, quotes taken off), a
// number, or one punctuation character. Strings and comments are skipped.
struct TSQLToken {
  WideString Text;
  bool Word = false;
  bool Quoted = false;
};

std::vector<TSQLToken> Tokenize(const WideString& SQL) {
  std::vector<TSQLToken> Tokens;
  const std::size_t N = SQL.size();
  std::size_t I = 0;
  // The dot counts as a word character, so t.Name is one token. The test for C > 127 must come
  // before isalnum, which is undefined for values beyond an unsigned char.
  auto IsWordChar = [](char16_t C) { return C == u'_' || C == u'.' || C > 127 || std::isalnum(C) != 0; };
  while (I < N) {
    const char16_t C = SQL[I];
    if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n') {
      ++I;
    } else if (C == u'-' && I + 1 < N && SQL[I + 1] == u'-') {
      while (I < N && SQL[I] != u'\n') ++I;
    } else if (C == u'/' && I + 1 < N && SQL[I + 1] == u'*') {
      const std::size_t End = SQL.find(u"*/", I + 2);
      I = End == WideString::npos ? N : End + 2;
    } else if (C == u'\'') {
      // A string: '' stands for one quote inside it.
      ++I;
      while (I < N) {
        // The doubled quote must be tested first; otherwise 'it''s' would end at its second quote.
        if (SQL[I] == u'\'' && I + 1 < N && SQL[I + 1] == u'\'') {
          I += 2;
        } else if (SQL[I++] == u'\'') {
          break;
        }
      }
      // The content is dropped, but a non-word token holds the string's place, so it cannot pass
      // for a name or keyword.
      Tokens.push_back({u"'", false, false});
    } else if (C == u'"' || C == u'[') {
      const char16_t Close = C == u'"' ? u'"' : u']';
      const std::size_t End = SQL.find(Close, I + 1);
      const std::size_t Stop = End == WideString::npos ? N : End;
      Tokens.push_back({SQL.substr(I + 1, Stop - I - 1), true, true});
      I = Stop == N ? N : Stop + 1;
    } else if (IsWordChar(C)) {
      const std::size_t Start = I;
      while (I < N && IsWordChar(SQL[I])) ++I;
      Tokens.push_back({SQL.substr(Start, I - Start), true, false});
    } else {
      Tokens.push_back({WideString(1, C), false, false});
      ++I;
    }
  }
  return Tokens;
}

// A quoted word never matches, so a table called [Order] is not taken for the keyword.
bool Is(const TSQLToken& T, std::u16string_view Keyword) { return T.Word && !T.Quoted && SameText(T.Text, Keyword); }

// Words that end a table reference or an ORDER BY list.
bool IsClauseWord(const TSQLToken& T) {
  for (std::u16string_view K : {u"WHERE", u"GROUP", u"HAVING", u"ORDER", u"UNION", u"EXCEPT", u"INTERSECT",
                                u"SET", u"VALUES", u"TOP", u"LIMIT", u"RANGE", u"NOCASE", u"COLLATE", u"LOCALE",
                                u"ENCRYPTED", u"WITH"}) {
    if (Is(T, K)) return true;
  }
  return false;
}

bool IsJoinWord(const TSQLToken& T) {
  // These words are also kept from being read as an alias: in FROM t LEFT JOIN u, LEFT starts a
  // join.
  for (std::u16string_view K : {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"OUTER", u"CROSS"}) {
    if (Is(T, K)) return true;
  }
  return false;
}

}  // namespace

WideString GetTableNameFromSQL(const WideString& SQL) {
  const std::vector<TSQLToken> T = Tokenize(SQL);
  if (T.empty()) return {};
  std::size_t At = 0;
  if (Is(T[0], u"SELECT")) {
    // The FROM of the outer statement: nesting is counted by brackets.
    Integer Depth = 0;
    // In SELECT (SELECT x FROM u) FROM t the first FROM is met at depth 1 and passed over, giving
    // t. The Word test keeps a quoted name that is itself a bracket out of the count.
    for (At = 1; At < T.size(); ++At) {
      if (T[At].Text == u"(" && !T[At].Word) ++Depth;
      if (T[At].Text == u")" && !T[At].Word) --Depth;
      if (Depth == 0 && Is(T[At], u"FROM")) break;
    }
    // Without a FROM this leaves At beyond the list, which the range test below turns into an
    // empty result.
    ++At;
  } else if (Is(T[0], u"INSERT") || Is(T[0], u"DELETE")) {
    At = 1;
    if (At < T.size() && (Is(T[At], u"INTO") || Is(T[At], u"FROM"))) ++At;
  } else if (Is(T[0], u"UPDATE")) {
    At = 1;
  } else {
    return {};
  }
  // A subquery in place of a table starts with a bracket, which is no word, and so gives no name.
  if (At >= T.size() || !T[At].Word || (!T[At].Quoted && IsClauseWord(T[At]))) return {};
  const WideString Name = T[At].Text;
  // INSERT INTO t goes on with its columns, values or a query.
  if (Is(T[0], u"INSERT")) return Name;
  // An alias may follow (with AS or without); then the statement goes on
  // with a clause, or ends. Another table or a join means no single one.
  std::size_t Next = At + 1;
  if (Next < T.size() && Is(T[Next], u"AS")) ++Next;
  // Takes at most one word as the alias. In FROM t x y the leftover y is neither a clause nor a
  // semicolon, so the result is empty.
  if (Next < T.size() && T[Next].Word && !IsClauseWord(T[Next]) && !IsJoinWord(T[Next])) ++Next;
  if (Next < T.size()) {
    const TSQLToken& After = T[Next];
    if (After.Text == u"," || IsJoinWord(After) || After.Text == u"(") return {};
    if (!IsClauseWord(After) && After.Text != u";") return {};
  }
  return Name;
}

// Builds the field lists in the order of the columns. With City as field 2, ORDER BY t.Name DESC,
// 2 gives Fields "Name;City" and DescFields "Name". The index's own Name stays empty.
std::optional<TIndexDescription> GetIndexForOrderBy(const WideString& SQL, TDataSet& DataSet) {
  const std::vector<TSQLToken> T = Tokenize(SQL);
  std::size_t At = 0;
  Integer Depth = 0;
  for (; At + 1 < T.size(); ++At) {
    if (T[At].Text == u"(" && !T[At].Word) ++Depth;
    if (T[At].Text == u")" && !T[At].Word) --Depth;
    if (Depth == 0 && Is(T[At], u"ORDER") && Is(T[At + 1], u"BY")) break;
  }
  // Also covers an empty token list, where the loop never runs.
  if (At + 1 >= T.size()) return std::nullopt;
  At += 2;
  TIndexDescription Index;
  auto Append = [](WideString& List, const WideString& Name) {
    if (!List.empty()) List += u';';
    List += Name;
  };
  while (At < T.size()) {
    const TSQLToken& Column = T[At];
    if (!Column.Word) return std::nullopt;
    WideString Name = Column.Text;
    if (!Column.Quoted && Name[0] >= u'0' && Name[0] <= u'9') {
      // A position in the result's columns.
      Integer Position = 0;
      for (char16_t C : Name) {
        // The limit is tested before each multiplication, so Position stays at or below 1000009
        // and cannot overflow.
        if (C < u'0' || C > u'9' || Position > 100000) return std::nullopt;
        Position = Position * 10 + (C - u'0');
      }
      if (Position < 1 || Position > DataSet.FieldCount()) return std::nullopt;
      Name = DataSet.Fields()[Position - 1]->FieldName();
    } else {
      // A qualified name orders by its last part.
      const std::size_t Dot = Column.Quoted ? WideString::npos : Name.rfind(u'.');
      if (Dot != WideString::npos) Name = Name.substr(Dot + 1);
      TField* F = DataSet.FindField(Name);
      if (F == nullptr) return std::nullopt;
      // Takes the field's own spelling rather than the statement's.
      Name = F->FieldName();
    }
    Append(Index.Fields, Name);
    ++At;
    if (At < T.size() && (Is(T[At], u"ASC") || Is(T[At], u"ASCENDING"))) {
      ++At;
    } else if (At < T.size() && (Is(T[At], u"DESC") || Is(T[At], u"DESCENDING"))) {
      Append(Index.DescFields, Name);
      ++At;
    }
    if (At < T.size() && Is(T[At], u"NOCASE")) {
      // Options belong to the whole index, so NOCASE on one column marks all of them.
      Index.Options.Include(ixCaseInsensitive);
      ++At;
    }
    if (At < T.size() && T[At].Text == u"," && !T[At].Word) {
      ++At;
      continue;
    }
    break;
  }
  // Reached with no fields when the text stops right after BY.
  if (Index.Fields.empty()) return std::nullopt;
  return Index;
}

}  // namespace diridi
