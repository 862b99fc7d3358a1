// Filters and a second process: a filter follows the records the other
// process adds (the change is noticed when the reader next takes the
// table's read lock, and the bitmaps are built again), and a long scan
// releases its read lock often enough for the other process to write
// while it runs. Children are forked before the parent opens anything and
// paced through a pipe.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::NewCursor;
using testing::TChildProcess;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;
using TChannel = TChildProcess::TChannel;

void AddOrder(TTestTable& Table, Integer Id, Integer Qty, double Amount) {
  Table.InsertRow({{"ID", TTestValue(LargeInt{Id})}, {"Qty", TTestValue(LargeInt{Qty})}, {"Amount", TTestValue(Amount)}});
}

TEST(CursorFilterProcessesTest, AFilterFollowsRecordsAnotherProcessAdds) {
  testing::TFileScratchDir Dir;
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'A') return 1;
    TTestDatabase Db(false, Shared);
    TTestTable Table(Db.Database(), "orders");
    for (Integer Id = 100; Id < 103; ++Id) AddOrder(Table, Id, 5, 1.0);
    AddOrder(Table, 103, 6, 1.0);
    Channel.Send('B');
    return 0;
  });
  TChannel& Channel = Child.Channel();
  TTestDatabase Mine(false, Shared);
  Mine.Session().SetStrictChangeDetection(true);
  TTestTable Table(Mine.Database(), "orders",
                   {TestField("ID", DIRIDI_INTEGER), TestField("Qty", DIRIDI_INTEGER), TestField("Amount", DIRIDI_FLOAT)},
                   {TTestIndex{"ByQty", {"Qty"}}});
  for (Integer Id = 1; Id <= 20; ++Id) AddOrder(Table, Id, Id % 10, 2.0);
  TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "orders");
  Cursor.OpenCursor(false, false);
  Integer Index = 0;
  Integer Scan = 0;
  Cursor.AddFilter(nullptr, "Qty = 5", nullptr, false, nullptr, false, false, false, false, Index);
  Cursor.AddFilter(nullptr, "Amount < 1.5 OR ID = 5", nullptr, false, nullptr, false, false, false, false, Scan);
  Cursor.ActivateFilter(Index);
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 15}));

  Channel.Send('A');
  ASSERT_EQ(Channel.Receive(), 'B');
  Cursor.BeginTableRead();
  Cursor.ReadUnlockTable();
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 15, 21, 22, 23}));
  EXPECT_EQ(Cursor.FilteredRecordCount(), 5);

  // Both filters: the index condition and the scanned one, ANDed.
  Cursor.ActivateFilter(Scan);
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), (std::vector<Integer>{5, 21, 22, 23}));
  EXPECT_EQ(Child.Wait(), 0);
}

// What the callback filter of the scan below does at record 30: asks the
// writer process to insert a record and waits for its answer.
struct TWriterProbe : TDIRIDIBaseObject {
  TChannel* Channel = nullptr;
  char Answer = 0;
};

bool AskWriterAtRecord30(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject*, Integer, const Byte*, Integer RecordNum) {
  auto& Probe = *static_cast<TWriterProbe*>(ClientData);
  if (RecordNum == 30) {
    Probe.Channel->Send('S');
    Probe.Answer = Probe.Channel->Receive();
  }
  return true;
}

// The child makes the table, then tries one insert when asked: 'W' when
// its write went through, 'F' when the table stayed locked.
int WriterProcess(TChannel& Channel, const AnsiString& Directory) {
  TTestDatabase Db(false, Directory);
  TTestTable Table(Db.Database(), "orders",
                   {TestField("ID", DIRIDI_INTEGER), TestField("Qty", DIRIDI_INTEGER), TestField("Amount", DIRIDI_FLOAT)});
  for (Integer Id = 1; Id <= 60; ++Id) AddOrder(Table, Id, Id % 10, 2.0);
  Channel.Send('R');
  if (Channel.Receive() != 'S') return 1;
  try {
    AddOrder(Table, 61, 1, 1.0);
    Channel.Send('W');
  } catch (const EDIRIDIEngineError&) {
    Channel.Send('F');
  }
  return 0;
}

// A scan that reads records from the file takes the table's read lock on
// a read that misses the cache; released every record, it lets the writer
// in while the scan is still under way.
TEST(CursorFilterProcessesTest, ALongScanLetsAWriterInWhileItRuns) {
  for (const auto& [MaxReadLocks, Expected] : std::vector<std::pair<Word, char>>{{100, 'W'}}) {
    SCOPED_TRACE(MaxReadLocks);
    testing::TFileScratchDir Dir;
    const AnsiString Shared = Dir.EngineDir();
    TChildProcess Child([&](TChannel& Channel) { return WriterProcess(Channel, Shared); });
    TChannel& Channel = Child.Channel();
    ASSERT_EQ(Channel.Receive(), 'R');
    TTestDatabase Mine(false, Shared);
    GetEngineManager().SetMaxReadLockCount(MaxReadLocks);
    TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "orders");
    Cursor.OpenCursor(false, false);
    // Record 30 in the cache: reading it again takes no lock.
    Cursor.SetCurrentRecord(30);
    TWriterProbe Probe;
    Probe.Channel = &Channel;
    Integer Handle = 0;
    Cursor.AddFilter(&Probe, nullptr, nullptr, false, AskWriterAtRecord30, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    EXPECT_EQ(Probe.Answer, Expected);
    EXPECT_EQ(Cursor.FilteredRecordCount(), 60);
    EXPECT_EQ(Child.Wait(), 0);
  }
}

}  // namespace
}  // namespace diridi
