// RepairTable on a local table: a sound table verifies clean; each kind of
// damage, made on a fresh copy of the good table, is reported with its own
// lines when verifying (the files left byte for byte as they were) and when
// repairing, after which the table verifies clean again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/tests/remote_test_support.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

using testing::ChangeBlock;
using testing::ChangeRecord;
using testing::ChangeTable;
using testing::kStock;
using testing::kStockRows;
using testing::MakeStockTable;
using testing::MemoChain;
using testing::RunRepair;
using testing::TRepairReport;
using testing::TTestDatabase;
using Lines = std::vector<AnsiString>;

// Joins the digests of the data, index and blob files, so one comparison shows a change in any of
// the three.
AnsiString RepairStockFiles(TTestDatabase& Db) {
  return Db.FileDigest("stock.dat") + Db.FileDigest("stock.idx") + Db.FileDigest("stock.blb");
}

// Covers both modes on undamaged data: neither may report a line, and the step names differ by
// mode, "Verifying" or "Repairing".
TEST(TableRepairTest, ASoundTableVerifiesWithOnlyItsStartAndEndLines) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  // Taken before the first run, so the digest compared at line's end of the verify covers
  // everything that run did.
  const AnsiString Before = RepairStockFiles(Db);
  const TRepairReport Report = RunRepair(Db.Database(), true);
  EXPECT_TRUE(Report.Valid);
  EXPECT_EQ(Report.Lines, Lines{});
  // rfind with position 0 can match at the very start alone, which makes this a prefix test; the
  // text after "at " is left unchecked and shown on failure.
  EXPECT_EQ(Report.First.rfind("Verification of table stock started at ", 0), 0u) << Report.First;
  EXPECT_EQ(Report.Last.rfind("Verification of table stock completed at ", 0), 0u) << Report.Last;
  // The list stands in parentheses because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(Report.Steps, (Lines{"Verifying headers", "Verifying record, index, and BLOB data", "Verifying index data"}));
  // Compared before the repair run below, since the promise to leave the files untouched is for
  // verifying.
  EXPECT_EQ(RepairStockFiles(Db), Before);

  const TRepairReport Repair = RunRepair(Db.Database(), false);
  EXPECT_TRUE(Repair.Valid);
  EXPECT_EQ(Repair.Lines, Lines{});
  EXPECT_EQ(Repair.First.rfind("Repair of table stock started at ", 0), 0u) << Repair.First;
  EXPECT_EQ(Repair.Steps, (Lines{"Repairing headers", "Repairing record, index, and BLOB data", "Repairing index data"}));
}

// ---- Damage cases ----

struct TDamageCase {
  // Passed to SCOPED_TRACE, so a failed expectation tells which case it came from.
  const char* Name;
  // Receives a freshly made stock table and must leave it damaged on disk, because the repair that
  // follows opens the table through the database.
  std::function<void(TTestDatabase&)> Damage;
  // The complete report of a verifying run, compared for equality: order, repeats and extra lines
  // all count.
  Lines Verified;
  // The complete report of the repairing run on the same damage; it can be longer than Verified,
  // as lost memo bytes are reported here too.
  Lines Repaired;
};

// Builds a damage step for one raw record. Change gets the record's bytes, with the offsets
// counted from the status byte at 0.
std::function<void(TTestDatabase&)> OnRecord(Integer Number, std::function<void(Byte*)> Change) {
  // Captures by copy, because the returned function runs long after Number and Change, the
  // parameters of this call, are gone.
  return [=](TTestDatabase& Db) {
    ChangeTable(Db, [&](TDIRIDITableManager& Table) { ChangeRecord(Table, Number, Change); });
  };
}

// Block Index (from 0) of record Number's memo chain.
std::function<void(TTestDatabase&)> OnChainBlock(Integer Number, std::size_t Index,
                                                 std::function<void(TDIRIDIBlock&, const std::vector<Integer>&)> Change) {
  return [=](TTestDatabase& Db) {
    ChangeTable(Db, [&](TDIRIDITableManager& Table) {
      // The whole chain is read before any block changes, so Change can link to blocks by their
      // original place, such as Chain[1].
      const std::vector<Integer> Chain = MemoChain(Table, Number);
      // Index counts from 0, so index 3 needs a chain of at least four blocks. A failed assertion
      // leaves this lambda alone; the case then goes on with an undamaged table.
      ASSERT_GT(Chain.size(), Index);
      ChangeBlock(Table, Chain[Index], [&](TDIRIDIBlock& Block) { Change(Block, Chain); });
    });
  };
}

