/*
 * Converts a tree of objects, properties and values to and from two forms: a compact binary stream
 * of coded values and an indented text. One writer and one reader serve each form, and all four
 * walk the tree recursively in the same order: class and name, properties, then children. The
 * readers check bounds, names and nesting depth as they go and raise EReportError at the first
 * fault. The tree is the only link between the forms, so each converter at the end is a read
 * followed by a write.
 */
#include "platform/report/template/object_stream.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/values/little_endian.h"
#include "platform/report/report_error.h"
#include "platform/report/report_text.h"

namespace diridi {

namespace {

// Deeper trees than this are taken for damage (templates nest four deep).
constexpr int kMaxDepth = 64;

// Being noreturn, it can end a function that must return a value, as in the reader's Value.
[[noreturn]] void StreamCorrupt(const std::string& What) {
  RaiseReportError("The report template stream is damaged: " + What);
}

// ---- Binary writer ----

class TStreamWriter {
 public:
  // Grows by appending; WriteObjectStream moves it out once the root is written.
  std::vector<Byte> Out;

  void Bytes(const void* Data, std::size_t Size) {
    const auto* P = static_cast<const Byte*>(Data);
    Out.insert(Out.end(), P, P + Size);
  }
  void U8(Byte B) { Out.push_back(B); }
  // One length byte, then the text, hence the limit of 255: "Page" becomes 04 50 61 67 65. An
  // empty text is a single 0 byte, the same byte that ends a run of properties or children.
  void Short(const AnsiString& S) {
    if (S.size() > 255) RaiseReportError("A name of the report template is longer than 255 bytes: " + S.substr(0, 40));
    U8(static_cast<Byte>(S.size()));
    Bytes(S.data(), S.size());
  }
  // The length takes four bytes, low byte first, and is signed when read back, so it must fit an
  // Integer: 300 bytes of text start with 2C 01 00 00.
  void Long(const AnsiString& S) {
    if (S.size() > static_cast<std::size_t>(std::numeric_limits<Integer>::max())) {
      RaiseReportError("A value of the report template is too long");
    }
    Byte L[4];
    PutInt32LE(L, static_cast<Integer>(S.size()));
    Bytes(L, 4);
    Bytes(S.data(), S.size());
  }
  // Writes the kind's code byte, then its payload, if it has one. Kind values serve directly as
  // stream codes, so renumbering them would change the format.
  void Value(const TStreamValue& V) {
    switch (V.Kind) {
      case TStreamValue::vkNull: U8(0); return;
      case TStreamValue::vkList:
        U8(TStreamValue::vkList);
        for (const TStreamValue& Item : V.Items) Value(Item);
        // The reader takes a 0 in place of an item's code as the end of the list.
        U8(0);
        return;
      case TStreamValue::vkInt8:
      case TStreamValue::vkInt16:
      case TStreamValue::vkInt32:
      // The stored kind does not set the width; Int chooses it from the number.
      case TStreamValue::vkInt64: Int(V.Int); return;
      case TStreamValue::vkDouble: {
        U8(TStreamValue::vkDouble);
        Byte D[8];
        PutDoubleLE(D, V.Float);
        Bytes(D, 8);
        return;
      }
      case TStreamValue::vkString: U8(TStreamValue::vkString); Long(V.Text); return;
      case TStreamValue::vkIdent: U8(TStreamValue::vkIdent); Short(V.Text); return;
      case TStreamValue::vkFalse:
      case TStreamValue::vkTrue: U8(V.Kind); return;
      case TStreamValue::vkBinary: U8(TStreamValue::vkBinary); Long(V.Text); return;
    }
  }
  // Picks the narrowest width that holds the number: 127 takes one byte, 200 takes two (C8 00),
  // and -129 takes two (7F FF).
  void Int(LargeInt I) {
    Byte B[8];
    if (I >= -128 && I <= 127) {
      U8(TStreamValue::vkInt8);
      U8(static_cast<Byte>(static_cast<std::int8_t>(I)));
    } else if (I >= -32768 && I <= 32767) {
      U8(TStreamValue::vkInt16);
      PutUInt16LE(B, static_cast<std::uint16_t>(static_cast<std::int16_t>(I)));
      Bytes(B, 2);
    } else if (I >= std::numeric_limits<Integer>::min() && I <= std::numeric_limits<Integer>::max()) {
      U8(TStreamValue::vkInt32);
      PutInt32LE(B, static_cast<Integer>(I));
      Bytes(B, 4);
    } else {
      U8(TStreamValue::vkInt64);
      PutUInt64LE(B, static_cast<std::uint64_t>(I));
      Bytes(B, 8);
    }
  }
  // Layout: class name, name, name and value pairs, a 0, the children, another 0. An object
  // without properties or children thus ends in 00 00. The name may be empty, but an empty class
  // name or property name would put a 0 where the reader expects an end mark, so both are refused.
  void Object(const TStreamObject& O) {
    if (O.ClassName.empty()) RaiseReportError("An object of the report template has no class name");
    Short(O.ClassName);
    Short(O.Name);
    for (const TStreamProperty& P : O.Properties) {
      if (P.Name.empty()) RaiseReportError("A property of the report template has no name");
      Short(P.Name);
      Value(P.Value);
    }
    U8(0);
    for (const TStreamObject& C : O.Children) Object(C);
    U8(0);
  }
};

// ---- Binary reader ----

class TStreamReader {
 public:
  // Borrows the bytes, which must stay in place while the reader is used; the strings it returns
  // are copies.
  TStreamReader(const Byte* Bytes, std::size_t Size) : FBytes(Bytes), FSize(Size) {}

