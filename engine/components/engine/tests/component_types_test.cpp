/*
 * Checks the conversions between the component world's sets, enumerations and log record and the
 * integers and bytes the engine uses for them. The cases compare with literal numbers, so
 * reordering an enumeration or moving a field breaks a test. Several also feed values outside the
 * known range to pin what they fall back to. The last test covers the string list's search by
 * partial words.
 */
#include "engine/components/engine/component_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace diridi {
namespace {

// A member's position in the set is its bit: 0x402 is bits 1 and 10, and 0x7FF is the eleven bits
// 0 to 10. Procedures have one right, so 3 loses its second bit and 2 reads as the empty set.
TEST(ComponentTypesTest, RightsTravelBitForBit) {
  EXPECT_EQ(DatabaseRightsToInteger(TDatabaseRights{drRead}), 1);
  EXPECT_EQ(DatabaseRightsToInteger(TDatabaseRights{drInsert, drRestore}), 0x402);
  EXPECT_EQ(DatabaseRightsToInteger(TDatabaseRights::All()), 0x7FF);
  EXPECT_EQ(IntegerToDatabaseRights(0x7FF), TDatabaseRights::All());
  // Bits beyond the eleven rights are dropped.
  EXPECT_EQ(IntegerToDatabaseRights(-1), TDatabaseRights::All());
  EXPECT_EQ(IntegerToDatabaseRights(0x100), TDatabaseRights{drMaintain});
  EXPECT_EQ(ProcedureRightsToInteger(TProcedureRights{prExecute}), 1);
  EXPECT_EQ(IntegerToProcedureRights(3), TProcedureRights{prExecute});
  EXPECT_EQ(IntegerToProcedureRights(2), TProcedureRights{});
}

TEST(ComponentTypesTest, EngineStatementCodes) {
  // The position in this array is the engine's code, so the order matters: 1 is stSelect, 22 is
  // stRestore. A new code needs an entry here and a higher loop bound.
  const TSQLStatementType Expected[] = {
      stUnknown,          stSelect,        stInsert,        stUpdate,          stDelete,
      stCreateTable,      stAlterTable,    stEmptyTable,    stOptimizeTable,   stExportTable,
      stImportTable,      stVerifyTable,   stRepairTable,   stUpgradeTable,    stDropTable,
      stRenameTable,      stCreateIndex,   stDropIndex,     stStartTransaction, stRollbackTransaction,
      stCommitTransaction, stBackup,       stRestore};
  for (int Code = 0; Code <= 22; ++Code) EXPECT_EQ(EngineToStatementType(Code), Expected[Code]) << Code;
  EXPECT_EQ(EngineToStatementType(23), stUnknown);
  EXPECT_EQ(EngineToStatementType(-1), stUnknown);
}

// The enumerations count from 0 and the stored numbers from 1, so mdLastDayOfWeek, at position 35,
// is stored as 36. Numbers outside the range, such as 0 and 37, read back as the first member.
TEST(ComponentTypesTest, EventDaysAreStoredOneHigher) {
  EXPECT_EQ(EventDayOfMonthToStored(md1st), 1);
  EXPECT_EQ(EventDayOfMonthToStored(md31st), 31);
  EXPECT_EQ(EventDayOfMonthToStored(mdLastDayOfWeek), 36);
  EXPECT_EQ(StoredToEventDayOfMonth(32), mdFirstDayOfWeek);
  EXPECT_EQ(StoredToEventDayOfMonth(0), md1st);
  EXPECT_EQ(StoredToEventDayOfMonth(37), md1st);
  EXPECT_EQ(EventDayOfWeekToStored(wdSunday), 1);
  EXPECT_EQ(StoredToEventDayOfWeek(7), wdSaturday);
  EXPECT_EQ(StoredToEventDayOfWeek(9), wdSunday);
}

// The 416-byte log record, field by field at its offsets.
TEST(ComponentTypesTest, GoldenLogRecord) {
  TLogRecord R;
  R.DateTime = 45000.5;
  R.Category = lcError;
  R.EventType = leInvalidLogin;
  R.Text = "Invalid login";
  R.ServerVersion = Currency::FromScaled(44500);
  R.ClientVersion = Currency::FromScaled(40000);
  R.ClientAddress = std::string(70, 'a');  // cut to 60
  R.ClientEncrypted = true;
  R.ClientUser = "clerk";
  R.ClientRequest = 20;
  R.ClientRequestName = "REQUEST_LOGIN";
  R.ClientThread = 0x11223344;
  R.ClientSession = -2;
  Byte B[416];
  // The filler shows which bytes the packing writes: the zero expected just after the 13
  // characters of the text cannot be left over from the buffer.
  std::memset(B, 0xCC, sizeof B);
  PackLogRecord(R, B);
  double When = 0;
  std::memcpy(&When, B, 8);
  EXPECT_EQ(When, 45000.5);
  EXPECT_EQ(B[8], 2);
  EXPECT_EQ(B[9], 12);
  EXPECT_EQ(B[10], 13);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(B + 11), 13), "Invalid login");
  EXPECT_EQ(B[11 + 13], 0);
  // Numbers lie lowest byte first, so 0xADD4 is stored as D4, AD. The text before it takes a
  // length byte at 10 and 255 characters, which puts this field at 266.
  EXPECT_EQ(B[266], 0xD4);  // 44500 = 0xADD4
  EXPECT_EQ(B[267], 0xAD);
  EXPECT_EQ(B[274], 0x40);  // 40000 = 0x9C40
  EXPECT_EQ(B[282], 60);
  EXPECT_EQ(B[342], 'a');
  EXPECT_EQ(B[343], 1);
  EXPECT_EQ(B[344], 5);
  EXPECT_EQ(B[345], 'c');
  EXPECT_EQ(B[375], 20);
  EXPECT_EQ(B[376], 0);
  EXPECT_EQ(B[377], 13);
  EXPECT_EQ(B[408], 0x44);
  EXPECT_EQ(B[411], 0x11);
  EXPECT_EQ(B[412], 0xFE);
  EXPECT_EQ(B[415], 0xFF);

  TLogRecord Back = UnpackLogRecordBytes(B);
  // Packing dropped the last ten characters of the address, so the original is cut the same way
  // before the two records can be equal.
  R.ClientAddress.resize(60);
  EXPECT_EQ(Back, R);
  // Values beyond the enumerations read as their first members.
  B[8] = 9;
  B[9] = 99;
  Back = UnpackLogRecordBytes(B);
  EXPECT_EQ(Back.Category, lcInformation);
  EXPECT_EQ(Back.EventType, leNone);
}

TEST(ComponentTypesTest, TheWordListFindsPartials) {
  TDIRIDIStringList L;
  L.Add("APPLE");
  L.Add("BAN*");
  Integer Index = 0;
  EXPECT_TRUE(L.FindUsingPartials("BANANA", Index));
  EXPECT_EQ(L.GetString(Index), "BAN*");
  // The first search left Index at the entry it found, so it is set back before the next one.
  Index = 0;
  EXPECT_TRUE(L.FindPartial("APPLICATION", Index, 3));
}

}  // namespace
}  // namespace diridi