// The root of index Pos and its first child.
void RootAndChild(TDIRIDITableManager& Table, Integer Pos, Integer& Root, Integer& Child) {
  // Hands both page numbers back through the reference parameters, because the ASSERT macros need
  // a function that returns void.
  Root = Table.GetRootPageNumber(Pos);
  TDIRIDIPage* Page = nullptr;
  Table.GetPage(nullptr, Pos, Root, Page);
  // Page type 0 is the interior kind. On such a page the record number slots hold child page
  // numbers; on a leaf they name records, and Child would then be no page at all.
  ASSERT_TRUE(Page->PageType() == 0) << "the index needs an interior root";
  Child = Page->GetRecordNumber(1);
  // Each page taken with GetPage is handed back with PutPage; here it is unchanged, so it isn't
  // marked dirty.
  Table.PutPage(Page);
}

// Changes a page of the index at position 2, its interior root or the
// root's first child, through Change (given the page and the root's
// number), and marks it to be written.
template <typename TChange>
void ChangeIndexPage(TTestDatabase& Db, bool AtRoot, TChange Change) {
  // Looks the page numbers up, takes the chosen page, lets Change edit it in place and hands it
  // back, all within one ChangeTable call.
  ChangeTable(Db, [&](TDIRIDITableManager& Table) {
    Integer Root = 0;
    Integer Child = 0;
    // The root is handed back in here and taken again below when AtRoot is set, so the two uses
    // don't overlap.
    RootAndChild(Table, 2, Root, Child);
    TDIRIDIPage* Page = nullptr;
    Table.GetPage(nullptr, 2, AtRoot ? Root : Child, Page);
    Change(*Page, Root);
    // Must come before PutPage, while the page is still held; Change itself doesn't need to mark
    // anything.
    Page->SetIsDirty(true);
    Table.PutPage(Page);
  });
}

// Shared by the cases that harm an index and by those where a record no longer agrees with its
// keys: whatever the damage, verifying gives this one line.
const Lines kIndexLinesVerified = {"Indexes do not match record data and are invalid"};
// A repair announces the fix and then confirms it, so index damage gives two lines here against
// one when verifying.
const Lines kIndexLinesRepaired = {"Indexes do not match record data and are invalid, starting to fix indexes",
                                   "Invalid indexes fixed"};