  std::size_t Position() const { return FPos; }
  // Cannot wrap below zero, because Need runs before each advance of FPos.
  std::size_t Left() const { return FSize - FPos; }
  Byte U8() {
    Need(1);
    return FBytes[FPos++];
  }
  // Returns a pointer into the caller's buffer, valid for N bytes.
  const Byte* Take(std::size_t N) {
    Need(N);
    const Byte* P = FBytes + FPos;
    FPos += N;
    return P;
  }
  AnsiString Short() {
    Byte L = U8();
    const Byte* P = Take(L);
    return AnsiString(reinterpret_cast<const char*>(P), L);
  }
  AnsiString Long() {
    Integer L = GetInt32LE(Take(4));
    // The sign is tested before the cast, which would turn -1 into a huge size. Checking against
    // Left also stops a damaged length before anything is allocated for it.
    if (L < 0 || static_cast<std::size_t>(L) > Left()) StreamCorrupt("a length runs past the end");
    const Byte* P = Take(static_cast<std::size_t>(L));
    return AnsiString(reinterpret_cast<const char*>(P), static_cast<std::size_t>(L));
  }
  // The caller has already read Code, since it must first see whether that byte is a 0 that ends
  // or lacks a value. Depth is shared by objects and lists, so mixed nesting counts against one
  // limit, and damaged input cannot exhaust the stack.
  TStreamValue Value(Byte Code, int Depth) {
    TStreamValue V;
    switch (Code) {
      case TStreamValue::vkList:
        if (Depth > kMaxDepth) StreamCorrupt("lists nest too deep");
        V.Kind = TStreamValue::vkList;
        for (;;) {
          Byte Next = U8();
          if (Next == 0) break;
          V.Items.push_back(Value(Next, Depth + 1));
        }
        return V;
      // The signed cast restores negative numbers: byte FF reads as -1, not 255.
      case TStreamValue::vkInt8: return TStreamValue::Integer(static_cast<std::int8_t>(U8()));
      case TStreamValue::vkInt16:
        return TStreamValue::Integer(static_cast<std::int16_t>(GetUInt16LE(Take(2))));
      case TStreamValue::vkInt32: return TStreamValue::Integer(GetInt32LE(Take(4)));
      case TStreamValue::vkInt64:
        return TStreamValue::Integer(static_cast<LargeInt>(GetUInt64LE(Take(8))));
      case TStreamValue::vkDouble: return TStreamValue::Real(GetDoubleLE(Take(8)));
      case TStreamValue::vkString:
        V.Kind = TStreamValue::vkString;
        V.Text = Long();
        return V;
      case TStreamValue::vkIdent:
        V.Kind = TStreamValue::vkIdent;
        V.Text = Short();
        if (V.Text.empty()) StreamCorrupt("an empty identifier");
        return V;
      case TStreamValue::vkFalse: return TStreamValue::Boolean(false);
      case TStreamValue::vkTrue: return TStreamValue::Boolean(true);
      case TStreamValue::vkBinary:
        V.Kind = TStreamValue::vkBinary;
        V.Text = Long();
        return V;
      default: StreamCorrupt("unknown value code " + std::to_string(Code));
    }
  }
  // Mirrors TStreamWriter::Object. Depth is 0 for the root and grows by one for each child.
  TStreamObject Object(int Depth) {
    if (Depth > kMaxDepth) StreamCorrupt("objects nest too deep");
    TStreamObject O;
    O.ClassName = Short();
    if (O.ClassName.empty()) StreamCorrupt("an object without a class name");
    O.Name = Short();
    for (;;) {
      AnsiString Name = Short();
      // A zero length byte reads as an empty name and closes the properties.
      if (Name.empty()) break;
      Byte Code = U8();
      if (Code == 0) StreamCorrupt("property " + Name + " has no value");
      O.Properties.push_back({std::move(Name), Value(Code, Depth + 1)});
    }
    for (;;) {
      Need(1);
      // Only looks at the byte: a nonzero one is the length of the child's class name, which
      // Object must read itself, so it is consumed here only when it is the end mark.
      if (FBytes[FPos] == 0) {
        ++FPos;
        break;
      }
      O.Children.push_back(Object(Depth + 1));
    }
    return O;
  }

