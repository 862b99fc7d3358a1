// Importing ".rtm" files into "ReportFolder" and "ReportItem".
#include <gtest/gtest.h>

#include "datacreator/import/tests/import_fixture.h"
#include "platform/report/template/object_stream.h"
#include "platform/report/template/template_loader.h"

namespace datacreator {
namespace {

using namespace diridi;

// The "Staff List" sample with SQL of the other dialect ("iif(").
std::string MarkedTemplate() {
  std::string Text = posserver::ImportSampleReports()[0].Text;
  // The 8 characters replaced are the quote, "SELECT" and the space, so the marker lands inside
  // the quoted SQL of the text form. It has to be written "iif(", in small letters and without a
  // space, to count as a marker.
  Text.replace(Text.find("'SELECT "), 8, "'SELECT iif(1, 2, 3), ");
  return Text;
}

class ReportImportTest : public testing::ImportFixture {
 protected:
  // The stored template of the row so named, in its text form.
  AnsiString StoredText(const WideString& Name) {
    TDIRIDITable T(nullptr);
    T.SetSessionName(u"RemoteSession");
    T.SetDatabaseName(u"SystemDatabase");
    T.SetTableName(u"ReportItem");
    T.Open();
    for (T.First(); !T.Eof(); T.Next()) {
      if (T.FieldByName(u"Name")->AsString() != Name) continue;
      std::vector<Byte> Bytes = T.FieldByName(u"Template")->Value().AsBytes();
      // The import stores the object stream with one zero byte behind it. That byte is no part of
      // the stream and comes off before the conversion to text.
      EXPECT_EQ(Bytes.back(), 0);
      Bytes.pop_back();
      return ObjectBinaryToText(Bytes);
    }
    ADD_FAILURE() << "no template " << MessageText(Name);
    return {};
  }
};

TEST_F(ReportImportTest, TheSampleFilesBecomeRowsAndTheirFilesGo) {
  const std::vector<std::string> Files = posserver::WriteImportSamples(ImportDir(), FileTime());
  ASSERT_EQ(Files.size(), 2u);
  // The sizes must be read before the import, which deletes the files. The "Size" column holds the
  // size of the whole file, header included, not that of the stored template.
  const auto StaffSize = static_cast<Integer>(std::filesystem::file_size(Files[0]));
  const auto ProductSize = static_cast<Integer>(std::filesystem::file_size(Files[1]));
  const TReportImportResult Result = Import(Files);
  EXPECT_TRUE(Result.ImportedSomething);
  EXPECT_EQ(Result.ImportedCount, 2);
  EXPECT_FALSE(Result.Stopped);
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Log.empty());
  for (const std::string& File : Files) EXPECT_FALSE(std::filesystem::exists(File)) << File;

  // "Staff" was no folder yet and is made (dated by the clock); "Sales" is
  // the sample folder 1.
  const auto AllFolders = Folders();
  // The four sample folders and the new "Staff", which gets the next number, 5.
  ASSERT_EQ(AllFolders.size(), 5u);
  EXPECT_EQ(AllFolders.back(), (std::pair<WideString, Integer>{u"Staff", 5}));

  const testing::TItemRow Staff = Row(u"Staff List", 5);
  EXPECT_EQ(Staff.Size, StaffSize);
  EXPECT_EQ(Staff.ItemType, 1);
  EXPECT_EQ(Staff.Author, u"Norvale");
  EXPECT_EQ(Staff.Version, u"1.0");
  EXPECT_EQ(Staff.Category, u"Staff");
  EXPECT_EQ(Staff.Description, u"Staff members with their status");
  EXPECT_TRUE(Staff.FactoryIsNull);  // no factory report
  // Both dates come from the file's header; the fixture's clock would have given 1 March 2024.
  EXPECT_EQ(Staff.Modified, FileTime());
  EXPECT_EQ(Staff.Created, FileTime());
  const testing::TItemRow Product = Row(u"Product Sales", 1);
  EXPECT_EQ(Product.Size, ProductSize);
  EXPECT_EQ(Product.Description, u"Quantity and amount sold of each product");

