/*
 * Cuts one statement at a time off the front of a script, replacing parameters with "?" and
 * collecting their names and types in the order they occur. CutSQLStatement drives a TCutter,
 * which advances the caller's position directly, so calling again with the same position yields
 * the next statement. Every character consumed passes through Take, which keeps line and column in
 * step with the index.
 */
#include "engine/components/query/sql_script.h"

#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

Byte Low(char16_t C) { return static_cast<Byte>(C & 0xFF); }

// The low byte alone decides, so a 16-bit character is judged by its lower eight bits.
bool IdentChar(char16_t C) {
  const Byte B = Low(C);
  return (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '_' ||
         (B >= 128 && B <= 254) || B == '!' || B == '$' || B == '@';
}

class TCutter {
 public:
  TCutter(const WideString& Script, TSQLScriptPosition& P) : S(Script), P(P) {}

  bool AtEnd() const { return Index() >= S.size(); }
  // Pos counts from 1, so Pos 1 is index 0; a Pos below 1 would wrap to a huge index.
  std::size_t Index() const { return static_cast<std::size_t>(P.Pos - 1); }
  // Looking past the end gives zero, so look-ahead needs no bounds test of its own. A zero
  // character in the script looks the same, which is why callers also ask AtEnd.
  char16_t Peek(std::size_t Ahead = 0) const {
    const std::size_t I = Index() + Ahead;
    return I < S.size() ? S[I] : u'\0';
  }
  // Moves one character, counting lines.
  char16_t Take() {
    // No bounds test: the caller must have made sure that a character is left.
    const char16_t C = S[Index()];
    ++P.Pos;
    // Pos has already moved, so Peek sees the character after C. In CR LF the CR changes neither
    // line nor column and the LF starts the line, which counts the pair once.
    if (C == u'\n' || (C == u'\r' && Peek() != u'\n')) {
      ++P.Line;
      P.Column = 1;
    } else if (C != u'\r') {
      ++P.Column;
    }
    return C;
  }
  void Copy(WideString& Out) { Out += Take(); }

  // Whitespace or a comment at the current position, copied; false when
  // there is none.
  bool SkipSpaceOrComment(WideString& Out) {
    const char16_t C = Peek();
    // The test against 256 keeps a character such as U+0120, whose low byte is 0x20, from passing
    // as a blank.
    if (!AtEnd() && Low(C) < 33 && C < 256) {
      Copy(Out);
      return true;
    }
    // The line break is left for the next call, which copies it as whitespace.
    if (C == u'-' && Peek(1) == u'-') {
      while (!AtEnd() && Peek() != u'\r' && Peek() != u'\n') Copy(Out);
      return true;
    }
    if (C == u'/' && Peek(1) == u'*') {
      Copy(Out);
      Copy(Out);
      while (!AtEnd() && !(Peek() == u'*' && Peek(1) == u'/')) Copy(Out);
      if (!AtEnd()) {
        Copy(Out);
        Copy(Out);
      }
      return true;
    }
    return false;
  }

  // A quoted text up to its matching mark (a doubled mark stays in it).
  void CopyQuoted(WideString& Out, WideString* Inner = nullptr) {
    // With Inner given, the unquoted text goes there, a doubled mark becomes one, and Out stays
    // untouched. Without it the text is copied with its marks, doubled ones included.
    const char16_t Mark = Take();
    if (Inner == nullptr) Out += Mark;
    while (!AtEnd()) {
      const char16_t C = Take();
      if (C == Mark) {
        if (Peek() == Mark) {
          Take();
          if (Inner != nullptr) {
            *Inner += Mark;
          } else {
            Out += Mark;
            Out += Mark;
          }
          continue;
        }
        if (Inner == nullptr) Out += Mark;
        return;
      }
      if (Inner != nullptr) {
        *Inner += C;
      } else {
        Out += C;
      }
    }
  }

  const WideString& S;
  TSQLScriptPosition& P;
};

}  // namespace