 private:
  void Need(std::size_t N) const {
    // Compares with what is left instead of adding N to FPos, so a huge N cannot overflow the sum.
    if (N > FSize - FPos) StreamCorrupt("it ends too early");
  }
  const Byte* FBytes;
  std::size_t FSize;
  std::size_t FPos = 0;
};

// ---- Text writer ----

bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || (C >= '0' && C <= '9'); }

// Printable ASCII goes inside quotes, with a quote doubled; each other byte becomes # and its
// decimal code outside them. The text A, line feed, B gives 'A'#10'B', and a two-byte UTF-8
// character gives two codes, such as #195#169. The result therefore stays on one line, as the text
// reader requires.
void PutQuoted(AnsiString& Out, const AnsiString& S) {
  // The loop would write nothing for an empty text, leaving the property without a value.
  if (S.empty()) {
    Out += "''";
    return;
  }
  bool InQuote = false;
  for (char Ch : S) {
    auto B = static_cast<Byte>(Ch);
    if (B >= 32 && B <= 126) {
      if (!InQuote) Out += '\'';
      InQuote = true;
      if (Ch == '\'') Out += '\'';
      Out += Ch;
    } else {
      if (InQuote) Out += '\'';
      InQuote = false;
      Out += '#';
      Out += std::to_string(B);
    }
  }
  if (InQuote) Out += '\'';
}

// to_chars without a precision gives the shortest digits that read back as the same double.
// Infinities and NaN are refused here, as the text reader's Number refuses them.
void PutReal(AnsiString& Out, double D) {
  if (!std::isfinite(D)) RaiseReportError("A number of the report template is not finite");
  char Buf[64];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, D);
  AnsiString S(Buf, R.ptr);
  // Keeps a whole number a real: 3 is written as 3.0, since without a point or exponent the reader
  // would make it an integer.
  if (S.find_first_of(".e") == AnsiString::npos) S += ".0";
  Out += S;
}

