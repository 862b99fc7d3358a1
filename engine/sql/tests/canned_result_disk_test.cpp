// A canned result is a temporary table in the session's private directory:
// even with every change forced to the disk it is never synced, and a
// small one stays in its cache, executed again and again without a write
// to its files (nor a cut of them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/os/os_syscalls.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::ExecuteForIntegers;
using testing::RunStatement;
using testing::TTestDatabase;

// Counts the sync, write and truncate calls made while a prepared statement is executed again. The
// wrappers bump these two globals and then make the real call, so the engine still works on real
// files. The test installs them only after a first execution has given the right rows, then
// expects both counts to stay at zero.
int gCannedSyncs = 0;
int gCannedWrites = 0;

// Forwards through DefaultOSSyscalls() because OSSyscalls() holds this very function during the
// test, and calling through it would recurse without end.
int CountedSync(int Fd) {
  ++gCannedSyncs;
  return DefaultOSSyscalls().FDataSync(Fd);
}
ssize_t CountedWrite(int Fd, const void* Buffer, std::size_t Count) {
  ++gCannedWrites;
  return DefaultOSSyscalls().Write(Fd, Buffer, Count);
}
ssize_t CountedPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  ++gCannedWrites;
  return DefaultOSSyscalls().PWrite(Fd, Buffer, Count, Offset);
}
// Truncations share the write counter, so a single zero check covers both.
int CountedCut(int Fd, off_t Length) {
  ++gCannedWrites;
  return DefaultOSSyscalls().FTruncate(Fd, Length);
}

TEST(CannedResultDiskTest, ACannedResultIsNeverSyncedNorWrittenWhileItFitsItsCache) {
  TTestDatabase Db{false};
  Db.Session().SetPrivateDirectory(Db.Directory());
  Db.Session().SetForceBufferFlush(true);
  RunStatement(Db.Database(), "CREATE TABLE t (id INTEGER, v INTEGER, PRIMARY KEY (id))");
  for (Integer Id = 1; Id <= 60; ++Id) {
    RunStatement(Db.Database(), "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 6) + ")");
  }
  const char* Statements[] = {"SELECT id FROM t WHERE v = ? ORDER BY id DESC",
                              "SELECT v, COUNT(*) FROM t WHERE id > ? GROUP BY v",
                              "SELECT DISTINCT v FROM t WHERE id <= ?"};
  // With v = id % 6, parameter 0 picks the multiples of 6 in descending order, ids 31 to 60 cover
  // all six remainders, and ids 1 and 2 give v 1 and 2.
  const std::vector<Integer> Expected[] = {{60, 54, 48, 42, 36, 30, 24, 18, 12, 6}, {0, 1, 2, 3, 4, 5}, {1, 2}};
  const Integer Parameters[] = {0, 30, 2};
  for (int S = 0; S < 3; ++S) {
    SCOPED_TRACE(Statements[S]);
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(Statements[S], 1, 1);
    // A live result would make the zero counts below say nothing about canned ones, so the test
    // ends here if it gets one.
    ASSERT_FALSE(Statement.DataQuery()->FLiveResult);
    // Runs before the counters are installed, so whatever the first filling writes is not counted.
    EXPECT_EQ(ExecuteForIntegers(Statement, Parameters[S]), Expected[S]);
    TScopedOSSyscalls Restore;
    gCannedSyncs = 0;
    gCannedWrites = 0;
    OSSyscalls().FDataSync = CountedSync;
    OSSyscalls().Write = CountedWrite;
    OSSyscalls().PWrite = CountedPWrite;
    OSSyscalls().FTruncate = CountedCut;
    for (int Again = 0; Again < 4; ++Again) EXPECT_EQ(ExecuteForIntegers(Statement, Parameters[S]), Expected[S]);
    EXPECT_EQ(gCannedSyncs, 0);
    EXPECT_EQ(gCannedWrites, 0);
  }
}

}  // namespace
}  // namespace diridi