TFieldType SQLParamTypeName(const WideString& Name) {
  struct TEntry {
    const char16_t* Name;
    TFieldType Type;
  };
  static const TEntry Types[] = {
      {u"SMALLINT", ftSmallint}, {u"WORD", ftWord},           {u"INTEGER", ftInteger},
      {u"INT", ftInteger},       {u"LARGEINT", ftLargeint},   {u"AUTOINC", ftAutoInc},
      {u"DECIMAL", ftBCD},       {u"NUMERIC", ftBCD},         {u"FLOAT", ftFloat},
      {u"MONEY", ftCurrency},    {u"CHARACTER", ftFixedChar}, {u"CHAR", ftFixedChar},
      {u"VARCHAR", ftString},    {u"WIDECHAR", ftWideString}, {u"GUID", ftGuid},
      {u"BYTES", ftBytes},       {u"BINARY", ftBytes},        {u"VARBYTES", ftVarBytes},
      {u"VARBINARY", ftVarBytes}, {u"DATE", ftDate},          {u"TIME", ftTime},
      {u"TIMESTAMP", ftDateTime}, {u"BOOLEAN", ftBoolean},    {u"BOOL", ftBoolean},
      {u"BIT", ftBoolean},       {u"LONGVARBINARY", ftBlob},  {u"BLOB", ftBlob},
      {u"LONGVARCHAR", ftMemo},  {u"MEMO", ftMemo},           {u"GRAPHIC", ftGraphic},
  };
  for (const TEntry& E : Types) {
    if (SameText(Name, E.Name)) return E.Type;
  }
  return ftUnknown;
}

TSQLStatementCut CutSQLStatement(const WideString& Script, TSQLScriptPosition& Position) {
  TSQLStatementCut Cut;
  // Taken before any leading blanks are skipped. Blanks after an earlier ";" went to the statement
  // before, so a later statement starts on its first word.
  Cut.StartLine = Position.Line;
  Cut.StartColumn = Position.Column;
  TCutter C(Script, Position);
  WideString& Out = Cut.Text;
  while (!C.AtEnd()) {
    // Comments go first, so a ";" inside one does not end the statement.
    if (C.SkipSpaceOrComment(Out)) continue;
    const char16_t Ch = C.Peek();
    if (Ch == u';') {
      // The ";" itself is dropped from the text, while the blanks and comments after it are kept.
      C.Take();
      while (!C.AtEnd() && C.SkipSpaceOrComment(Out)) {
      }
      break;
    }
    if (Ch == u'\'' || Ch == u'"') {
      C.CopyQuoted(Out);
      continue;
    }
    if (Ch == u'[') {
      while (!C.AtEnd()) {
        const char16_t X = C.Take();
        Out += X;
        if (X == u']') break;
      }
      continue;
    }
    if (Ch == u':') {
      C.Take();
      WideString Name;
      if (C.Peek() == u'"') {
        WideString Ignored;
        C.CopyQuoted(Ignored, &Name);
      } else if (C.Peek() == u'[') {
        C.Take();
        while (!C.AtEnd() && C.Peek() != u']') Name += C.Take();
        if (!C.AtEnd()) C.Take();
      } else {
        while (!C.AtEnd() && IdentChar(C.Peek())) Name += C.Take();
      }
      TFieldType Type = ftUnknown;
      // Looks three characters ahead before taking anything, so the colons are consumed as a type
      // prefix only when a type name follows.
      if (C.Peek() == u':' && C.Peek(1) == u':' && IdentChar(C.Peek(2))) {
        C.Take();
        C.Take();
        WideString TypeName;
        while (!C.AtEnd() && IdentChar(C.Peek())) TypeName += C.Take();
        Type = SQLParamTypeName(TypeName);
      }
      if (!Name.empty()) Cut.Params.push_back({Name, Type});
      Out += u'?';
      continue;
    }
    C.Copy(Out);
  }
  return Cut;
}

}  // namespace diridi