// Indent is the column of the line that holds the value; list items and binary lines go two
// deeper. The closing bracket follows the last item directly, and an empty list is ().
void PutValue(AnsiString& Out, const TStreamValue& V, int Indent) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (V.Kind) {
    case TStreamValue::vkNull: RaiseReportError("A null value cannot stand in the text form");
    case TStreamValue::vkList:
      Out += '(';
      for (const TStreamValue& Item : V.Items) {
        Out += '\n';
        Out.append(static_cast<std::size_t>(Indent + 2), ' ');
        PutValue(Out, Item, Indent + 2);
      }
      Out += ')';
      return;
    case TStreamValue::vkInt8:
    case TStreamValue::vkInt16:
    case TStreamValue::vkInt32:
    case TStreamValue::vkInt64: Out += std::to_string(V.Int); return;
    case TStreamValue::vkDouble: PutReal(Out, V.Float); return;
    case TStreamValue::vkString: PutQuoted(Out, V.Text); return;
    case TStreamValue::vkIdent:
      for (char C : V.Text) {
        if (!IsIdentChar(C)) RaiseReportError("Identifier '" + V.Text + "' has no text form");
      }
      // The reader turns the words True and False into booleans, so an identifier spelled that way
      // would change its kind. The empty test comes first because V.Text[0] needs a character.
      if (V.Text.empty() || !IsIdentStart(V.Text[0]) || V.Text == "True" || V.Text == "False") {
        RaiseReportError("Identifier '" + V.Text + "' has no text form");
      }
      Out += V.Text;
      return;
    case TStreamValue::vkFalse: Out += "False"; return;
    case TStreamValue::vkTrue: Out += "True"; return;
    case TStreamValue::vkBinary:
      Out += '{';
      for (std::size_t I = 0; I < V.Text.size(); ++I) {
        // Starts a new line every 32 bytes, or 64 hex digits; the reader skips the breaks between
        // pairs.
        if (I % 32 == 0) {
          Out += '\n';
          Out.append(static_cast<std::size_t>(Indent + 2), ' ');
        }
        auto B = static_cast<Byte>(V.Text[I]);
        Out += kHex[B >> 4];
        Out += kHex[B & 15];
      }
      Out += '}';
      return;
  }
}

// The text form has no quoting for names, so a name must be one word that the reader's Word takes
// whole.
bool IsPlainName(const AnsiString& S) {
  if (S.empty() || !IsIdentStart(S[0])) return false;
  for (char C : S) {
    if (!IsIdentChar(C)) return false;
  }
  return true;
}

// Writes the heading, the properties, the children and "end", with the inner parts two columns
// deeper. Without a name the heading is "object Class", otherwise "object Name: Class".
void PutObject(AnsiString& Out, const TStreamObject& O, int Indent) {
  if (!IsPlainName(O.ClassName) || (!O.Name.empty() && !IsPlainName(O.Name))) {
    RaiseReportError("Object '" + O.Name + ": " + O.ClassName + "' has no text form");
  }
  Out.append(static_cast<std::size_t>(Indent), ' ');
  Out += "object ";
  if (!O.Name.empty()) Out += O.Name + ": ";
  Out += O.ClassName + "\n";
  for (const TStreamProperty& P : O.Properties) {
    if (!IsPlainName(P.Name)) RaiseReportError("Property '" + P.Name + "' has no text form");
    Out.append(static_cast<std::size_t>(Indent + 2), ' ');
    Out += P.Name + " = ";
    PutValue(Out, P.Value, Indent + 2);
    Out += '\n';
  }
  for (const TStreamObject& C : O.Children) PutObject(Out, C, Indent + 2);
  Out.append(static_cast<std::size_t>(Indent), ' ');
  Out += "end\n";
}

// ---- Text reader ----

class TTextReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit TTextReader(std::string_view Text) : FText(Text) {}

  // Only blanks may follow the root's end; a second object there is an error.
  TStreamObject Root() {
    TStreamObject O = Object(0);
    SkipBlanks();
    if (FPos != FText.size()) Fail("text after the last end");
    return O;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const {
    RaiseReportError("The report template text is not valid at line " + std::to_string(FLine) + ": " + What);
  }
  // The one place that counts lines. That is enough because no other step moves past a line break:
  // a quoted string that meets one fails.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char C = FText[FPos];
      if (C == '\n') {
        ++FLine;
      } else if (C != ' ' && C != '\t' && C != '\r') {
        return;
      }
      ++FPos;
    }
  }
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }
  AnsiString Word() {
    SkipBlanks();
    std::size_t Start = FPos;
    if (FPos < FText.size() && IsIdentStart(FText[FPos])) {
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    }
    if (Start == FPos) Fail("a name was expected");
    return AnsiString(FText.substr(Start, FPos - Start));
  }
  // Matches whole words without consuming them: "endpoint" does not match "end", so a property may
  // have that name.
  bool PeekWord(std::string_view W) {
    SkipBlanks();
    if (FText.substr(FPos, W.size()) != W) return false;
    std::size_t After = FPos + W.size();
    return After >= FText.size() || !IsIdentChar(FText[After]);
  }
  void Expect(char C) {
    SkipBlanks();
    if (FPos >= FText.size() || FText[FPos] != C) Fail(std::string("'") + C + "' was expected");
    ++FPos;
  }
  // Expects the word "object" still unread, and consumes everything through the matching "end".
  TStreamObject Object(int Depth) {
    if (Depth > kMaxDepth) Fail("objects nest too deep");
    if (Word() != "object") Fail("'object' was expected");
    TStreamObject O;
    AnsiString First = Word();
    SkipBlanks();
    // The first word is the name if a colon follows it, and otherwise the class.
    if (FPos < FText.size() && FText[FPos] == ':') {
      ++FPos;
      O.Name = First;
      O.ClassName = Word();
    } else {
      O.ClassName = First;
    }
    // The binary form stores these lengths in one byte, so longer names are refused here, where
    // the line can still be reported.
    if (O.Name.size() > 255 || O.ClassName.size() > 255) Fail("a name is longer than 255 characters");
    for (;;) {
      if (AtEnd()) Fail("'end' was expected");
      if (PeekWord("end")) {
        Word();
        return O;
      }
      if (PeekWord("object")) {
        O.Children.push_back(Object(Depth + 1));
        continue;
      }
      // The binary form puts all properties before the children, and the text has to keep that
      // order.
      if (!O.Children.empty()) Fail("a property after a child object");
      AnsiString Name = Word();
      if (Name.size() > 255) Fail("a name is longer than 255 characters");
      Expect('=');
      O.Properties.push_back({std::move(Name), Value(Depth + 1)});
    }
  }
  // The first character chooses the kind: ( a list, { binary, a quote or # a string, a digit or
  // minus a number, and otherwise a word, which is a boolean or an identifier.
  TStreamValue Value(int Depth) {
    if (Depth > kMaxDepth) Fail("lists nest too deep");
    SkipBlanks();
    if (FPos >= FText.size()) Fail("a value was expected");
    char C = FText[FPos];
    if (C == '(') {
      ++FPos;
      TStreamValue V;
      V.Kind = TStreamValue::vkList;
      for (;;) {
        SkipBlanks();
        if (FPos < FText.size() && FText[FPos] == ')') {
          ++FPos;
          return V;
        }
        // If the text ends before the closing bracket, this call raises the error, so the loop
        // cannot run on.
        V.Items.push_back(Value(Depth + 1));
      }
    }
    if (C == '{') {
      ++FPos;
      TStreamValue V;
      V.Kind = TStreamValue::vkBinary;
      for (;;) {
        SkipBlanks();
        if (FPos >= FText.size()) Fail("'}' was expected");
        if (FText[FPos] == '}') {
          ++FPos;
          return V;
        }
        int Hi = HexDigit(FText[FPos]);
        // The second digit must follow directly; blanks may only stand between pairs. The pair 4F
        // gives 4 * 16 + 15 = 79. At the end of the text, -1 makes the check below fail.
        int Lo = FPos + 1 < FText.size() ? HexDigit(FText[FPos + 1]) : -1;
        if (Hi < 0 || Lo < 0) Fail("a pair of hex digits was expected");
        V.Text += static_cast<char>(Hi * 16 + Lo);
        FPos += 2;
      }
    }
    if (C == '\'' || C == '#') return TStreamValue::String(Quoted());
    if (C == '-' || (C >= '0' && C <= '9')) return Number();
    AnsiString W = Word();
    if (W == "True") return TStreamValue::Boolean(true);
    if (W == "False") return TStreamValue::Boolean(false);
    if (W.size() > 255) Fail("an identifier is longer than 255 characters");
    return TStreamValue::Ident(W);
  }
  static int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
  }
  // Joins adjacent quoted pieces and # codes into one string, so 'A'#10'B' is three bytes. A blank
  // or any other character ends it.
  AnsiString Quoted() {
    AnsiString S;
    for (;;) {
      if (FPos >= FText.size()) break;
      char C = FText[FPos];
      if (C == '\'') {
        if (!ReadQuotedText(FText, FPos, S, true)) Fail("a string is not closed");
      } else if (C == '#') {
        ++FPos;
        std::size_t Start = FPos;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
        int Code = 0;
        auto R = std::from_chars(FText.data() + Start, FText.data() + FPos, Code);
        // Catches a # without digits, a code too large for an int, and one that does not fit a
        // byte.
        if (Start == FPos || R.ec != std::errc() || Code > 255) Fail("a character code was expected after #");
        S += static_cast<char>(Code);
      } else {
        break;
      }
    }
    return S;
  }
  // Collects the characters first and lets from_chars judge them, so 1.2.3 or a lone minus fails
  // because the conversion does not use them all.
  TStreamValue Number() {
    std::size_t Start = FPos;
    if (FText[FPos] == '-') ++FPos;
    bool Real = false;
    while (FPos < FText.size()) {
      char C = FText[FPos];
      if (C >= '0' && C <= '9') {
        ++FPos;
      } else if (C == '.' || C == 'e' || C == 'E' || ((C == '-' || C == '+') && Real)) {
        Real = true;
        ++FPos;
      } else {
        break;
      }
    }
    const char* B = FText.data() + Start;
    const char* E = FText.data() + FPos;
    if (Real) {
      double D = 0;
      auto R = std::from_chars(B, E, D);
      if (R.ec != std::errc() || R.ptr != E || !std::isfinite(D)) Fail("a number was expected");
      return TStreamValue::Real(D);
    }
    // A whole number must fit 64 bits; beyond that from_chars reports an error and the text is
    // refused.
    LargeInt I = 0;
    auto R = std::from_chars(B, E, I);
    if (R.ec != std::errc() || R.ptr != E) Fail("a number was expected");
    return TStreamValue::Integer(I);
  }

  std::string_view FText;
  std::size_t FPos = 0;
  int FLine = 1;
};

}  // namespace

