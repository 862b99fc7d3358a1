/*
 * Checks the byte format in which expression trees travel: a tree is packed into one buffer, a
 * record per token with the root first, and read back into an equal tree. The first tests pin the
 * layout down byte by byte and follow the offsets from parent to operand. Later ones compare
 * repacked bytes, convert token kinds for peers with the old numbering, and change single items of
 * a good buffer to see it refused. Packing puts up with odd shapes such as a one-argument
 * SUBSTRING; it is unpacking that rejects them, so most refusals are read through UnpackErrorCode.
 */
#include "engine/foundation/expr/expr_pack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/tests/expr_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using namespace exprtest;

// The offset of item Item (1..19) of the record at RecordStart: where its
// 4-byte length stands.
Integer ItemOffset(const std::vector<Byte>& Bytes, Integer RecordStart, int Item) {
  // Items have no fixed place because their contents vary in length, so the walk hops over each
  // earlier one. In the 'abc' constant below item 1 holds 5 bytes, which puts item 2 at 0 + 4 + 5
  // = 9 and item 3 at 9 + 4 + 1 = 14. The lengths are followed as they stand, so the record must
  // be well formed.
  Integer Pos = RecordStart;
  for (int I = 1; I < Item; ++I) Pos += 4 + GetInt32LE(Bytes.data() + Pos);
  return Pos;
}

Integer Unpack(const std::vector<Byte>& Bytes, TDIRIDIExprTreePtr& Tree, bool Old = false) {
  TDIRIDIExprToken* Root = nullptr;
  // A size item can be wrong but the buffer size is passed along, which is what lets the unpacker
  // notice a cut or overlong record.
  const Integer Used =
      UnpackExpression(Bytes.data(), static_cast<Integer>(Bytes.size()), Root, Old);
  // Tree takes ownership only after UnpackExpression has returned. When that call throws, this
  // line is skipped and Tree keeps what it held before.
  Tree.reset(Root);
  return Used;
}

// The code of the engine error that unpacking Bytes raises, 0 when none.
Word UnpackErrorCode(const std::vector<Byte>& Bytes, bool Old = false) {
  TDIRIDIExprTreePtr Tree;
  try {
    // Only coded engine errors become a return value. Any other exception leaves this function and
    // fails the calling test, so a crash-like error cannot pass for a refusal.
    Unpack(Bytes, Tree, Old);
  } catch (const EDIRIDICodedError& E) {
    return E.ErrorCode();
  }
  return 0;
}

// A tree of most kinds: NOT ((Name LIKE 'Sm%') AND (Amount BETWEEN 1 AND 2)
// OR UPPER(Name) IN ('A', 'B') OR -Amount > 5.
TDIRIDIExprToken* SampleTree() {
  // The nodes are raw pointers until the end: each becomes an operand or argument of the next one
  // up, and the caller must put the returned root into a TDIRIDIExprTreePtr to free them all.
  TDIRIDIExprToken* Like = WithArgs(etEXTBINARY, eoLIKE, "LIKE",
                                    {Field("Name", DIRIDI_STRING, 21), StringConst("Sm%")});
  TDIRIDIExprToken* Between =
      WithArgs(etEXTBINARY, eoBETWEEN, "BETWEEN",
               {Field("Amount", DIRIDI_INTEGER, 4), IntegerConst(1), IntegerConst(2)});
  TDIRIDIExprToken* In = WithArgs(
      etEXTBINARY, eoIN, "IN",
      {WithArgs(etFUNC, eoUPPER, "UPPER", {Field("Name", DIRIDI_STRING, 21)}), StringConst("A"),
       StringConst("B")});
  TDIRIDIExprToken* Greater =
      Binary(eoGT, ">", Unary(eoMINUS, "-Amount", Field("Amount", DIRIDI_INTEGER, 4)),
             IntegerConst(5));
  TDIRIDIExprToken* Tree =
      Binary(eoOR, "OR", Binary(eoOR, "OR", Binary(eoAND, "AND", Like, Between), In), Greater);
  // The type and size are set by hand on the topmost OR, the operand of NOT, so that the round
  // trip also carries a node other than a leaf with a result type.
  Tree->DataType = DIRIDI_BOOLEAN;
  Tree->SetDataSize(2);
  return Unary(eoNOT, "NOT", Tree);
}

