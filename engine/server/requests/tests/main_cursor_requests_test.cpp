// The cursor and table requests of the main port over a raw connection:
// which items a reply carries, and the requests refused as malformed
// before the server allocates what they ask for.
#include <gtest/gtest.h>

#include "engine/cursor/remote/definition_packing.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/server/requests/tests/main_remote_fixture.h"

namespace diridi {
namespace {

using testing::CreateItems;
using testing::ItemsTable;
using testing::TMainServer;
using testing::TNewTable;
using testing::TRawClient;
using testing::TRemoteClient;

// Items of a reply counted, and the values themselves.
std::vector<std::vector<Byte>> ReplyValues(TDIRIDIIncomingMessage& Reply) {
  // This drains Reply to its end, so anything a test wants as a typed value has to be unpacked
  // before this call. A reply with no items gives an empty vector.
  std::vector<std::vector<Byte>> Values;
  while (Reply.RemainingSize() > 0) Values.push_back(Reply.UnpackBytes());
  return Values;
}

// Items of the cursor information trailer: seven values, the bookmark,
// BOF and EOF.
constexpr std::size_t kTrailerItems = 10;
// Items of the static information of "Items" (two fields, one secondary
// index): flags, data header, password, fields, index header, indexes 0
// and 1, the full-text index, the blob header.
constexpr std::size_t kStaticItems = 11;

// The low byte comes first: {2, 1} gives 2 | (1 << 8) = 258. An item shorter than two bytes makes
// at() throw, which fails the test instead of reading past the item; bytes after the second are
// ignored.
Word WordOf(const std::vector<Byte>& Value) { return static_cast<Word>(Value.at(0) | (Value.at(1) << 8)); }

// "Items" with seven records made through the engine's client, and a raw
// session of the clerk with a cursor open on it.
class MainCursorRequestsTest : public ::testing::Test {
 protected:
  // The table has to exist before the raw session opens it. The lengths are taken from the
  // engine's own cursor because a raw request is packed by hand and must match them to the byte.
  MainCursorRequestsTest() {
    TDIRIDICursor& Made = CreateItems(Maker, {"a", "b", "c", "d", "e", "f", "g"});
    RecordSize = Made.RecordSize();
    BookmarkSize = Made.BookmarkSize();
    KeySize = Made.KeySize();
    Clerk = S.Clerk();
    Database = Clerk->OpenDatabase("Store");
    Cursor = NewCursor();
    // The values are kept because this is the session's first open of "Items", and a later open no
    // longer brings the same items. A test that wants the full reply has to look here.
    OpenReply = ReplyValues(Open(Cursor));
  }

  // The handle belongs to the clerk's session and to Database, and it stands for no table until
  // Open is called with it.
  Integer NewCursor() {
    return Clerk->Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); })
        .UnpackInteger();
  }
  // The reply is handed on by reference and unread, so a caller can check Code() first; the
  // callers here are done with it before they make another Call.
  TDIRIDIIncomingMessage& Open(Integer Handle) {
    return Clerk->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Handle);
      M.PackString("Items");
      M.PackBoolean(false);
      M.PackBoolean(false);
    });
  }
  // The trailer's bookmark after moving to record number N.
  std::vector<Byte> BookmarkAt(Integer N) {
    // This is a request in its own right: besides fetching the bookmark it moves the server's
    // cursor to record N, which matters to a test that later reads from the server's position.
    auto Values = ReplyValues(Clerk->Call(REQUEST_SETTORECNO, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Cursor);
      M.PackInteger(N);
    }));
    // This reply begins with the trailer itself, so its seven values are items 0 to 6 and the
    // bookmark is item 7. Where a result item comes first, the same bookmark is item 8.
    return Values.at(7);
  }
  // A position block on Bookmark.
  static void PackPosition(TDIRIDIOutgoingMessage& M, const std::vector<Byte>& Bookmark) {
    // These three items go directly after the cursor handle in the requests that carry a position.
    // The length sent is that of the vector, so a bookmark of the right size is up to the caller.
    M.Pack(Bookmark.data(), static_cast<Integer>(Bookmark.size()));
    M.PackBoolean(false);
    M.PackBoolean(false);
  }

  // The order of these members matters: Maker is built from S, and since members are destroyed in
  // reverse order, both Maker and Clerk are gone before the server is.
  TMainServer S;
  TRemoteClient Maker{S};
  std::unique_ptr<TRawClient> Clerk;
  Integer Database = 0;
  Integer Cursor = 0;
  std::vector<std::vector<Byte>> OpenReply;
  // The length in bytes at which a record has to be packed; a request with a record one byte
  // shorter is refused.
  Integer RecordSize = 0;
  Integer BookmarkSize = 0;
  // The length in bytes of the key that REQUEST_FIND takes; one byte more is refused.
  Integer KeySize = 0;
};

