// Setting a table's header counters through a cursor: the last RecordID, the
// last blob signature and the head of the free-record chain hold for the
// next append, whether the cursor holds the table exclusively or shares it,
// and whichever session appends next.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

enum class TCounter { LastRecordID, LastBlobSignature, NextFreeRecordNumber };

// Appends a row with Code; the cursor stands on it afterwards.
void Append(TDIRIDICursor& Cursor, Integer Code) {
  std::vector<Byte> Row(Cursor.RecordSize());
  Cursor.InitRecord(Row.data());
  Cursor.PutField(1, Row.data(), &Code, false, false);
  Cursor.PutField(2, Row.data(), "row", false, false);
  Cursor.AppendRecord(Row.data(), false, true, false, false, false);
}

void Delete(TDIRIDICursor& Cursor, Integer RecordNumber) {
  Cursor.SetCurrentRecord(RecordNumber);
  std::vector<Byte> Copy(Cursor.CurrentRecord()->Buffer(), Cursor.CurrentRecord()->Buffer() + Cursor.RecordSize());
  Cursor.DeleteRecord(Copy.data(), false);
}

TEST(CursorCountersTest, TheNextAppendUsesASetCounter) {
  struct TCase {
    const char* Name;
    TCounter Counter;
    bool Exclusive;
    bool OtherSessionAppends;
  };
  const TCase Cases[] = {
      {"exclusive, last RecordID", TCounter::LastRecordID, true, false},
      {"exclusive, last blob signature", TCounter::LastBlobSignature, true, false},
      {"exclusive, next free record", TCounter::NextFreeRecordNumber, true, false},
      {"shared, last RecordID", TCounter::LastRecordID, false, false},
      {"shared, last blob signature", TCounter::LastBlobSignature, false, false},
      {"shared, next free record", TCounter::NextFreeRecordNumber, false, false},
      {"shared, last RecordID, another session appends", TCounter::LastRecordID, false, true},
      {"shared, last blob signature, another session appends", TCounter::LastBlobSignature, false, true},
      {"shared, next free record, another session appends", TCounter::NextFreeRecordNumber, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestDatabase Db(false);
    { TEditingTable Made(Db.Database()); }
    TDIRIDICursor& Cursor = OpenItems(Db.Database(), Case.Exclusive);
    for (Integer Code = 1; Code <= 3; ++Code) Append(Cursor, Code);
    // Records 1 and 2 freed: the chain runs 2, then 1.
    Delete(Cursor, 1);
    Delete(Cursor, 2);
    ASSERT_EQ(Cursor.NextFreeRecordNumber(), 2);

    switch (Case.Counter) {
      case TCounter::LastRecordID: Cursor.SetLastRecordID(100); break;
      case TCounter::LastBlobSignature: Cursor.SetLastBlobSignature(500); break;
      case TCounter::NextFreeRecordNumber: Cursor.SetNextFreeRecordNumber(1); break;
    }
    TDIRIDICursor* Appender = &Cursor;
    if (Case.OtherSessionAppends) Appender = &OpenItems(Db.OpenSecondSession());
    Append(*Appender, 10);

    switch (Case.Counter) {
      case TCounter::LastRecordID:
        EXPECT_EQ(TDIRIDICursor::GetRecordID(Appender->CurrentRecordBuffer()), 101);
        EXPECT_EQ(Appender->LastRecordID(), 101);
        break;
      case TCounter::LastBlobSignature:
        EXPECT_EQ(Appender->LastBlobSignature(), 500);
        break;
      case TCounter::NextFreeRecordNumber:
        EXPECT_EQ(Appender->PhysicalRecordNumber(), 1);
        // Record 1's link, past the chain's end: record 2 is left out.
        EXPECT_EQ(Appender->NextFreeRecordNumber(), 4);
        break;
    }
  }
}

}  // namespace
}  // namespace diridi
