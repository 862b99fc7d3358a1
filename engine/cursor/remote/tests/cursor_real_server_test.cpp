// The remote cursor's outcomes against the real server (the real-server
// peer): moving and searching, table locks and semaphores, and two clients
// editing one record. The scripted peer's cases check the bytes of the
// same requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/editing/tests/concurrent_edit_cases.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::CreateItems;
using testing::IDOf;
using testing::TMainServer;
using testing::TRemoteClient;

// Checks cursors through two clients, A and B, that share one server and the table "Items". The
// constructor makes the table through A with the names e, c, a, d, b, which the tests read back as
// IDs 1 to 5. A test opens its own cursors with Open, so locks and edits made through one client
// show through the other. The cursor left from creating the table is deleted in the destructor
// body, while the clients and the server still exist.
class CursorRealServerTest : public ::testing::Test {
 protected:
  CursorRealServerTest() : Made(CreateItems(A, {"e", "c", "a", "d", "b"})) {}
  ~CursorRealServerTest() override { delete &Made; }

  // An open cursor of Client on "Items".
  TDIRIDICursor& Open(TRemoteClient& Client) {
    TDIRIDICursor& Cursor = Client.Cursor("Items");
    Cursor.OpenCursor(false, false);
    return Cursor;
  }

  // Members are constructed in this order and destroyed in reverse. The server must come before
  // the clients that refer to it, and A before Made, whose initialiser uses A.
  TMainServer S;
  TRemoteClient A{S};
  TRemoteClient B{S};
  TDIRIDICursor& Made;
};

TEST_F(CursorRealServerTest, MovingBookmarksAndIndexesFollowTheServersTable) {
  TDIRIDICursor& Cursor = Open(A);
  std::vector<Byte> Record(Cursor.RecordSize());
  EXPECT_EQ(testing::ReadIDs(Cursor), (std::vector<Integer>{1, 2, 3, 4, 5}));
  // Backwards from the end, and the result that ends it.
  Cursor.SetToEnd();
  std::vector<Integer> Back;
  Word Result = 0;
  while ((Result = Cursor.GetPriorRecord(Record.data())) == 0) Back.push_back(IDOf(Cursor, Record));
  EXPECT_EQ(Back, (std::vector<Integer>{5, 4, 3, 2, 1}));
  // The loop stops at any nonzero result, so this check tells reaching the beginning from an error
  // that came after the last record read.
  EXPECT_EQ(Result, DIRIDI_BOF);
  // A record number, its bookmark, and back to it from elsewhere.
  ASSERT_TRUE(Cursor.SetToRecordNumber(3));
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 3);
  std::vector<Byte> Bookmark(Cursor.BookmarkSize());
  Cursor.GetBookmark(Bookmark.data());
  // Moving away first makes the bookmark do the work; without it the cursor would already stand on
  // record 3 and the checks below would prove nothing.
  Cursor.SetToBegin();
  ASSERT_TRUE(Cursor.SetToBookmark(Bookmark.data(), false, false));
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 3);
  EXPECT_FALSE(Cursor.SetToRecordNumber(9));
  // The secondary index orders by name on the server.
  Cursor.SetIndexName("ByName");
  // The names by ID are 1 e, 2 c, 3 a, 4 d and 5 b, so the order a, b, c, d, e gives the IDs 3, 5,
  // 2, 4, 1.
  EXPECT_EQ(testing::ReadIDs(Cursor), (std::vector<Integer>{3, 5, 2, 4, 1}));
  EXPECT_NE(CodeOf([&] { Cursor.SetIndexName("NoSuchIndex"); }), 0);
  delete &Cursor;
}

TEST_F(CursorRealServerTest, TableLocksAndSemaphoresHoldAgainstAnotherClient) {
  TDIRIDICursor& First = Open(A);
  TDIRIDICursor& Second = Open(B);
  First.LockTable();
  EXPECT_TRUE(First.TableIsLocked());
  // A refused table lock is reported as an error, whose exact code is left open here; a refused
  // semaphore below returns false instead.
  EXPECT_NE(CodeOf([&] { Second.LockTable(); }), 0);
  First.UnlockTable();
  Second.LockTable();
  EXPECT_TRUE(Second.TableIsLocked());
  Second.UnlockTable();

  // Semaphores are told apart by number: while First holds 7, Second is refused 7 but gets 8, and
  // it gets 7 once First has released it.
  EXPECT_TRUE(First.LockSemaphore(7));
  EXPECT_FALSE(Second.LockSemaphore(7));
  EXPECT_TRUE(Second.LockSemaphore(8));
  EXPECT_TRUE(First.UnlockSemaphore(7));
  EXPECT_TRUE(Second.LockSemaphore(7));
  delete &Second;
  delete &First;
}

