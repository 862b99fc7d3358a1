// Setting a table's last auto-increment value through a cursor: the next
// insert counts on from it, whether the cursor holds the table exclusively
// or shares it, and whichever cursor or session inserts next.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

constexpr Word kCode = 1;
constexpr Word kSerial = 3;

// Appends a row with Code and a blank Serial; the Serial it was given.
Integer Append(TDIRIDICursor& Cursor, Integer Code) {
  std::vector<Byte> Row(Cursor.RecordSize());
  Cursor.InitRecord(Row.data());
  Cursor.PutField(kCode, Row.data(), &Code, false, false);
  Cursor.PutField(2, Row.data(), "row", false, false);
  Cursor.AppendRecord(Row.data(), false, true, false, false, false);
  Integer Serial = 0;
  bool Blank = true;
  Cursor.GetField(kSerial, Cursor.CurrentRecordBuffer(), &Serial, Blank);
  return Blank ? -1 : Serial;
}

TEST(CursorAutoIncTest, TheNextInsertCountsOnFromASetValue) {
  struct TCase {
    const char* Name;
    bool Exclusive;
    // Who inserts after the value was set: 0 the same cursor, 1 another
    // cursor of the database, 2 a cursor of a second session.
    int Inserter;
  };
  const TCase Cases[] = {
      {"exclusive", true, 0},
      {"shared", false, 0},
      {"shared, another cursor inserts", false, 1},
      {"shared, another session inserts", false, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestDatabase Db(false);
    { TEditingTable Made(Db.Database()); }
    TDIRIDICursor& Cursor = OpenItems(Db.Database(), Case.Exclusive);
    Append(Cursor, 1);
    ASSERT_EQ(Cursor.LastAutoIncID(), 1);

    Cursor.SetLastAutoIncID(100);
    EXPECT_EQ(Cursor.LastAutoIncID(), 100);
    TDIRIDICursor* Inserter = &Cursor;
    if (Case.Inserter == 1) Inserter = &OpenItems(Db.Database());
    if (Case.Inserter == 2) Inserter = &OpenItems(Db.OpenSecondSession());
    EXPECT_EQ(Append(*Inserter, 2), 101);
    EXPECT_EQ(Inserter->LastAutoIncID(), 101);
  }
}

}  // namespace
}  // namespace diridi
