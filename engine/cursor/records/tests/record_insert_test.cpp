// Records put into real tables the way an insert puts them (the shared test
// table): counters, RecordIDs, hashes and keys, and what a refused insert
// leaves behind.
#include <gtest/gtest.h>

#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/cursor/fulltext/text_index_key.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi::testing {
namespace {

using Bytes = std::vector<Byte>;

// Every index of the table holds exactly the keys of the records in use,
// and its tree checks out.
void ExpectIndexesHoldTheRecords(TTestTable& Table) {
  const std::vector<Integer> Numbers = Table.RecordNumbers();
  // The upper bound is inclusive because position 0 is the primary index and the others follow it,
  // up to IndexCount.
  for (Integer Pos = 0; Pos <= Table.Manager().IndexCount(); ++Pos) {
    // The tree calls below work on the index selected last. On return the tree is left on the last
    // index, so a test that goes on to use the tree has to select its own index again.
    Table.Tree().SelectIndex(Pos);
    const Integer Root = Table.Tree().GetRootPageNumber();
    // An index without keys has no root page, which shows as page number 0, so there is no tree to
    // walk.
    if (Numbers.empty()) {
      EXPECT_EQ(Root, 0) << "index " << Pos;
      continue;
    }
    // The number of records goes into the tree check as the expected key count. Together with the
    // look-up of each record's key below, this catches stale keys as well as lacking ones.
    EXPECT_TRUE(Table.Tree().VerifyIndexPage(Root, nullptr, static_cast<Integer>(Numbers.size()))) << "index " << Pos;
    for (Integer N : Numbers) {
      const Bytes Key = Table.RecordKey(Pos, Table.Read(N));
      EXPECT_TRUE(Table.Tree().KeyExistsForRecord(Key.data(), N)) << "index " << Pos << " record " << N;
    }
  }
}

class RecordInsert : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each has its own database and the table name
  // "Items" can be used again.
  TTestDatabase FDb{true};
};

TEST_F(RecordInsert, CountersRecordIDsAndHashesAreThoseOfTheRecordRules) {
  TDIRIDIFieldDefinition Kind = TestField("Kind", DIRIDI_STRING, 10);
  Kind.Default = "plain";
  TTestTable Table(FDb.Database(), "Items",
                   {TestField("ID", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), TestField("Name", DIRIDI_STRING, 20), Kind,
                    TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)},
                   {TTestIndex{"ByName", {"Name"}}});
  // The counter runs 1, 500, 501: the first row takes the next value, the second brings its own ID
  // and lifts the counter to it, and the third goes on from there. RecordIDs are counted apart
  // from this and stay 1, 2, 3.
  const Integer First = Table.InsertRow({{"Name", "bolt"}});
  Bytes Given = Table.NewRecord();
  Table.Set(Given, "Name", AnsiString("nut"));
  Table.Set(Given, "ID", LargeInt{500});
  const Integer Second = Table.Insert(Given);
  const Integer Third = Table.InsertRow({{"Name", "washer"}, {"Kind", AnsiString("special")}});

  const Bytes R1 = Table.Read(First);
  const Bytes R3 = Table.Read(Third);
  EXPECT_EQ(Table.Get(R1, "ID"), TTestValue{LargeInt{1}});
  EXPECT_EQ(Table.Get(Table.Read(Second), "ID"), TTestValue{LargeInt{500}});
  EXPECT_EQ(Table.Get(R3, "ID"), TTestValue{LargeInt{501}});
  EXPECT_EQ(Table.Get(R1, "Kind"), TTestValue{AnsiString("plain")});
  EXPECT_EQ(Table.Get(R3, "Kind"), TTestValue{AnsiString("special")});
  EXPECT_EQ(Table.RecordID(R1), 1);
  EXPECT_EQ(Table.RecordID(R3), 3);
  EXPECT_EQ(Table.Manager().GetLastAutoIncID(), 501);
  EXPECT_EQ(Table.Manager().GetLastRecordID(), 3);
  // The session keeps the last auto-increment value as well, and it has to agree with the table's.
  EXPECT_EQ(FDb.Session().SessionLastAutoInc(), 501);
  EXPECT_EQ(Table.Manager().RecordCount(), 3);

  // CalcRecordHash needs a work buffer besides the record; it is made as long as the record.
  Bytes Work(R1.size(), 0);
  const TMD5Digest Hash = CalcRecordHash(Table, R1.data(), Work.data());
  // The record carries its own MD5 digest, 16 bytes starting at offset 9. The hash is computed
  // over a record that already contains it and still agrees, so the stored digest must not be part
  // of what is hashed.
  EXPECT_TRUE(std::equal(Hash.begin(), Hash.end(), R1.begin() + 9));
  ExpectIndexesHoldTheRecords(Table);
}

