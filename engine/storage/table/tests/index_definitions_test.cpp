// Index header and definition records, the operations on the 32 index
// slots, and the checks and repair of an index file's header.
#include "engine/storage/table/index_definitions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/tests/index_test_support.h"

namespace diridi {
namespace {

using testing::IndexOn;
using testing::RaisedCode;
using testing::TTestFields;
using Bytes = std::vector<Byte>;

// Checks how index headers and definitions are stored, changed, saved, validated and repaired. The
// fixture builds a small set of fields and a fresh set of slots: slot 0 is the primary index,
// slots 1 to 30 take secondary ones and slot 31 belongs to the full-text index. Tests change the
// slots through the normal calls, or push damage in through the stored bytes, and then compare
// error codes, raw bytes or log lines. A second fixture further down adds indexes and page numbers
// for the header check and the repair, which should object to the same damage.
class IndexDefinitionsTest : public ::testing::Test {
 public:
  IndexDefinitionsTest() {
    // Tests name these fields by number, which follows the order of the calls, so a new field
    // belongs at the end. Notes and Photo are BLOBs and cannot be ordinary key fields; Code is
    // wide enough that a few of it outgrow a page's key limit.
    Fields.Add("Name", DIRIDI_STRING, 20)             // 1: 21 bytes
        .Add("Qty", DIRIDI_INTEGER)                    // 2
        .Add("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)     // 3
        .Add("Price", DIRIDI_BCD)                      // 4
        .Add("Flag", DIRIDI_BOOLEAN)                   // 5
        .Add("Photo", DIRIDI_BLOB, 0, DIRIDI_GRAPHIC)  // 6
        .Add("Code", DIRIDI_STRING, 400);              // 7: 401 bytes
    // The header takes the engine's current signature here, which is what later lets the version
    // check accept it.
    Defs.InitializeNew(Manager->SignatureDigest());
    Defs.AddPrimaryIndex(Names, AutoPrimaryIndexDefinition(), Fields.Lookup());
    Defs.SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
  }

  // Gives 0 when the call raises nothing, so a test expects 0 for success.
  Word Raised(const std::function<void()>& Call) { return RaisedCode(Call); }

  // Changes a stored slot as a damaged file would hold it.
  static void Damage(TDIRIDIIndexDefinitions& D, Integer Pos, const std::function<void(TDIRIDIIndexDefinition&)>& Change) {
    // Going through the stored bytes gets past the checks of the adding calls, so a slot can hold
    // values they would refuse. Only what a slot stores survives the trip: a name longer than 60
    // characters, for one, has to be set in memory instead.
    std::vector<Byte> Area(IndexDefinitionAreaSize);
    D.WriteDefinitionArea(Area.data());
    TDIRIDIIndexDefinition Slot = ReadIndexDefinition(&Area[Pos * IndexDefinitionSize]);
    Change(Slot);
    WriteIndexDefinition(Slot, &Area[Pos * IndexDefinitionSize]);
    D.ReadDefinitionArea(Area.data());
  }
  void Damage(Integer Pos, const std::function<void(TDIRIDIIndexDefinition&)>& Change) { Damage(Defs, Pos, Change); }

  TDIRIDIScopedEngineManager Manager;
  TTestFields Fields;
  TDIRIDITableErrorNames Names{"Orders", "Shop"};
  TDIRIDIIndexDefinitions Defs;
};

TEST_F(IndexDefinitionsTest, HeaderFieldsSitAtTheirOffsets) {
  TDIRIDIIndexHeader Header;
  Header.UpdateStamp = 0x01020304;
  Header.VersionNum = 6;
  for (int I = 0; I < 16; ++I) Header.FileSignature[I] = static_cast<Byte>(0xA0 + I);
  Header.NextFreePage = 7;
  Header.NextEndingPage = 9;
  Header.IndexCount = 2;
  Header.RootPages[0] = 3;
  // A negative page number must keep its sign through the file, since the header check has to see
  // it as stored.
  Header.RootPages[31] = -1;
  Header.DataRootPages[31] = 8;
  Header.IsDirty = true;
  // Filled with a nonzero byte so that a position the writer skips shows up below as 0xEE instead
  // of passing for a stored 0.
  Bytes B(IndexHeaderSize, 0xEE);
  WriteIndexHeader(Header, B.data());
  EXPECT_EQ(GetInt32LE(&B[0]), 0x01020304);
  EXPECT_EQ(GetInt32LE(&B[4]), 0);
  EXPECT_EQ(B[8], 6);
  EXPECT_EQ(B[9], 0xA0);
  EXPECT_EQ(B[24], 0xAF);
  EXPECT_EQ(GetInt32LE(&B[25]), 7);
  EXPECT_EQ(GetInt32LE(&B[29]), 9);
  EXPECT_EQ(B[33], 2);
  EXPECT_EQ(GetInt32LE(&B[34]), 3);
  // The root pages are 32 numbers of 4 bytes from 34, so the last is at 34 + 124 = 158 and the
  // data root pages follow at 34 + 128 = 162. Those end at 290, where the unused rest begins.
  EXPECT_EQ(GetInt32LE(&B[34 + 4 * 31]), -1);
  EXPECT_EQ(GetInt32LE(&B[162 + 4 * 31]), 8);
  EXPECT_EQ(B[290], 0) << "the dirty flag is never stored";
  for (int I = 291; I < IndexHeaderSize; ++I) ASSERT_EQ(B[I], 0) << I;

  const TDIRIDIIndexHeader Back = ReadIndexHeader(B.data());
  EXPECT_EQ(Back.UpdateStamp, Header.UpdateStamp);
  EXPECT_EQ(Back.FileSignature, Header.FileSignature);
  EXPECT_EQ(Back.RootPages, Header.RootPages);
  EXPECT_EQ(Back.DataRootPages, Header.DataRootPages);
  EXPECT_FALSE(Back.IsDirty);
}

TEST_F(IndexDefinitionsTest, DefinitionFieldsSitAtTheirOffsets) {
  // Fields 2 and 1 are given out of table order, so the stored list shows that the key's own order
  // is kept.
  TDIRIDIIndexDefinition D = IndexOn(Fields, "ByQty", {2, 1}, false, DIRIDI_COMPRESS_FULL);
  D.KeyDescending = true;
  D.KeyDescendingFields[1] = true;
  D.NoKeyStatistics = true;
  D.IndexChanged = true;
  D.KeyForeignTable = "Parts";
  Bytes B(IndexDefinitionSize, 0xEE);
  WriteIndexDefinition(D, B.data());
  EXPECT_EQ(B[0], 5);
  EXPECT_EQ(std::memcmp(&B[1], "ByQty", 5), 0);
  // Each key field takes its data size plus one byte, and a key that is not unique takes 4 more:
  // Qty 4 + 1, Name 21 + 1, then 4, which makes 31.
  EXPECT_EQ(GetUInt16LE(&B[61]), 5 + 22 + 4);
  EXPECT_EQ(B[65], 5);
  EXPECT_EQ(B[126], 1);
  EXPECT_EQ(B[127], 0);
  EXPECT_EQ(B[128], 0);
  EXPECT_EQ(B[129], 3);
  EXPECT_EQ(B[130], 2);
  // The key field count is followed by 128 one-byte descending flags from 131 and 128 two-byte
  // field numbers from 259. The second flag is therefore at 132 and the second number at 261.
  EXPECT_EQ(B[131], 0);
  EXPECT_EQ(B[132], 1);
  EXPECT_EQ(GetUInt16LE(&B[259]), 2);
  EXPECT_EQ(GetUInt16LE(&B[261]), 1);
  EXPECT_EQ(GetUInt16LE(&B[263]), 0);
  EXPECT_EQ(B[515], 1);
  EXPECT_EQ(B[516], 1);
  EXPECT_EQ(B[517], 0);
  for (int I = 518; I < IndexDefinitionSize; ++I) ASSERT_EQ(B[I], 0) << I;
  EXPECT_EQ(ReadIndexDefinition(B.data()), D);
}

TEST_F(IndexDefinitionsTest, StoredNameLengthCannotReachPastItsArea) {
  Bytes B(IndexDefinitionSize, 'x');
  // A length of 200 would run on into the fields behind the name; reading stops at the 60
  // characters the name has room for.
  B[0] = 200;
  EXPECT_EQ(ReadIndexDefinition(B.data()).IndexName, AnsiString(60, 'x'));
}

TEST_F(IndexDefinitionsTest, FreshStateHasTheAutomaticPrimaryAndTheTextSlot) {
  const TDIRIDIIndexHeader& H = Defs.Header();
  EXPECT_EQ(H.VersionNum, 6);
  EXPECT_EQ(H.NextEndingPage, 1);
  EXPECT_EQ(H.FileSignature, Manager->SignatureDigest());
  EXPECT_TRUE(Defs.AutoPrimaryIndex());
  // The automatic key is the 4-byte record ID plus one byte.
  EXPECT_EQ(Defs.GetIndexDefinition(0).KeySize, 5);
  EXPECT_EQ(Defs.GetIndexDefinition(31).IndexName, "Sys Text");
  EXPECT_EQ(Defs.KeyParams(31).KeyCompressionType, DIRIDI_COMPRESS_FULL);
  // Positions past the 32 slots give a key size of 0 instead of reading outside the array.
  EXPECT_EQ(Defs.KeyParams(128).KeySize, 0);
  EXPECT_EQ(Defs.KeyParams(255).KeySize, 0);
  EXPECT_EQ(Defs.GetNextFreePageNumber(), 1);
}

TEST_F(IndexDefinitionsTest, PrimaryIndexErrors) {
  TDIRIDIIndexDefinition TooMany = IndexOn(Fields, "", {2});
  // Only the count is raised, past the 128 entries a definition has, so the limit has to be tested
  // before the entries are walked.
  TooMany.KeyFieldCount = 129;
  EXPECT_EQ(Raised([&] { Defs.AddPrimaryIndex(Names, TooMany, Fields.Lookup()); }), DIRIDI_INDEXLIMIT);
  try {
    Defs.AddPrimaryIndex(Names, IndexOn(Fields, "", {2, 3}), Fields.Lookup());
    FAIL() << "a memo key field was accepted";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SEARCHCOLREQD);
    EXPECT_EQ(E.ErrorFieldName(), "Notes");
    // The primary index is stored with an empty name; errors call it "Primary" so that their text
    // has something to show.
    EXPECT_EQ(E.ErrorIndexName(), "Primary");
    EXPECT_EQ(E.ErrorTableName(), "Orders");
    EXPECT_EQ(E.ErrorDatabaseName(), "Shop");
  }
  // Both the name and the missing uniqueness are overruled: a primary index is stored unnamed and
  // unique whatever the caller passes. That this call succeeds also shows that the refused ones
  // above left the automatic index in place, as only that one may be replaced.
  TDIRIDIIndexDefinition Primary = IndexOn(Fields, "ignored", {2});
  Primary.KeyUnique = false;
  Defs.AddPrimaryIndex(Names, Primary, Fields.Lookup());
  EXPECT_FALSE(Defs.AutoPrimaryIndex());
  EXPECT_EQ(Defs.GetIndexDefinition(0).IndexName, "");
  EXPECT_TRUE(Defs.GetIndexDefinition(0).KeyUnique);
  EXPECT_EQ(Raised([&] { Defs.AddPrimaryIndex(Names, Primary, Fields.Lookup()); }), DIRIDI_PRIMARYKEYREDEFINE);
}

TEST_F(IndexDefinitionsTest, SecondaryIndexErrors) {
  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByName", {1}), Fields.Lookup());
  TDIRIDIIndexDefinition TooMany = IndexOn(Fields, "Many", {2});
  TooMany.KeyFieldCount = 129;
  struct TCase {
    TDIRIDIIndexDefinition Definition;
    Word Code;
  };
  // Names are compared without regard to case or trailing blanks, so "BYNAME  " collides with
  // "ByName". A leading blank or digit makes a name invalid.
  const TCase Cases[] = {
      {TooMany, DIRIDI_INDEXLIMIT},
      {IndexOn(Fields, "", {2}), DIRIDI_INDEXNAMEREQUIRED},
      {IndexOn(Fields, "1st", {2}), DIRIDI_INVALIDINDEXNAME},
      {IndexOn(Fields, " ByQty", {2}), DIRIDI_INVALIDINDEXNAME},
      {IndexOn(Fields, "byname", {2}), DIRIDI_INDEXEXISTS},
      {IndexOn(Fields, "BYNAME  ", {2}), DIRIDI_INDEXEXISTS},
      {IndexOn(Fields, "ByPhoto", {2, 6}), DIRIDI_SEARCHCOLREQD},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Raised([&] { Defs.AddSecondaryIndex(Names, C.Definition, Fields.Lookup()); }), C.Code)
        << "'" << C.Definition.IndexName << "'";
    // A refused definition must not take up a slot, or the following cases would start from a
    // different state.
    EXPECT_EQ(Defs.IndexCount(), 1);
  }
  // An underscore may start a name. The 71 characters are not refused but cut to the 60 that a
  // slot can store.
  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "_" + AnsiString(70, 'n'), {2}), Fields.Lookup());
  EXPECT_EQ(Defs.GetIndexDefinition(2).IndexName.size(), 60u);
  // Slots 1 and 2 are taken, so this fills the rest up to 30. The next index would need slot 31,
  // which is kept for the full-text index, and is refused.
  for (int I = 3; I <= 30; ++I)
    Defs.AddSecondaryIndex(Names, IndexOn(Fields, "I" + std::to_string(I), {2}), Fields.Lookup());
  EXPECT_EQ(Raised([&] { Defs.AddSecondaryIndex(Names, IndexOn(Fields, "Last", {2}), Fields.Lookup()); }),
            DIRIDI_INDEXLIMIT);
}