// Takes A by value, so the lines are appended to a copy, and B, often one of the shared constants,
// stays as it is.
Lines Join(Lines A, const Lines& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The memo cases rest on 494 data bytes to a block: 1500 bytes take four blocks, 494 + 494 + 494 +
// 18. Ending record 8's chain after its second block keeps 988 and loses 512. Looping record 4's
// last block back to its second gives no size mismatch, as the four blocks already add up to 1500.
// In raw records the ID is at offset 5, and the memo's block number at 25 + 5 + 21 + 5 + 1 = 57.
std::vector<TDamageCase> DamageCases() {
  // Gives 30, the offset of Name's own presence byte. The text starts at 31, so the flipped byte
  // at NameOffset + 2 = 32 is its second character.
  const Integer NameOffset = 25 + 5;  // after Code's presence byte and value
  return {
      {"flipped record byte", OnRecord(5, [=](Byte* R) { R[NameOffset + 2] ^= 0x01; }),
       Join({"Checksum for physical record # 5 (logical record ID of 5) is invalid and the data is most likely "
             "corrupted"},
            kIndexLinesVerified),
       Join({"Checksum for physical record # 5 (logical record ID of 5) is invalid and the data is most likely "
             "corrupted, error fixed"},
            kIndexLinesRepaired)},
      {"duplicate record ID", OnRecord(7, [](Byte* R) { PutInt32LE(R + 5, 3); }),
       Join({"Record ID 3 for physical record # 7 is invalid"}, kIndexLinesVerified),
       Join({"Record ID 3 for physical record # 7 is invalid, error fixed"}, kIndexLinesRepaired)},
      {"zero record ID", OnRecord(9, [](Byte* R) { PutInt32LE(R + 5, 0); }),
       Join({"Record ID 0 for physical record # 9 is invalid"}, kIndexLinesVerified),
       Join({"Record ID 0 for physical record # 9 is invalid, error fixed"}, kIndexLinesRepaired)},
      {"looping blob chain",
       OnChainBlock(4, 3, [](TDIRIDIBlock& B, const std::vector<Integer>& Chain) { B.SetNextNumber(Chain[1]); }),
       {"Recursive intra-block pointer in BLOB file for physical record # 4 (logical record ID of 4)"},
       {"Recursive intra-block pointer in BLOB file for physical record # 4 (logical record ID of 4), error fixed"}},
      {"short blob chain", OnChainBlock(8, 1, [](TDIRIDIBlock& B, const std::vector<Integer>&) { B.SetNextNumber(0); }),
       {"BLOB size mismatch in BLOB file for physical record # 8 (logical record ID of 8)"},
       {"BLOB size mismatch in BLOB file for physical record # 8 (logical record ID of 8), error fixed",
        "BLOB field Notes of physical record # 8 (logical record ID of 8) cut from 1500 to 988 bytes, 512 bytes lost"}},
      {"cross-linked blob chain",
       [](TTestDatabase& Db) {
         // Record 8 comes before record 12, so its blocks are already taken when record 12 is
         // reached, and the link is reported as recursive. Only record 12's first block is its
         // own: 494 bytes stay and 1006 are lost.
         ChangeTable(Db, [&](TDIRIDITableManager& Table) {
           const std::vector<Integer> Other = MemoChain(Table, 8);
           const std::vector<Integer> Chain = MemoChain(Table, 12);
           // From here record 12 runs through record 8's second, third and fourth blocks, while
           // the rest of its own chain is no longer linked from its first block.
           ChangeBlock(Table, Chain[0], [&](TDIRIDIBlock& B) { B.SetNextNumber(Other[1]); });
         });
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 12 (logical record ID of 12)",
        "BLOB size mismatch in BLOB file for physical record # 12 (logical record ID of 12)"},
       {"Recursive intra-block pointer in BLOB file for physical record # 12 (logical record ID of 12), error fixed",
        "BLOB size mismatch in BLOB file for physical record # 12 (logical record ID of 12), error fixed",
        "BLOB field Notes of physical record # 12 (logical record ID of 12) cut from 1500 to 494 bytes, 1006 bytes "
        "lost"}},
      // Record 4's chain runs on into record 8's (a memo change half
      // written): the blocks add up to record 4's length, but they are not
      // its own, and record 8 keeps its memo.
      {"blob chain running into a later record's chain",
       [](TTestDatabase& Db) {
         // The same link as in the case above, but towards a later record: record 8's blocks
         // aren't taken yet when record 4 is checked, so the report says "Invalid" rather than
         // "Recursive". The lengths, 494 + 494 + 494 + 18, would match 1500, so a sum alone can't
         // find this.
         ChangeTable(Db, [&](TDIRIDITableManager& Table) {
           const std::vector<Integer> Other = MemoChain(Table, 8);
           const std::vector<Integer> Chain = MemoChain(Table, 4);
           ChangeBlock(Table, Chain[0], [&](TDIRIDIBlock& B) { B.SetNextNumber(Other[1]); });
         });
       },
       {"Invalid intra-block pointer in BLOB file for physical record # 4 (logical record ID of 4)",
        "BLOB size mismatch in BLOB file for physical record # 4 (logical record ID of 4)"},
       {"Invalid intra-block pointer in BLOB file for physical record # 4 (logical record ID of 4), error fixed",
        "BLOB size mismatch in BLOB file for physical record # 4 (logical record ID of 4), error fixed",
        "BLOB field Notes of physical record # 4 (logical record ID of 4) cut from 1500 to 494 bytes, 1006 bytes "
        "lost"}},
      {"wrong block size", OnChainBlock(16, 0, [](TDIRIDIBlock& B, const std::vector<Integer>&) { B.SetLength(100); }),
       // Verifying goes on with the stored length, so the last block is
       // found short of what is left too, and the sum misses the total.
       {"Invalid block size in BLOB file for physical record # 16 (logical record ID of 16)",
        "Invalid block size in BLOB file for physical record # 16 (logical record ID of 16)",
        "BLOB size mismatch in BLOB file for physical record # 16 (logical record ID of 16)"},
       {"Invalid block size in BLOB file for physical record # 16 (logical record ID of 16), error fixed"}},
      {"blob reference beyond the file",
       OnRecord(13, [](Byte* R) { PutInt32LE(R + 25 + 5 + 21 + 5 + 1, 100000); }),
       {"Invalid BLOB offset into BLOB file for physical record # 13 (logical record ID of 13)"},
       {"Invalid BLOB offset into BLOB file for physical record # 13(logical record ID of 13), error fixed",
        "BLOB field Notes of physical record # 13 (logical record ID of 13) lost"}},
      {"missing index key",
       [](TTestDatabase& Db) {
         ChangeTable(Db, [&](TDIRIDITableManager&) {});
         testing::TTestTable Table(Db.Database(), kStock);
         // The lock is held over both the key's removal and the flush, so the change is written
         // out before it is released.
         Table.Manager().WriteLockTable();
         // Has to come before the deletion, which works on the selected index; the key below is
         // built for the same position 2.
         Table.Tree().SelectIndex(2);
         // The key is built from record 10 as stored, so it equals the one in the tree. The record
         // itself stays, which leaves it in the data but out of this index.
         Table.Tree().DeleteIndexKey(Table.RecordKey(2, Table.Read(10)).data());
         Table.Manager().FlushBuffers(false, true, true, true, false);
         Table.Manager().WriteUnlockTable();
       },
       kIndexLinesVerified, kIndexLinesRepaired},
      // Each key still found from the root, but a scan along the leaves
      // stops after the first one.
      {"leaf chain cut short",
       [](TTestDatabase& Db) {
         ChangeIndexPage(Db, false, [](TDIRIDIPage& Page, Integer) {
           // A leaf without a right neighbour already holds 0, and clearing it would do no damage;
           // the case would then fail for the wrong reason.
           ASSERT_NE(Page.RightNumber(), 0);
           Page.SetRightNumber(0);
         });
       },
       kIndexLinesVerified, kIndexLinesRepaired},
      // The key is where it belongs, but names another record.
      {"index entry naming another record",
       [](TTestDatabase& Db) {
         ChangeIndexPage(Db, false, [](TDIRIDIPage& Page, Integer) {
           // Kept aside for the swap. The keys stay in order and both entries still name existing
           // records, so neither the key order nor the number of entries gives the damage away.
           const Integer First = Page.GetRecordNumber(1);
           Page.SetRecordNumber(1, Page.GetRecordNumber(2));
           Page.SetRecordNumber(2, First);
         });
       },
       kIndexLinesVerified, kIndexLinesRepaired},
      {"cycle of index pages",
       [](TTestDatabase& Db) {
         ChangeIndexPage(Db, true, [](TDIRIDIPage& Page, Integer Root) {
           // Slots count from 1, so this is the last one. It now leads from the root back to the
           // root, and a walk that doesn't remember visited pages would never end.
           Page.SetRecordNumber(Page.NumberOfKeys(), Root);
         });
       },
       kIndexLinesVerified, kIndexLinesRepaired},
      {"index page of zeros",
       [](TTestDatabase& Db) {
         // Declared outside the lambda because Child is needed after ChangeTable has returned,
         // when the file is edited directly.
         Integer Root = 0;
         Integer Child = 0;
         ChangeTable(Db, [&](TDIRIDITableManager& Table) { RootAndChild(Table, 2, Root, Child); });
         std::string Bytes = Db.ReadFileBytes("stock.idx");
         // Pages are numbered from 1 and take 1024 bytes each, after the file header: page 1
         // starts right at the header's end, page 3 at 2048 bytes beyond it.
         std::fill_n(Bytes.begin() + IndexFileHeaderSize + (Child - 1) * 1024, 1024, '\0');
         Db.WriteFileBytes("stock.idx", Bytes);
       },
       kIndexLinesVerified, kIndexLinesRepaired},
      {"wrong record count",
       [](TTestDatabase& Db) {
         // With 60 stock rows this stores 63, the number in the expected lines: the report quotes
         // the wrong stored count, not the right one.
         ChangeTable(Db, [](TDIRIDITableManager& Table) { Table.SetRecordCount(kStockRows + 3); });
       },
       {"Invalid total record count of 63"}, {"Invalid total record count of 63, error fixed"}},
      {"next record ID too low",
       [](TTestDatabase& Db) { ChangeTable(Db, [](TDIRIDITableManager& Table) { Table.SetLastRecordID(20); }); },
       {"Invalid next available record ID of 20"}, {"Invalid next available record ID of 20, error fixed"}},
      {"auto-increment too low",
       [](TTestDatabase& Db) { ChangeTable(Db, [](TDIRIDITableManager& Table) { Table.SetLastAutoIncID(5); }); },
       {"Invalid next available auto-increment value of 5"},
       {"Invalid next available auto-increment value of 5, error fixed"}},
  };
}

// Runs each case through verify, repair and verify again, so the last run judges the repair by
// what it left on disk.
TEST(TableRepairTest, EachDamageIsReportedThenRepairedAndVerifiesClean) {
  for (const TDamageCase& Case : DamageCases()) {
    SCOPED_TRACE(Case.Name);
    // A new database for each pass, so the damage of one case can't show up in the report of the
    // next.
    TTestDatabase Db(false);
    MakeStockTable(Db.Database());
    Case.Damage(Db);
    // Taken after the damage, as verifying must keep even a damaged table exactly as it found it.
    const AnsiString Damaged = RepairStockFiles(Db);
    const TRepairReport Verified = RunRepair(Db.Database(), true);
    EXPECT_FALSE(Verified.Valid);
    EXPECT_EQ(Verified.Lines, Case.Verified);
    EXPECT_EQ(RepairStockFiles(Db), Damaged) << "verifying changed the files";

    const TRepairReport Repaired = RunRepair(Db.Database(), false);
    // Valid tells whether the table was sound when the run began, so it is false even though the
    // repair fixed what it found. The next verify shows the result.
    EXPECT_FALSE(Repaired.Valid);
    EXPECT_EQ(Repaired.Lines, Case.Repaired);

    const TRepairReport After = RunRepair(Db.Database(), true);
    EXPECT_TRUE(After.Valid);
    EXPECT_EQ(After.Lines, Lines{});
  }
}

// ---- Modes ----

void FreeRecordsRaw(TTestDatabase& Db, const std::vector<Integer>& Numbers, Integer Count) {
  // Changes just the status bytes and the stored count. The index keys of the freed records stay
  // behind, which is the state the test needs.
  ChangeTable(Db, [&](TDIRIDITableManager& Table) {
    for (const Integer N : Numbers) ChangeRecord(Table, N, [](Byte* R) { R[0] = RecordStatusFree; });
    // Count must equal the number of records still in use, or the report would gain a line about
    // the total record count.
    Table.SetRecordCount(Count);
  });
}

TEST(TableRepairTest, IndexesWithKeysWhileNoRecordIsInUseAreInvalid) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 6);
  // All six rows are freed and the count is 0, so records and header agree and the leftover keys
  // are the one thing to report.
  FreeRecordsRaw(Db, {1, 2, 3, 4, 5, 6}, 0);
  const TRepairReport Verified = RunRepair(Db.Database(), true);
  EXPECT_FALSE(Verified.Valid) << "a tree left over would be trusted by the next search";
  EXPECT_EQ(Verified.Lines, kIndexLinesVerified);
  EXPECT_EQ(RunRepair(Db.Database(), false).Lines, kIndexLinesRepaired);
  const TRepairReport After = RunRepair(Db.Database(), true);
  EXPECT_TRUE(After.Valid);
  EXPECT_EQ(After.Lines, Lines{});
}

