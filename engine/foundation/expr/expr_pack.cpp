/*
 * Turns expression trees into a flat byte buffer and back. Packing walks depth-first: each node's
 * subtrees are packed behind the space its record will take, and the record itself is written
 * last, once the subtree offsets are known. Unpacking moves one position forward through the
 * bytes: it reads a record, checks kind and operator, reads the subtrees the record announces and
 * then checks the node's shape. For old peers the token kinds are renumbered in a copy of the tree
 * when sending and node by node when receiving.
 */
#include "engine/foundation/expr/expr_pack.h"

#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {

namespace {

// Every malformed packed expression ends here.
[[noreturn]] void PackedExpressionError(const std::string& Reason, Integer Position) {
  TDIRIDIErrorDetails Details;
  Details.Message = "Invalid packed expression: " + Reason + " at offset " +
                    std::to_string(Position);
  RaiseEngineError(DIRIDI_REMOTEINVREQUEST, Details);
}

// ---- Writing ----

class TRecordWriter {
 public:
  TRecordWriter(std::vector<Byte>& Buffer, Integer Position) : FBuffer(Buffer), FPos(Position) {}

  // The other writing methods all end here, so each item gets its length in front: Int4(7) writes
  // 4, 0, 0, 0 and then 7, 0, 0, 0.
  void Bytes(const void* Data, Integer Length) {
    Reserve(4 + Length);
    PutInt32LE(At(), Length);
    FPos += 4;
    if (Length > 0) std::memcpy(At(), Data, static_cast<std::size_t>(Length));
    FPos += Length;
  }
  void Text(const AnsiString& Value) { Bytes(Value.data(), static_cast<Integer>(Value.size())); }
  void Byte1(Byte Value) { Bytes(&Value, 1); }
  void Word2(Word Value) {
    const Byte Data[2] = {static_cast<Byte>(Value), static_cast<Byte>(Value >> 8)};
    Bytes(Data, 2);
  }
  void Int4(Integer Value) {
    Byte Data[4];
    PutInt32LE(Data, Value);
    Bytes(Data, 4);
  }
  Integer Position() const { return FPos; }

 private:
  // Worked out anew on each call, because Reserve may move the vector's storage; a pointer kept
  // across it could dangle.
  Byte* At() { return FBuffer.data() + FPos; }
  void Reserve(Integer Length) {
    const std::size_t Needed = static_cast<std::size_t>(FPos) + static_cast<std::size_t>(Length);
    // Only ever grows the buffer. PackTree writes a parent after its subtrees, so bytes beyond
    // this record may already be in use.
    if (FBuffer.size() < Needed) FBuffer.resize(Needed, 0);
  }

  std::vector<Byte>& FBuffer;
  Integer FPos;
};

// ---- Reading ----

class TRecordReader {
 public:
  TRecordReader(const Byte* Buffer, Integer Size, Integer Position)
      : FBuffer(Buffer), FSize(Size), FPos(Position) {}

  // The next item's length, checked against the bytes that are left.
  Integer Length() {
    if (FSize - FPos < 4) PackedExpressionError("the record ends early", FPos);
    const Integer Value = GetInt32LE(FBuffer + FPos);
    FPos += 4;
    // Compares with the bytes left instead of adding the length to FPos, so a huge length cannot
    // overflow the sum.
    if (Value < 0 || Value > FSize - FPos) {
      PackedExpressionError("an item length of " + std::to_string(Value) +
                                " does not fit the remaining bytes",
                            FPos - 4);
    }
    return Value;
  }
  // An item of exactly Width bytes; returns its first byte.
  const Byte* Fixed(Integer Width) {
    const Integer Start = FPos;
    // Length has made sure that its bytes are present, so once it equals Width the item can be
    // read without another check.
    if (Length() != Width) {
      PackedExpressionError("an item of " + std::to_string(Width) + " bytes has another length",
                            Start);
    }
    const Byte* Data = FBuffer + FPos;
    FPos += Width;
    return Data;
  }
  AnsiString Text() {
    const Integer Count = Length();
    AnsiString Value(reinterpret_cast<const char*>(FBuffer + FPos), static_cast<std::size_t>(Count));
    FPos += Count;
    return Value;
  }
  Byte Byte1() { return *Fixed(1); }
  // Accepts any nonzero byte as true; packing the token again writes it as 1.
  bool Flag() { return Byte1() != 0; }
  Word Word2() {
    const Byte* Data = Fixed(2);
    return static_cast<Word>(Data[0] | (Data[1] << 8));
  }
  Integer Int4() { return GetInt32LE(Fixed(4)); }
  // The value item, which must hold exactly DataSize bytes.
  void Value(TDIRIDIExprToken& Token, Integer DataSize) {
    const Integer Start = FPos;
    // Compared before the value buffer is sized, so the size set is bounded by bytes that are
    // really there.
    if (Length() != DataSize) PackedExpressionError("a value's length is not its DataSize", Start);
    Token.SetDataSize(DataSize);
    if (DataSize > 0) {
      std::memcpy(Token.Value(), FBuffer + FPos, static_cast<std::size_t>(DataSize));
    }
    FPos += DataSize;
  }
  Integer Position() const { return FPos; }
  Integer Remaining() const { return FSize - FPos; }