TEST_F(RecordInsert, TheRecordIDCounterWrapsToOne) {
  TTestTable Table(FDb.Database(), "Items", {TestField("Name", DIRIDI_STRING, 20)});
  // Starting one below the largest 32-bit value lets the first insert reach 2147483647 and the
  // second one wrap, without filling the table.
  Table.SetLastRecordID(2147483646);
  Bytes Top = Table.NewRecord();
  Table.Insert(Top);
  // Insert writes the RecordID it assigned into the caller's buffer, so the record need not be
  // read back.
  EXPECT_EQ(Table.RecordID(Top), 2147483647);
  Bytes Wrapped = Table.NewRecord();
  Table.Insert(Wrapped);
  EXPECT_EQ(Table.RecordID(Wrapped), 1);
  // The counter follows the wrap instead of staying at the top, where every
  // later record would get 1 again.
  EXPECT_EQ(Table.Manager().GetLastRecordID(), 1);
  Bytes Next = Table.NewRecord();
  Table.Insert(Next);
  EXPECT_EQ(Table.RecordID(Next), 2);
  ExpectIndexesHoldTheRecords(Table);
}

TEST_F(RecordInsert, AReusedRecordIDIsRefusedAndLeavesTheTableAsItWas) {
  // A user primary index on Name, so the RecordID is checked only by the
  // non-unique index, whose keys end in it.
  TTestTable Table(FDb.Database(), "Items", {TestField("Name", DIRIDI_STRING, 20), TestField("Code", DIRIDI_INTEGER)},
                   {TTestIndex{"", {"Name"}, true, false, {}, true}, TTestIndex{"ByCode", {"Code"}}});
  // This row gets RecordID 1, so its key in ByCode is made of Code 7 and RecordID 1. The clash
  // below is built to repeat exactly that pair.
  Table.InsertRow({{"Name", "bolt"}, {"Code", 7}});
  Table.InsertRow({{"Name", "nut"}, {"Code", 8}});
  Table.SetLastRecordID(2147483647);  // the next RecordID is 1 again

  // These values are taken before the refused insert, to compare the table's state with them
  // afterwards.
  const LargeInt Records = Table.Manager().RecordCount();
  const Integer Used = Table.Manager().PhysicalRecordsUsed();
  const Integer NextFree = Table.Manager().GetNextFreeRecordNumber();
  Bytes Clash = Table.NewRecord();
  Table.Set(Clash, "Name", AnsiString("washer"));
  // Name "washer" is new, so the primary index accepts the record; Code 7 with the reused RecordID
  // 1 is already in ByCode, and the insert fails only there, after the first key went in.
  Table.Set(Clash, "Code", LargeInt{7});
  const TRaisedError Error = RaisedError([&] { Table.Insert(Clash); });
  EXPECT_EQ(Error.Code, DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(Table.Manager().RecordCount(), Records);
  EXPECT_EQ(Table.Manager().PhysicalRecordsUsed(), Used);
  EXPECT_EQ(Table.Manager().GetNextFreeRecordNumber(), NextFree);
  // The counter must not move either, so the next insert tries RecordID 1 again.
  EXPECT_EQ(Table.Manager().GetLastRecordID(), 2147483647);
  // The primary key added before the refusal is gone again.
  Table.Tree().SelectIndex(0);
  EXPECT_FALSE(Table.Tree().KeyExists(Table.RecordKey(0, Clash).data()));
  ExpectIndexesHoldTheRecords(Table);

  // A record whose key does not clash still goes in under the reused ID.
  Table.InsertRow({{"Name", "washer"}, {"Code", 9}});
  EXPECT_EQ(Table.Manager().RecordCount(), Records + 1);
  ExpectIndexesHoldTheRecords(Table);
}

TEST_F(RecordInsert, RefusedRecordsConsumeNoCounterValue) {
  TDIRIDIFieldDefinition Name = TestField("Name", DIRIDI_STRING, 20);
  Name.Required = true;
  TTestTable Table(FDb.Database(), "Items", {TestField("ID", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), Name},
                   {TTestIndex{"ByName", {"Name"}, true}});
  Table.InsertRow({{"Name", "bolt"}});
  // The two refusals come from different rules: the unique index ByName rejects the second "bolt",
  // and the required field rejects the row without a name.
  EXPECT_EQ(RaisedError([&] { Table.InsertRow({{"Name", "bolt"}}); }).Code, DIRIDI_KEYVIOL);
  EXPECT_EQ(RaisedError([&] { Table.InsertRow({}); }).Code, DIRIDI_REQDERR);
  EXPECT_EQ(Table.Manager().GetLastAutoIncID(), 1);
  EXPECT_EQ(Table.Manager().GetLastRecordID(), 1);
  // Had the refused rows used up values, this row would get 4 instead of 2, in both the ID and the
  // RecordID.
  const Integer Next = Table.InsertRow({{"Name", "nut"}});
  EXPECT_EQ(Table.Get(Table.Read(Next), "ID"), TTestValue{LargeInt{2}});
  EXPECT_EQ(Table.RecordID(Table.Read(Next)), 2);
  ExpectIndexesHoldTheRecords(Table);
}

TEST_F(RecordInsert, DeletedSlotsAreReusedAndUpdatesMoveTheKeys) {
  TTestTable Table(FDb.Database(), "Items", {TestField("Name", DIRIDI_STRING, 20), TestField("Code", DIRIDI_INTEGER)},
                   {TTestIndex{"ByCode", {"Code"}, false, false, {true}}});
  const Integer A = Table.InsertRow({{"Name", "a"}, {"Code", 1}});
  const Integer B = Table.InsertRow({{"Name", "b"}, {"Code", 2}});
  Table.InsertRow({{"Name", "c"}, {"Code", 3}});
  Table.Delete(B);
  EXPECT_EQ(Table.RecordNumbers(), (std::vector<Integer>{1, 3}));
  ExpectIndexesHoldTheRecords(Table);
  // The freed slot 2 is taken before the table grows, so the insert returns B's number and the
  // count of physical records stays at 3.
  EXPECT_EQ(Table.InsertRow({{"Name", "d"}, {"Code", 4}}), B);
  EXPECT_EQ(Table.Manager().PhysicalRecordsUsed(), 3);

  // An update starts from the stored record so that it keeps its RecordID. Only Code changes, from
  // 1 to 10; the index check that follows fails if the old key stays behind or the new one is not
  // added.
  Bytes Changed = Table.Read(A);
  Table.Set(Changed, "Code", LargeInt{10});
  Table.Update(A, Changed);
  EXPECT_EQ(Table.Get(Table.Read(A), "Code"), TTestValue{LargeInt{10}});
  EXPECT_EQ(Table.RecordID(Table.Read(A)), 1);
  ExpectIndexesHoldTheRecords(Table);
}

}  // namespace
}  // namespace diridi::testing

