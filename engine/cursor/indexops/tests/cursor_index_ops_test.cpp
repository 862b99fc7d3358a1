// Index operations of a cursor: switching the active index, adding and
// building indexes over existing records (key violations suppressed,
// offered to the data-lost callback, or ending the build with the table as
// it was), the key-size limits of a new index, deleting indexes (a
// user-defined primary index leaves the rebuilt RecordID one), dumps and
// space statistics, and damaged trees that must not make a walk loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/tests/engine_error_support.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::Raised;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestTableOptions;

struct TDataLostCall {
  Byte Cause;
  AnsiString Context;
};

// What the data-lost callback answers and what it was asked.
struct TDataLostScript {
  std::vector<bool> Continue;  // per call; past the end: true
  Integer StopAskingAt = -1;   // the call (0-based) that sets StopAsking
  std::vector<TDataLostCall> Calls;
};

// ClientData must point to a TDataLostScript that outlives the build. The index is taken before
// the call is recorded, which makes it 0-based. StopAsking is left as it came unless this is the
// scripted call.
void ScriptedDataLost(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                      bool& StopAsking) {
  auto& Script = *static_cast<TDataLostScript*>(ClientData);
  const auto Index = Script.Calls.size();
  Script.Calls.push_back({Cause, ContextInfo});
  Continue = Index < Script.Continue.size() ? Script.Continue[Index] : true;
  if (static_cast<Integer>(Index) == Script.StopAskingAt) StopAsking = true;
}

// Slots of KeyFields count from 0, while the field numbers put into them count from 1. Slots
// beyond the given fields keep their defaults, and an empty list gives an index without key
// fields.
TDIRIDIIndexDefinition Definition(const char* Name, std::vector<Word> Fields, bool Unique) {
  TDIRIDIIndexDefinition Result;
  Result.IndexName = Name;
  for (std::size_t I = 0; I < Fields.size(); ++I) Result.KeyFields[I] = Fields[I];
  Result.KeyUnique = Unique;
  return Result;
}

// Items: Code (Integer, field 1), Name (String 20, field 2); index ByName
// (non-unique). Rows are filled through the shared test table, which is
// closed again so that the cursor may be exclusive.
class CursorIndexOpsTest : public ::testing::Test {
 protected:
  CursorIndexOpsTest() : Db(true) {}
  // The body runs before the members are destroyed, so the cursor goes while its database still
  // exists. Deleting a null cursor is harmless.
  ~CursorIndexOpsTest() override { delete Cursor; }

  // A small page size with a long name forces a tree of several levels from few rows.
  void MakeTable(const std::vector<std::pair<LargeInt, const char*>>& Rows, std::vector<TTestIndex> Indexes = {},
                 Integer PageSize = 4096, Word NameLength = 20) {
    TTestTableOptions Options;
    Options.IndexPageSize = PageSize;
    TTestTable Table(Db.Database(), "Items",
                     {TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, NameLength)},
                     Indexes, Options);
    for (const auto& [Code, Name] : Rows) Table.InsertRow({{"Code", Code}, {"Name", AnsiString(Name)}});
  }

  // The former cursor is deleted first, since it would stand in the way of an exclusive open.
  // References from an earlier call are invalid afterwards.
  TDIRIDICursor& Open(bool Exclusive = true) {
    delete Cursor;
    Cursor = &NewCursor(Db.Database(), "Items", Exclusive);
    Cursor->OpenCursor(false, false);
    return *Cursor;
  }

  // The codes of the records in use, in record-number order.
  std::vector<LargeInt> Codes() {
    std::vector<LargeInt> Result;
    TDIRIDITableManager& Table = *Cursor->TableManager();
    for (Integer N = 1; N <= Table.PhysicalRecordsUsed(); ++N) {
      TDIRIDIRecord* Stored = nullptr;
      // Every record fetched is put back below, the free ones included.
      Table.GetRecord(nullptr, N, false, 1, Stored);
      if (Stored->Status() != RecordStatusFree) {
        Integer Value = 0;
        bool Blank = true;
        Cursor->GetPhysicalField(1, Stored->Buffer(), &Value, Blank);
        Result.push_back(Blank ? -1 : Value);
      }
      Table.PutRecord(Stored);
    }
    return Result;
  }

  // Every index of the table is sound and holds one key per record.
  void ExpectIndexesSound() {
    TDIRIDITableManager& Table = *Cursor->TableManager();
    TDIRIDIIndexTree Tree(&Table.IndexFile(), &Table.DataFile());
    for (Integer Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
      Tree.SelectIndex(Pos);
      const Integer Root = Tree.GetRootPageNumber();
      if (Table.RecordCount() == 0) {
        EXPECT_EQ(Root, 0) << "index " << Pos;
        continue;
      }
      EXPECT_TRUE(Tree.VerifyIndexPage(Root, nullptr, Table.RecordCount())) << "index " << Pos;
    }
  }

  TTestDatabase Db;
  TDIRIDICursor* Cursor = nullptr;
};

