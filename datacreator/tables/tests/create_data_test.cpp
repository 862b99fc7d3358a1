// Creating the central-office tables in an empty directory, running again,
// and upgrading an older COReportSchedule after its backup.
#include <gtest/gtest.h>

#include <fstream>

#include "datacreator/tables/backup_data.h"
#include "datacreator/tables/create_data.h"
#include "datacreator/tables/tests/co_tables_fixture.h"
#include "engine/components/session/database.h"

namespace datacreator {
namespace {

using namespace diridi;

class CreateDataTest : public testing::COTablesFixture {
 protected:
  std::vector<WideString> Log;
  // The function captures the fixture, so it is valid only within the test. Lines of several runs
  // in one test collect in the same Log.
  TCreatorLog Logger() {
    return [this](const WideString& Line) { Log.push_back(Line); };
  }
};

// Reads each created table back from the engine and compares it with its definition, field by
// field and index by index, then checks the settings CreateCOTable passes to CreateTable.
TEST_F(CreateDataTest, AnEmptyDirectoryGetsTheSevenTablesAsDefined) {
  ASSERT_TRUE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  EXPECT_TRUE(Log.empty());
  ASSERT_EQ(COTableDefinitions().size(), 7u);
  for (const TCOTableDefinition& Definition : COTableDefinitions()) {
    SCOPED_TRACE(MessageText(Definition.Name));
    TDIRIDITable T(nullptr);
    T.SetDatabaseName(Directory());
    T.SetTableName(Definition.Name);
    T.UpdateFieldDefinitions();
    TDIRIDIFieldDefs& Fields = T.TableFieldDefs();
    ASSERT_EQ(Fields.Count(), static_cast<Integer>(Definition.Fields.size()));
    for (std::size_t I = 0; I < Definition.Fields.size(); ++I) {
      const TDIRIDIFieldDef& Field = *Fields.Items(static_cast<Integer>(I));
      const TCOFieldDefinition& Expected = Definition.Fields[I];
      SCOPED_TRACE(MessageText(Expected.Name));
      EXPECT_EQ(Field.Name(), Expected.Name);
      EXPECT_EQ(Field.DataType(), Expected.Type);
      EXPECT_EQ(Field.Size(), Expected.Size);
      EXPECT_FALSE(Field.Required());
      EXPECT_EQ(Field.DefaultValue(), u"");
      EXPECT_EQ(Field.MinValue(), u"");
      EXPECT_EQ(Field.MaxValue(), u"");
      EXPECT_EQ(Field.Description(), u"");
      EXPECT_EQ(Field.CharCase(), fcNoChange);
      EXPECT_EQ(Field.Compression(), 0);
    }
    T.UpdateIndexDefs();
    TDIRIDIIndexDefs& Indexes = T.IndexDefs();
    ASSERT_EQ(Indexes.Count(), static_cast<Integer>(Definition.Indexes.size() + 1));
    const TDIRIDIIndexDef& Primary = *Indexes.Items(0);
    EXPECT_EQ(Primary.Name(), u"");
    EXPECT_EQ(Primary.Fields(), kRecordIdField);
    EXPECT_EQ(Primary.Options(), (TIndexOptions{ixPrimary, ixUnique}));
    for (std::size_t I = 0; I < Definition.Indexes.size(); ++I) {
      const TDIRIDIIndexDef& Index = *Indexes.Items(static_cast<Integer>(I + 1));
      const TCOIndexDefinition& Expected = Definition.Indexes[I];
      SCOPED_TRACE(MessageText(Expected.Name));
      EXPECT_EQ(Index.Name(), Expected.Name);
      EXPECT_EQ(Index.Fields(), Expected.Fields);
      EXPECT_EQ(Index.Options(), Expected.Unique ? TIndexOptions{ixUnique} : TIndexOptions{});
      EXPECT_EQ(Index.DescFields(), u"");
    }
    // From here on the values come from the fixed arguments of CreateTable and not from the
    // definition, so they are the same for all the tables.
    EXPECT_EQ(T.LocaleID(), 0);
    EXPECT_EQ(T.UserMajorVersion(), 1);
    EXPECT_EQ(T.UserMinorVersion(), 0);
    EXPECT_FALSE(T.Encrypted());
    EXPECT_EQ(T.Description(), u"");
    EXPECT_EQ(T.IndexPageSize(), 4096);
    EXPECT_EQ(T.BlobBlockSize(), 512);
    EXPECT_EQ(T.LastAutoIncValue(), 0);
    EXPECT_EQ(T.TextIndexFields(), u"");
  }
  // The one index name written with a comma and capitals.
  EXPECT_EQ(COTableDefinition(u"COFolder").Indexes[3].Name, WideString(u"Parent ID,FOLDER ID"));
  EXPECT_EQ(COTableDefinition(u"COReportSchedule").Fields.size(), 38u);
  EXPECT_EQ(COTableDefinition(u"COSentReport").Fields.size(), 18u);
}

// COEmails has no upgrade specs, so Build finds the table present and does nothing, even though
// its single Address column does not match the definition.
TEST_F(CreateDataTest, ASecondRunChangesNoFileAndAltersNoOtherTable) {
  // COEmails of another shape is left alone, as every table other than the
  // two with upgrade lists.
  {
    TDIRIDITable T(nullptr);
    T.SetDatabaseName(Directory());
    T.SetTableName(u"COEmails");
    T.TableFieldDefs().Add(u"Address", ftString, 80);
    T.CreateTable();
  }
  ASSERT_TRUE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  // Taken after the first run, which has created the other tables. The second run is compared with
  // a full directory, by file names and bytes.
  const auto Before = DataFiles();
  ASSERT_TRUE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  EXPECT_EQ(DataFiles(), Before);
  EXPECT_EQ(FieldNames(Directory(), u"COEmails"), (std::vector<WideString>{u"Address"}));
  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(std::filesystem::exists(BackupDir()));  // nothing converted, nothing backed up
}

// Month and day are joined without a dash, and each part is padded to two digits: 2 November 2023,
// 07:05:09 becomes "2023-1102 070509".
TEST(BackupNameTest, NameAndDescription) {
  EXPECT_EQ(BackupFileName(u"Data", EncodeDateTime(2024, 1, 15, 10, 30, 0, 0)),
            u"c:\\Pellmore\\Backup\\Data 2024-0115 103000.dbz");
  EXPECT_EQ(BackupFileName(u"POS Data", EncodeDateTime(2023, 11, 2, 7, 5, 9, 0)),
            u"c:\\Pellmore\\Backup\\POS Data 2023-1102 070509.dbz");
  EXPECT_EQ(BackupDescription(u"POS Data"), u"Conversion Backup for POS Data");
}

// Both tables with upgrade specs are old here, so the run converts twice but backs up before the
// first conversion only. The backup is then restored elsewhere to show that it holds the state
// before the ALTER TABLE.
TEST_F(CreateDataTest, AnOldScheduleTableIsBackedUpThenGetsItsColumns) {
  MakeOldTable(u"COReportSchedule", {u"Use File For Email", u"Custom From", u"Custom To"}, 3);
  MakeOldTable(u"COSentReport", {u"Use File For Email"}, 2);
  ASSERT_TRUE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  EXPECT_TRUE(Log.empty());

  std::vector<WideString> Expected;
  for (const TCOFieldDefinition& F : COTableDefinition(u"COReportSchedule").Fields) Expected.push_back(F.Name);
  std::vector<WideString> Now = FieldNames(Directory(), u"COReportSchedule");
  // Sorted on both sides, because an added column goes to the end of the table and not to its
  // place in the definition.
  std::sort(Now.begin(), Now.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Now, Expected);
  EXPECT_EQ(ScheduleNames(Directory(), u"COReportSchedule"),
            (std::vector<WideString>{u"Schedule 1", u"Schedule 2", u"Schedule 3"}));
  const std::vector<WideString> Sent = FieldNames(Directory(), u"COSentReport");
  EXPECT_NE(std::find(Sent.begin(), Sent.end(), u"Use File For Email"), Sent.end());

  // One backup for the run, named after the data and the local time.
  std::vector<std::string> Backups;
  for (const auto& E : std::filesystem::directory_iterator(BackupDir())) Backups.push_back(E.path().filename());
  ASSERT_EQ(Backups, (std::vector<std::string>{"POS Data 2024-0115 103000.dbz"}));

  // It restores into an empty directory with the old table and its rows.
  TScratchDirectory Empty("co-restore");
  // The restore goes to a directory of its own, so the converted tables stay as they are and the
  // old one can be read beside them.
  const WideString EmptyPath = ToWide(OSPathToEnginePath(Empty.Dir()));
  TDIRIDIDatabase Db(nullptr);
  Db.SetDatabaseName(u"Restored");
  Db.SetDirectory(EmptyPath);
  Db.Open();
  WideString Description;
  TDateTime When = 0;
  TStringList InBackup;
  const WideString BackupName = BackupFileName(u"POS Data", testing::FixedMachineTime());
  ASSERT_TRUE(Db.BackupInfo(BackupName, Description, When, InBackup));
  EXPECT_EQ(Description, u"Conversion Backup for POS Data");
  EXPECT_NE(InBackup.IndexOf(u"COReportSchedule"), -1);
  TStringList One;
  // Names the one table to restore; the backup holds the others of the directory as well.
  One.Add(u"COReportSchedule");
  ASSERT_TRUE(Db.Restore(BackupName, One));
  Db.Close();
  const std::vector<WideString> Old = FieldNames(EmptyPath, u"COReportSchedule");
  // 38 defined fields less the 3 left out: the backup was made before the columns were added.
  EXPECT_EQ(Old.size(), 35u);
  EXPECT_EQ(std::find(Old.begin(), Old.end(), u"Custom From"), Old.end());
  EXPECT_EQ(ScheduleNames(EmptyPath, u"COReportSchedule"),
            (std::vector<WideString>{u"Schedule 1", u"Schedule 2", u"Schedule 3"}));
}

// Two of the three specs are already satisfied. Had their clauses stayed in the statement, it
// would add columns that exist. The table goes from 37 fields to 38, with the new one last.
TEST_F(CreateDataTest, OnlyTheMissingColumnIsAdded) {
  MakeOldTable(u"COReportSchedule", {u"Custom To"}, 1);
  ASSERT_TRUE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  const std::vector<WideString> Now = FieldNames(Directory(), u"COReportSchedule");
  EXPECT_EQ(Now.size(), 38u);
  EXPECT_EQ(Now.back(), u"Custom To");
}

// A failed backup must cost only the conversions: the run goes on, returns false, logs both tables
// and still creates the missing ones.
TEST_F(CreateDataTest, AFailingBackupLeavesTheTableUnalteredAndSaysSo) {
  MakeOldTable(u"COReportSchedule", {u"Use File For Email", u"Custom From", u"Custom To"}, 2);
  MakeOldTable(u"COSentReport", {u"Use File For Email"}, 1);
  // The backup folder cannot be made: a file stands in its place.
  std::filesystem::create_directories(std::filesystem::path(BackupDir()).parent_path());
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // run starts.
  std::ofstream(BackupDir()) << "not a folder";
  const auto Before = DataFiles();
  EXPECT_FALSE(CreateCOTables(nullptr, u"POS Data", Directory(), Logger()));
  // Still 38 less 3 fields here and 18 less 1 below: no clause of either upgrade was run.
  EXPECT_EQ(FieldNames(Directory(), u"COReportSchedule").size(), 35u);
  EXPECT_EQ(FieldNames(Directory(), u"COSentReport").size(), 17u);
  EXPECT_EQ(ScheduleNames(Directory(), u"COReportSchedule"), (std::vector<WideString>{u"Schedule 1", u"Schedule 2"}));
  // Both tables are named in the log, each after the backup's failure.
  ASSERT_EQ(Log.size(), 4u);
  // Two lines a table: Backup logs the failure, then Upgrade logs the table it skipped. The second
  // table has a pair of its own because FBackupMade stayed false and the backup was tried again.
  // This line ends with the exception's text, so only its beginning is looked for.
  EXPECT_NE(Log[0].find(u"The backup before converting COReportSchedule failed: "), WideString::npos);
  EXPECT_EQ(Log[1], u"Table COReportSchedule was not converted: the backup of c:\\Pellmore\\Data could not be made.");
  EXPECT_EQ(Log[3], u"Table COSentReport was not converted: the backup of c:\\Pellmore\\Data could not be made.");
  // The two old tables kept their files byte for byte; the other five
  // were made all the same.
  const auto After = DataFiles();
  // Goes through the earlier files only, since the run added those of the new tables. A file that
  // had vanished would make at() throw and fail the test.
  for (const auto& [Name, Bytes] : Before) EXPECT_EQ(After.at(Name), Bytes) << Name;
  EXPECT_EQ(FieldNames(Directory(), u"COEmails").size(), 2u);
}

// Calls BackupData directly with an empty name, an empty directory path and a directory without
// tables; each is refused by returning false, not by an exception.
TEST_F(CreateDataTest, NoNameOrNoTablesMakesNoBackup) {
  EXPECT_FALSE(BackupData(u"", Directory()));
  EXPECT_FALSE(BackupData(u"POS Data", u""));
  EXPECT_FALSE(BackupData(u"POS Data", Directory()));  // the directory holds no tables
  // is_empty throws for a path that does not exist, so the folder itself must be there by now,
  // with no file in it.
  EXPECT_TRUE(std::filesystem::is_empty(BackupDir()));
}

}  // namespace
}  // namespace datacreator