TEST(ExprPackTest, AStringConstantIsOneRecordOfNineteenItems) {
  TDIRIDIExprTreePtr Const(StringConst("abc", "'abc'"));
  std::vector<Byte> Bytes;
  // 19 length prefixes of 4 bytes make 76, and the contents add 44 (5 for the literal, 4 for the
  // value with its zero, and so on), which gives 120.
  ASSERT_EQ(GetTotalPackSize(*Const), 120);
  ASSERT_EQ(PackExpression(Const.get(), Bytes), 120);
  ASSERT_EQ(Bytes.size(), 120u);
  // Length, then content, item by item.
  const std::vector<Byte> Expected = {
      5, 0, 0, 0, '\'', 'a', 'b', 'c', '\'',  // literal
      1, 0, 0, 0, etCONST,                    // token type
      1, 0, 0, 0, eoNOTDEFINED,               // operator
      1, 0, 0, 0, 0,                          // optimise level
      0, 0, 0, 0,                             // field name
      2, 0, 0, 0, 0, 0,                       // field number
      4, 0, 0, 0, 4, 0, 0, 0,                 // data size
      4, 0, 0, 0, 'a', 'b', 'c', 0,           // value with its zero
      1, 0, 0, 0, 0,                          // is null
      4, 0, 0, 0, 0, 0, 0, 0,                 // partial length
      1, 0, 0, 0, 0,                          // case-insensitive
      1, 0, 0, 0, 0,                          // descending
      1, 0, 0, 0, DIRIDI_STRING,              // data type
      1, 0, 0, 0, 0,                          // subtype
      1, 0, 0, 0, 0,                          // decimals
      4, 0, 0, 0, 0, 0, 0, 0,                 // left offset
      4, 0, 0, 0, 0, 0, 0, 0,                 // right offset
      4, 0, 0, 0, 0, 0, 0, 0,                 // argument count
      4, 0, 0, 0, 0, 0, 0, 0};                // arguments offset
  EXPECT_EQ(Bytes, Expected);
}

TEST(ExprPackTest, OperandsFollowTheirParentInOrder) {
  // The tree is a = 7, so the buffer holds three records: the root, then "a", then 7.
  TDIRIDIExprTreePtr Tree(Binary(eoEQ, "=", Field("a"), IntegerConst(7)));
  std::vector<Byte> Bytes;
  const Integer RootSize = GetTotalPackSize(*Tree);
  const Integer LeftSize = GetTotalPackSize(*Tree->LeftExpToken);
  const Integer Total = PackExpression(Tree.get(), Bytes);
  EXPECT_EQ(Total, RootSize + LeftSize + GetTotalPackSize(*Tree->RightExpToken));
  // Items 16 and 17 hold the places of the left and right records, and the + 4 steps over the
  // item's own length. The left record starts where the root ends, the right one where the left
  // ends. Item 19 stays 0 because the node has no argument list.
  EXPECT_EQ(GetInt32LE(Bytes.data() + ItemOffset(Bytes, 0, 16) + 4), RootSize);
  EXPECT_EQ(GetInt32LE(Bytes.data() + ItemOffset(Bytes, 0, 17) + 4), RootSize + LeftSize);
  EXPECT_EQ(GetInt32LE(Bytes.data() + ItemOffset(Bytes, 0, 19) + 4), 0);
  // Packing also leaves the offset in the token itself. MalformedPackTest relies on this when it
  // takes RightPackOffset from its tree.
  EXPECT_EQ(Tree->LeftPackOffset, RootSize);
  // The left record is the field "a".
  EXPECT_EQ(GetInt32LE(Bytes.data() + ItemOffset(Bytes, RootSize, 5)), 1);
  EXPECT_EQ(Bytes[static_cast<size_t>(ItemOffset(Bytes, RootSize, 5) + 4)], 'a');
}

TEST(ExprPackTest, UnpackingAndPackingAgainGivesTheSameBytes) {
  TDIRIDIExprTreePtr Tree(SampleTree());
  // The operand of NOT gets values other than the defaults. If unpacking dropped one of them, the
  // second packing would differ from the first.
  Tree->LeftExpToken->CaseInsensitive = true;
  Tree->LeftExpToken->PartialLength = 3;
  Tree->LeftExpToken->OptimizeLevel = olFull;
  std::vector<Byte> First;
  const Integer Size = PackExpression(Tree.get(), First);
  TDIRIDIExprTreePtr Copy;
  EXPECT_EQ(Unpack(First, Copy), Size);
  EXPECT_TRUE(ExpressionsEqual(Tree.get(), Copy.get()));
  std::vector<Byte> Second;
  EXPECT_EQ(PackExpression(Copy.get(), Second), Size);
  // Comparing bytes covers each packed item, whatever ExpressionsEqual looks at.
  EXPECT_EQ(First, Second);
}

