// Deletes whose secondary keys are removed in batches: the indexes hold
// exactly the keys of the records kept once the batch is removed, a
// delete that fails queues nothing and the error hook sees the table
// whole, and a trigger handler keeps every key removal at its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::CurrentBytes;
using testing::OpenItems;
using testing::RaisedBy;
using testing::TEditingTable;
using testing::TTestDatabase;
using Bytes = std::vector<Byte>;

constexpr Integer kRecords = 1500;

class KeyRemovalBatchTest : public ::testing::Test {
 protected:
  KeyRemovalBatchTest() : Db(false), Items(Db.Database()), Cursor(OpenItems(Db.Database())) {
    // Names in another order than the records, so that a run of records
    // has its name keys all over the name index.
    for (Integer Code = 1; Code <= kRecords; ++Code) {
      Bytes Row = Items.Row(Code, "n" + std::to_string((Code * 7919) % kRecords));
      Cursor.AppendRecord(Row.data(), false, true, false, false, false);
    }
  }
  ~KeyRemovalBatchTest() override {
    Db.Engine().Hooks().SetErrorCallback(nullptr, nullptr);
    Db.Engine().Hooks().SetTriggerCallback(nullptr, nullptr);
  }

  void Delete(Integer RecordNumber) {
    Cursor.SetCurrentRecord(RecordNumber);
    Bytes Copy = CurrentBytes(Cursor);
    Cursor.DeleteRecord(Copy.data(), false);
  }
  // Every index holds the keys of the records in use and no others.
  void ExpectIndexesExact(const char* When) {
    const std::vector<Integer> Kept = Items.CheckedRecords();
    TDIRIDITableManager& Manager = Items.Table().Manager();
    Manager.ReadLockTable();
    for (Integer Pos = 0; Pos <= Manager.IndexCount(); ++Pos) {
      TDIRIDIIndexTree& Tree = Items.Table().Tree();
      Tree.SelectIndex(Pos);
      if (Kept.empty()) {
        EXPECT_EQ(Tree.GetRootPageNumber(), 0) << When << ", index " << Pos;
      } else {
        EXPECT_TRUE(Tree.VerifyIndexPage(Tree.GetRootPageNumber(), nullptr, static_cast<Integer>(Kept.size())))
            << When << ", index " << Pos;
      }
    }
    Manager.ReadUnlockTable();
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor& Cursor;
};

TEST_F(KeyRemovalBatchTest, QueuedKeysLeaveTheirIndexesOnceRemoved) {
  ASSERT_TRUE(Cursor.BeginKeyRemovalBatch());
  for (Integer N = 300; N < 1200; ++N) Delete(N);
  EXPECT_GT(Cursor.BatchedKeyBytes(), 0u);
  // The record went at once.
  EXPECT_EQ(Items.Table().Manager().RecordCount(), kRecords - 900);
  Cursor.RemoveBatchedKeys();
  EXPECT_EQ(Cursor.BatchedKeyBytes(), 0u);
  ExpectIndexesExact("after the first batch");
  // The batch goes on: what is left is deleted in a second one.
  for (Integer N = 1; N <= kRecords; ++N) {
    if (N < 300 || N >= 1200) Delete(N);
  }
  Cursor.RemoveBatchedKeys();
  Cursor.EndKeyRemovalBatch();
  ExpectIndexesExact("emptied");
  EXPECT_EQ(Items.Table().Manager().RecordCount(), 0);
}

Integer BatchedBytesAtError = -1;

void NoteBatchAtError(void* ClientData, Byte, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*,
                      Integer, Byte*, const std::exception_ptr&, Byte&) {
  BatchedBytesAtError = static_cast<Integer>(static_cast<TDIRIDICursor*>(ClientData)->BatchedKeyBytes());
}

TEST_F(KeyRemovalBatchTest, AFailedDeleteQueuesNothingAndTheErrorHookSeesTheTableWhole) {
  Db.Engine().Hooks().SetErrorCallback(&Cursor, NoteBatchAtError);
  ASSERT_TRUE(Cursor.BeginKeyRemovalBatch());
  for (Integer N = 100; N < 200; ++N) Delete(N);
  // A stale copy of record 500: its delete is refused and taken back.
  Cursor.SetCurrentRecord(500);
  Bytes Stale = CurrentBytes(Cursor);
  Stale[9] ^= 0xFF;
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteRecord(Stale.data(), false); }).Code, DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(BatchedBytesAtError, 0);
  ExpectIndexesExact("after the refused delete");
  for (Integer N = 200; N < 300; ++N) Delete(N);
  Cursor.RemoveBatchedKeys();
  Cursor.EndKeyRemovalBatch();
  ExpectIndexesExact("after the second run");
  EXPECT_EQ(Items.Table().Manager().RecordCount(), kRecords - 200);
}

void IgnoreTrigger(void*, Byte, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*, Integer, Byte*,
                   Byte*) {}

TEST_F(KeyRemovalBatchTest, ATriggerHandlerKeepsEveryKeyRemovalAtItsRecord) {
  Db.Engine().Hooks().SetTriggerCallback(nullptr, IgnoreTrigger);
  EXPECT_FALSE(Cursor.BeginKeyRemovalBatch());
  for (Integer N = 1; N < 400; ++N) Delete(N);
  EXPECT_EQ(Cursor.BatchedKeyBytes(), 0u);
  ExpectIndexesExact("row by row");
}

}  // namespace
}  // namespace diridi