// The first open gives 11 + 10 + 1 = 22 items and the second 10 + 1 = 11; the single item at the
// end is IndexPos. Maker worked on the table earlier through its own connection, and that does not
// count as the clerk's first open.
TEST_F(MainCursorRequestsTest, OnlyTheFirstOpenOfATableCarriesItsStaticInformation) {
  EXPECT_EQ(OpenReply.size(), kStaticItems + kTrailerItems + 1);
  const Integer Second = NewCursor();
  TDIRIDIIncomingMessage& Reply = Open(Second);
  ASSERT_EQ(Reply.Code(), 0);
  EXPECT_EQ(ReplyValues(Reply).size(), kTrailerItems + 1);
}

// Five records are asked for from a place where only three are left, so the reply has to end early
// with an entry that reports the end, and must not repeat that entry to fill the count.
TEST_F(MainCursorRequestsTest, ReadAheadAnswersUpToTheCountAndStopsAfterTheEnd) {
  const std::vector<Byte> Fourth = BookmarkAt(4);
  auto Values = ReplyValues(Clerk->Call(REQUEST_GETNEXTRECORD, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(Cursor);
    PackPosition(M, Fourth);
    M.PackInteger(5);
  }));
  // Records 5, 6 and 7, then the end: four entries of result, trailer and
  // record.
  const std::size_t Entry = 1 + kTrailerItems + 1;
  // An entry is 1 + 10 + 1 = 12 items, so four make 48 and begin at items 0, 12, 24 and 36. The
  // exact total also shows that the entry for the end is as long as the others.
  ASSERT_EQ(Values.size(), 4 * Entry);
  for (std::size_t I = 0; I < 3; ++I) EXPECT_EQ(WordOf(Values[I * Entry]), 0);
  EXPECT_EQ(WordOf(Values[3 * Entry]), DIRIDI_EOF);
  // Item 11 is the last of the first entry and holds the record itself, at its full length.
  EXPECT_EQ(Values[Entry - 1].size(), static_cast<std::size_t>(RecordSize));
}

