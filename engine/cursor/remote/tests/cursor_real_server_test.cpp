// The remote cursor's outcomes against the real server (the real-server
// peer): moving and searching, table locks and semaphores, and two clients
// editing one record. The scripted peer's cases check the bytes of the
// same requests.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/tests/concurrent_edit_cases.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::CreateItems;
using testing::IDOf;
using testing::TMainServer;
using testing::TRemoteClient;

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
  EXPECT_EQ(Result, DIRIDI_BOF);
  // A record number, its bookmark, and back to it from elsewhere.
  ASSERT_TRUE(Cursor.SetToRecordNumber(3));
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 3);
  std::vector<Byte> Bookmark(Cursor.BookmarkSize());
  Cursor.GetBookmark(Bookmark.data());
  Cursor.SetToBegin();
  ASSERT_TRUE(Cursor.SetToBookmark(Bookmark.data(), false, false));
  ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(IDOf(Cursor, Record), 3);
  EXPECT_FALSE(Cursor.SetToRecordNumber(9));
  // The secondary index orders by name on the server.
  Cursor.SetIndexName("ByName");
  EXPECT_EQ(testing::ReadIDs(Cursor), (std::vector<Integer>{3, 5, 2, 4, 1}));
  EXPECT_NE(CodeOf([&] { Cursor.SetIndexName("NoSuchIndex"); }), 0);
  delete &Cursor;
}

TEST_F(CursorRealServerTest, TableLocksAndSemaphoresHoldAgainstAnotherClient) {
  TDIRIDICursor& First = Open(A);
  TDIRIDICursor& Second = Open(B);
  First.LockTable();
  EXPECT_TRUE(First.TableIsLocked());
  EXPECT_NE(CodeOf([&] { Second.LockTable(); }), 0);
  First.UnlockTable();
  Second.LockTable();
  EXPECT_TRUE(Second.TableIsLocked());
  Second.UnlockTable();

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

}  // namespace
}  // namespace diridi