namespace diridi::testing {
namespace {

TEST(RecordInsertText, WordsOfTextFieldsFollowInsertsAndDeletes) {
  TTestDatabase Db(true);
  TTestTable Table(Db.Database(), "Items", {TestField("Name", DIRIDI_STRING, 40), TestField("Code", DIRIDI_INTEGER)},
                   {}, TTestTableOptions{0, 4096, {"Name"}});
  const Integer Apple = Table.InsertRow({{"Name", "red apple"}, {"Code", 1}});
  const Integer Pear = Table.InsertRow({{"Name", "green pear"}, {"Code", 2}});
  const Word NameField = Table.Field("Name").FieldNum;
  Table.Tree().SelectIndex(TextIndexPos);
  // A word's key is built from the field number, the word and the record's RecordID, so the record
  // must still be readable when this is called. The index is selected again on each call, whatever
  // was selected in between.
  const auto HasWord = [&](const std::string& Word, Integer Number) {
    const TDIRIDITextIndexKey Key = BuildTextIndexKey(NameField, Word, Table.RecordID(Table.Read(Number)), 0);
    Table.Tree().SelectIndex(TextIndexPos);
    return Table.Tree().KeyExistsForRecord(Key.data(), Number);
  };
  EXPECT_TRUE(HasWord("apple", Apple));
  EXPECT_TRUE(HasWord("red", Apple));
  EXPECT_TRUE(HasWord("pear", Pear));
  EXPECT_FALSE(HasWord("pear", Apple));

  // The key is built before the delete because it needs the RecordID, which is read from the
  // record itself.
  const TDIRIDITextIndexKey AppleKey = BuildTextIndexKey(NameField, "apple", Table.RecordID(Table.Read(Apple)), 0);
  Table.Delete(Apple);
  Table.Tree().SelectIndex(TextIndexPos);
  EXPECT_FALSE(Table.Tree().KeyExists(AppleKey.data()));
  EXPECT_TRUE(HasWord("green", Pear));
}

}  // namespace
}  // namespace diridi::testing