// Blocks read one after the other make the server read the next block
// before it is asked for. Only the request for exactly that block gets it;
// after any other request things stand as if it had never been read.
TEST_F(MainCursorRequestsTest, ABlockReadBeforeItIsAskedForAnswersOnlyTheRequestForIt) {
  const std::size_t Entry = 1 + kTrailerItems + 1;
  // The starting place is sent with every such request, so a test can go on from the last reply or
  // jump back without first moving the cursor.
  const auto Next = [&](const std::vector<Byte>& From, Integer Count) {
    return ReplyValues(Clerk->Call(REQUEST_GETNEXTRECORD, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Cursor);
      PackPosition(M, From);
      M.PackInteger(Count);
    }));
  };
  // The record numbers of the entries found, and the bookmark the last
  // entry's trailer gives.
  const auto Numbers = [&](const std::vector<std::vector<Byte>>& Values) {
    std::vector<Integer> Found;
    // The bound lets only whole entries through, so a reply cut short gives fewer numbers and no
    // read past its end.
    for (std::size_t I = 0; I + Entry <= Values.size(); I += Entry) {
      // The record number is the trailer's first value, right after the result item. An entry for
      // the end has a result other than 0 and is left out.
      if (WordOf(Values[I]) == 0) Found.push_back(GetInt32LE(Values[I + 1].data()));
    }
    return Found;
  };
  const auto LastBookmark = [&](const std::vector<std::vector<Byte>>& Values) {
    // The last entry starts 12 items before the end, and the bookmark is 1 + 7 = 8 items into it:
    // with two entries, 24 - 12 + 8 = item 20. On an empty reply the unsigned subtraction wraps
    // round and at() throws.
    return Values.at(Values.size() - Entry + 8);
  };
  enum class TThen { AskForIt, AskFromElsewhere, ReadABlockFromTheServersPosition };
  // The run is repeated from record 1 for each continuation, because the request that follows uses
  // up or discards the block read ahead.
  for (const TThen Then : {TThen::AskForIt, TThen::AskFromElsewhere, TThen::ReadABlockFromTheServersPosition}) {
    SCOPED_TRACE(static_cast<int>(Then));
    const std::vector<Byte> One = BookmarkAt(1);
    const auto First = Next(One, 2);
    ASSERT_EQ(Numbers(First), (std::vector<Integer>{2, 3}));
    // This request starts where the first one ended and has the same count; the two in a row are
    // what sets off the reading ahead.
    const auto Second = Next(LastBookmark(First), 2);
    ASSERT_EQ(Numbers(Second), (std::vector<Integer>{4, 5}));
    // Records 6 and 7 are read by now.
    switch (Then) {
      case TThen::AskForIt:
        EXPECT_EQ(Numbers(Next(LastBookmark(Second), 2)), (std::vector<Integer>{6, 7}));
        break;
      case TThen::AskFromElsewhere:
        // The jump goes back to record 1, so the right answer is 2 and 3. An answer of 6 and 7
        // would mean the stored block was given out without comparing where the request starts.
        EXPECT_EQ(Numbers(Next(One, 2)), (std::vector<Integer>{2, 3}));
        break;
      case TThen::ReadABlockFromTheServersPosition: {
        // The server's cursor stands on record 5, where the last reply
        // left it: the block holds 6 and 7.
        auto Values = ReplyValues(Clerk->Call(REQUEST_READNEXTRECORDBLOCK, [&](TDIRIDIOutgoingMessage& M) {
          // Only the handle and a count are sent, no position, so the server reads on from
          // wherever its own cursor stands. Had reading ahead left that cursor on record 7, the
          // block would come back empty.
          M.PackInteger(Cursor);
          M.PackInteger(5);
        }));
        // The next line indexes item 11 without a bounds check, so at least 12 items have to be
        // there.
        ASSERT_GE(Values.size(), 1 + kTrailerItems + 1);
        // After the result and the trailer comes the number of records in the block, as a 32-bit
        // value: 2, although 5 were asked for.
        EXPECT_EQ(GetInt32LE(Values[1 + kTrailerItems].data()), 2);
        break;
      }
    }
  }
}

TEST_F(MainCursorRequestsTest, FindAnswersTheRecordOnlyWhenAskedFor) {
  for (const bool WantRecord : {false, true}) {
    SCOPED_TRACE(WantRecord);
    std::vector<Byte> Key(static_cast<std::size_t>(KeySize), 0);
    // The bookmark is fetched before the request is begun, since BookmarkAt makes a Call of its
    // own on the same client.
    const std::vector<Byte> First = BookmarkAt(1);
    TDIRIDIIncomingMessage& Reply = Clerk->Call(REQUEST_FIND, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Cursor);
      PackPosition(M, First);
      M.Pack(Key.data(), KeySize);
      M.PackInteger(1);
      M.PackBoolean(true);
      M.PackWord(0);
      M.PackBoolean(WantRecord);
    });
    ASSERT_EQ(Reply.Code(), 0);
    // Only the shape of the reply is checked: 11 items without the record and 12 with it. The key
    // therefore needs the right length and nothing more.
    EXPECT_EQ(ReplyValues(Reply).size(), 1 + kTrailerItems + (WantRecord ? 1 : 0));
  }
}