TEST(TableRepairTest, RecoveringDeletedRecordsBringsEachBackAndRebuildsTheIndexes) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 12);
  {
    // The inner block ends the table object's life before the repair starts, since RepairTable
    // refuses a table that is open.
    testing::TTestTable Table(Db.Database(), kStock);
    Table.Delete(3);
    Table.Delete(7);
  }
  // The fourth argument asks for deleted records to be brought back; the third, left false, would
  // force a rebuild of the indexes.
  const TRepairReport Repaired = RunRepair(Db.Database(), false, false, true);
  EXPECT_FALSE(Repaired.Valid);
  // Two of twelve records were deleted, so the stored count has to go from 10 back to 12, and the
  // run counts as not valid.
  EXPECT_EQ(Repaired.Lines, Lines{"Record count adjusted to reflect undeleted records"});
  // The fourth step appears although no rebuild was asked for: the records brought back need their
  // keys again.
  EXPECT_EQ(Repaired.Steps, (Lines{"Repairing headers", "Repairing record, index, and BLOB data",
                                   "Repairing index data", "Rebuilding indexes"}));
  const TRepairReport After = RunRepair(Db.Database(), true);
  EXPECT_TRUE(After.Valid);
  EXPECT_EQ(After.Lines, Lines{});
  testing::TTestTable Table(Db.Database(), kStock);
  // Counts the records found in the table, while the next line checks the stored count; both must
  // have come back to 12.
  EXPECT_EQ(Table.RecordNumbers().size(), 12u);
  EXPECT_EQ(Table.Manager().RecordCount(), 12);
}