TEST_F(IndexDefinitionsTest, DeletingIndexFiveOfThirtyKeepsLaterRootsWithTheirDefinitions) {
  for (int I = 1; I <= 30; ++I) {
    Defs.AddSecondaryIndex(Names, IndexOn(Fields, "I" + std::to_string(I), {2}), Fields.Lookup());
    // Distinct root numbers per index show whether the two page arrays move together with the
    // definitions.
    Defs.SetRootPageNumber(I, 100 + I);
    Defs.SetDataRootPageNumber(I, 200 + I);
  }
  Defs.DeleteIndex(5, true);
  EXPECT_EQ(Defs.IndexCount(), 29);
  for (int I = 1; I <= 29; ++I) {
    // Slots below 5 stay, and those above move down by one: slot 5 now holds "I6" with roots 106
    // and 206.
    const int Was = I < 5 ? I : I + 1;
    EXPECT_EQ(Defs.GetIndexDefinition(I).IndexName, "I" + std::to_string(Was));
    EXPECT_EQ(Defs.GetRootPageNumber(I), 100 + Was);
    EXPECT_EQ(Defs.GetDataRootPageNumber(I), 200 + Was);
  }
  // The last slot moved from is cleared along with its roots, while the text index keeps its fixed
  // place and does not slide down.
  EXPECT_EQ(Defs.GetIndexDefinition(30).KeySize, 0);
  EXPECT_EQ(Defs.GetRootPageNumber(30), 0);
  EXPECT_EQ(Defs.GetIndexDefinition(31).IndexName, "Sys Text");
}

