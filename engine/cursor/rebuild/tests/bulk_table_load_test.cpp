// Loading a new table in bulk with more keys than the load may hold: the
// keys go to sorted runs on disk and are merged when the indexes are built,
// and the table must be the one a load holding every key in memory makes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/bulk_table_load.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRows = 3000;
constexpr Byte kIndexes = 4;  // the primary ID index and three secondary ones

void MakeTable(TTestDatabase& Db, const AnsiString& Name) {
  TTestTable Made(Db.Database(), Name,
                  std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                      TestField("Name", DIRIDI_STRING, 20),
                                                      TestField("Qty", DIRIDI_INTEGER)},
                  std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                          TTestIndex{"ByName", {"Name"}, false, false, {}},
                                          TTestIndex{"ByQty", {"Qty"}, false, false, {true}},
                                          TTestIndex{"ByNameNoCase", {"Name"}, false, true, {}}},
                  testing::TTestTableOptions{0, 1024, {}});
}

// Row I of the test table: an ID in scrambled order, a text in two cases
// and a quantity that is NULL for every 23rd row.
void FillRow(TDIRIDICursor& Cursor, std::vector<Byte>& Record, Integer I) {
  Cursor.InitRecord(Record.data());
  const Integer ID = (I * 7919) % 10007;
  const std::string Text = std::string(I % 2 == 0 ? "item" : "ITEM") + std::to_string(I % 257);
  const Integer Qty = I % 23;
  Cursor.PutField(1, Record.data(), &ID, false, false);
  Cursor.PutField(2, Record.data(), Text.c_str(), false, false);
  Cursor.PutField(3, Record.data(), &Qty, Qty == 0, false);
}

// Loads kRows rows (IDs in a scrambled order, names with repeats and
// cases, some quantities NULL) holding at most Limit bytes of keys; the
// runs the load wrote.
std::size_t Load(TTestDatabase& Db, const AnsiString& Name, std::size_t Limit) {
  std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), Name, true));
  Cursor->OpenCursor(false, false);
  std::size_t Runs = 0;
  {
    TDIRIDIBulkLoad Bulk(*Cursor);
    Bulk.SetKeyMemoryLimit(Limit);
    std::vector<Byte> Record(Cursor->RecordSize());
    for (Integer I = 1; I <= kRows; ++I) {
      FillRow(*Cursor, Record, I);
      TDIRIDICursor::PutRecordID(Record.data(), I);
      Bulk.Append(Record.data());
    }
    Bulk.Finish();
    Runs = Bulk.RunCount();
  }
  // As a rebuild leaves it: the IDs handed out so far.
  Cursor->SetLastRecordID(kRows);
  Cursor->CloseCursor(false);
  return Runs;
}

// The same rows appended one by one through the cursor, each key inserted
// into its tree as it comes.
void AppendRows(TTestDatabase& Db, const AnsiString& Name) {
  std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), Name, true));
  Cursor->OpenCursor(false, false);
  std::vector<Byte> Record(Cursor->RecordSize());
  for (Integer I = 1; I <= kRows; ++I) {
    FillRow(*Cursor, Record, I);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  Cursor->CloseCursor(false);
}

// Per index, the records in its order: ID, RecordID and record number.
std::vector<std::vector<std::tuple<Integer, Integer, Integer>>> ReadOrders(TTestDatabase& Db, const AnsiString& Name) {
  std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), Name, false));
  Cursor->OpenCursor(false, false);
  std::vector<std::vector<std::tuple<Integer, Integer, Integer>>> Orders(kIndexes);
  std::vector<Byte> Record(Cursor->RecordSize());
  for (Byte Pos = 0; Pos < kIndexes; ++Pos) {
    Cursor->SelectIndexPos(Pos);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      std::array<Byte, 4> Value{};
      bool Blank = true;
      Cursor->GetField(1, Record.data(), Value.data(), Blank);
      Orders[Pos].emplace_back(GetInt32LE(Value.data()), TDIRIDICursor::GetRecordID(Record.data()),
                               Cursor->PhysicalRecordNumber());
    }
  }
  Cursor->CloseCursor(false);
  return Orders;
}