 private:
  const Byte* FBuffer;
  Integer FSize;
  Integer FPos;
};

// ---- Trees ----

// Renumbering of the token kinds for peers of version 4.05 or older; 0 where
// a kind has no counterpart.
Byte OldTokenType(Byte Current) {
  // Undoes CurrentTokenType for the kinds that have a counterpart: 4 becomes 12 here and 12
  // becomes 4 there.
  switch (Current) {
    case 4: return 12;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 8: return 10;
    // Kind 0 gives 0 too, so a caller must look at the kind it passed in to tell that from a
    // missing counterpart.
    default: return Current <= 3 ? Current : 0;
  }
}

Byte CurrentTokenType(Byte Old) {
  switch (Old) {
    case 4: return 5;
    case 5: return 6;
    case 6: return 7;
    case 10: return 8;
    case 12: return 4;
    // Old kinds 7, 8, 9, 11 and those above 12 end here as 0.
    default: return Old <= 3 ? Old : 0;
  }
}

template <typename TRenumber>
void RenumberTree(TDIRIDIExprToken* Root, TRenumber Renumber) {
  // Covers absent operands as well as nil argument entries.
  if (Root == nullptr) return;
  RenumberTree(Root->LeftExpToken, Renumber);
  RenumberTree(Root->RightExpToken, Renumber);
  for (Integer I = 0; I < Root->ArgumentCount(); ++I) {
    RenumberTree(Root->GetArgumentExpToken(I), Renumber);
  }
  const Byte Renumbered = Renumber(static_cast<Byte>(Root->TokenType));
  // Kinds without a counterpart stay as they are.
  if (Renumbered != 0 || Root->TokenType == etNULL) {
    Root->TokenType = static_cast<TDIRIDIExprTokenType>(Renumbered);
  }
}

// Packs Node at Position with its subtrees behind it and returns the position after the last one.
// With a record of 112 bytes at 0 and operands that take 113 and 116 bytes, LeftPackOffset is 112,
// RightPackOffset is 225 and the result is 341.
Integer PackTree(TDIRIDIExprToken& Node, std::vector<Byte>& Buffer, Integer Position) {
  const Integer RecordEnd = Position + GetTotalPackSize(Node);
  LargeInt Next = RecordEnd;
  auto PackSubtree = [&](TDIRIDIExprToken& Subtree) {
    if (Next > std::numeric_limits<Integer>::max()) {
      throw EDIRIDIError("An expression is too large to be packed");
    }
    Next = PackTree(Subtree, Buffer, static_cast<Integer>(Next));
  };
  // Cleared first, since the nodes may hold offsets from an earlier packing and the reader takes a
  // nonzero offset to mean that a subtree follows.
  Node.LeftPackOffset = 0;
  Node.RightPackOffset = 0;
  Node.ArgumentsPackOffset = 0;
  if (Node.LeftExpToken != nullptr) {
    Node.LeftPackOffset = static_cast<Integer>(Next);
    PackSubtree(*Node.LeftExpToken);
  }
  if (Node.RightExpToken != nullptr) {
    Node.RightPackOffset = static_cast<Integer>(Next);
    PackSubtree(*Node.RightExpToken);
  }
  if (Node.ArgumentCount() > 0) {
    // Only the first argument's offset is recorded; the others follow back to back.
    Node.ArgumentsPackOffset = static_cast<Integer>(Next);
    for (Integer I = 0; I < Node.ArgumentCount(); ++I) {
      TDIRIDIExprToken* Argument = Node.GetArgumentExpToken(I);
      // The reader expects one subtree for each counted argument, so a gap in the list has no
      // packed form.
      if (Argument == nullptr) {
        throw EDIRIDIError("An expression with a missing argument cannot be packed");
      }
      PackSubtree(*Argument);
    }
  }
  // Written after the subtrees because the record stores their offsets; until then its space holds
  // the zeros that growing the buffer put there.
  CopyToBuffer(Node, Buffer, Position);
  return static_cast<Integer>(Next);
}

TDIRIDIExprToken* UnpackTree(const Byte* Buffer, Integer Size, Integer& Position, Integer Depth,
                             bool FromOldPeer) {
  // The root has depth 1. The limit bounds the recursion, which is otherwise driven by the
  // incoming bytes.
  if (Depth > kMaxExprDepth) {
    PackedExpressionError("the tree is deeper than " + std::to_string(kMaxExprDepth) + " levels",
                          Position);
  }
  const Integer Start = Position;
  // Held by a smart pointer, so an error in a later subtree frees this node and the operands
  // already attached.
  TDIRIDIExprTreePtr Node(new TDIRIDIExprToken);
  Position = CopyFromBuffer(*Node, Buffer, Size, Position);
  Byte Kind = static_cast<Byte>(Node->TokenType);
  if (FromOldPeer) {
    const Byte Current = CurrentTokenType(Kind);
    // A converted kind of 0 is valid only if the byte itself was 0; otherwise the old numbering
    // has no such kind.
    if (Current == 0 && Kind != 0) PackedExpressionError("an unknown token kind", Start);
    Kind = Current;
  }
  if (Kind >= kExprTokenTypeCount) PackedExpressionError("an unknown token kind", Start);
  Node->TokenType = static_cast<TDIRIDIExprTokenType>(Kind);
  if (Node->TokenOperator >= kExprOperatorCount) {
    PackedExpressionError("an unknown operator", Start);
  }
  // Position is shared by reference and moved on by each call, so the order left, right, arguments
  // must match PackTree.
  if (Node->LeftPackOffset != 0) {
    Node->LeftExpToken = UnpackTree(Buffer, Size, Position, Depth + 1, FromOldPeer);
  }
  if (Node->RightPackOffset != 0) {
    Node->RightExpToken = UnpackTree(Buffer, Size, Position, Depth + 1, FromOldPeer);
  }
  // Without this check the counted entries would stay nil. An offset with a count of 0 is harmless
  // to the loop below, which then reads nothing.
  if (Node->ArgumentCount() > 0 && Node->ArgumentsPackOffset == 0) {
    PackedExpressionError("arguments are counted but not packed", Start);
  }
  if (Node->ArgumentsPackOffset != 0) {
    for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
      Node->SetArgumentExpToken(I, UnpackTree(Buffer, Size, Position, Depth + 1, FromOldPeer));
    }
  }
  // Checked once the operands and arguments are attached, as the shape depends on them; the
  // subtrees passed the same check in their own calls.
  if (const char* Fault = TokenShapeFault(*Node)) PackedExpressionError(Fault, Start);
  return Node.release();
}

}  // namespace