TEST_F(IndexDefinitionsTest, DeletingThePrimaryIndexRestoresTheAutomaticOne) {
  Defs.AddPrimaryIndex(Names, IndexOn(Fields, "", {1}), Fields.Lookup());
  Defs.SetRootPageNumber(0, 4);
  // Slot 0 cannot stay empty, so the automatic definition takes over. The root page goes back to 0
  // because page 4 belonged to the deleted index's keys.
  Defs.DeleteIndex(0, true);
  EXPECT_TRUE(Defs.AutoPrimaryIndex());
  EXPECT_EQ(Defs.GetIndexDefinition(0), AutoPrimaryIndexDefinition());
  EXPECT_EQ(Defs.GetRootPageNumber(0), 0);
  // The automatic index itself stays with its pages.
  Defs.SetRootPageNumber(0, 6);
  Defs.DeleteIndex(0, false);
  EXPECT_EQ(Defs.GetRootPageNumber(0), 6);
}

TEST_F(IndexDefinitionsTest, ASavedStateComesBackWholeWhicheverDefinitionsItHeldBefore) {
  // Compares states by their stored bytes, which cover the used slots and the text slot but not
  // the header. Counts and root pages are therefore checked separately.
  const auto Area = [](const TDIRIDIIndexDefinitions& D) {
    Bytes B(IndexDefinitionAreaSize);
    D.WriteDefinitionArea(B.data());
    return B;
  };
  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByName", {1}), Fields.Lookup());
  Defs.SetRootPageNumber(1, 7);
  const Bytes A = Area(Defs);
  // Two saved copies holding different states are needed to catch a restore or save that wrongly
  // takes the definitions for unchanged.
  TDIRIDIIndexDefinitions First;
  TDIRIDIIndexDefinitions Second;
  Defs.SaveTo(First);
  // A change of the header alone comes back.
  Defs.SetRootPageNumber(1, 8);
  Defs.RestoreFrom(First);
  EXPECT_EQ(Defs.GetRootPageNumber(1), 7);
  EXPECT_EQ(Area(Defs), A);

  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByQty", {2}), Fields.Lookup());
  Defs.SetRootPageNumber(2, 9);
  const Bytes B = Area(Defs);
  Defs.SaveTo(Second);
  Defs.RestoreFrom(First);
  EXPECT_EQ(Area(Defs), A);
  // Going back from two indexes to one has to bring the header along with the definitions, or the
  // count and root page 9 would describe a slot that is no longer used.
  EXPECT_EQ(Defs.IndexCount(), 1);
  EXPECT_EQ(Defs.GetRootPageNumber(2), 0);

  // Changed from the restored state, the definitions are neither saved
  // copy: saving them over Second (which holds B) must replace B.
  TDIRIDIIndexDefinition Renamed = Defs.GetIndexDefinition(1);
  Renamed.IndexName = "ByNameToo";
  Defs.UpdateIndexDefinition(1, Renamed);
  const Bytes C = Area(Defs);
  // If C equalled either earlier state, the comparisons below would pass even when saving had left
  // Second as it was.
  ASSERT_NE(C, A);
  ASSERT_NE(C, B);
  Defs.SaveTo(Second);
  Defs.RestoreFrom(First);
  EXPECT_EQ(Area(Defs), A);
  Defs.RestoreFrom(Second);
  EXPECT_EQ(Area(Defs), C);
  EXPECT_EQ(Defs.GetIndexDefinition(1).IndexName, "ByNameToo");

  // Every other kind of change of the definitions is saved and restored too.
  Defs.SaveTo(First);
  Defs.DeleteIndex(1, true);
  Defs.RestoreFrom(First);
  EXPECT_EQ(Area(Defs), C);
  Defs.ReadDefinitionArea(A.data());
  Defs.RestoreFrom(First);
  EXPECT_EQ(Area(Defs), C);
  // Resetting clears the header as well, so the index count checked at the end has to come out of
  // the saved copy.
  Defs.Reset();
  Defs.RestoreFrom(First);
  EXPECT_EQ(Area(Defs), C);
  EXPECT_EQ(Defs.IndexCount(), 1);
}