TEST(ExprPackTest, LongValuesTravelWhole) {
  const std::string Long(3000, 'x');
  TDIRIDIExprTreePtr Tree(StringConst(Long));
  std::vector<Byte> Bytes;
  PackExpression(Tree.get(), Bytes);
  TDIRIDIExprTreePtr Copy;
  Unpack(Bytes, Copy);
  // 3000 characters and the closing zero.
  EXPECT_EQ(Copy->DataSize(), 3001);
  EXPECT_EQ(TextOf(*Copy), Long);
}

TEST(ExprPackTest, NilTreesAndNilArguments) {
  // The buffer starts with content to show that packing a null tree empties it rather than leaving
  // old bytes behind.
  std::vector<Byte> Bytes{1, 2, 3};
  EXPECT_EQ(PackExpression(nullptr, Bytes), 0);
  EXPECT_TRUE(Bytes.empty());
  TDIRIDIExprTreePtr Old(IntegerConst(1));
  // Root borrows the token while Old goes on owning it, so the unpacker can overwrite Root with
  // null without losing the token.
  TDIRIDIExprToken* Root = Old.get();
  EXPECT_EQ(UnpackExpression(nullptr, 10, Root), 0);
  EXPECT_EQ(Root, nullptr);
  // A null root is an accepted empty tree, but a null inside an argument list raises an error.
  TDIRIDIExprTreePtr WithHole(WithArgs(etFUNC, eoCONCAT, "CONCAT", {Field("a"), nullptr}));
  EXPECT_THROW(PackExpression(WithHole.get(), Bytes), EDIRIDIError);
}

TEST(ExprPackTest, OldPeersNumberTheKindsOtherwise) {
  // The same byte can mean different kinds on the two sides: 4 is a field to an old peer but the
  // extended binary kind in the current numbering. That is why a buffer has to be read with the
  // numbering it was written in.
  const std::pair<TDIRIDIExprTokenType, Byte> Mapping[] = {
      {etNULL, 0},  {etUNARY, 1}, {etBINARY, 2}, {etCOMPARE, 3}, {etEXTBINARY, 12},
      {etFIELD, 4}, {etCONST, 5}, {etTUPLE, 6},  {etFUNC, 10}};
  for (const auto& [Current, Old] : Mapping) {
    TDIRIDIExprTreePtr Token(new TDIRIDIExprToken);
    Token->TokenType = Current;
    // Both conversions change the token in place, so the second call starts from the old number
    // and has to bring the current one back.
    DowngradeExpressionTokenTypes(Token.get());
    EXPECT_EQ(Token->TokenType, Old) << int(Current);
    UpgradeExpressionTokenTypes(Token.get());
    EXPECT_EQ(Token->TokenType, Current);
  }
}

TEST(ExprPackTest, PackingForAnOldPeerLeavesTheCallersTreeAlone) {
  TDIRIDIExprTreePtr Tree(SampleTree());
  // The copy is taken before packing, as it is the only record of how the tree looked if the
  // conversion were to touch the caller's tokens.
  TDIRIDIExprTreePtr Before(CopyExpression(Tree.get()));
  std::vector<Byte> OldBytes;
  // 40500 falls under the old numbering and 40600, used further down, under the current one.
  PackExpressionForPeer(Tree.get(), OldBytes, UsesOldTokenNumbering(Currency::FromScaled(40500)));
  EXPECT_TRUE(ExpressionsEqual(Tree.get(), Before.get()));
  // The first argument of the AND is the LIKE node: old kind 12.
  TDIRIDIExprTreePtr Raw;
  std::vector<Byte> NewBytes;
  PackExpressionForPeer(Tree.get(), NewBytes, UsesOldTokenNumbering(Currency::FromScaled(40600)));
  EXPECT_NE(OldBytes, NewBytes);
  // A kind fills one byte in either numbering, so only contents change and the offsets stay the
  // same.
  EXPECT_EQ(OldBytes.size(), NewBytes.size());
  EXPECT_EQ(UnpackErrorCode(OldBytes), DIRIDI_REMOTEINVREQUEST);  // 12 is no current kind
  TDIRIDIExprTreePtr FromOld;
  // Reading with Old set turns the kinds into current ones. The result therefore equals the
  // original tree and packs to NewBytes, not to OldBytes.
  Unpack(OldBytes, FromOld, /*Old=*/true);
  EXPECT_TRUE(ExpressionsEqual(FromOld.get(), Tree.get()));
  std::vector<Byte> Repacked;
  PackExpression(FromOld.get(), Repacked);
  EXPECT_EQ(Repacked, NewBytes);
}