TEST(TableRepairTest, AForcedRebuildOfASoundTableFindsNothing) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 12);
  const TRepairReport Repaired = RunRepair(Db.Database(), false, true);
  // A rebuild done on request isn't damage, so the run stays valid and without lines; the last
  // step name is what shows that it took place.
  EXPECT_TRUE(Repaired.Valid);
  EXPECT_EQ(Repaired.Lines, Lines{});
  EXPECT_EQ(Repaired.Steps.back(), "Rebuilding indexes");
  EXPECT_TRUE(RunRepair(Db.Database(), true).Valid);
}

TEST(TableRepairTest, ALaterRecordWithADuplicateUniqueKeyIsDeletedWithItsBlob) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 12);
  // Record 8 (a long memo) takes record 3's Code.
  ChangeTable(Db, [](TDIRIDITableManager& Table) { ChangeRecord(Table, 8, [](Byte* R) { PutInt32LE(R + 26, 30); }); });
  const TRepairReport Repaired = RunRepair(Db.Database(), false);
  EXPECT_FALSE(Repaired.Valid);
  // The lines follow the repair's course. The raw change upsets the checksum and the keys, the
  // rebuild then meets Code 30 a second time and deletes record 8, the later one, and that leaves
  // 11 records against a stored count of 12. The last line thus comes from the repair itself.
  EXPECT_EQ(Repaired.Lines,
            (Lines{"Checksum for physical record # 8 (logical record ID of 8) is invalid and the data is most likely "
                   "corrupted, error fixed",
                   "Indexes do not match record data and are invalid, starting to fix indexes",
                   "Error rebuilding index keys for physical record # 8 (logical record ID of 8), error fixed but "
                   "physical record deleted",
                   "Invalid indexes fixed", "Invalid total record count of 12, error fixed"}));
  const TRepairReport After = RunRepair(Db.Database(), true);
  EXPECT_TRUE(After.Valid);
  EXPECT_EQ(After.Lines, Lines{});
  testing::TTestTable Table(Db.Database(), kStock);
  EXPECT_EQ(Table.RecordNumbers().size(), 11u);
  // The freed slot keeps its chain for the next record that takes it, but
  // the memo in it is gone.
  const std::vector<Integer> Chain = MemoChain(Table.Manager(), 8);
  ASSERT_FALSE(Chain.empty());
  // Used here to look at the block rather than change it: a total length of 0 in the first block
  // means the memo is empty.
  ChangeBlock(Table.Manager(), Chain[0], [](TDIRIDIBlock& B) { EXPECT_EQ(B.TotalLength(), 0); });
}