bool VerifiesClean(TTestDatabase& Db, const AnsiString& Name) {
  std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), Name, true));
  return Cursor->RepairTable(true, false, false, false, false, false);
}

// The rows of a table whose first field is an Integer ID and whose other
// fields are Strings, in the order of index Pos: each row its ID, then its
// texts, then (WithRecordID) the record's ID, all as text.
std::vector<std::vector<std::string>> ReadTextRows(TTestDatabase& Db, const AnsiString& Name, Byte Pos,
                                                   bool WithRecordID) {
  std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), Name, false));
  Cursor->OpenCursor(false, false);
  Cursor->SelectIndexPos(Pos);
  Cursor->RefreshRangeAndFilters();
  Cursor->SetToBegin();
  std::vector<Byte> Record(Cursor->RecordSize());
  std::vector<std::vector<std::string>> Rows;
  std::vector<char> Value(700);
  while (Cursor->GetNextRecord(Record.data()) == 0) {
    std::vector<std::string>& Row = Rows.emplace_back();
    Integer ID = 0;
    bool Blank = true;
    Cursor->GetField(1, Record.data(), &ID, Blank);
    Row.push_back(std::to_string(ID));
    for (Integer Field = 2; Field <= Cursor->PhysicalFieldCount(); ++Field) {
      std::fill(Value.begin(), Value.end(), 0);
      Cursor->GetField(Field, Record.data(), Value.data(), Blank);
      Row.emplace_back(Value.data());
    }
    if (WithRecordID) Row.push_back(std::to_string(TDIRIDICursor::GetRecordID(Record.data())));
  }
  Cursor->CloseCursor(false);
  return Rows;
}