// Each case is well formed up to the one item it gets wrong, so that the refusal can be put down
// to that item. To add a case, keep the items before the bad one valid.
TEST_F(MainCursorRequestsTest, ItemsLongerThanTheirTargetOrCountsBeyondTheirBoundAreMalformed) {
  const std::vector<Byte> First = BookmarkAt(1);
  const std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0);
  using TItems = std::function<void(TDIRIDIOutgoingMessage&)>;
  // Items packs what follows the cursor handle; the loop below packs the handle itself. The
  // lambdas refer to First and Record, which outlive the loop.
  const struct {
    const char* What;
    Word Code;
    TItems Items;
  } Cases[] = {
      {"a block of too many records", REQUEST_READFIRSTRECORDBLOCK,
       [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(kMaxRequestRecords + 1); }},
      {"a negative block", REQUEST_READNEXTRECORDBLOCK, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(-1); }},
      {"records to delete that were not sent", REQUEST_DELETERECORDBLOCK,
       [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(60000); }},
      {"a read-ahead beyond the cap", REQUEST_GETNEXTRECORD,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         // One more than the bound, written in terms of the constant so that the case still holds
         // when the cap is changed.
         M.PackInteger(kMaxRequestRecords + 1);
       }},
      {"a key longer than the key", REQUEST_FIND,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         // One byte too many. The other items are those of the find test above, which the server
         // accepts, so the key's length is the difference that counts.
         const std::vector<Byte> Key(static_cast<std::size_t>(KeySize) + 1, 0);
         M.Pack(Key.data(), static_cast<Integer>(Key.size()));
         M.PackInteger(1);
         M.PackBoolean(true);
         M.PackWord(0);
         M.PackBoolean(false);
       }},
      {"a field list over 256 bytes", REQUEST_LOCATE,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         M.PackWord(1);
         // 300 bytes are over the bound of 256, while the record packed after the list has its
         // proper length.
         const std::vector<Byte> Fields(300, 0);
         M.Pack(Fields.data(), 300);
         M.Pack(Record.data(), RecordSize);
         M.PackBoolean(false);
         M.PackWord(0);
         M.PackBoolean(false);
       }},
      {"a record one byte short", REQUEST_GETCURRECORD,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         // The buffer holds a full record but the length sent is one less: an item that is too
         // short is refused just as one that is too long.
         M.Pack(Record.data(), RecordSize - 1);
         M.PackBoolean(false);
       }},
      {"a bookmark one byte long", REQUEST_SETTOBOOKMARK,
       [&](TDIRIDIOutgoingMessage& M) {
         std::vector<Byte> Longer = First;
         // The leading bytes are still a valid bookmark, so a server that read only as many as it
         // needs would wrongly accept the request.
         Longer.push_back(0);
         M.Pack(Longer.data(), static_cast<Integer>(Longer.size()));
         M.PackBoolean(false);
         M.PackBoolean(false);
       }},
      {"more blobs than blob fields", REQUEST_APPENDRECORD,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         M.Pack(Record.data(), RecordSize);
         M.PackBoolean(false);
         M.PackInteger(1);
       }},
      {"an expression longer than the request", REQUEST_ADDEXPRFILTER,
       [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(1 << 30); }},
      {"a stream longer than the request", REQUEST_LOADFROMSTREAM,
       [&](TDIRIDIOutgoingMessage& M) {
         PackPosition(M, First);
         // The request announces 1 << 30 = 1073741824 bytes and ends there. The number is positive
         // and fits an Integer, so a check for negative lengths alone would let it through to the
         // allocation.
         M.PackInteger(1 << 30);
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TDIRIDIIncomingMessage& Reply = Clerk->Call(Case.Code, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Cursor);
      // All cases use the same cursor, so a refusal must not leave it in a state that changes how
      // the next request is answered.
      Case.Items(M);
    });
    EXPECT_EQ(Reply.Code(), DIRIDI_UNCOMPRESS);
  }
  // Nothing was added, and the cursor works on.
  EXPECT_EQ(ReplyValues(Clerk->Call(REQUEST_READFIRSTRECORDBLOCK, [&](TDIRIDIOutgoingMessage& M) {
                          M.PackInteger(Cursor);
                          // More than the table holds, so the count that comes back is the table's
                          // own: 7, low byte first. An append or a delete carried out in spite of
                          // its refusal would show up as another number.
                          M.PackInteger(100);
                        })).at(1 + kTrailerItems),
            (std::vector<Byte>{7, 0, 0, 0}));
}