// ---- Malformed bytes: every one is refused with 11308 and leaks nothing ----

class MalformedPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDIRIDIExprTreePtr Tree(Binary(eoEQ, "=", Field("a", DIRIDI_INTEGER, 4), IntegerConst(7)));
    PackExpression(Tree.get(), Good);
    // The offset is set by PackExpression, so it must be read after packing and before Tree is
    // freed at the end of SetUp.
    RightStart = Tree->RightPackOffset;
  }
  // Good with the int32 at Offset replaced.
  std::vector<Byte> WithInt(Integer Offset, Integer Value) const {
    // Each change is made to a copy; Good stays intact for the next case.
    std::vector<Byte> Bytes = Good;
    PutInt32LE(Bytes.data() + Offset, Value);
    return Bytes;
  }
  // Meant for items with one byte of content, such as kind, operator and data type, where Content
  // gives the offset.
  std::vector<Byte> WithByte(Integer Offset, Byte Value) const {
    std::vector<Byte> Bytes = Good;
    Bytes[static_cast<size_t>(Offset)] = Value;
    return Bytes;
  }
  Integer Content(Integer Record, int Item) const { return ItemOffset(Good, Record, Item) + 4; }

  std::vector<Byte> Good;
  Integer RightStart = 0;
};

TEST_F(MalformedPackTest, EveryShortenedBufferIsRefused) {
  // The whole buffer must be accepted first, or the refusals below would prove nothing about the
  // missing bytes.
  ASSERT_EQ(UnpackErrorCode(Good), 0);
  for (size_t Length = 1; Length < Good.size(); ++Length) {
    const std::vector<Byte> Short(Good.begin(), Good.begin() + static_cast<long>(Length));
    EXPECT_EQ(UnpackErrorCode(Short), DIRIDI_REMOTEINVREQUEST) << Length;
  }
}

TEST_F(MalformedPackTest, LengthsCountsKindsAndOperatorsAreChecked) {
  struct TCase {
    const char* Name;
    std::vector<Byte> Bytes;
  };
  // One byte after the last record is enough for a refusal: the records have to account for the
  // whole buffer.
  std::vector<Byte> Trailing = Good;
  Trailing.push_back(0);
  // Each case breaks one thing. Offsets from ItemOffset hit an item's length, those from Content
  // its value. DataSize 5, for instance, contradicts the 4 bytes of the Integer 7, and a right
  // offset of 0 stands for no operand, which a comparison may not lack.
  const TCase Cases[] = {
      {"negative literal length", WithInt(0, -1)},
      {"literal longer than the buffer", WithInt(0, 1 << 30)},
      {"kind item of 2 bytes", WithInt(ItemOffset(Good, 0, 2), 2)},
      {"value length differs from DataSize", WithInt(ItemOffset(Good, RightStart, 7) + 4, 5)},
      {"negative DataSize", WithInt(ItemOffset(Good, RightStart, 7) + 4, -4)},
      {"unknown kind", WithByte(Content(0, 2), 9)},
      {"kind beyond the range", WithByte(Content(0, 2), 200)},
      {"unknown operator", WithByte(Content(0, 3), 110)},
      {"unknown optimisation level", WithByte(Content(0, 4), 3)},
      {"argument count without arguments", WithInt(Content(0, 18), 1)},
      {"huge argument count", WithInt(Content(RightStart, 18), 0x7FFFFFFF)},
      {"negative argument count", WithInt(Content(RightStart, 18), -1)},
      {"binary without its right operand", WithInt(Content(0, 17), 0)},
      {"unary operator on a binary node", WithByte(Content(0, 3), eoNOT)},
      {"unknown data type", WithByte(Content(RightStart, 13), 13)},
      {"trailing bytes", Trailing},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(UnpackErrorCode(Case.Bytes), DIRIDI_REMOTEINVREQUEST) << Case.Name;
  }
}