namespace diridi::testing {
namespace {

TEST(RecordInsertProcesses, AnotherProcessSeesTheRecordsAndTheirCounters) {
  // Declared first and so destroyed last, after the table and database that use the directory.
  TFileScratchDir Dir;
  // The child blocks until it gets 'A', sent once the table exists and holds its first row. It
  // then opens "Items" without giving fields, adds two rows and answers 'B'. Its results 1 and 2
  // tell a failed start from a failed answer when Wait returns them.
  TChildProcess Child([&](TChildProcess::TChannel& Channel) {
    if (Channel.Receive() != 'A') return 1;
    TTestDatabase Db(false, Dir.EngineDir());
    TTestTable Table(Db.Database(), "Items");
    Table.InsertRow({{"Name", "nut"}, {"Code", 8}});
    Table.InsertRow({{"Name", "washer"}, {"Code", 9}});
    return Channel.Send('B') ? 0 : 2;
  });
  TTestDatabase Db(false, Dir.EngineDir());
  TTestTable Table(Db.Database(), "Items", {TestField("Name", DIRIDI_STRING, 20), TestField("Code", DIRIDI_INTEGER)},
                   {TTestIndex{"ByCode", {"Code"}, true}});
  Table.InsertRow({{"Name", "bolt"}, {"Code", 7}});
  Child.Channel().Send('A');
  // These are ASSERTs because everything below depends on the child's rows; without them the later
  // checks would only repeat the same failure.
  ASSERT_EQ(Child.Channel().Receive(), 'B');
  ASSERT_EQ(Child.Wait(), 0);

  EXPECT_EQ(Table.RecordNumbers(), (std::vector<Integer>{1, 2, 3}));
  EXPECT_EQ(Table.Get(Table.Read(3), "Name"), TTestValue(AnsiString("washer")));
  // The counters and keys written there are the ones this process goes on
  // from.
  EXPECT_EQ(RaisedError([&] { Table.InsertRow({{"Name", "pin"}, {"Code", 9}}); }).Code, DIRIDI_KEYVIOL);
  const Integer Fourth = Table.InsertRow({{"Name", "pin"}, {"Code", 10}});
  EXPECT_EQ(Table.RecordID(Table.Read(Fourth)), 4);
  ExpectIndexesHoldTheRecords(Table);
}

}  // namespace
}  // namespace diridi::testing