TEST(BulkTableLoad, KeysMergedFromRunsOnDiskBuildTheIndexesKeysInMemoryBuild) {
  TTestDatabase Db(false);
  MakeTable(Db, "spilled");
  MakeTable(Db, "held");
  // A few dozen rows' keys per run.
  EXPECT_GT(Load(Db, "spilled", 2048), 20U);
  EXPECT_EQ(Load(Db, "held", 0), 0U);
  const auto Spilled = ReadOrders(Db, "spilled");
  const auto Held = ReadOrders(Db, "held");
  for (Byte Pos = 0; Pos < kIndexes; ++Pos) {
    SCOPED_TRACE(static_cast<int>(Pos));
    EXPECT_EQ(Spilled[Pos].size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(Spilled[Pos], Held[Pos]);
  }
  // The primary index orders by ID.
  for (std::size_t I = 1; I < Spilled[0].size(); ++I) {
    ASSERT_LT(std::get<0>(Spilled[0][I - 1]), std::get<0>(Spilled[0][I]));
  }
  EXPECT_TRUE(VerifiesClean(Db, "spilled"));
  EXPECT_TRUE(VerifiesClean(Db, "held"));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

TEST(BulkTableLoad, ATableLoadedInBulkHoldsWhatAppendingRowByRowGivesAndVerifiesClean) {
  TTestDatabase Db(false);
  MakeTable(Db, "bulk");
  MakeTable(Db, "appended");
  Load(Db, "bulk", 0);
  AppendRows(Db, "appended");
  const auto Bulk = ReadOrders(Db, "bulk");
  const auto Appended = ReadOrders(Db, "appended");
  for (Byte Pos = 0; Pos < kIndexes; ++Pos) {
    SCOPED_TRACE(static_cast<int>(Pos));
    ASSERT_EQ(Bulk[Pos].size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(Bulk[Pos], Appended[Pos]);
  }
  EXPECT_TRUE(VerifiesClean(Db, "bulk"));
  EXPECT_TRUE(VerifiesClean(Db, "appended"));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Optimising a table without blobs by a secondary index: the records are
// taken in that index's order (a chunk at a time, in file order) and the
// free slots left behind; every index keeps its order of records.
TEST(BulkTableLoad, OptimisingByAnIndexWritesTheRecordsInItsOrderAndKeepsEveryIndexsOrder) {
  TTestDatabase Db(false);
  MakeTable(Db, "opt");
  AppendRows(Db, "opt");
  {
    TTestTable Table(Db.Database(), "opt");
    for (Integer Number = 3; Number <= kRows; Number += 5) Table.Delete(Number);
  }
  const auto Before = ReadOrders(Db, "opt");
  const std::size_t Left = Before[0].size();
  ASSERT_EQ(Left, static_cast<std::size_t>(kRows - kRows / 5));
  {
    std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), "opt", true));
    EXPECT_EQ(Cursor->OptimizeTable("ByQty", true, false), static_cast<Integer>(Left));
  }
  const auto After = ReadOrders(Db, "opt");
  for (Byte Pos = 0; Pos < kIndexes; ++Pos) {
    SCOPED_TRACE(static_cast<int>(Pos));
    ASSERT_EQ(After[Pos].size(), Left);
    for (std::size_t I = 0; I < Left; ++I) {
      EXPECT_EQ(std::get<0>(After[Pos][I]), std::get<0>(Before[Pos][I])) << I;
      EXPECT_EQ(std::get<1>(After[Pos][I]), std::get<1>(Before[Pos][I])) << I;
    }
  }
  // ByQty (descending) is the order of the file: records 1, 2, 3, ...
  for (std::size_t I = 0; I < Left; ++I) ASSERT_EQ(std::get<2>(After[2][I]), static_cast<Integer>(I + 1)) << I;
  EXPECT_TRUE(VerifiesClean(Db, "opt"));
}

// A table of wide records (more than the load stages between writes, and
// more than one read window of optimise), made enciphered by an alteration
// and then optimised: both rebuilds go past the cache, so the records must
// come back whole, in order, deciphered, and the file must hold no plain
// text.
TEST(BulkTableLoad, WideEncipheredRecordsSurviveAnAlterationAndAnOptimiseInBulk) {
  constexpr Integer kWideRows = 2500;
  TTestDatabase Db(false);
  {
    TTestTable Made(Db.Database(), "wide",
                    std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                        TestField("Name", DIRIDI_STRING, 20),
                                                        TestField("Text", DIRIDI_STRING, 500)},
                    std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                            TTestIndex{"ByName", {"Name"}, false, false, {}}});
    for (Integer I = 1; I <= kWideRows; ++I) {
      Made.InsertRow({{"ID", LargeInt{(I * 7919) % 10007}},
                      {"Name", AnsiString("name" + std::to_string((I * 31) % 997))},
                      {"Text", AnsiString(std::string(350 + I % 120, static_cast<char>('a' + I % 26)) + "plainmark")}});
    }
    for (Integer Number = 4; Number <= kWideRows; Number += 7) Made.Delete(Number);
  }
  // ID, name and text of each record in the order of an index.
  const auto Read = [&](Byte Pos) { return ReadTextRows(Db, "wide", Pos, false); };
  const auto ByName = Read(1);
  ASSERT_EQ(ByName.size(), static_cast<std::size_t>(kWideRows - (kWideRows - 4) / 7 - 1));
  {
    std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), "wide", true));
    Cursor->OpenCursor(false, false);
    std::vector<TDIRIDIFieldDefinition> Fields;
    for (Integer Pos = 1; Pos <= Cursor->PhysicalFieldCount(); ++Pos) {
      Fields.push_back(*Cursor->GetPhysicalFieldDefinitionByPos(Pos));
    }
    std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
    const auto Count = static_cast<Byte>(Cursor->IndexCount());
    for (Integer Pos = 0; Pos <= Count; ++Pos) Indexes[Pos] = *Cursor->GetIndexDefinition(static_cast<Byte>(Pos));
    Indexes[TextIndexPos] = *Cursor->GetIndexDefinition(TextIndexPos);
    Cursor->CloseCursor(false);
    Cursor->AlterTable(0, 0, 0, true, "secret", "", 4096, 512, -1, nullptr, {}, {}, true, false, false, Fields,
                       Count, Indexes);
  }
  Db.Session().AddPassword("secret");
  EXPECT_EQ(Read(1), ByName);
  {
    std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), "wide", true));
    EXPECT_EQ(Cursor->OptimizeTable("ByName", true, false), static_cast<Integer>(ByName.size()));
  }
  EXPECT_EQ(Read(1), ByName);
  EXPECT_EQ(Read(PhysicalIndexPos), ByName) << "the file holds the records in the index's order";
  EXPECT_EQ(Db.ReadFileBytes("wide.dat").find("plainmark"), std::string::npos);
  EXPECT_TRUE(VerifiesClean(Db, "wide"));
}