// The cases two sessions of one process answer locally
// (engine/cursor/editing/tests).
TEST_F(CursorRealServerTest, ALockedReadAfterTheOtherClientsLockEndedFailsOnlyOnAChange) {
  // Both sessions are prepared before either cursor is opened. The shared cases then get one
  // cursor per client, so their edits meet across two separate sessions.
  testing::PrepareEditSession(*A.Session);
  testing::PrepareEditSession(*B.Session);
  TDIRIDICursor& First = Open(A);
  TDIRIDICursor& Second = Open(B);
  testing::RunLockedReadCases(First, Second);
  delete &Second;
  delete &First;
}

TEST_F(CursorRealServerTest, AChangeFromACopyReadWithoutALockLosesNoOtherClientsChange) {
  testing::PrepareEditSession(*A.Session);
  testing::PrepareEditSession(*B.Session);
  TDIRIDICursor& First = Open(A);
  TDIRIDICursor& Second = Open(B);
  testing::RunUnlockedModifyCases(First, Second);
  delete &Second;
  delete &First;
}

TEST_F(CursorRealServerTest, ACopyFromTheServersCachesAfterTheOtherClientsChangeIsStale) {
  testing::PrepareEditSession(*A.Session);
  testing::PrepareEditSession(*B.Session);
  TDIRIDICursor& First = Open(A);
  TDIRIDICursor& Second = Open(B);
  testing::RunCachedCopyCase(First, Second);
  delete &Second;
  delete &First;
}