TEST_F(IndexDefinitionsTest, IndexExistsFindsThePrimaryOnlyByTheEmptyName) {
  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByName", {1}), Fields.Lookup());
  // The lookup ignores case but, unlike the duplicate test when adding, counts trailing blanks.
  // "Primary" is only a name for messages, and the full-text slot is not found by its name.
  EXPECT_TRUE(Defs.IndexExists(""));
  EXPECT_FALSE(Defs.IndexExists("Primary"));
  EXPECT_TRUE(Defs.IndexExists("BYNAME"));
  EXPECT_FALSE(Defs.IndexExists("ByName "));
  EXPECT_FALSE(Defs.IndexExists("Sys Text"));
}

TEST_F(IndexDefinitionsTest, SettersMarkTheHeaderDirtyOnlyOnAChange) {
  // Building the fixture already changed the header, so the flag has to be cleared before the
  // setters can show anything. The next three calls write values that are already there.
  Defs.SetHeaderDirty(false);
  Defs.SetRootPageNumber(3, 0);
  Defs.SetNextFreePageNumber(0);
  Defs.SetIndexCount(0);
  Defs.SetRootPageNumber(200, 9);  // no slot: ignored
  EXPECT_FALSE(Defs.HeaderDirty());
  EXPECT_EQ(Defs.GetRootPageNumber(200), 0);
  Defs.SetDataRootPageNumber(31, 12);
  EXPECT_TRUE(Defs.HeaderDirty());
}