// Sets the kind by the same ranges as the writer's Int, so 40000 becomes vkInt32. Within the
// class, Integer names this function, hence the qualified diridi::Integer for the type.
TStreamValue TStreamValue::Integer(LargeInt Value) {
  TStreamValue V;
  V.Int = Value;
  if (Value >= -128 && Value <= 127) {
    V.Kind = vkInt8;
  } else if (Value >= -32768 && Value <= 32767) {
    V.Kind = vkInt16;
  } else if (Value >= std::numeric_limits<diridi::Integer>::min() &&
             Value <= std::numeric_limits<diridi::Integer>::max()) {
    V.Kind = vkInt32;
  } else {
    V.Kind = vkInt64;
  }
  return V;
}

TStreamValue TStreamValue::Real(double Value) {
  TStreamValue V;
  V.Kind = vkDouble;
  V.Float = Value;
  return V;
}

TStreamValue TStreamValue::String(const AnsiString& Value) {
  TStreamValue V;
  V.Kind = vkString;
  V.Text = Value;
  return V;
}

TStreamValue TStreamValue::Ident(const AnsiString& Value) {
  TStreamValue V;
  V.Kind = vkIdent;
  V.Text = Value;
  return V;
}

TStreamValue TStreamValue::Boolean(bool Value) {
  TStreamValue V;
  V.Kind = Value ? vkTrue : vkFalse;
  return V;
}