// Record blocks, a clone of the current record, flushes and the table's
// size: the server's cursor answers them as a local one would.
TEST_F(CursorRealServerTest, RecordBlocksClonesAndFlushesAnswerFromTheServer) {
  TDIRIDICursor& Cursor = Open(A);
  const Integer RecordSize = Cursor.RecordSize();
  const Integer BookmarkSize = Cursor.BookmarkSize();
  std::vector<Byte> Records(10 * RecordSize);
  std::vector<Byte> Bookmarks(10 * BookmarkSize);
  const auto Slot = [&](Integer N) { return Records.data() + (N - 1) * RecordSize; };
  // A blank ID becomes -1, which no expected list contains, so it cannot pass for a record.
  const auto IDAt = [&](Integer N) {
    Integer ID = 0;
    bool Blank = true;
    Cursor.GetField(1, Slot(N), &ID, Blank);
    return Blank ? -1 : ID;
  };
  const auto IDs = [&](Integer Count) {
    std::vector<Integer> Result;
    for (Integer N = 1; N <= Count; ++N) Result.push_back(IDAt(N));
    return Result;
  };
  Integer Three = 3;
  ASSERT_EQ(Cursor.ReadFirstRecordBlock(Three, Records.data(), Bookmarks.data()), 0);
  // Copied out because the cases below read into the same Bookmarks buffer and would overwrite the
  // third bookmark.
  const std::vector<Byte> Third(Bookmarks.begin() + 2 * BookmarkSize, Bookmarks.begin() + 3 * BookmarkSize);

  using TRead = std::function<Word(Integer&)>;
  // Read takes the count by reference: Asked goes in, and the number of records actually read
  // comes out, to be compared with the size of Expected.
  struct TCase {
    const char* Name;
    TRead Read;
    Integer Asked;
    Word Result;
    std::vector<Integer> Expected;
  };
  const TCase Cases[] = {
      {"last two", [&](Integer& N) { return Cursor.ReadLastRecordBlock(N, Records.data(), Bookmarks.data()); }, 2,
       0, {4, 5}},
      {"prior 10 before the last three",
       [&](Integer& N) {
         // Reading the last three puts 3, 4 and 5 in the block, so ten records asked for before it
         // yield just 1 and 2: the count drops from 10 to 2 and the result is DIRIDI_BOF.
         Integer Last = 3;
         Cursor.ReadLastRecordBlock(Last, Records.data(), Bookmarks.data());
         return Cursor.ReadPriorRecordBlock(N, Records.data(), Bookmarks.data());
       },
       10, DIRIDI_BOF, {1, 2}},
      {"absolute from 4",
       [&](Integer& N) { return Cursor.ReadAbsoluteRecordBlock(4, N, Records.data(), Bookmarks.data()); }, 2, 0,
       {4, 5}},
      {"absolute from 5 past the end",
       [&](Integer& N) { return Cursor.ReadAbsoluteRecordBlock(5, N, Records.data(), Bookmarks.data()); }, 4,
       DIRIDI_EOF, {5}},
      {"from the third's bookmark",
       [&](Integer& N) {
         // The block starts with the bookmarked record itself, not the one after it, so two
         // records are 3 and 4.
         return Cursor.ReadBookmarkRecordBlock(0, Third.data(), false, N, Records.data(), Bookmarks.data());
       },
       2, 0, {3, 4}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Integer N = Case.Asked;
    EXPECT_EQ(Case.Read(N), Case.Result);
    // A wrong count must stop here, since IDs reads N slots and the buffer holds ten.
    ASSERT_EQ(N, static_cast<Integer>(Case.Expected.size()));
    EXPECT_EQ(IDs(N), Case.Expected);
  }

  // Another client deletes the second record; a refresh of the first three
  // marks its slot and keeps the others.
  Three = 3;
  ASSERT_EQ(Cursor.ReadFirstRecordBlock(Three, Records.data(), Bookmarks.data()), 0);
  {
    TDIRIDICursor& Other = Open(B);
    std::vector<Byte> Second = testing::ReadSecond(Other);
    Other.DeleteRecord(Second.data(), false);
    delete &Other;
  }
  Cursor.RefreshRecordBlock(3, Records.data(), Bookmarks.data());
  EXPECT_EQ(Slot(1)[0], 0);
  EXPECT_EQ(IDAt(1), 1);
  // A deleted record's slot starts with 1 instead of 0, and the next four bytes hold the error
  // code, low byte first.
  EXPECT_EQ(Slot(2)[0], 1);
  EXPECT_EQ(GetInt32LE(Slot(2) + 1), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(IDAt(3), 3);

  // A block adds a record from its parameters, and updates the first.
  TDIRIDIBlockParamRecord Params(Cursor);
  Integer ID = 6;
  char Name[21] = "added";
  Params.SetValue(1, &ID);
  Params.SetValue(2, Name);
  std::vector<Byte> Record(RecordSize);
  std::vector<Byte> Bookmark(BookmarkSize);
  Cursor.InitRecord(Record.data());
  Integer Written = -1;
  Cursor.AddRecordBlock(Written, Params, Record.data(), Bookmark.data());
  EXPECT_EQ(Written, 1);
  ID = 1;
  std::strcpy(Name, "updated");
  Params.SetValue(1, &ID);
  Params.SetValue(2, Name);
  // Slot 1 and the first bookmark still belong to record 1 from the refreshed block, which makes
  // it the record that gets the new name.
  Cursor.UpdateRecordBlock(Written, Params, Slot(1), Bookmarks.data());
  EXPECT_EQ(Written, 1);
  EXPECT_EQ(testing::ReadIDs(Cursor), (std::vector<Integer>{1, 3, 4, 5, 6}));
  EXPECT_EQ(testing::StoredName(Cursor), "a") << "the third record comes second now";

  // A clone of the current record; flushes; the table's size.
  ASSERT_TRUE(Cursor.SetToRecordNumber(1));
  std::vector<Byte> Clone(RecordSize);
  ASSERT_EQ(Cursor.CloneCurrentRecord(Clone.data()), 0);
  EXPECT_EQ(testing::IDOf(Cursor, Clone), 1);
  EXPECT_EQ(testing::NameOf(Cursor, Clone), "updated");
  EXPECT_EQ(CodeOf([&] { Cursor.FlushBuffers(true, false, true, true, false); }), 0);
  EXPECT_EQ(CodeOf([&] { Cursor.FlushOSBuffers(); }), 0);
  EXPECT_GT(Cursor.TableSize(), 0);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