TEST_F(MalformedPackTest, AValueShorterThanItsTypeIsRefused) {
  // An Integer constant with a 1-byte value would be read past its end.
  TDIRIDIExprTreePtr Short(IntegerConst(1));
  // The size item and the value item now agree with each other, so the mismatch shows only against
  // the size that the Integer type needs.
  Short->SetDataSize(1);
  std::vector<Byte> Bytes;
  PackExpression(Short.get(), Bytes);
  EXPECT_EQ(UnpackErrorCode(Bytes), DIRIDI_REMOTEINVREQUEST);
}

TEST_F(MalformedPackTest, OldPeersKindsAreCheckedInTheirOwnNumbering) {
  // Old 7 has no current counterpart; old 12 is the current 4.
  EXPECT_EQ(UnpackErrorCode(WithByte(Content(0, 2), 7), /*Old=*/true), DIRIDI_REMOTEINVREQUEST);
  // Good is in the current numbering, so reading it as old bytes must fail even though it is
  // otherwise well formed.
  EXPECT_EQ(UnpackErrorCode(Good, /*Old=*/true), DIRIDI_REMOTEINVREQUEST);  // field is old 4
}

TEST(ExprPackShapeTest, FunctionsNeedTheirArguments) {
  struct TCase {
    const char* Name;
    // A maker instead of a finished tree: the raw root is created only when its case runs and goes
    // straight into an owning pointer.
    std::function<TDIRIDIExprToken*()> Make;
    bool Accepted;
  };
  const TCase Cases[] = {
      {"SUBSTRING with one argument",
       [] { return WithArgs(etFUNC, eoSUBSTRING, "SUBSTRING", {StringConst("a")}); }, false},
      {"SUBSTRING with two",
       [] { return WithArgs(etFUNC, eoSUBSTRING, "SUBSTRING", {StringConst("a"), IntegerConst(1)}); },
       true},
      {"PI without arguments", [] { return WithArgs(etFUNC, eoPI, "PI", {}); }, true},
      {"BETWEEN with two arguments",
       [] { return WithArgs(etEXTBINARY, eoBETWEEN, "BETWEEN", {Field("a"), IntegerConst(1)}); },
       false},
      {"comparison as a function",
       [] { return WithArgs(etFUNC, eoEQ, "=", {Field("a"), IntegerConst(1)}); }, false},
      {"CASE short of results",
       [] {
         // Two options with two results are refused, while one option with two results is accepted
         // below. The result list has to be one longer, its last entry being the ELSE.
         return WithArgs(etFUNC, eoCASE, "CASE",
                         {WithArgs(etFUNC, eoCASEOPTION, "", {Field("a"), Field("b")}),
                          WithArgs(etFUNC, eoCASERESULT, "", {IntegerConst(1), IntegerConst(2)})});
       },
       false},
      {"CASE with an ELSE result",
       [] {
         return WithArgs(etFUNC, eoCASE, "CASE",
                         {WithArgs(etFUNC, eoCASEOPTION, "", {Field("a")}),
                          WithArgs(etFUNC, eoCASERESULT, "", {IntegerConst(1), IntegerConst(2)})});
       },
       true},
      {"tuple", [] { return WithArgs(etTUPLE, eoTUPLE, "", {Field("a")}); }, false},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree(Case.Make());
    std::vector<Byte> Bytes;
    // Packing does not judge the shape, so even the refused trees reach the unpacker.
    PackExpression(Tree.get(), Bytes);
    EXPECT_EQ(UnpackErrorCode(Bytes) == 0, Case.Accepted) << Case.Name;
  }
}

TEST(ExprPackDepthTest, TreesDeeperThanTheLimitAreRefused) {
  auto Chain = [](Integer Depth) {
    // The field counts as level 1 and the loop adds Depth - 1 NOT nodes: a depth of 3 gives NOT
    // NOT b.
    TDIRIDIExprToken* Root = Field("b", DIRIDI_BOOLEAN, 2);
    for (Integer I = 1; I < Depth; ++I) Root = Unary(eoNOT, "NOT", Root);
    return TDIRIDIExprTreePtr(Root);
  };
  std::vector<Byte> Bytes;
  // The limit itself is still accepted and one level more is not, which pins the boundary exactly.
  // The temporary tree lives until the call ends.
  PackExpression(Chain(kMaxExprDepth).get(), Bytes);
  EXPECT_EQ(UnpackErrorCode(Bytes), 0);
  PackExpression(Chain(kMaxExprDepth + 1).get(), Bytes);
  EXPECT_EQ(UnpackErrorCode(Bytes), DIRIDI_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace diridi