TEST_F(IndexDefinitionsTest, DefinitionAreaHoldsTheUsedSlotsAndTheTextSlot) {
  Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByName", {1}), Fields.Lookup());
  Defs.SetIndexDefinition(5, IndexOn(Fields, "Stray", {2}));  // beyond IndexCount: not stored
  // The nonzero fill proves that unused slots are written as zeros and not merely skipped.
  Bytes Area(IndexDefinitionAreaSize, 0xEE);
  Defs.WriteDefinitionArea(Area.data());
  EXPECT_EQ(ReadIndexDefinition(&Area[0]), Defs.GetIndexDefinition(0));
  EXPECT_EQ(ReadIndexDefinition(&Area[768]).IndexName, "ByName");
  // The unused slots run from 2 * 768 = 1536 to 31 * 768 = 23808, where the text slot begins.
  for (int I = 2 * 768; I < 23808; ++I) ASSERT_EQ(Area[I], 0) << I;
  EXPECT_EQ(ReadIndexDefinition(&Area[23808]).IndexName, "Sys Text");

  TDIRIDIIndexDefinitions Back;
  // The area carries no count of its own; it comes from the header, so the header has to be in
  // place before the area is read.
  Back.Header().IndexCount = 1;
  // Raised first to show that reading clears it: afterwards memory and file agree.
  Back.SetDefinitionsDirty(true);
  Back.ReadDefinitionArea(Area.data());
  EXPECT_FALSE(Back.DefinitionsDirty());
  EXPECT_EQ(Back.GetIndexDefinition(1), Defs.GetIndexDefinition(1));
  EXPECT_EQ(Back.GetIndexDefinition(31), Defs.GetIndexDefinition(31));
  EXPECT_EQ(Back.GetIndexDefinition(5).KeySize, 0);
}