// Text holds the raw bytes, zeros included; the kind alone tells them from a string.
TStreamValue TStreamValue::Binary(const std::vector<Byte>& Value) {
  TStreamValue V;
  V.Kind = vkBinary;
  V.Text.assign(Value.begin(), Value.end());
  return V;
}

TStreamValue TStreamValue::List(std::vector<TStreamValue> Values) {
  TStreamValue V;
  V.Kind = vkList;
  V.Items = std::move(Values);
  return V;
}

bool TStreamValue::operator==(const TStreamValue& Other) const {
  if (IsInteger() && Other.IsInteger()) return Int == Other.Int;
  if (Kind != Other.Kind) return false;
  switch (Kind) {
    case vkDouble: return std::memcmp(&Float, &Other.Float, sizeof Float) == 0;
    case vkString:
    case vkIdent:
    case vkBinary: return Text == Other.Text;
    case vkList: return Items == Other.Items;
    // The kinds left here carry no payload, so equal kinds mean equal values.
    default: return true;
  }
}

// The size is tested first, so a shorter buffer is never read past its end.
bool HasObjectStreamSignature(const Byte* Bytes, std::size_t Size) {
  return Size >= kObjectStreamSignature.size() &&
         std::memcmp(Bytes, kObjectStreamSignature.data(), kObjectStreamSignature.size()) == 0;
}

std::vector<Byte> WriteObjectStream(const TStreamObject& Root) {
  TStreamWriter W;
  W.Bytes(kObjectStreamSignature.data(), kObjectStreamSignature.size());
  W.Object(Root);
  return std::move(W.Out);
}

// The signature must come first and is skipped before reading; the object must then use up the
// rest, apart from the one marker byte allowed below.
TStreamObject ReadObjectStream(const Byte* Bytes, std::size_t Size) {
  if (!HasObjectStreamSignature(Bytes, Size)) RaiseReportError("The data is not a report template");
  TStreamReader R(Bytes + kObjectStreamSignature.size(), Size - kObjectStreamSignature.size());
  TStreamObject Root = R.Object(0);
  // The one null marker a stored template may carry after its root.
  if (R.Left() == 1 && Bytes[Size - 1] == 0) return Root;
  if (R.Left() != 0) StreamCorrupt("data follows the report");
  return Root;
}

AnsiString WriteObjectText(const TStreamObject& Root) {
  AnsiString Out;
  PutObject(Out, Root, 0);
  return Out;
}

TStreamObject ReadObjectText(std::string_view Text) { return TTextReader(Text).Root(); }

// Going to text and back can change the bytes: integers return in their narrowest width and a
// trailing null marker is dropped, while the values stay equal.
AnsiString ObjectBinaryToText(const std::vector<Byte>& Binary) {
  return WriteObjectText(ReadObjectStream(Binary.data(), Binary.size()));
}

std::vector<Byte> ObjectTextToBinary(std::string_view Text) { return WriteObjectStream(ReadObjectText(Text)); }

}  // namespace diridi