TEST(TableRepairTest, BlobSignaturesAreTakenFromTheRecordsOnlyWhenRepairing) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 12);
  ChangeTable(Db, [](TDIRIDITableManager& Table) {
    // Only the chain's first block is changed, so record 4 and its memo disagree on the signature
    // while links and lengths stay right.
    ChangeBlock(Table, MemoChain(Table, 4)[0], [](TDIRIDIBlock& B) { B.SetSignature(999); });
  });
  const AnsiString Damaged = RepairStockFiles(Db);
  // The fifth argument asks for signatures to be taken from the records. Verifying ignores that
  // wish to write and still reports the mismatch.
  const TRepairReport Verified = RunRepair(Db.Database(), true, false, false, true);
  EXPECT_FALSE(Verified.Valid);
  EXPECT_EQ(Verified.Lines, Lines{"Invalid BLOB offset in BLOB file for physical record # 4 (logical record ID of 4)"});
  EXPECT_EQ(RepairStockFiles(Db), Damaged) << "verifying wrote the signature";
  const TRepairReport Repaired = RunRepair(Db.Database(), false, false, false, true);
  // Taking over a signature isn't counted as damage found, so this run is valid with no lines,
  // unlike the repairs of the damage cases.
  EXPECT_TRUE(Repaired.Valid);
  EXPECT_EQ(Repaired.Lines, Lines{});
  // Run without the signature option, so it passes only if the repair really stored matching
  // signatures.
  EXPECT_TRUE(RunRepair(Db.Database(), true).Valid);
}