TEST_F(IndexDefinitionsTest, OpenChecksVersionSignatureAndSizes) {
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDIIndexDefinitions&)> Damage;
    Integer PageSize;
    Word Code;
  };
  // An older version and a newer one raise different errors. Page sizes 1016 and 16392 lie 8 bytes
  // outside the accepted 1024 and 16384, while 1028 lies between them and is still refused.
  const TCase Cases[] = {
      {"sound", [](auto&) {}, 4096, 0},
      {"version 5", [](auto& D) { D.Header().VersionNum = 5; }, 4096, DIRIDI_OLDVERSION},
      {"version 7", [](auto& D) { D.Header().VersionNum = 7; }, 4096, DIRIDI_BADSIGNATURE},
      {"version 200", [](auto& D) { D.Header().VersionNum = 200; }, 4096, DIRIDI_BADSIGNATURE},
      {"foreign signature", [](auto& D) { D.Header().FileSignature[3] ^= 1; }, 4096, DIRIDI_BADSIGNATURE},
      {"31 indexes", [](auto& D) { D.Header().IndexCount = 31; }, 4096, DIRIDI_HEADERCORRUPT},
      {"page size 0", [](auto&) {}, 0, DIRIDI_HEADERCORRUPT},
      {"page size 1016", [](auto&) {}, 1016, DIRIDI_HEADERCORRUPT},
      {"page size 1028", [](auto&) {}, 1028, DIRIDI_HEADERCORRUPT},
      {"page size 16392", [](auto&) {}, 16392, DIRIDI_HEADERCORRUPT},
      {"page size negative", [](auto&) {}, -4096, DIRIDI_HEADERCORRUPT},
      {"no next page", [](auto& D) { D.Header().NextEndingPage = 0; }, 4096, DIRIDI_HEADERCORRUPT},
      {"negative next page", [](auto& D) { D.Header().NextEndingPage = -5; }, 4096, DIRIDI_HEADERCORRUPT},
      {"key size zero", [](auto& D) { Damage(D, 0, [](auto& S) { S.KeySize = 0; }); }, 4096, DIRIDI_HEADERCORRUPT},
      {"key larger than a third of the page", [](auto& D) { Damage(D, 0, [](auto& S) { S.KeySize = 338; }); }, 1024,
       DIRIDI_HEADERCORRUPT},
      {"key larger than 4106", [](auto& D) { Damage(D, 0, [](auto& S) { S.KeySize = 4107; }); }, 16384, DIRIDI_HEADERCORRUPT},
      {"non-unique key of 4 bytes", [](auto& D) { Damage(D, 31, [](auto& S) { S.KeySize = 4; }); }, 4096, DIRIDI_HEADERCORRUPT},
      {"compression 4", [](auto& D) { Damage(D, 31, [](auto& S) { S.KeyCompressionType = 4; }); }, 4096, DIRIDI_HEADERCORRUPT},
      {"129 key fields", [](auto& D) { Damage(D, 0, [](auto& S) { S.KeyFieldCount = 129; }); }, 4096, DIRIDI_HEADERCORRUPT},
  };
  for (const TCase& C : Cases) {
    // Each case damages a copy, so no damage carries over to the next one.
    TDIRIDIIndexDefinitions D = Defs;
    C.Damage(D);
    // The version comes first: a raise there skips the limits, so a file of another version
    // reports its version or signature and not a corrupt header.
    EXPECT_EQ(Raised([&] { D.CheckVersion(Names);
      D.CheckLimits(Names, C.PageSize);; }), C.Code) << C.Name;
  }
  // The largest sizes table creation allows are accepted.
  Damage(0, [](auto& S) { S.KeySize = 337; });
  // On a 1024-byte page 337 is the last size accepted, and 338 is refused above. On the largest
  // page the fixed limit of 4106 applies, well below a third of 16384, which would be 5461.
  EXPECT_EQ(Raised([&] { Defs.CheckLimits(Names, 1024); }), 0);
  Damage(0, [](auto& S) { S.KeySize = 4106; });
  EXPECT_EQ(Raised([&] { Defs.CheckLimits(Names, 16384); }), 0);
}

TEST_F(IndexDefinitionsTest, OpenAcceptsTheDefaultSignatureAfterTheSignatureChanged) {
  // The header was signed before this change and so no longer matches the engine's current
  // signature. Files with the default one must still open.
  Manager->SetSignature("OTHER.SIGN");
  EXPECT_EQ(Raised([&] { Defs.CheckVersion(Names); }), 0);
}

// A sound set of slots for the header rules: a user primary index, two
// secondary ones, the full-text index on a string and a memo, and pages.
class IndexHeaderCheckTest : public IndexDefinitionsTest {
 public:
  IndexHeaderCheckTest() {
    Defs.AddPrimaryIndex(Names, IndexOn(Fields, "", {2}), Fields.Lookup());
    // Field 0xFFFF is the built-in record ID, which is not in the table's own field list but is
    // still valid in a key.
    Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByName", {1, 0xFFFF}, false, 3), Fields.Lookup());
    Defs.AddSecondaryIndex(Names, IndexOn(Fields, "ByPrice", {4, 5}), Fields.Lookup());
    TDIRIDIIndexDefinition Text = EmptyTextIndexDefinition();
    Text.KeyFieldCount = 2;
    Text.KeyFields[0] = 1;
    Text.KeyFields[1] = 3;
    Defs.SetIndexDefinition(31, Text);
    // Pages 1 to 9 are in use and 10 is the first number past the end. Root page 9 therefore sits
    // right on the limit, and the cases below use 10 as the smallest wrong value.
    Defs.Header().NextEndingPage = 10;
    Defs.SetRootPageNumber(0, 9);
    Defs.SetDataRootPageNumber(31, 4);
  }