TEST_F(MainCursorRequestsTest, EachProcessHasItsOwnMemoryDatabaseAndItsComputerCanClearIt) {
  TRawClient A(S.Port);
  // The later request to clear names only the leading part, HOSTA, and must still reach the tables
  // of this session.
  A.Connect("HOSTA100");
  ASSERT_EQ(A.Login(testing::kClerk, testing::kClerkPassword), 0);
  TRawClient B(S.Port);
  B.Connect("HOSTB200");
  ASSERT_EQ(B.Login(testing::kClerk, testing::kClerkPassword), 0);
  const Integer MemoryA = A.OpenDatabase("MEMORY");
  // The two sessions spell the name in different case, and either spelling has to reach the memory
  // database.
  const Integer MemoryB = B.OpenDatabase("Memory");
  // A makes a table in its memory.
  const Integer Maker = A.Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(MemoryA); })
                            .UnpackInteger();
  TNewTable Table = ItemsTable();
  // The sizes are worked out in Table's fields, so this has to come before Definition takes them
  // over; Definition is what gets packed.
  for (Word I = 0; I < Table.Fields.size(); ++I) CalcFieldDataSize(Table.Fields[I]);
  TDIRIDITableDefinition Definition;
  Definition.IndexPageSize = Table.IndexPageSize;
  Definition.BlobBlockSize = Table.BlobBlockSize;
  Definition.Fields = Table.Fields;
  Definition.IndexCount = Table.IndexCount;
  Definition.Indexes = Table.Indexes;
  ASSERT_EQ(A.Call(REQUEST_CREATETABLE, [&](TDIRIDIOutgoingMessage& M) {
               // Maker is the cursor handle made just above; within this test it hides the
               // fixture's client of the same name.
               M.PackInteger(Maker);
               M.PackString("Scratch");
               M.PackBoolean(false);
               PackTableProperties(M, Definition);
               PackTextIndexParams(M, nullptr, {}, {});
               M.PackBoolean(false);
               PackTableStructure(M, Definition);
             }).Code(),
            0);
  // Each client asks with its own database handle, so the same table name can be found for one and
  // missing for the other.
  const auto Exists = [](TRawClient& Client, Integer Memory) {
    return Client
        .Call(REQUEST_TABLEEXISTS,
              [&](TDIRIDIOutgoingMessage& M) {
                M.PackInteger(Memory);
                M.PackString("Scratch");
              })
        .UnpackBoolean();
  };
  EXPECT_TRUE(Exists(A, MemoryA));
  EXPECT_FALSE(Exists(B, MemoryB));
  // Another computer's name leaves it; its own clears it.
  EXPECT_EQ(B.Call(REQUEST_DELALLMEMTABLES, [&](TDIRIDIOutgoingMessage& M) { M.PackString("HOSTB"); }).Code(), 0);
  // B sends both requests, so it is the name in the request that decides whose tables go, not the
  // session that sends it.
  EXPECT_TRUE(Exists(A, MemoryA));
  EXPECT_EQ(B.Call(REQUEST_DELALLMEMTABLES, [&](TDIRIDIOutgoingMessage& M) { M.PackString("HOSTA"); }).Code(), 0);
  EXPECT_FALSE(Exists(A, MemoryA));
}

// A client before 4.35 sends no CopyData flag: the data is copied.
TEST_F(MainCursorRequestsTest, ACopyForAnOlderClientCopiesTheData) {
  // The version is scaled by 10000: 43000 is 4.30, which is below 4.35.
  TRawClient Old(S.Port, Currency::FromScaled(43000));
  Old.Connect();
  ASSERT_EQ(Old.Login(testing::kClerk, testing::kClerkPassword), 0);
  const Integer Store = Old.OpenDatabase("Store");
  const Integer Handle =
      Old.Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); }).UnpackInteger();
  // The copy is asked for on this handle, so the table has to be open on it first.
  ASSERT_EQ(Old.Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                 M.PackInteger(Handle);
                 M.PackString("Items");
                 M.PackBoolean(false);
                 M.PackBoolean(false);
               }).Code(),
            0);
  ASSERT_EQ(Old.Call(REQUEST_COPYTABLE, [&](TDIRIDIOutgoingMessage& M) {
                 M.PackInteger(Handle);
                 M.PackString("Store");
                 M.PackString("Copied");
                 M.PackBoolean(true);
                 // The server has to tell from the client's version that no CopyData flag is
                 // coming, and not take its absence for a malformed request.
                 M.PackBoolean(false);
               }).Code(),
            0);
  TDIRIDICursor& Copy = Maker.Cursor("Copied");
  Copy.OpenCursor(false, false);
  // The copy is read through another client. Had only the structure been copied, no IDs would be
  // found instead of 7.
  EXPECT_EQ(testing::ReadIDs(Copy).size(), 7u);
}

