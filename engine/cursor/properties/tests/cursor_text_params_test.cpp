// A table's full-text parameters in its index file: defaults, a chain of
// several pages written and read back, a damaged chain.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TNewTable;
using testing::TTestDatabase;

// Copies the list in its own order, so callers that don't care about order sort the result
// themselves.
std::vector<AnsiString> ListWords(const TDIRIDILocaleStringList& List) {
  std::vector<AnsiString> Words;
  for (Integer I = 0; I < List.Count(); ++I) Words.push_back(List.GetString(I));
  return Words;
}

// Each test runs twice, the parameter choosing between a database in memory (true) and one on disk
// (false).
class CursorTextParamsTest : public ::testing::TestWithParam<bool> {
 protected:
  CursorTextParamsTest() : Db(GetParam()) {}
  TDIRIDIDatabaseManager& Database() { return Db.Database(); }
  TTestDatabase Db;
};

TEST_P(CursorTextParamsTest, ATableWithDefaultsReadsTheEngineDefaults) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.TextStopWords().Count(), 22);
  EXPECT_EQ(Cursor.TextSpaceChars(), TDIRIDIEngineManager::GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(Cursor.TextIncludeChars(), TDIRIDIEngineManager::GetDefaultTextIndexIncludeChars());
}

TEST_P(CursorTextParamsTest, ParametersOverSeveralPagesComeBackWhole) {
  // With 1024-byte pages the data area is 1011 bytes: 300 words of
  // 4 + 5..9 bytes need several pages, and the 1007-byte word fills one
  // page's area exactly once its length has been written.
  std::vector<AnsiString> Words;
  // The multiplier 7919 shares no factor with 100000, so the 300 numbers are distinct but not
  // ascending: I = 12 gives W195028 and I = 13 gives W102947. Each word has 7 characters and takes
  // 11 bytes with its length.
  for (int I = 0; I < 300; ++I) Words.push_back("W" + std::to_string(100000 + I * 7919 % 100000));
  Words.push_back(AnsiString(1011 - 4, 'Z'));
  Words.push_back("AFTER");
  TNewTable Table;
  Table.StopWords = &Words;
  TDIRIDICharSet Spaces;
  Spaces.set(' ');
  Spaces.set(';');
  Table.SpaceChars = Spaces;
  CreateTestTable(Database(), "words", Table);

  TDIRIDICursor& Cursor = NewCursor(Database(), "words");
  Cursor.OpenCursor(false, false);
  const Integer First = Cursor.TableManager()->GetDataRootPageNumber(TextIndexPos);
  ASSERT_GT(First, 0);
  EXPECT_EQ(Cursor.TextStopWords().Count(), static_cast<Integer>(Words.size()));
  // Both lists are sorted before comparing, so this checks content and repeats but not the order
  // in which the words come back.
  std::vector<AnsiString> Sorted = ListWords(Cursor.TextStopWords());
  std::vector<AnsiString> Expected = Words;
  std::sort(Expected.begin(), Expected.end());
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Sorted, Expected);
  EXPECT_EQ(Cursor.TextSpaceChars(), Spaces);
  // Only the stop words and space characters were given for this table, so the include characters
  // must still be the defaults.
  EXPECT_EQ(Cursor.TextIncludeChars(), TDIRIDIEngineManager::GetDefaultTextIndexIncludeChars());
  // The count and the 300 short words alone take 4 + 300 * 11 = 3304 bytes, more than three areas
  // of 1011 bytes (3033).
  EXPECT_GE(Cursor.PhysicalPagesUsed(), 4);
}

TEST_P(CursorTextParamsTest, ChangedParametersAreWrittenWhenTheCursorCloses) {
  CreateTestTable(Database(), "orders");
  TDIRIDICursor& Writer = NewCursor(Database(), "orders");
  Writer.OpenCursor(false, false);
  const std::vector<AnsiString> Words{"ALPHA", "BETA"};
  TDIRIDICharSet Include;
  Include.set('x');
  Writer.SetTextIndexParams(&Words, TDIRIDICharSet().set(','), Include);
  // The new parameters reach the index file at this close, so the reader is opened only
  // afterwards.
  Writer.CloseCursor(false);
  TDIRIDICursor& Reader = NewCursor(Database(), "orders");
  Reader.OpenCursor(false, false);
  // Compared without sorting; the two words were given in ascending order.
  EXPECT_EQ(ListWords(Reader.TextStopWords()), Words);
  EXPECT_EQ(Reader.TextIncludeChars(), Include);
}

TEST_P(CursorTextParamsTest, ADamagedChainIsIndexCorruption) {
  CreateTestTable(Database(), "orders");
  {
    TDIRIDICursor& Cursor = NewCursor(Database(), "orders");
    Cursor.OpenCursor(false, false);
    TDIRIDITableManager& Table = *Cursor.TableManager();
    const Integer First = Table.GetDataRootPageNumber(TextIndexPos);
    // Even a table with default parameters has a chain; without a first page there would be
    // nothing to damage.
    ASSERT_GT(First, 0);
    TDIRIDIPage* Page = nullptr;
    Table.GetPage(nullptr, TextIndexPos, First, Page);
    // A stop-word length beyond the page's data area.
    PutInt32LE(Page->Buffer() + 4, 5000);
    // Without the dirty mark the flush would have no reason to write the changed length, and the
    // reader would see an intact chain.
    Page->SetIsDirty(true);
    Table.PutPage(Page);
    Table.FlushBuffers(false, false, true, false, false);
    // The cursor goes before the reader is made, so the reader cannot depend on anything this one
    // has already loaded.
    delete &Cursor;
  }
  TDIRIDICursor& Reader = NewCursor(Database(), "orders");
  // Opening succeeds despite the damage; the error comes only when the stop words are asked for.
  Reader.OpenCursor(false, false);
  const auto Raised = RaisedBy([&] { Reader.TextStopWords(); });
  EXPECT_EQ(Raised.Code, DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(Raised.TableName, "orders");
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CursorTextParamsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           // Becomes the suffix of each test's name, so a failure shows which kind
                           // of database it ran on.
                           return Info.param ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace diridi