Integer GetTotalPackSize(const TDIRIDIExprToken& Token) {
  // Summed in 64 bits so that the limit can be tested before narrowing. A literal "10" with a
  // 4-byte value gives 111 + 2 + 4 = 117. The sum must match what CopyToBuffer writes, because
  // PackTree places the subtrees by it.
  const LargeInt Size = LargeInt{kPackedRecordFixedSize} +
                        static_cast<LargeInt>(Token.TokenLiteral.size()) +
                        static_cast<LargeInt>(Token.FieldName.size()) + Token.DataSize();
  if (Size > std::numeric_limits<Integer>::max()) {
    throw EDIRIDIError("An expression token is too large to be packed");
  }
  return static_cast<Integer>(Size);
}

Integer CopyToBuffer(const TDIRIDIExprToken& Token, std::vector<Byte>& DestBuffer,
                     Integer DestBufferPos) {
  TRecordWriter Out(DestBuffer, DestBufferPos);
  // The order of these calls is the format: CopyFromBuffer reads the same items in the same order,
  // and a changed fixed-width item also changes kPackedRecordFixedSize.
  Out.Text(Token.TokenLiteral);
  Out.Byte1(Token.TokenType);
  Out.Byte1(Token.TokenOperator);
  Out.Byte1(Token.OptimizeLevel);
  Out.Text(Token.FieldName);
  Out.Word2(Token.FieldNumber);
  // The size travels twice, here and as the length of the value item; the reader insists that both
  // agree.
  Out.Int4(Token.DataSize());
  Out.Bytes(Token.Value(), Token.DataSize());
  Out.Byte1(Token.IsNull ? 1 : 0);
  Out.Int4(Token.PartialLength);
  Out.Byte1(Token.CaseInsensitive ? 1 : 0);
  Out.Byte1(Token.Descending ? 1 : 0);
  Out.Byte1(Token.DataType);
  Out.Byte1(Token.SubType);
  Out.Byte1(Token.DataDecimals);
  Out.Int4(Token.LeftPackOffset);
  Out.Int4(Token.RightPackOffset);
  Out.Int4(Token.ArgumentCount());
  Out.Int4(Token.ArgumentsPackOffset);
  return Out.Position();
}