// A table in memory is optimised with each record read where the old file
// keeps it and laid where the new file keeps it. Records of about 1 KiB
// cross the old file's 64 KiB blocks and the new file's 2 MiB areas at
// every turn; after deletions the index's order is far from the file's.
// The records must come back whole and in order, every index must verify,
// and the old table must be as it was when the optimise fails part way.
TEST(BulkTableLoad, AnInMemoryTableIsOptimisedFromWhereItsRecordsLieToWhereTheyGo) {
  constexpr Integer kWideRows = 7000;
  TTestDatabase Db(true);
  {
    TTestTable Made(Db.Database(), "wide",
                    std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                        TestField("Name", DIRIDI_STRING, 20),
                                                        TestField("Text", DIRIDI_STRING, 500),
                                                        TestField("More", DIRIDI_STRING, 500)},
                    std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                            TTestIndex{"ByName", {"Name"}, false, false, {}}});
    for (Integer I = 1; I <= kWideRows; ++I) {
      Made.InsertRow({{"ID", LargeInt{(I * 7919) % 10007}},
                      {"Name", AnsiString("name" + std::to_string((I * 31) % 997))},
                      {"Text", AnsiString(std::to_string(I) + std::string(300 + I % 180, static_cast<char>('a' + I % 26)))},
                      {"More", AnsiString(std::string(400 + I % 90, static_cast<char>('A' + I % 26)) + std::to_string(I))}});
    }
    for (Integer Number = 4; Number <= kWideRows; Number += 9) Made.Delete(Number);
  }
  // ID, the three texts and the record ID of each record in the order of an index.
  const auto Read = [&](Byte Pos) { return ReadTextRows(Db, "wide", Pos, true); };
  const auto ByName = Read(1);
  const auto ByID = Read(0);
  const auto Physical = Read(PhysicalIndexPos);
  ASSERT_EQ(ByName.size(), static_cast<std::size_t>(kWideRows - (kWideRows - 4) / 9 - 1));
  // Stopped half way (by the progress callback): nothing changes.
  {
    std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), "wide", true));
    Db.Session().SetProgress(50);
    Cursor->SetProgressCallback(nullptr, [](void*, Word Percent) {
      if (Percent >= 50) throw std::runtime_error("stop");
    });
    EXPECT_THROW(Cursor->OptimizeTable("ByName", true, true), std::runtime_error);
  }
  EXPECT_EQ(Read(PhysicalIndexPos), Physical);
  EXPECT_EQ(Read(1), ByName);
  EXPECT_EQ(Read(0), ByID);
  EXPECT_TRUE(VerifiesClean(Db, "wide"));
  {
    std::unique_ptr<TDIRIDICursor> Cursor(&NewCursor(Db.Database(), "wide", true));
    EXPECT_EQ(Cursor->OptimizeTable("ByName", true, false), static_cast<Integer>(ByName.size()));
  }
  EXPECT_EQ(Read(1), ByName);
  EXPECT_EQ(Read(0), ByID);
  EXPECT_EQ(Read(PhysicalIndexPos), ByName) << "the file holds the records in the index's order";
  EXPECT_TRUE(VerifiesClean(Db, "wide"));
}

}  // namespace
}  // namespace diridi