// Code 1 is in records 1, 3 and 6, code 2 in records 2 and 5, code 3 in record 4. Keeping the
// first of each code drops records 3, 5 and 6 and leaves 1, 2, 3.
const std::vector<std::pair<LargeInt, const char*>> kWithDuplicates = {
    {1, "ann"}, {2, "bob"}, {1, "cy"}, {3, "dan"}, {2, "eve"}, {1, "fay"}};

TEST_F(CursorIndexOpsTest, AUniqueIndexOverDuplicatesDropsTheLaterRecordsOrKeepsTheTableAsItWas) {
  struct TCase {
    const char* Name;
    bool Suppress;
    TDataLostScript Script;
    bool Added;
    std::vector<LargeInt> CodesAfter;
    Integer Asked;
  };
  // With answers true and false, record 3 is given up and record 5 ends the build, yet all six
  // codes are expected afterwards: a stopped build also brings back what it had dropped. With
  // StopAskingAt 0 the one call answers true, and records 5 and 6 go without a question.
  const std::vector<TCase> Cases = {
      {"suppressed, nobody asked", true, {}, true, {1, 2, 3}, 0},
      {"each duplicate offered and dropped", false, {}, true, {1, 2, 3}, 3},
      {"the first answer stops the build", false, {{false}}, false, {1, 2, 1, 3, 2, 1}, 1},
      {"a later answer stops the build", false, {{true, false}}, false, {1, 2, 1, 3, 2, 1}, 2},
      {"stop asking: the rest dropped silently", false, {{}, 0}, true, {1, 2, 3}, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MakeTable(kWithDuplicates, {TTestIndex{"ByName", {"Name"}}});
    TDIRIDICursor& C = Open();
    // A copy, because the case is const and the callback appends to Calls.
    TDataLostScript Script = Case.Script;
    C.SetDataLostCallback(&Script, ScriptedDataLost);
    TDIRIDIIndexDefinition New = Definition("ByCode", {1}, true);
    C.AddSecondaryIndex(New, Case.Suppress, false, true);
    // ByName is there from the start, so a successful build makes two secondary indexes and a
    // stopped one leaves one.
    EXPECT_EQ(C.IndexCount(), Case.Added ? 2 : 1);
    EXPECT_EQ(Codes(), Case.CodesAfter);
    EXPECT_EQ(C.TableManager()->RecordCount(), static_cast<Integer>(Case.CodesAfter.size()));
    ASSERT_EQ(static_cast<Integer>(Script.Calls.size()), Case.Asked);
    for (const TDataLostCall& Call : Script.Calls) {
      // A duplicate key is reported as cause 1 with the index name as its text, unlike the cause 0
      // seen for a damaged tree further down.
      EXPECT_EQ(Call.Cause, 1);
      EXPECT_EQ(Call.Context, "ByCode");
    }
    // Run for stopped builds too: the old indexes must still match the restored records.
    ExpectIndexesSound();
    EXPECT_EQ(C.IndexPos(), 0);
    // The cursor has the table open exclusively, so it goes before the table is deleted. The null
    // keeps Open and the destructor from deleting it twice.
    delete Cursor;
    Cursor = nullptr;
    Db.Database().DeleteTable("Items");
  }
}

TEST_F(CursorIndexOpsTest, AUniquePrimaryIndexReplacesTheAutomaticOneAndNeedsItsKeysOnce) {
  MakeTable(kWithDuplicates, {TTestIndex{"ByName", {"Name"}}});
  TDIRIDICursor& C = Open();
  ASSERT_TRUE(C.AutoPrimaryIndex());
  // Defined as non-unique on purpose: the check on KeyUnique below expects AddPrimaryIndex to make
  // it unique by itself.
  TDIRIDIIndexDefinition New = Definition("", {1}, false);
  C.AddPrimaryIndex(New, true, false, false);
  EXPECT_FALSE(C.AutoPrimaryIndex());
  EXPECT_TRUE(C.GetIndexDefinition(0)->KeyUnique);
  // Violations are suppressed here, so records 3, 5 and 6 are dropped without a callback.
  EXPECT_EQ(Codes(), (std::vector<LargeInt>{1, 2, 3}));
  // The dropped records' keys left the secondary index too.
  ExpectIndexesSound();
}

// Key bytes of a String field of Length characters: presence byte and
// key value.
Integer StringKeyBytes(Word Length) {
  const TDIRIDIFieldDefinition Field = TestField("S", DIRIDI_STRING, Length);
  return GetFieldKeySize(Field.DataType, Field.DataSize) + 1;
}

// The String length whose key takes Bytes bytes (0 when none does).
Word StringLengthForKeyBytes(Integer Bytes) {
  for (Word Length = 1; Length <= 512; ++Length) {
    if (StringKeyBytes(Length) == Bytes) return Length;
  }
  return 0;
}

// A non-unique key carries 4 more bytes for the RecordID. Ending in field 9 it would need 4106 + 4
// = 4110 bytes and is refused; ending in field 10 it needs 4102 + 4 = 4106 and just fits.
TEST_F(CursorIndexOpsTest, ANewIndexsKeySizeCountsTheRecordIDSuffix) {
  // Fields 1..8 are Strings of 500 characters; field 9 makes eight of them
  // and it exactly 4106 key bytes, field 10 exactly 4102.
  const Integer Eight = 8 * StringKeyBytes(500);
  // Worked out from the key encoding instead of written as a number, so the cases stay on the
  // limit if the bytes per string change.
  const Word Exact = StringLengthForKeyBytes(MaxKeyDataSize - Eight);
  const Word FourLess = StringLengthForKeyBytes(MaxKeyDataSize - 4 - Eight);
  // A length of 0 would mean that no string hits the limit exactly, and the cases below would
  // prove nothing.
  ASSERT_NE(Exact, 0);
  ASSERT_NE(FourLess, 0);
  const std::vector<Word> EightWide = {1, 2, 3, 4, 5, 6, 7, 8};
  auto With = [&](Word Last) {
    std::vector<Word> Fields = EightWide;
    Fields.push_back(Last);
    return Fields;
  };
  struct TCase {
    const char* Name;
    Integer PageSize;
    std::vector<Word> Fields;
    bool Unique;
    bool Accepted;
  };
  // The three-field case stays far below 4106 bytes but fails on the page: 1500 characters are
  // more than 4096 / 3 = 1365.
  const std::vector<TCase> Cases = {
      {"unique at 4106 bytes", 16384, With(9), true, true},
      {"non-unique pushed past 4106 by the suffix", 16384, With(9), false, false},
      {"non-unique reaching 4106 with the suffix", 16384, With(10), false, true},
      {"more than a third of a page's key area", 4096, {1, 2, 3}, true, false},
      {"no key fields", 4096, {}, false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      // The inner block closes the test table before the cursor opens it exclusively.
      std::vector<TDIRIDIFieldDefinition> Fields;
      for (Integer I = 1; I <= 8; ++I) Fields.push_back(TestField("S" + std::to_string(I), DIRIDI_STRING, 500));
      // Field numbers follow the order of this list, so these two must come ninth and tenth for
      // With(9) and With(10) to name them.
      Fields.push_back(TestField("Exact", DIRIDI_STRING, Exact));
      Fields.push_back(TestField("FourLess", DIRIDI_STRING, FourLess));
      TTestTableOptions Options;
      Options.IndexPageSize = Case.PageSize;
      TTestTable Table(Db.Database(), "Items", Fields, {}, Options);
      // One row is enough to give the new index a root page, so that the soundness check has
      // something to verify.
      Table.InsertRow({{"S1", AnsiString("x")}});
    }
    TDIRIDICursor& C = Open();
    TDIRIDIIndexDefinition New = Definition("Wide", Case.Fields, Case.Unique);
    // Raised hands back the error as a value, with code 0 when nothing was thrown, so both
    // outcomes can be checked in one loop.
    const auto Result = Raised([&] { C.AddSecondaryIndex(New, false, false, false); });
    if (Case.Accepted) {
      EXPECT_EQ(Result.Code, 0) << Result.Text;
      ASSERT_EQ(C.IndexCount(), 1);
      // Definition sets no KeySize; New is expected to carry the same size as the stored
      // definition after the call.
      EXPECT_EQ(C.GetIndexDefinition(1)->KeySize, New.KeySize);
      ExpectIndexesSound();
    } else {
      EXPECT_EQ(Result.Code, DIRIDI_INVALIDKEY);
      EXPECT_NE(Result.Text.find("Invalid key size specified in the index 'Wide' for the table 'Items'"),
                std::string::npos)
          << Result.Text;
      // The refusal must come without leaving a half-added index behind.
      EXPECT_EQ(C.IndexCount(), 0);
    }
    delete Cursor;
    Cursor = nullptr;
    Db.Database().DeleteTable("Items");
  }
}

// Two separate refusals: a shared cursor lacks exclusive access, and an exclusive one opened
// read-only is denied with a different code.
TEST_F(CursorIndexOpsTest, AddingOrDeletingNeedsAnExclusiveWritableCursor) {
  MakeTable({{1, "a"}}, {TTestIndex{"ByName", {"Name"}}});
  TDIRIDICursor& Shared = Open(false);
  TDIRIDIIndexDefinition New = Definition("ByCode", {1}, false);
  EXPECT_EQ(Raised([&] { Shared.AddSecondaryIndex(New, false, false, false); }).Code, DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(Raised([&] { Shared.DeleteIndex("ByName"); }).Code, DIRIDI_NEEDEXCLACCESS);
  EXPECT_EQ(Raised([&] { Shared.DeleteAllIndexes(); }).Code, DIRIDI_NEEDEXCLACCESS);
  delete Cursor;
  // Built by hand because Open leaves no room to set read-only before the cursor is opened.
  Cursor = &NewCursor(Db.Database(), "Items", true);
  Cursor->SetReadOnly(true);
  Cursor->OpenCursor(false, false);
  EXPECT_EQ(Raised([&] { Cursor->AddSecondaryIndex(New, false, false, false); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(Raised([&] { Cursor->DeleteIndex("ByName"); }).Code, DIRIDI_OSEACCES);
  // None of the refused calls may have added or removed an index.
  EXPECT_EQ(Cursor->IndexCount(), 1);
}

// The codes are 1, 2, 2, 3, 3. Equal codes alone are fine in a non-unique index because the
// RecordID tells the keys apart, so the test has to make the RecordIDs equal as well.
TEST_F(CursorIndexOpsTest, OnceAskingStopsAnErrorOtherThanAKeyViolationEndsTheBuild) {
  MakeTable({{1, "a"}, {2, "b"}, {2, "c"}, {3, "d"}, {3, "e"}}, {TTestIndex{"ByName", {"Name"}}});
  TDIRIDICursor& C = Open();
  TDIRIDITableManager& Table = *C.TableManager();
  // Records 3 and 5 take the RecordIDs of records 2 and 4: their keys in a
  // new non-unique index on Code collide, which the tree refuses as damage.
  for (const auto& [Target, Source] : {std::pair{3, 2}, {5, 4}}) {
    TDIRIDIRecord* From = nullptr;
    Table.GetRecord(nullptr, Source, false, 1, From);
    // Copied out before the source record is put back, as the pointer should not be used after
    // that.
    const Integer ID = From->ID();
    Table.PutRecord(From);
    TDIRIDIRecord* To = nullptr;
    Table.GetRecord(nullptr, Target, false, 1, To);
    To->SetID(ID);
    // The RecordID is kept both in the record object and in its buffer, so both are changed to
    // keep them in agreement.
    TDIRIDICursor::PutRecordID(To->Buffer(), ID);
    To->SetIsDirty(true);
    Table.PutRecord(To);
  }
  const std::vector<LargeInt> Before = Codes();
  TDataLostScript Script;
  // The first call answers true and sets StopAsking, so the collision of record 3 is passed over
  // and that of record 5 comes with asking switched off.
  Script.StopAskingAt = 0;
  C.SetDataLostCallback(&Script, ScriptedDataLost);
  TDIRIDIIndexDefinition New = Definition("ByCode", {1}, false);
  C.AddSecondaryIndex(New, false, false, true);
  // Asked once (cause 0, no text); the second failure ends the build
  // rather than leaving record 5 without its key.
  ASSERT_EQ(Script.Calls.size(), 1u);
  EXPECT_EQ(Script.Calls[0].Cause, 0);
  EXPECT_EQ(Script.Calls[0].Context, "");
  EXPECT_EQ(C.IndexCount(), 1);
  // Neither colliding record may be missing, although the callback had agreed to go on after the
  // first.
  EXPECT_EQ(Codes(), Before);
}

TEST_F(CursorIndexOpsTest, SwitchingByNameIgnoresCaseRemovesTheRangeAndRefusesUnknownNames) {
  MakeTable({{2, "bob"}, {1, "ann"}}, {TTestIndex{"ByName", {"Name"}}, TTestIndex{"ByCode", {"Code"}, true}});
  TDIRIDICursor& C = Open(false);
  // Secondary positions follow the order of creation, so ByName is 1 and ByCode is 2.
  C.SetIndexName("ByCode");
  EXPECT_EQ(C.IndexPos(), 2);
  EXPECT_EQ(C.KeyFieldCount(), 1);
  EXPECT_TRUE(C.KeyUnique());
  // No key values are given for either end, yet this still counts as a range in effect, which is
  // all the next steps need.
  C.SetRange(false, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(C.RangeInEffect());
  // The same name in other letters changes nothing, the range included.
  C.SetIndexName("BYCODE");
  EXPECT_TRUE(C.RangeInEffect());
  C.SetIndexName("byname");
  EXPECT_EQ(C.IndexPos(), 1);
  // The name is returned as stored, not in the letters used for the switch.
  EXPECT_EQ(C.IndexName(), "ByName");
  EXPECT_FALSE(C.KeyUnique());
  EXPECT_FALSE(C.RangeInEffect());
  // The empty name selects the primary index at position 0.
  C.SetIndexName("");
  EXPECT_EQ(C.IndexPos(), 0);
  const auto Result = Raised([&] { C.SetIndexName("Nope"); });
  EXPECT_EQ(Result.Code, DIRIDI_INVALIDINDEXNAME);
  EXPECT_NE(Result.Text.find("Invalid secondary index name 'Nope' specified for the table 'Items'"),
            std::string::npos)
      << Result.Text;
  // The refused name must leave the active index where it was.
  EXPECT_EQ(C.IndexPos(), 0);
  // In physical navigation no index is active, hence a key size of 0, and the cursor is expected
  // to report filters in effect although none was set here.
  C.SetIndexPos(PhysicalIndexPos);
  EXPECT_TRUE(C.IsPhysicalNavigation());
  EXPECT_EQ(C.KeySize(), 0);
  EXPECT_TRUE(C.FiltersInEffect());
}

TEST_F(CursorIndexOpsTest, DeletingAUserDefinedPrimaryIndexLeavesTheRebuiltRecordIDIndex) {
  // The unnamed entry becomes the primary index, which is why the automatic one is absent at first
  // and IndexCount is 1 in the end.
  MakeTable({{3, "c"}, {1, "a"}, {2, "b"}},
            {TTestIndex{"", {"Code"}, true, false, {}, true}, TTestIndex{"ByName", {"Name"}}});
  TDIRIDICursor& C = Open();
  ASSERT_FALSE(C.AutoPrimaryIndex());
  C.DeleteIndex("");
  EXPECT_TRUE(C.AutoPrimaryIndex());
  // The automatic primary index is recognised by its first key field, the RecordID.
  EXPECT_EQ(C.GetIndexDefinition(0)->KeyFields[0], RecordIDFieldNumber);
  EXPECT_EQ(C.IndexCount(), 1);
  ExpectIndexesSound();
  // Reopened, the table is whole.
  Open();
  // Checks the state as read by a fresh cursor, not just what the deleting one held in memory.
  ExpectIndexesSound();
}

TEST_F(CursorIndexOpsTest, DeletingIndexesByNameFreesTheirPagesForReuse) {
  std::vector<std::pair<LargeInt, const char*>> Rows;
  // All 200 names are equal, so the entries of ByName differ by their RecordIDs alone.
  for (LargeInt Code = 1; Code <= 200; ++Code) Rows.push_back({Code, "some name"});
  MakeTable(Rows, {TTestIndex{"ByName", {"Name"}}, TTestIndex{"ByCode", {"Code"}, true}});
  TDIRIDICursor& C = Open();
  EXPECT_EQ(Raised([&] { C.DeleteIndex("Unknown"); }).Code, DIRIDI_INVALIDINDEXNAME);
  const Integer PagesBefore = C.TableManager()->PhysicalPagesUsed();
  // Surrounding blanks and letter case are ignored when the index is looked up.
  C.DeleteIndex("  byname ");
  EXPECT_EQ(C.IndexCount(), 1);
  // The indexes behind a deleted one move up, so ByCode goes from position 2 to 1.
  EXPECT_EQ(C.GetIndexDefinition(1)->IndexName, "ByCode");
  EXPECT_NE(C.TableManager()->GetNextFreePageNumber(), 0);
  ExpectIndexesSound();
  // The same index again fits in the freed pages.
  TDIRIDIIndexDefinition Again = Definition("ByName", {2}, false);
  C.AddSecondaryIndex(Again, false, false, false);
  // An unchanged number of used pages shows that the new index took pages from the free chain and
  // did not lengthen the file.
  EXPECT_EQ(C.TableManager()->PhysicalPagesUsed(), PagesBefore);
  ExpectIndexesSound();
  C.DeleteAllIndexes();
  EXPECT_EQ(C.IndexCount(), 0);
  // Deleting all indexes still leaves the table its automatic primary index, which the soundness
  // check then covers.
  EXPECT_TRUE(C.AutoPrimaryIndex());
  ExpectIndexesSound();
}

TEST_F(CursorIndexOpsTest, TheDumpOfAOnePageIndexListsItsKeysAndRecordNumbers) {
  // The index is unique so that its keys end with the name, without a RecordID suffix that would
  // show up in the dump.
  MakeTable({{1, "ann"}, {2, "bob"}, {3, "cy"}}, {TTestIndex{"ByName", {"Name"}, true}});
  TDIRIDICursor& C = Open(false);
  const Integer Root = C.TableManager()->GetRootPageNumber(1);
  const std::string Rule(30, '=');
  // A single page is root and leaf at once, hence the combined heading. Its total page size is 0
  // because the index is not compressed.
  std::string Expected = "\r\n\r\nRoot/External Page # " + std::to_string(Root) + "\r\n" + Rule +
                         "\r\nKey Count: 3\r\nTotal Page Size: 0\r\n" + Rule + "\r\n";
  // The presence byte stands in a literal of its own because a, b and c are hex digits: written
  // together, the escape would take them in.
  for (const auto& [Key, Number] : {std::pair{"\x01" "ann", 1}, {"\x01" "bob", 2}, {"\x01" "cy", 3}}) {
    Expected += std::string(Key) + "\r\n\r\nRow/Page Pointer: " + std::to_string(Number) + "\r\n\r\n";
  }
  EXPECT_EQ(C.DumpIndex(1), Expected);
  EXPECT_EQ(C.IndexPos(), 0);

  // Starting at -1 makes sure that the expected zeros were written by the call.
  Integer IC = -1, IS = -1, EC = -1, ES = -1, KC = -1;
  C.GetIndexSpaceStats(1, IC, IS, EC, ES, KC);
  const Integer KeySize = C.GetIndexDefinition(1)->KeySize;
  // The lone root page counts as external, so both interior figures stay 0 and the 3 keys take 3 *
  // (KeySize + 4) bytes.
  EXPECT_EQ((std::vector<Integer>{IC, IS, EC, ES, KC}), (std::vector<Integer>{0, 0, 1, 3 * (KeySize + 4), 3}));
  C.GetIndexFreeSpaceStats(1, IC, IS, EC, ES);
  EXPECT_EQ((std::vector<Integer>{IC, IS, EC, ES}),
            (std::vector<Integer>{0, 0, 1, C.IndexPageBufferSize() - 3 * (KeySize + 4)}));
}

// An index without keys has root 0, so the walk ends before any page is visited: the dump is empty
// and the totals keep the zeros set at the start.
TEST_F(CursorIndexOpsTest, AnEmptyIndexDumpsNothingAndCountsZero) {
  MakeTable({}, {TTestIndex{"ByName", {"Name"}}});
  TDIRIDICursor& C = Open(false);
  EXPECT_EQ(C.DumpIndex(1), "");
  Integer IC = -1, IS = -1, EC = -1, ES = -1, KC = -1;
  C.GetIndexSpaceStats(1, IC, IS, EC, ES, KC);
  EXPECT_EQ((std::vector<Integer>{IC, IS, EC, ES, KC}), (std::vector<Integer>(5, 0)));
  C.GetIndexFreeSpaceStats(1, IC, IS, EC, ES);
  EXPECT_EQ((std::vector<Integer>{IC, IS, EC, ES}), (std::vector<Integer>(4, 0)));
}

TEST_F(CursorIndexOpsTest, AnIndexWhosePagesLoopStopsEveryWalk) {
  std::vector<std::pair<LargeInt, const char*>> Rows;
  for (LargeInt Code = 1; Code <= 60; ++Code) Rows.push_back({Code, "n"});
  // Sixty keys on a 300-character field come to some 18000 bytes, well beyond one page of 4096, so
  // the root gets leaves below it.
  MakeTable(Rows, {TTestIndex{"ByName", {"Name"}}}, 4096, 300);
  TDIRIDICursor& C = Open();
  TDIRIDITableManager& Table = *C.TableManager();
  {
    // The root's last child is made to be the root itself.
    TDIRIDIIndexTree Tree(&Table.IndexFile(), &Table.DataFile());
    Tree.SelectIndex(1);
    const Integer Root = Tree.GetRootPageNumber();
    TIndexPageRef Page = Tree.MustFetchPage(Root);
    ASSERT_EQ(Page->PageType(), 0) << "the test needs a root above its leaves";
    // Entries count from 1, so NumberOfKeys is the number of the last one. The walk then meets the
    // root again at level 2 and finds it in its visited set.
    Page->SetRecordNumber(Page->NumberOfKeys(), Root);
    Page->SetIsDirty(true);
  }
  // The dump skips damage: the second meeting with the root is passed over, and the other leaves
  // are still printed.
  const std::string Dump = C.DumpIndex(1);
  // Searching backwards from position 0 can match at the very start alone, so this checks what the
  // text begins with.
  EXPECT_EQ(Dump.rfind("\r\n\r\nRoot Page # ", 0), 0u);
  EXPECT_NE(Dump.find("External Page # "), std::string::npos);
  Integer IC, IS, EC, ES, KC;
  // The statistics use the strict walk, so the same loop that the dump passes over is an error
  // here.
  EXPECT_EQ(Raised([&] { C.GetIndexSpaceStats(1, IC, IS, EC, ES, KC); }).Code, DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(Raised([&] { C.GetIndexFreeSpaceStats(1, IC, IS, EC, ES); }).Code, DIRIDI_INDEXCORRUPT);
  // Read before the failing delete. FreeIndexPages lists the whole tree first, so the loop is
  // found while no page has been released yet.
  const Integer FreeHead = Table.GetNextFreePageNumber();
  EXPECT_EQ(Raised([&] { C.DeleteIndex("ByName"); }).Code, DIRIDI_INDEXCORRUPT);
  // Nothing went onto the free chain.
  EXPECT_EQ(Table.GetNextFreePageNumber(), FreeHead);
}

}  // namespace
}  // namespace diridi