Integer CopyFromBuffer(TDIRIDIExprToken& Token, const Byte* SourceBuffer,
                       Integer SourceBufferSize, Integer SourceBufferPos) {
  // A position equal to the size passes here and is refused by the first Length call, as no bytes
  // are left.
  if (SourceBuffer == nullptr || SourceBufferPos < 0 || SourceBufferPos > SourceBufferSize) {
    PackedExpressionError("no record", SourceBufferPos);
  }
  TRecordReader In(SourceBuffer, SourceBufferSize, SourceBufferPos);
  // Token is filled item by item, so after an error it holds a mix of new and old fields and
  // should be discarded.
  Token.TokenLiteral = In.Text();
  Token.TokenType = static_cast<TDIRIDIExprTokenType>(In.Byte1());
  Token.TokenOperator = static_cast<TDIRIDIExprOperator>(In.Byte1());
  const Integer LevelAt = In.Position();
  const Byte Level = In.Byte1();
  // Tested as a plain byte, before it becomes an enum value.
  if (Level > olFull) PackedExpressionError("an unknown optimisation level", LevelAt);
  Token.OptimizeLevel = static_cast<TDIRIDIOptimizeLevel>(Level);
  Token.FieldName = In.Text();
  Token.FieldNumber = In.Word2();
  const Integer SizeAt = In.Position();
  const Integer DataSize = In.Int4();
  if (DataSize < 0) PackedExpressionError("a negative DataSize", SizeAt);
  In.Value(Token, DataSize);
  Token.IsNull = In.Flag();
  Token.PartialLength = In.Int4();
  Token.CaseInsensitive = In.Flag();
  Token.Descending = In.Flag();
  Token.DataType = In.Byte1();
  Token.SubType = In.Byte1();
  Token.DataDecimals = In.Byte1();
  Token.LeftPackOffset = In.Int4();
  Token.RightPackOffset = In.Int4();
  const Integer CountAt = In.Position();
  const Integer ArgumentCount = In.Int4();
  Token.ArgumentsPackOffset = In.Int4();
  // Each argument needs a record of its own after this one, which bounds
  // the list before it is allocated.
  if (ArgumentCount < 0 || ArgumentCount > In.Remaining() / kPackedRecordFixedSize) {
    // With 250 bytes left at most 2 arguments pass, since 250 / 111 is 2.
    PackedExpressionError("an argument count of " + std::to_string(ArgumentCount) +
                              " does not fit the remaining bytes",
                          CountAt);
  }
  // Emptied before the count is set, so a token that was used before keeps none of its earlier
  // entries.
  Token.ArgumentExpTokens().Clear();
  Token.ArgumentExpTokens().SetCount(ArgumentCount);
  return In.Position();
}

Integer PackExpression(TDIRIDIExprToken* Root, std::vector<Byte>& Buffer) {
  Buffer.clear();
  if (Root == nullptr) return 0;
  return PackTree(*Root, Buffer, 0);
}

Integer PackExpressionForPeer(TDIRIDIExprToken* Root, std::vector<Byte>& Buffer,
                              bool OldTokenNumbering) {
  if (!OldTokenNumbering) return PackExpression(Root, Buffer);
  // The pack offsets are recorded in the copy as well, so this path leaves the caller's nodes
  // wholly unchanged, unlike PackExpression.
  TDIRIDIExprTreePtr Copy(CopyExpression(Root));
  DowngradeExpressionTokenTypes(Copy.get());
  return PackExpression(Copy.get(), Buffer);
}

Integer UnpackExpression(const Byte* Buffer, Integer BufferSize, TDIRIDIExprToken*& Root,
                         bool FromOldPeer) {
  // Cleared before anything can raise, so the caller never sees a stale or half-built tree.
  Root = nullptr;
  if (Buffer == nullptr || BufferSize <= 0) return 0;
  Integer Position = 0;
  TDIRIDIExprTreePtr Tree(UnpackTree(Buffer, BufferSize, Position, 1, FromOldPeer));
  if (Position != BufferSize) {
    PackedExpressionError("bytes follow the end of the expression", Position);
  }
  // Ownership passes to the caller only after the length check, so trailing bytes still free the
  // tree.
  Root = Tree.release();
  return Position;
}

// Must run once per tree: a second pass would turn a kind 5, already renumbered to 4, into 12.
void DowngradeExpressionTokenTypes(TDIRIDIExprToken* Root) { RenumberTree(Root, OldTokenType); }

void UpgradeExpressionTokenTypes(TDIRIDIExprToken* Root) { RenumberTree(Root, CurrentTokenType); }

}  // namespace diridi
