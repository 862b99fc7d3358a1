// Feeds arbitrary input to the expression parser and verifier, and to the
// unpacker of packed expressions (which arrive from the network): no input
// may crash them, trip a sanitizer or leak. What they accept must survive a
// round trip: a verified tree packs, unpacks to an equal tree and packs
// again to the same bytes.
//
// Input: a byte choosing the path (bit 0: unpack, else parse) and its flags
// (bit 1: old token numbering, bit 2: boolean rewrite, bit 3: unknown types
// allowed), a byte of parse options (the low six bits), then the text or the
// packed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"

using namespace diridi;

namespace {

// Every column exists; its type follows the first letter of its name, so
// the input chooses the types the verifier meets.
bool ResolveAnyField(TDIRIDIBaseObject*, TDIRIDIExprToken& Field) {
  static const Byte kTypes[] = {DIRIDI_STRING,   DIRIDI_DATE,  DIRIDI_BLOB,  DIRIDI_BOOLEAN,
                                DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT, DIRIDI_BCD,
                                DIRIDI_BYTES,    DIRIDI_TIME,  DIRIDI_TIMESTAMP, DIRIDI_WORD,
                                DIRIDI_VARBYTES, DIRIDI_LARGEINT};
  const Byte First = Field.FieldName.empty() ? 0 : static_cast<Byte>(Field.FieldName[0]);
  const Byte Type = kTypes[First % (sizeof kTypes)];
  Field.DataType = Type;
  Field.SubType = Type == DIRIDI_BLOB && (First & 16) != 0 ? DIRIDI_MEMO : 0;
  Field.SetDataSize(CalcDataSize(Type, Field.SubType, 20));
  Field.DataDecimals = Type == DIRIDI_BCD ? 2 : 0;
  return true;
}

void Verify(TDIRIDIExprToken* Tree, Byte Mode) {
  TDIRIDIExprVerifier Verifier;
  Verifier.SetErrorCode(10051);
  Verifier.SetErrorContext("filter expression");
  Verifier.SetFieldCallback(nullptr, &ResolveAnyField);
  Verifier.VerifyExpression(Tree, (Mode & 4) != 0, (Mode & 8) != 0);
}

TDIRIDIExprTreePtr UnpackAll(const std::vector<Byte>& Bytes, bool OldPeer) {
  TDIRIDIExprToken* Raw = nullptr;
  const Integer Size = static_cast<Integer>(Bytes.size());
  if (UnpackExpression(Bytes.data(), Size, Raw, OldPeer) != Size) std::abort();
  return TDIRIDIExprTreePtr(Raw);
}

// A tree the engine accepted must come back from its packed form whole
// (what a packed record leaves out, such as table aliases, aside).
void CheckRoundTrip(TDIRIDIExprToken* Tree, bool OldPeer) {
  std::vector<Byte> First;
  PackExpressionForPeer(Tree, First, OldPeer);
  TDIRIDIExprTreePtr Copy = UnpackAll(First, OldPeer);
  std::vector<Byte> Second;
  PackExpressionForPeer(Copy.get(), Second, OldPeer);
  if (First != Second) std::abort();
  TDIRIDIExprTreePtr Again = UnpackAll(Second, OldPeer);
  if (!ExpressionsEqual(Copy.get(), Again.get())) std::abort();
  ExpressionToStr(Copy.get());
}

void ParseText(Byte Mode, Byte OptionBits, const std::string& Text) {
  TDIRIDIExprParser Parser;
  Parser.SetErrorCode(10051);
  Parser.SetErrorContext("filter expression");
  const TDIRIDIParseOptions Options =
      TDIRIDIParseOptions::FromBits(static_cast<Byte>(OptionBits & 63));
  TDIRIDIExprTreePtr Tree;
  try {
    Tree.reset(Parser.ParseWholeExpression(Text, Options));
  } catch (const EDIRIDIException&) {
    return;
  }
  ExpressionToStr(Tree.get());
  TDIRIDIExprTreePtr Copy(CopyExpression(Tree.get()));
  if (!ExpressionsEqual(Tree.get(), Copy.get())) std::abort();
  try {
    Verify(Tree.get(), Mode);
  } catch (const EDIRIDIException&) {
    return;
  }
  CheckRoundTrip(Tree.get(), (Mode & 2) != 0);
}

void UnpackBytes(Byte Mode, const uint8_t* Data, size_t Size) {
  const bool OldPeer = (Mode & 2) != 0;
  TDIRIDIExprToken* Raw = nullptr;
  try {
    UnpackExpression(Data, static_cast<Integer>(Size), Raw, OldPeer);
  } catch (const EDIRIDIException&) {
    if (Raw != nullptr) std::abort();  // a refused tree is never handed out
    return;
  }
  TDIRIDIExprTreePtr Tree(Raw);
  CheckRoundTrip(Tree.get(), OldPeer);
  ExpressionToStr(Tree.get());
  FindFirstFieldToken(Tree.get());
  FindLastPositionToken(Tree.get());
  try {
    Verify(Tree.get(), Mode);
  } catch (const EDIRIDIException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > 1 << 16) return 0;
  const Byte Mode = Data[0];
  const Byte OptionBits = Data[1];
  Data += 2;
  Size -= 2;
  if ((Mode & 1) != 0) {
    UnpackBytes(Mode, Data, Size);
  } else {
    ParseText(Mode, OptionBits, std::string(reinterpret_cast<const char*>(Data), Size));
  }
  return 0;
}
