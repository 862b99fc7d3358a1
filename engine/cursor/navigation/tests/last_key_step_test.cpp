// A read past the index's last key ends in the leaf it holds, without a
// skip: the cursor must be left as SetToEnd leaves it, whatever another
// cursor changes before it reads on or back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::TTestDatabase;
using testing::UseIndex;
using Bytes = std::vector<Byte>;

class LastKeyStepTest : public ::testing::Test {
 public:
  // Codes 10, 20, ... in record order.
  void MakeTable(const AnsiString& Name, Integer Rows) {
    FName = Name;
    FRows = Rows;
    Table = MakeNavigationTable(Db.Database(), Name);
    for (Integer I = 1; I <= Rows; ++I) AddRow(I * 10, "n" + std::to_string(I * 10));
  }

  void AddRow(Integer Code, const std::string& Name) {
    Table->InsertRow({{"Code", LargeInt{Code}}, {"Name", AnsiString(Name)}, {"Qty", LargeInt{0}}});
  }

  TDIRIDICursor& Open(Byte IndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), FName);
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, IndexPos);
    return Cursor;
  }

  // The codes read from where the cursor is, forward or backward, then
  // the answer of one more read past the end.
  std::vector<std::string> ReadOn(TDIRIDICursor& Cursor, bool Forward) {
    std::vector<std::string> Seen;
    Bytes Buffer(Cursor.RecordSize());
    Word Answer = 0;
    while ((Answer = Forward ? Cursor.GetNextRecord(Buffer.data()) : Cursor.GetPriorRecord(Buffer.data())) == 0) {
      Seen.push_back(std::to_string(std::get<LargeInt>(Table->Get(Buffer, "Code"))));
    }
    Seen.push_back("end " + std::to_string(Answer));
    Answer = Forward ? Cursor.GetNextRecord(Buffer.data()) : Cursor.GetPriorRecord(Buffer.data());
    Seen.push_back("again " + std::to_string(Answer));
    return Seen;
  }

  TTestDatabase Db{true};
  AnsiString FName;
  Integer FRows = 0;
  std::unique_ptr<testing::TTestTable> Table;
};

TEST_F(LastKeyStepTest, AReadPastTheLastKeyStandsAsSetToEndLeavesIt) {
  struct TCase {
    const char* Name;
    std::function<void(LastKeyStepTest&)> Change;
  };
  const std::vector<TCase> Cases = {
      {"nothing", [](LastKeyStepTest&) {}},
      {"a key after the last", [](LastKeyStepTest& T) { T.AddRow(99999, "new"); }},
      {"a key before the first", [](LastKeyStepTest& T) { T.AddRow(5, "new"); }},
      {"the last record deleted", [](LastKeyStepTest& T) { T.Table->Delete(T.FRows); }},
  };
  Integer Made = 0;
  // One leaf alone (a one-row result's shape) and several.
  for (const Integer Rows : {1, 300}) {
    for (const Byte IndexPos : {Byte{0}, Byte{1}}) {
      for (const TCase& Case : Cases) {
        for (const bool Forward : {true, false}) {
          SCOPED_TRACE(std::string(Case.Name) + ", " + std::to_string(Rows) + " rows, index " +
                       std::to_string(IndexPos) + (Forward ? ", reading on" : ", reading back"));
          Table.reset();
          MakeTable("Ends" + std::to_string(++Made), Rows);
          TDIRIDICursor& Read = Open(IndexPos);
          Bytes Buffer(Read.RecordSize());
          Integer Count = 0;
          while (Read.GetNextRecord(Buffer.data()) == 0) ++Count;
          ASSERT_EQ(Count, Rows);
          ASSERT_TRUE(Read.IsEOF());
          ASSERT_FALSE(Read.IsBOF());
          TDIRIDICursor& Ended = Open(IndexPos);
          Ended.SetToEnd();
          Case.Change(*this);
          EXPECT_EQ(ReadOn(Read, Forward), ReadOn(Ended, Forward));
          delete &Read;
          delete &Ended;
        }
      }
    }
  }
}

// A record of the cursor's own read that changed under the same stamps
// is never at stake: an update by the same cursor moves the stamps, and
// the read past it goes the general way.
TEST_F(LastKeyStepTest, AnOwnEditOfTheLastRecordIsReadPast) {
  MakeTable("Own", 3);
  TDIRIDICursor& Read = Open(1);
  Bytes Buffer(Read.RecordSize());
  ASSERT_EQ(Read.GetNextRecord(Buffer.data()), 0);
  ASSERT_EQ(Read.GetNextRecord(Buffer.data()), 0);
  ASSERT_EQ(Read.GetNextRecord(Buffer.data()), 0);
  ASSERT_EQ(std::get<LargeInt>(Table->Get(Buffer, "Code")), 30);
  Table->Set(Buffer, "Name", AnsiString("renamed"));
  Read.ModifyRecord(Buffer.data(), true, false, false);
  EXPECT_EQ(Read.GetNextRecord(Buffer.data()), DIRIDI_EOF);
  ASSERT_EQ(Read.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(std::get<AnsiString>(Table->Get(Buffer, "Name")), "renamed");
  delete &Read;
}

}  // namespace
}  // namespace diridi