  // Each loads by name through the report layer; the other driver's names
  // are gone.
  TDIRIDITable Items(nullptr);
  Items.SetSessionName(u"RemoteSession");
  Items.SetDatabaseName(u"SystemDatabase");
  Items.SetTableName(u"ReportItem");
  Items.Open();
  // "Daily Sales" was in the database before the import and has to stay loadable beside the new
  // rows.
  for (const char* Name : {"Staff List", "Product Sales", "Daily Sales"}) {
    EXPECT_NO_THROW(LoadTemplateFromDatabase(Items, Name)) << Name;
  }
  Items.Close();
  const AnsiString Text = StoredText(u"Product Sales");
  EXPECT_NE(Text.find("PluginName = daDIRIDI"), AnsiString::npos);
  EXPECT_NE(Text.find("DatabaseType = dtDIRIDI"), AnsiString::npos);
  EXPECT_EQ(Text.find("daADS"), AnsiString::npos);
  EXPECT_EQ(Text.find("dtAdvantage"), AnsiString::npos);
}

TEST_F(ReportImportTest, MarkedReportsAreStoredWithFixSqlAndCounted) {
  const std::string Marked = Write({.Name = "Full Timers.rtm", .Description = "Who works full time",
                                    .Text = MarkedTemplate()});
  // A description at its longest still fits with the mark before it.
  const std::string Long = Write({.Name = "Long.rtm", .Description = std::string(250, 'd'),
                                  .Text = MarkedTemplate()});
  // The extension in capitals still gives item type 3, and the unmarked sample SQL keeps its
  // description without the mark.
  const std::string Plain = Write({.Name = "Plain.DTM"});
  const TReportImportResult Result = Import({Marked, Long, Plain});
  EXPECT_EQ(Result.ImportedCount, 3);
  EXPECT_EQ(Result.BadReportCount, 2);
  EXPECT_EQ(Row(u"Full Timers", 5).Description, u"FIX SQL- Who works full time");
  EXPECT_EQ(Row(u"Long", 5).Description, u"FIX SQL- " + WideString(241, u'd'));
  EXPECT_EQ(Row(u"Plain", 5).Description, u"A report");
  EXPECT_EQ(Row(u"Plain", 5).ItemType, 3);
  // One message for the whole import, not one for each marked report; its number is
  // BadReportCount.
  EXPECT_EQ(Messages, (std::vector<WideString>{
                          u"The were at least 2 reports that need to have their SQL statements corrected.\n"
                          u"To identify these reports, look for \"FIX SQL\" in the report description."}));
}

TEST_F(ReportImportTest, ImportingTwiceNumbersTheNameAndReplacesAFactoryReport) {
  // The file is written anew for each run, since the import before it deleted the last one.
  Import({Write({.Name = "Staff List.rtm"})});
  Import({Write({.Name = "Staff List.rtm"})});
  Import({Write({.Name = "Staff List.rtm", .Folder = "Sales"})});  // another folder: its own name
  // Two sample rows and the three just imported.
  EXPECT_EQ(NamesAndFolders().size(), 5u);
  // These calls are the checks: Row() fails the test when the row is missing.
  Row(u"Staff List", 5);
  Row(u"Staff List (1)", 5);
  Row(u"Staff List", 1);

  // A factory report of that name in that folder is replaced in place:
  // its number, name and password stay.
  AddItem(u"Till Summary", 5, 7, u"secret");
  const Integer Number = Row(u"Till Summary", 5).Number;
  Import({Write({.Name = "Till Summary.rtm", .Description = "New layout", .FactoryReport = 7, .Password = "other"})});
  const testing::TItemRow Replaced = Row(u"Till Summary", 5);
  EXPECT_EQ(Replaced.Number, Number);
  EXPECT_EQ(Replaced.Password, u"secret");
  EXPECT_EQ(Replaced.Description, u"New layout");
  EXPECT_EQ(Replaced.FactoryReport, 7);
  // The five rows from before and "Till Summary": the import added none.
  EXPECT_EQ(NamesAndFolders().size(), 6u);
}

TEST_F(ReportImportTest, EveryRowOfTheNameCountsNotOnlyTheFirst) {
  // "Till Summary" stands first in folder 3, then in the folder the file
  // names: the file replaces the second.
  AddItem(u"Till Summary", 3, 7);
  // No folder 5 exists yet. The import makes "Staff" with the number after the four samples, so
  // this row is in the right folder by the time it is looked up.
  AddItem(u"Till Summary", 5, 7);
  Import({Write({.Name = "Till Summary.rtm", .Description = "Replaced", .FactoryReport = 7})});
  // Two sample rows and the two added here; a search that stopped at the row in folder 3 would
  // have added a fifth.
  EXPECT_EQ(NamesAndFolders().size(), 4u);
  EXPECT_EQ(Row(u"Till Summary", 5).Description, u"Replaced");
  EXPECT_EQ(Row(u"Till Summary", 3).Description, u"");

  // And a name taken in the folder behind another folder's row of it gets
  // its number.
  AddItem(u"Stock", 3);
  AddItem(u"Stock", 5);
  Import({Write({.Name = "Stock.rtm"})});
  Row(u"Stock (1)", 5);
}

TEST_F(ReportImportTest, UniqueReportNameKeepsWithinSixtyCharacters) {
  const WideString Sixty(60, u'S');
  AddItem(u"Report", 6);
  AddItem(u"Report (1)", 6);
  AddItem(u"Report", 8);
  AddItem(u"Elsewhere", 9);
  AddItem(Sixty, 6);
  // The suffix " (1)" takes 4 characters, so 56 of the name are left to stay within 60.
  AddItem(Sixty.substr(0, 56) + u" (1)", 6);
  struct Case {
    WideString Name;
    Integer Folder;
    WideString Expected;
  };
  // Names count per folder: "Report" is taken twice over in folder 6, once in 8 and not at all in
  // 7. The last case has 63 characters: cut to 60 it is taken, its " (1)" is taken too, and " (2)"
  // is the first one free.
  const std::vector<Case> Cases{
      {u"New", 6, u"New"},
      {u"Report", 6, u"Report (2)"},
      {u"Report", 8, u"Report (1)"},
      {u"Report", 7, u"Report"},
      {u"Elsewhere", 6, u"Elsewhere"},
      {Sixty, 6, Sixty.substr(0, 56) + u" (2)"},
      {Sixty + u"XYZ", 6, Sixty.substr(0, 56) + u" (2)"},
  };
  TformReportImport Form(nullptr, Output());
  // The form's look-ups work on its own open tables, so they stand between OpenTables() and
  // CloseTables(). The rows above were posted before that.
  Form.OpenTables();
  for (const Case& C : Cases) {
    SCOPED_TRACE(MessageText(C.Name));
    WideString Result;
    Form.UniqueReportName(C.Name, C.Folder, Result);
    EXPECT_EQ(Result, C.Expected);
    EXPECT_LE(Result.size(), 60u);
  }
  Form.CloseTables();
}

TEST_F(ReportImportTest, FolderFromTheHeaderOrTheOneGiven) {
  TformReportImport Form(nullptr, Output());
  Form.OpenTables();
  // An empty name gives -1 and makes no folder, which leaves the choice to the caller.
  EXPECT_EQ(Form.FindOrCreateReportFolder(u""), -1);
  EXPECT_EQ(Form.FindOrCreateReportFolder(u"Customers"), 2);
  EXPECT_EQ(Form.FindOrCreateReportFolder(u"Weekly"), 5);
  // The second call has to find the folder the first one made; the count of 5 below shows that no
  // second "Weekly" was added.
  EXPECT_EQ(Form.FindOrCreateReportFolder(u"Weekly"), 5);
  Form.CloseTables();
  EXPECT_EQ(Folders().size(), 5u);

  // A header without a folder name takes the folder given (6).
  Import({Write({.Name = "No Folder.rtm", .Folder = ""})});
  Row(u"No Folder", 6);
}

TEST_F(ReportImportTest, LongNamesAreCutBeforeAnyLookUp) {
  const std::string Seventy(70, 'n');
  const WideString Cut(60, u'n');
  // A factory report of a long name is replaced in place the second time.
  Import({Write({.Name = Seventy + ".rtm", .Description = "first", .FactoryReport = 3})});
  Import({Write({.Name = Seventy + ".rtm", .Description = "second", .FactoryReport = 3})});
  // Two sample rows and the one that was replaced.
  EXPECT_EQ(NamesAndFolders().size(), 3u);
  EXPECT_EQ(Row(Cut, 5).Description, u"second");
  // Another one numbers within the 60 characters.
  Import({Write({.Name = Seventy + ".rtm"})});
  Row(Cut.substr(0, 56) + u" (1)", 5);
}

TEST_F(ReportImportTest, AShortFileIsKeptAndLoggedAndTheImportGoesOn) {
  // Too short for a header, which ends this file's import but not the run: it counts as rejected,
  // goes to the log rather than to a message, and stays on disk.
  const std::string Short = WriteBytes("Short.rtm", std::vector<Byte>(100, 0));
  const std::string Good = Write({.Name = "Good.rtm"});
  const TReportImportResult Result = Import({Short, Good});
  EXPECT_TRUE(std::filesystem::exists(Short));
  EXPECT_FALSE(std::filesystem::exists(Good));
  EXPECT_EQ(Result.ImportedCount, 1);
  EXPECT_EQ(Result.RejectedCount, 1);
  EXPECT_FALSE(Result.Stopped);
  Row(u"Good", 5);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0], ToWide(Short) + u" was not imported: it holds 100 bytes, fewer than the 417 of a report "
                                    u"template file");
}

