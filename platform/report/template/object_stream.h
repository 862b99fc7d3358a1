// The object stream: a tree of named objects with typed properties, in a
// binary form and a line-based text form that convert into each other
// without loss. Report templates are stored as such a tree.
//
// Binary form (little-endian):
//
//   offset  size  content
//   0       4     signature "PRT1"
//   4       ...   the root object
//
//   object      class name (short string), object name (short string),
//               properties, a 0 byte, child objects, a 0 byte
//   property    name (short string, 1 to 255 bytes), value
//   short string  a length byte and that many bytes
//   value       a value code byte, then:
//                 0  null marker (ends nothing on its own: see below)
//                 1  list: values up to a null marker
//                 2  Int8    3  Int16    4  Int32    5  Int64
//                 6  double (8 bytes)
//                 7  string: Int32 length, bytes (Windows-1252)
//                 8  identifier (short string)
//                 9  False   10  True
//                 11 binary: Int32 length, bytes
//
// A property list and a child list each end at a 0 byte where a name would
// begin. After the root object a reader accepts one null marker (a single
// 0 byte) and nothing else. Every length and count is checked against the
// bytes that remain and the nesting is limited, so a damaged stream fails
// with EReportError and never reads past its end.
//
// Text form, two blanks of indent per level:
//
//   object Name: TClassName        ("object TClassName" for an empty name)
//     Integer = -12
//     Real = 1.5                   (always with "." or an exponent)
//     Text = 'It''s'#13#10'here'   (quotes doubled; bytes below 32, the
//                                   quote excepted, and above 126 as #n)
//     Kind = dlTab                 (identifier)
//     Flag = True
//     Lines = (
//       'first'
//       'second')
//     Data = {
//       FFD8FFE0...}               (hex, 32 bytes a line)
//     object Child: TClassName
//     end
//   end
//
// The writer picks the narrowest integer code, so text read back gives the
// same binary form. None of the text form's own words contain a function
// call's opening parenthesis or an underscore.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TStreamValue {
  enum TKind : Byte {
    vkNull,
    vkList,
    vkInt8,
    vkInt16,
    vkInt32,
    vkInt64,
    vkDouble,
    vkString,
    vkIdent,
    vkFalse,
    vkTrue,
    vkBinary
  };
  TKind Kind = vkNull;
  LargeInt Int = 0;
  double Float = 0;
  AnsiString Text;  // string, identifier, binary bytes
  std::vector<TStreamValue> Items;

  static TStreamValue Integer(LargeInt Value);
  static TStreamValue Real(double Value);
  static TStreamValue String(const AnsiString& Value);
  static TStreamValue Ident(const AnsiString& Value);
  static TStreamValue Boolean(bool Value);
  static TStreamValue Binary(const std::vector<Byte>& Value);
  static TStreamValue List(std::vector<TStreamValue> Values);
  bool IsInteger() const { return Kind >= vkInt8 && Kind <= vkInt64; }
  bool operator==(const TStreamValue& Other) const;
};

struct TStreamProperty {
  AnsiString Name;
  TStreamValue Value;
};

struct TStreamObject {
  AnsiString ClassName;
  AnsiString Name;
  std::vector<TStreamProperty> Properties;
  std::vector<TStreamObject> Children;
};

inline constexpr std::string_view kObjectStreamSignature = "PRT1";

// Whether Bytes begin with the signature.
bool HasObjectStreamSignature(const Byte* Bytes, std::size_t Size);

std::vector<Byte> WriteObjectStream(const TStreamObject& Root);
TStreamObject ReadObjectStream(const Byte* Bytes, std::size_t Size);

AnsiString WriteObjectText(const TStreamObject& Root);
TStreamObject ReadObjectText(std::string_view Text);

// The conversions of whole streams.
AnsiString ObjectBinaryToText(const std::vector<Byte>& Binary);
std::vector<Byte> ObjectTextToBinary(std::string_view Text);

}  // namespace diridi
