// The result cursor of a remote SQL statement, read from the statement's
// reply: the server's cursor, its cursor information and index, and the
// fields the result shows with their expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::TCursorPeer;

// A reply as the client holds it once received: Build packs its values.
template <typename TBuild>
std::unique_ptr<TDIRIDIIncomingMessage> ReceivedMessage(TBuild Build) {
  TDIRIDIOutgoingMessage Out;
  Out.BeginPack();
  Build(Out);
  Out.EndPack(TDIRIDIMessageCoding{});
  auto In = std::make_unique<TDIRIDIIncomingMessage>();
  std::copy_n(Out.Data(), Out.TotalSize(), In->PrepareReceive(Out.TotalSize()));
  In->BeginUnpack(Out.TotalSize(), TDIRIDIMessageCoding{});
  return In;
}

using CursorResultSetTest = testing::CursorRemoteTest;

TEST_F(CursorResultSetTest, TheServersCursorAndItsPosition) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  auto* Result = new TDIRIDICursor(&Database, true);
  EXPECT_EQ(Result->RemoteID(), 0);
  auto Info = ReceivedMessage([](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(44);
    M.PackString("Result.dat");
    M.PackBoolean(true);
    M.PackBoolean(true);
    M.PackBoolean(true);
    M.PackBoolean(false);
  });
  Result->UnpackResultSetInfo(*Info);
  EXPECT_EQ(Result->RemoteID(), 44);
  EXPECT_EQ(Result->TableName(), "Result");
  EXPECT_TRUE(Result->Exclusive());
  EXPECT_TRUE(Result->Temporary());
  EXPECT_TRUE(Result->ResultSet());
  EXPECT_FALSE(Result->SourceTable());
  delete Result;
  EXPECT_TRUE(Peer.Seen(REQUEST_FREECURSOR).empty()) << "a result set's server cursor goes with its statement";

  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // The bookmark is as long as the key of the index that follows it.
  auto Position = ReceivedMessage([](TDIRIDIOutgoingMessage& M) {
    testing::PackCursorInfo(M, 26, 0x33);
    M.PackByte(1);
  });
  Cursor.UnpackResultSetCursorInfo(*Position);
  EXPECT_EQ(Cursor.IndexPos(), 1);
  EXPECT_EQ(Cursor.IndexName(), "ByName");
  EXPECT_EQ(Cursor.BookmarkBuffer()[25], 0x33);
  EXPECT_EQ(Cursor.BookmarkBuffer()[26], 0);
  auto Unknown = ReceivedMessage([](TDIRIDIOutgoingMessage& M) {
    testing::PackCursorInfo(M, 4);
    M.PackByte(9);
  });
  EXPECT_EQ(EngineErrorOf([&] { Cursor.UnpackResultSetCursorInfo(*Unknown); }), DIRIDI_UNCOMPRESS);
  // A bookmark of another index's length.
  auto Short = ReceivedMessage([](TDIRIDIOutgoingMessage& M) {
    testing::PackCursorInfo(M, 5);
    M.PackByte(1);
  });
  EXPECT_EQ(EngineErrorOf([&] { Cursor.UnpackResultSetCursorInfo(*Short); }), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(Cursor.BookmarkBuffer()[0], 0x33) << "nothing taken from it";
  delete &Cursor;
}

// Fields "Amount" (Integer) and "Copy" (computed from Amount), the
// expression packed in the numbering of PackedFor, its length stated
// SizeSkew bytes off.
void PackResultFields(TDIRIDIOutgoingMessage& M, Currency PackedFor, Integer SizeSkew = 0) {
  M.PackWord(2);
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (Word Number : {1, 2}) {
    TDIRIDIFieldDefinition Field = testing::TNewTable::NewField(Number, Number == 1 ? "Amount" : "Copy",
                                                                DIRIDI_INTEGER, 0, 0);
    CalcFieldDataSize(Field);
    Field.Offset = RecordHeaderSize;
    Field.ExpressionField = Number == 2;
    Field.FieldOrigin = "Sales.Amount";
    Slot.fill(0);
    PackFieldDefinition(Field, Slot.data(), TFieldDefinitionForm::Whole);
    M.Pack(Slot.data(), FieldDefinitionSize);
    if (!Field.ExpressionField) continue;
    TDIRIDIExprTreePtr Tree(new TDIRIDIExprToken);
    Tree->TokenType = etFIELD;
    Tree->FieldName = "Amount";
    std::vector<Byte> Packed;
    const Integer Size = PackExpressionForPeer(Tree.get(), Packed, UsesOldTokenNumbering(PackedFor));
    M.PackInteger(Size + SizeSkew);
    M.Pack(Packed.data(), Size);
  }
}

TEST_F(CursorResultSetTest, ComputedFieldsTakeTheServersNumbering) {
  const Currency V405 = Currency::FromScaled(40500);
  const Currency V406 = Currency::FromScaled(40600);
  struct TCase {
    Currency Server;
    Currency PackedFor;
    bool Taken;
  };
  for (const TCase Case : {TCase{V405, V405, true}, TCase{V406, V406, true}, TCase{V406, V405, false}}) {
    SCOPED_TRACE(Case.Server.Scaled);
    testing::TPeerIdentity Identity;
    Identity.Version = Case.Server;
    TCursorPeer Peer(Identity);
    TDIRIDIDatabaseManager& Database = Open(Peer);
    auto* Result = new TDIRIDICursor(&Database, true);
    auto Fields =
        ReceivedMessage([&](TDIRIDIOutgoingMessage& M) { PackResultFields(M, Case.PackedFor); });
    if (Case.Taken) {
      Result->UnpackResultSetFields(*Fields);
      ASSERT_EQ(Result->FieldCount(), 2);
      EXPECT_EQ(Result->FieldDefinition(1)->FieldOrigin, "Sales.Amount");
      const TDIRIDIFieldDefinition* Copy = Result->FieldDefinition(2);
      ASSERT_NE(Copy->ExpressionTree, nullptr);
      EXPECT_EQ(Copy->ExpressionTree->TokenType, etFIELD);
      EXPECT_EQ(Copy->ExpressionTree->FieldName, "Amount");
      EXPECT_TRUE(Result->HasExpressionFields());
    } else {
      // A token of the old numbering read as the new one is refused, and
      // nothing read so far is kept or leaked.
      EXPECT_NE(EngineErrorOf([&] { Result->UnpackResultSetFields(*Fields); }), 0);
      EXPECT_EQ(Result->FieldCount(), 0);
    }
    delete Result;
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }
}

TEST_F(CursorResultSetTest, FieldCountsAndExpressionLengthsAreChecked) {
  TCursorPeer Peer;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  auto* Result = new TDIRIDICursor(&Database, true);
  auto TooMany = ReceivedMessage([](TDIRIDIOutgoingMessage& M) { M.PackWord(1025); });
  EXPECT_EQ(EngineErrorOf([&] { Result->UnpackResultSetFields(*TooMany); }), DIRIDI_UNCOMPRESS);
  // The stated length of the packed expression must be its length.
  auto Lying =
      ReceivedMessage([](TDIRIDIOutgoingMessage& M) { PackResultFields(M, DIRIDI_ENGINE_VERSION, 1); });
  EXPECT_EQ(EngineErrorOf([&] { Result->UnpackResultSetFields(*Lying); }), DIRIDI_UNCOMPRESS);
  delete Result;
}

}  // namespace
}  // namespace diridi