TEST_F(ReportImportTest, ABrokenTemplateStopsTheImportAndKeepsItsFile) {
  const std::string First = Write({.Name = "First.rtm"});
  std::vector<Byte> Broken = posserver::TemplateFile(posserver::ImportSampleReports()[0], FileTime());
  // The header stays whole, so the file passes the check of its length and fails later, when the
  // cut-off template is converted. Unlike a short file, this one stops the run.
  Broken.resize(Broken.size() - 20);
  const std::string Bad = WriteBytes("Broken.rtm", Broken);
  const std::string Last = Write({.Name = "Last.rtm"});
  // The broken file stands in the middle to show both sides: the first is already stored and
  // deleted, the last is not touched.
  const TReportImportResult Result = Import({First, Bad, Last});
  EXPECT_TRUE(Result.Stopped);
  EXPECT_EQ(Result.ImportedCount, 1);
  EXPECT_FALSE(std::filesystem::exists(First));
  EXPECT_TRUE(std::filesystem::exists(Bad));
  EXPECT_TRUE(std::filesystem::exists(Last));
  ASSERT_EQ(Messages.size(), 1u);
  // Found at position 0 means the message starts with the path. The reason behind it is left open,
  // since its wording comes from the conversion.
  EXPECT_EQ(Messages[0].rfind(ToWide(Bad) + u": ", 0), 0u) << MessageText(Messages[0]);
  Row(u"First", 5);
  EXPECT_EQ(NamesAndFolders().size(), 3u);
}

TEST_F(ReportImportTest, NoListAndNoFolderImportsNothing) {
  // No list is one case, an empty list the other; both must leave the two sample rows as they
  // were.
  const TReportImportResult Result = RunReportImport(nullptr, nullptr, 0, true, Output(), 1);
  EXPECT_FALSE(Result.ImportedSomething);
  const std::vector<std::string> None;
  EXPECT_FALSE(RunReportImport(nullptr, &None, 6, true, Output(), 1).ImportedSomething);
  EXPECT_EQ(NamesAndFolders().size(), 2u);
}

}  // namespace
}  // namespace datacreator