// A 4.05 client numbers its expression tokens the old way and sends one
// more flag byte; the server reads both and filters as the client meant.
TEST_F(MainCursorRequestsTest, AnExpressionFilterFromA405ClientFiltersAsItsClientMeant) {
  std::vector<Byte> Packed;
  {
    TDIRIDICursor& Parser = Maker.Cursor("Items");
    Parser.OpenCursor(false, false);
    TDIRIDIExprTreePtr Tree(Parser.FilterSet().ParseFilterExpression("ID < 3 OR Name = 'f'"));
    // The tree is verified against the open cursor's fields before it is packed; the parser only
    // supplies the bytes, and the filter itself is set by the raw session below.
    Parser.FilterSet().VerifyFilterExpression(Tree.get());
    std::vector<Byte> Current;
    PackExpressionForPeer(Tree.get(), Current, false);
    PackExpressionForPeer(Tree.get(), Packed, true);
    // Without this check the test could pass for no reason: if both packings were equal, the
    // server would have nothing to translate.
    ASSERT_NE(Packed, Current);  // the numbering differs
    delete &Parser;
  }
  TRawClient Old(S.Port, Currency::FromScaled(40500));
  Old.Connect();
  ASSERT_EQ(Old.Login(testing::kClerk, testing::kClerkPassword), 0);
  const Integer Store = Old.OpenDatabase("Store");
  const Integer Handle =
      Old.Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); }).UnpackInteger();
  auto Opened = ReplyValues(Old.Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(Handle);
    M.PackString("Items");
    M.PackBoolean(false);
    M.PackBoolean(false);
  }));
  // The reply ends with the trailer and IndexPos.
  ASSERT_GE(Opened.size(), kTrailerItems + 1);
  // Counting from the end works whether or not static information comes first. With 22 items the
  // trailer is items 11 to 20 and the bookmark is 22 - 1 - 10 + 7 = 18.
  const std::vector<Byte> Bookmark = Opened.at(Opened.size() - 1 - kTrailerItems + 7);
  TDIRIDIIncomingMessage& Added = Old.Call(REQUEST_ADDEXPRFILTER, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(Handle);
    M.PackInteger(static_cast<Integer>(Packed.size()));
    M.Pack(Packed.data(), static_cast<Integer>(Packed.size()));
    M.PackBoolean(true);   // FreeTokens
    M.PackBoolean(false);  // UseExisting
    M.PackBoolean(false);  // the byte clients before 4.11 send
    M.PackBoolean(false);  // CalculateCosts
  });
  ASSERT_EQ(Added.Code(), 0);
  const Integer Filter = Added.UnpackInteger();
  ASSERT_NE(Filter, 0);
  // This byte is taken out so that the next check can show that nothing more is sent to a client
  // of this version.
  Added.UnpackByte();  // the optimisation level
  EXPECT_EQ(Added.RemainingSize(), 0);
  // No execution time for a 4.05 client: the trailer follows at once, its
  // third item the records the filter lets through.
  auto Activated = ReplyValues(Old.Call(REQUEST_ACTIVATEFILTER, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(Handle);
    PackPosition(M, Bookmark);
    M.PackInteger(Filter);
  }));
  ASSERT_EQ(Activated.size(), kTrailerItems);
  // Two records have an ID below 3 and one more is named f, so 3 of the 7 pass.
  EXPECT_EQ(GetInt32LE(Activated.at(2).data()), 3);
}