TEST(TableRepairTest, TheTableMustBeClosedExclusiveAndWritableForARepair) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database(), 2);
  TDIRIDICursor& Shared = testing::NewCursor(Db.Database(), kStock, false);
  // Even a verifying run, which writes nothing, is refused to a cursor that isn't exclusive.
  EXPECT_EQ(testing::EngineErrorOf([&] { Shared.RepairTable(true, false, false, false, false, false); }),
            DIRIDI_NEEDEXCLACCESS);
  // The test owns the cursors it gets by reference and deletes them itself; this one goes before
  // the exclusive one is made.
  delete &Shared;
  TDIRIDICursor& ReadOnly = testing::NewCursor(Db.Database(), kStock, true);
  ReadOnly.SetReadOnly(true);
  // Here the first argument is false, which asks for a real repair; the read-only setting refuses
  // it, and the same cursor can still verify below.
  EXPECT_EQ(testing::EngineErrorOf([&] { ReadOnly.RepairTable(false, false, false, false, false, false); }),
            DIRIDI_OSEACCES);
  EXPECT_TRUE(ReadOnly.RepairTable(true, false, false, false, false, false)) << "verifying needs no writing";
  // After a run the cursor must be closed and no longer in its repairing state, or it couldn't be
  // opened normally as it is next.
  EXPECT_FALSE(ReadOnly.IsOpen());
  EXPECT_FALSE(ReadOnly.Repairing());
  ReadOnly.OpenCursor(false, false);
  // Verifying was allowed on this cursor a moment ago; the one difference now is that it is open.
  EXPECT_EQ(testing::EngineErrorOf([&] { ReadOnly.RepairTable(true, false, false, false, false, false); }),
            DIRIDI_TABLEOPEN);
  delete &ReadOnly;
}

TEST(TableRepairTest, ARepairNeverPassesAChainMadeOfAnotherRecordsBlocksAsWhole) {
  TTestDatabase Db(false);
  MakeStockTable(Db.Database());
  ChangeTable(Db, [&](TDIRIDITableManager& Table) {
    const std::vector<Integer> Other = MemoChain(Table, 8);
    const std::vector<Integer> Chain = MemoChain(Table, 4);
    // Record 4 now reaches its full length with three of record 8's blocks, so a repair that
    // trusted the sum would keep foreign text.
    ChangeBlock(Table, Chain[0], [&](TDIRIDIBlock& B) { B.SetNextNumber(Other[1]); });
  });
  // The report is ignored, as the damage cases already check its lines; this test looks at the
  // memo contents.
  RunRepair(Db.Database(), false);
  EXPECT_TRUE(RunRepair(Db.Database(), true).Valid);
  // Record 8 keeps its memo whole; record 4 keeps only the block that was
  // its own, not three of record 8's.
  EXPECT_EQ(testing::StockMemo(Db.Database(), 8), testing::LongMemo(8));
  const std::string Kept = testing::StockMemo(Db.Database(), 4);
  // Compares with the start of the original memo, as long as what was kept, so bytes from record 8
  // would show up as a difference.
  EXPECT_EQ(Kept, testing::LongMemo(4).substr(0, Kept.size()));
  // Needed beside the prefix check, which a memo of full length would pass as well; part of record
  // 4's text must be gone.
  EXPECT_LT(Kept.size(), testing::LongMemo(4).size());
}

}  // namespace
}  // namespace diridi