  const TDIRIDIIndexDefinition& Slot(Integer Pos) { return Defs.GetIndexDefinition(Pos); }

  Word Check() { return Raised([&] { Defs.CheckHeader(Names, Fields.Lookup(), 4096); }); }

  std::vector<AnsiString> Repair(bool VerifyOnly) {
    std::vector<AnsiString> Lines;
    // With VerifyOnly set the same findings are logged, but without an outcome and without
    // changing a slot.
    Defs.RepairHeader([&](const AnsiString& Line) { Lines.push_back(Line); }, VerifyOnly, Fields.Lookup(), 4096);
    return Lines;
  }
};

TEST_F(IndexHeaderCheckTest, SoundHeaderPassesCheckAndRepair) {
  EXPECT_EQ(Check(), 0);
  // A repair that rewrote sound slots, even silently, would show up against this copy.
  const TDIRIDIIndexDefinitions Before = Defs;
  EXPECT_TRUE(Repair(false).empty());
  for (int I = 0; I < IndexSlotCount; ++I) EXPECT_EQ(Defs.GetIndexDefinition(I), Before.GetIndexDefinition(I));
}

TEST_F(IndexHeaderCheckTest, EachBrokenRuleFailsTheCheckAndIsLoggedAndFixedByRepair) {
  struct TCase {
    const char* Name;
    std::function<void(IndexHeaderCheckTest&)> Damage;
    AnsiString Line;  // as a repair writes it
    std::function<void(IndexHeaderCheckTest&)> ExpectFixed;
  };
  // Each case breaks one rule and gives the first line a repair logs for it. With a duplicate
  // name, slot 2 is damaged but the lower slot is renamed: "ByName" in slot 1 becomes "_ByName"
  // and slot 2 keeps its name.
  const TCase Cases[] = {
      {"free page past the end", [](auto& T) { T.Defs.SetNextFreePageNumber(10); },
       "Invalid free index page pointer, error fixed", [](auto&) {}},
      {"name not an identifier", [](auto& T) { T.Damage(1, [](auto& S) { S.IndexName = "9Lives"; }); },
       "Invalid index name for index 9Lives, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(1).IndexName, "_9Lives"); }},
      {"name too long",
       [](auto& T) {
         // Set in memory, because a stored name has room for only 60 characters and would come
         // back already cut.
         TDIRIDIIndexDefinition Long = T.Slot(1);
         Long.IndexName = AnsiString(61, 'N');
         T.Defs.UpdateIndexDefinition(1, Long);
       },
       "Invalid index name (too long) for index " + AnsiString(61, 'N') + ", error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(1).IndexName, AnsiString(60, 'N')); }},
      {"duplicate name", [](auto& T) { T.Damage(2, [](auto& S) { S.IndexName = "BYNAME"; }); },
       "Duplicate index name for index ByName, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(1).IndexName, "_ByName"); }},
      {"named primary", [](auto& T) { T.Damage(0, [](auto& S) { S.IndexName = "Prime"; }); },
       "Invalid primary index definition, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(0).IndexName, ""); }},
      {"primary without key fields",
       [](auto& T) {
         T.Damage(0, [](auto& S) {
           // Without key fields there is nothing to rebuild the index from, so the repair falls
           // back to the automatic primary index.
           S.KeyFields[0] = 0;
           S.KeyFieldCount = 0;
         });
       },
       "Invalid primary index definition, error fixed",
       [](auto& T) { EXPECT_TRUE(T.Defs.AutoPrimaryIndex()); }},
      {"unknown key field", [](auto& T) { T.Damage(2, [](auto& S) { S.KeyFields[1] = 99; }); },
       "Invalid field number 99 in index ByPrice, error fixed and field removed from index",
       [](auto& T) {
         // Removing the field also recomputes what depends on it: the count drops from 2 to 1 and
         // the key from 9 + 3 = 12 bytes to the 9 of Price. A BCD field is shorter in a key than
         // in its record.
         EXPECT_EQ(T.Slot(2).KeyFields[1], 0);
         EXPECT_EQ(T.Slot(2).KeyFieldCount, 1);
         EXPECT_EQ(T.Slot(2).KeySize, 9);
       }},
      {"gap in the key fields",
       [](auto& T) {
         T.Damage(2, [](auto& S) {
           // The first 0 ends the list of key fields. Field 5 exists, but behind the gap it counts
           // as stray and is removed.
           S.KeyFields[1] = 0;
           S.KeyFields[2] = 5;
         });
       },
       "Invalid field number 5 in index ByPrice, error fixed and field removed from index",
       [](auto& T) { EXPECT_EQ(T.Slot(2).KeyFieldCount, 1); }},
      {"BLOB key field", [](auto& T) { T.Damage(2, [](auto& S) { S.KeyFields[1] = 6; }); },
       "Invalid field number 6 in index ByPrice, error fixed and field removed from index", [](auto&) {}},
      {"stored key size", [](auto& T) { T.Damage(1, [](auto& S) { S.KeySize = 30; }); },
       "Invalid key size of 30 for index ByName, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(1).KeySize, 22 + 5 + 4); }},
      {"key field count", [](auto& T) { T.Damage(1, [](auto& S) { S.KeyFieldCount = 1; }); },
       "Invalid key field count of 1 for index ByName, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(1).KeyFieldCount, 2); }},
      {"key too large for the page",
       [](auto& T) {
         T.Damage(2, [](auto& S) {
           // Four times Code at 401 + 1 bytes, with 9 for Price and 3 for Flag, makes 1608 + 12 =
           // 1620, more than a third of the 4096-byte page. No single field is wrong, so the whole
           // index is removed.
           for (int I = 2; I < 6; ++I) S.KeyFields[I] = 7;
           S.KeyFieldCount = 6;
         });
       },
       "Invalid key size of 1620 for index ByPrice, error fixed and index removed",
       [](auto& T) {
         EXPECT_EQ(T.Defs.IndexCount(), 1);
         EXPECT_EQ(T.Slot(2).KeySize, 0);
       }},
      {"root page past the end", [](auto& T) { T.Defs.SetRootPageNumber(2, 10); },
       "Invalid root page pointer for index ByPrice, error fixed", [](auto&) {}},
      {"negative data root", [](auto& T) { T.Defs.SetDataRootPageNumber(1, -3); },
       "Invalid data root page pointer for index ByName, error fixed", [](auto&) {}},
      {"text index definition", [](auto& T) { T.Damage(31, [](auto& S) { S.KeySize = 60; }); },
       "Invalid index definition for index Sys Text, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(31).KeySize, 68); }},
      {"text index on an integer", [](auto& T) { T.Damage(31, [](auto& S) { S.KeyFields[1] = 2; }); },
       "Invalid field type INTEGER in index Sys Text, error fixed",
       [](auto& T) {
         // The full-text index takes text fields only, so Qty goes and its entry is zeroed. When
         // the first entry is the bad one, as in the next case, the memo field moves down into its
         // place and leaves no gap.
         EXPECT_EQ(T.Slot(31).KeyFieldCount, 1);
         EXPECT_EQ(T.Slot(31).KeyFields[1], 0);
       }},
      {"text index on an unknown field", [](auto& T) { T.Damage(31, [](auto& S) { S.KeyFields[0] = 50; }); },
       "Invalid field number 50 in index Sys Text, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(31).KeyFields[0], 3); }},
      {"text index field count", [](auto& T) { T.Damage(31, [](auto& S) { S.KeyFieldCount = 3; }); },
       "Invalid key field count of 3 for index Sys Text, error fixed",
       [](auto& T) { EXPECT_EQ(T.Slot(31).KeyFieldCount, 2); }},
  };
  const TDIRIDIIndexDefinitions Sound = Defs;
  for (const TCase& C : Cases) {
    // Put back for each case, since the repair below changes the slots for good.
    Defs = Sound;
    C.Damage(*this);
    EXPECT_EQ(Check(), DIRIDI_HEADERCORRUPT) << C.Name;

    const TDIRIDIIndexDefinitions Damaged = Defs;
    // Verifying runs before the repair because it must leave the damage in place for it.
    const std::vector<AnsiString> Verified = Repair(true);
    ASSERT_FALSE(Verified.empty()) << C.Name;
    // Cutting at ", error fixed" also drops endings such as " and index removed". Only the first
    // line is compared, as one damage may lead to further findings.
    EXPECT_EQ(Verified[0], C.Line.substr(0, C.Line.find(", error fixed")))
        << C.Name;
    for (int I = 0; I < IndexSlotCount; ++I)
      ASSERT_EQ(Defs.GetIndexDefinition(I), Damaged.GetIndexDefinition(I)) << C.Name << ": verifying changed slot " << I;

    // Some cases do their damage through setters that raise this flag themselves; clearing it
    // makes sure that the repair raised it.
    Defs.SetHeaderDirty(false);
    const std::vector<AnsiString> Repaired = Repair(false);
    ASSERT_FALSE(Repaired.empty()) << C.Name;
    EXPECT_EQ(Repaired[0], C.Line) << C.Name;
    EXPECT_TRUE(Defs.HeaderDirty());
    EXPECT_TRUE(Defs.DefinitionsDirty());
    C.ExpectFixed(*this);
  }
}

}  // namespace
}  // namespace diridi
