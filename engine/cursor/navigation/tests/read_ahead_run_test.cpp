// How far a record read reads ahead on a table on disk: a read that starts
// a run (the first after an open, or one after a jump) reads a few records;
// reads that go on one after another the same way double what they read,
// up to the data file's read-ahead count, so that a scan makes few reads
// and reads no record twice, while opening a large table reads little.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRunRows = 3000;

struct TReadAheadFixture {
  TReadAheadFixture()
      : Db(false),
        Lines(Db.Database(), "Lines", {TestField("Code", DIRIDI_INTEGER), TestField("Text", DIRIDI_STRING, 20)},
              {TTestIndex{"ByCode", {"Code"}, true}}) {
    for (Integer Code = 1; Code <= kRunRows; ++Code) Lines.InsertRow({{"Code", LargeInt{Code}}, {"Text", "line"}});
    Cursor = &NewCursor(Db.Database(), "Lines");
    Cursor->OpenCursor(false, false);
  }
  ~TReadAheadFixture() { delete Cursor; }

  TDIRIDIDataFile& Data() { return Cursor->TableManager()->DataFile(); }

  // Reads and records read from the file by Step.
  struct TRead {
    Integer Reads;
    LargeInt Records;
  };
  TRead ReadBy(const std::function<void()>& Step) {
    const Integer Reads = Data().Reads();
    const LargeInt Bytes = Data().TotalReads();
    Step();
    return TRead{Data().Reads() - Reads, (Data().TotalReads() - Bytes) / Data().IOBlockSize()};
  }

  Integer Code(const std::vector<Byte>& Record) {
    Integer Value = 0;
    bool Blank = true;
    Cursor->GetField(1, Record.data(), &Value, Blank);
    return Value;
  }

  // The most reads a scan of every row may make: the run doubles from its
  // first read up to the count, then reads the count each time (a read
  // stops short where the file or the records cached end, and a step may
  // begin with a read of its one record).
  Integer MostScanReads() {
    const Integer Count = Data().ReadAheadBuffers();
    Integer Reads = 1;
    for (Integer Run = TDIRIDICursor::kFirstReadAhead; Run < Count; Run *= 2) ++Reads;
    return Reads + kRunRows / Count + 4;
  }

  TTestDatabase Db;
  TTestTable Lines;
  TDIRIDICursor* Cursor = nullptr;
};

TEST(ReadAheadRunTest, AScanInEitherOrderReadsEveryRecordOnceInAFewGrowingReads) {
  for (const bool ByIndex : {false, true}) {
    SCOPED_TRACE(ByIndex ? "index order" : "physical order");
    TReadAheadFixture F;
    // A run must have room to grow for the test to mean anything.
    ASSERT_GE(F.Data().ReadAheadBuffers(), 8 * TDIRIDICursor::kFirstReadAhead);
    ASSERT_LT(F.Data().ReadAheadBuffers(), kRunRows / 2);
    if (ByIndex) F.Cursor->SetIndexName("ByCode");
    F.Data().FreeBuffers();
    std::vector<Byte> Record(F.Cursor->RecordSize());

    // The first read reads a few records, not the read-ahead count (the
    // open's read of the first record may have begun the run).
    const TReadAheadFixture::TRead First = F.ReadBy([&] {
      F.Cursor->SetToBegin();
      ASSERT_EQ(F.Cursor->GetNextRecord(Record.data()), 0);
    });
    EXPECT_EQ(F.Code(Record), 1);
    EXPECT_LE(First.Reads, 1);
    EXPECT_LE(First.Records, 2 * TDIRIDICursor::kFirstReadAhead);

    Integer Seen = 1;
    const TReadAheadFixture::TRead Read = F.ReadBy([&] {
      while (F.Cursor->GetNextRecord(Record.data()) == 0) {
        ++Seen;
        ASSERT_EQ(F.Code(Record), Seen);
      }
    });
    EXPECT_EQ(Seen, kRunRows);
    EXPECT_LE(Read.Reads, F.MostScanReads());
    // Every record was read once, none again (the first may have stayed
    // with the cursor since the open).
    EXPECT_LE(First.Records + Read.Records, kRunRows);
    EXPECT_GE(First.Records + Read.Records, kRunRows - 1);
  }
}

TEST(ReadAheadRunTest, AScanBackwardGrowsItsReadsAsAForwardOneDoes) {
  TReadAheadFixture F;
  F.Data().FreeBuffers();
  std::vector<Byte> Record(F.Cursor->RecordSize());
  Integer Seen = 0;
  const TReadAheadFixture::TRead Read = F.ReadBy([&] {
    F.Cursor->SetToEnd();
    while (F.Cursor->GetPriorRecord(Record.data()) == 0) {
      ASSERT_EQ(F.Code(Record), kRunRows - Seen);
      ++Seen;
    }
  });
  EXPECT_EQ(Seen, kRunRows);
  EXPECT_LE(Read.Reads, F.MostScanReads()) << F.Data().ReadAheadBuffers();
  EXPECT_EQ(Read.Records, kRunRows);
}

TEST(ReadAheadRunTest, AJumpStartsARunAfresh) {
  TReadAheadFixture F;
  F.Cursor->SetIndexName("ByCode");
  F.Data().FreeBuffers();
  std::vector<Byte> Record(F.Cursor->RecordSize());
  // A scan's run has grown...
  F.Cursor->SetToBegin();
  for (Integer Step = 0; Step < 500; ++Step) ASSERT_EQ(F.Cursor->GetNextRecord(Record.data()), 0);
  // ...and a nearest search far from it reads a few records again, and
  // the steps after it grow from there.
  std::vector<Byte> Key(F.Cursor->RecordSize());
  const Integer Far = 2000;
  F.Cursor->ClearRecord(Key.data());
  F.Cursor->PutField(1, Key.data(), &Far, false, false);
  TReadAheadFixture::TRead Read = F.ReadBy([&] { EXPECT_TRUE(F.Cursor->Find(false, Key.data(), 1, true, 0, Record.data())); });
  EXPECT_EQ(F.Code(Record), Far);
  EXPECT_EQ(Read.Reads, 1);
  EXPECT_LE(Read.Records, TDIRIDICursor::kFirstReadAhead);
  Read = F.ReadBy([&] {
    for (Integer Step = 0; Step < 8 * TDIRIDICursor::kFirstReadAhead; ++Step) {
      ASSERT_EQ(F.Cursor->GetNextRecord(Record.data()), 0);
    }
  });
  EXPECT_EQ(F.Code(Record), Far + 8 * TDIRIDICursor::kFirstReadAhead);
  EXPECT_LE(Read.Reads, 4);
}

}  // namespace
}  // namespace diridi