// The blob requests the engine's own client does not send are answered
// all the same: size, a part of the bytes, a write and a cut.
TEST_F(MainCursorRequestsTest, BlobPartsAreReadWrittenAndCutOnRequest) {
  {
    TNewTable Table;
    // The table's only field has the number 3, and the blob requests below name it by that number,
    // not by its place in the table.
    Table.Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
    TDIRIDICursor& Creator = Maker.Cursor("Notes", true);
    Table.CreateOn(Creator);
    delete &Creator;
  }
  const Integer Notes = NewCursor();
  ASSERT_EQ(Clerk->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                  M.PackInteger(Notes);
                  M.PackString("Notes");
                  M.PackBoolean(false);
                  M.PackBoolean(false);
                }).Code(),
            0);
  // A cursor of the engine's client is opened only to learn the record length, which the raw
  // session needs for packing blob requests.
  const Integer NotesRecordSize = [&] {
    TDIRIDICursor& Probe = Maker.Cursor("Notes");
    Probe.OpenCursor(false, false);
    const Integer Size = Probe.RecordSize();
    delete &Probe;
    return Size;
  }();
  // A new blob in a blank record.
  std::vector<Byte> Record(static_cast<std::size_t>(NotesRecordSize), 0);
  TDIRIDIIncomingMessage& Opened = Clerk->Call(REQUEST_OPENBLOB, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(Notes);
    M.PackWord(3);
    M.Pack(Record.data(), NotesRecordSize);
    M.PackByte(DIRIDI_BLOB_READWRITE);
    M.PackBoolean(false);
  });
  ASSERT_EQ(Opened.Code(), 0);
  // The server's version of the record replaces the blank one, and BlobCall sends it with every
  // later request. It has to be unpacked first, since the integer comes after it.
  Opened.UnpackExact(Record.data(), NotesRecordSize);
  EXPECT_EQ(Opened.UnpackInteger(), 0);
  // Record is not refreshed after a write or a cut, yet the sizes asked for later must reflect
  // them, so the server has to go by the open blob and not by the record sent.
  const auto BlobCall = [&](Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Items) -> TDIRIDIIncomingMessage& {
    return Clerk->Call(Code, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Notes);
      M.PackWord(3);
      M.Pack(Record.data(), NotesRecordSize);
      Items(M);
    });
  };
  const std::string Text = "hello, server";
  ASSERT_EQ(BlobCall(REQUEST_PUTBLOB, [&](TDIRIDIOutgoingMessage& M) {
              M.PackInteger(0);
              M.PackInteger(static_cast<Integer>(Text.size()));
              M.Pack(Text.data(), static_cast<Integer>(Text.size()));
              M.PackBoolean(false);
            }).Code(),
            0);
  EXPECT_EQ(BlobCall(REQUEST_GETBLOBSIZE, [&](TDIRIDIOutgoingMessage& M) { M.PackBoolean(false); }).UnpackInteger(),
            static_cast<Integer>(Text.size()));
  TDIRIDIIncomingMessage& Part = BlobCall(REQUEST_GETBLOB, [&](TDIRIDIOutgoingMessage& M) {
    // The text is 13 bytes long, so 13 - 7 = 6 are left from offset 7. Asking for 100 is no error;
    // the answer is shortened to what is there.
    M.PackInteger(7);
    M.PackInteger(100);
    M.PackBoolean(false);
  });
  // The count comes before the bytes, so the two have to be unpacked in this order.
  ASSERT_EQ(Part.UnpackInteger(), 6);
  const std::vector<Byte> Bytes = Part.UnpackBytes();
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), "server");
  ASSERT_EQ(BlobCall(REQUEST_TRUNCATEBLOB, [&](TDIRIDIOutgoingMessage& M) {
              // The number is the length to keep, not the amount to remove: 5 leaves "hello".
              M.PackInteger(5);
              M.PackBoolean(false);
            }).Code(),
            0);
  EXPECT_EQ(BlobCall(REQUEST_GETBLOBSIZE, [&](TDIRIDIOutgoingMessage& M) { M.PackBoolean(false); }).UnpackInteger(), 5);
}

}  // namespace
}  // namespace diridi
