// Import, export and table streams of the table and query components.
#include <gtest/gtest.h>

#include "engine/components/params/params.h"
#include "engine/components/query/query.h"
#include "engine/components/testing/dataset_test_support.h"
#include "platform/dataset/streams.h"

namespace diridi {
namespace {

using testing::ErrorOf;

// File gives a file's name in the engine's path form, for the components under test, while
// Contents and WriteFile reach the same file through its OS path. A test can therefore prepare the
// text a component imports, or read back the bytes it exported, without going through the engine.
class TableTransferTest : public testing::DataSetFixture {
 protected:
  WideString File(const char* Name) const { return Dir.Path() + u"\\" + ToWide(Name); }
  std::string Contents(const char* Name) const { return testing::ReadWholeFile(Dir.File(Name)); }
  void WriteFile(const char* Name, const std::string& Text) const { testing::WriteWholeFile(Dir.File(Name), Text); }

  // An empty table of the same structure as "Items".
  TDIRIDITable& EmptyCopy(const WideString& Name) {
    // The unnamed NewTable() stands for "Items", so MakeItems must have run first. The fixture
    // keeps each component behind a unique_ptr, so table references a test already holds stay
    // valid when this adds two more.
    NewTable().CopyTable(Dir.Path(), Name, false);
    return NewTable(Name);
  }
  // Walks the dataset from first record to last and leaves it at its end, so callers move to a
  // record before they read fields again.
  static std::vector<WideString> Names(TDataSet& D) {
    std::vector<WideString> R;
    for (D.First(); !D.Eof(); D.Next()) R.push_back(D.FieldByName(u"Name")->AsString());
    return R;
  }
};

TEST_F(TableTransferTest, ExportOfAClosedTableAllFieldsOrTheNamedOnes) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  std::vector<Word> Progress;
  T.OnExportProgress = [&](TDIRIDIDataSet* Sender, Word Percent) {
    EXPECT_EQ(Sender, &T);
    Progress.push_back(Percent);
  };
  T.ExportTable(File("all.txt"), u';', true);
  const std::string All = Contents("all.txt");
  EXPECT_EQ(All.substr(0, All.find('\r')), "\"ID\";\"Name\";\"Amount\";\"Qty\";\"Notes\"");
  // The header and five records make six line ends, which means the last record is terminated too.
  EXPECT_EQ(std::count(All.begin(), All.end(), '\n'), 6);
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), 100);
  // The table was never opened, so the export ran on a temporary cursor; zero flags show that its
  // hold on the database ended with the call.
  EXPECT_EQ(T.DBFlags(), 0);

  TStringList Fields;
  Fields.Add(u"Name");
  Fields.Add(u"ID");
  // Columns follow the order of the list and not that of the table: Name comes before ID. With
  // headers off, the first line is already a record.
  T.ExportTable(File("two.txt"), u',', false, &Fields, u"yyyy-mm-dd", u"hh:nn", u',');
  const std::string Two = Contents("two.txt");
  EXPECT_EQ(Two.substr(0, Two.find('\r')), "\"Apple\",1");
  // A field the table lacks is an error, and nothing is left held.
  Fields.Add(u"Bogus");
  // ErrorOf returns an empty string only when nothing was raised, so this accepts an error with
  // any message.
  EXPECT_NE(ErrorOf([&] { T.ExportTable(File("bad.txt"), u',', false, &Fields); }), "");
  EXPECT_EQ(T.DBFlags(), 0);
  EXPECT_EQ(T.Database(), nullptr);
}

TEST_F(TableTransferTest, ImportShowsTheNewRecordsAndDropsUnknownNames) {
  MakeItems();
  // Three columns for the four names listed below: once "Bogus" is dropped they fall to Name, ID
  // and Amount. If it kept its place, 1.5 would be matched with it instead of Amount.
  WriteFile("new.txt", "\"Figs\",6,1.5\r\n\"Grapes\",7,2.75\r\n");
  TDIRIDITable& T = NewTable();
  T.Open();
  Record(T);
  // A pending edit is posted first.
  T.Edit();
  // Left unposted on purpose; the value 4 read after the import shows that the edit was kept and
  // not cancelled.
  T.FieldByName(u"Qty")->SetAsInteger(4);
  TStringList Fields;
  Fields.Add(u"Name");
  Fields.Add(u"ID");
  Fields.Add(u"Bogus");  // kept out: the table has no such field
  Fields.Add(u"Amount");
  Word Last = 0;
  T.OnImportProgress = [&](TDIRIDIDataSet*, Word Percent) { Last = Percent; };
  T.ImportTable(File("new.txt"), u',', false, &Fields);
  EXPECT_EQ(Last, 100);
  EXPECT_EQ(T.State(), dsBrowse);
  // The import adds records but leaves the open table on the record it was on, here ID 1.
  EXPECT_EQ(T.FieldByName(u"ID")->AsInteger(), 1);
  EXPECT_EQ(T.FieldByName(u"Qty")->AsInteger(), 4);
  EXPECT_EQ(T.RecordCount(), 7);
  // Five records plus two imported ones, and the walk through the open table meets the new ones
  // without a reopen.
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5, 6, 7}));
  T.Last();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Grapes");
  EXPECT_DOUBLE_EQ(T.FieldByName(u"Amount")->AsFloat(), 2.75);
  T.Close();
  EXPECT_EQ(T.DBFlags(), 0);
}

TEST_F(TableTransferTest, ExportedWithHeadersImportsIntoAnEmptyCopy) {
  MakeItems();
  NewTable().ExportTable(File("items.txt"), u',', true);
  TDIRIDITable& Copy = EmptyCopy(u"Copy");
  // The copy is still closed here, so the import also works on a temporary cursor. The header line
  // names the fields and is not taken as a record.
  Copy.ImportTable(File("items.txt"), u',', true);
  Copy.Open();
  EXPECT_EQ(Names(Copy), (std::vector<WideString>{u"Apple", u"Bread", u"Cheese", u"Dates", u"Eggs"}));
  Copy.Last();
  EXPECT_DOUBLE_EQ(Copy.FieldByName(u"Amount")->AsFloat(), 2.1);
  // A header naming a field the table lacks.
  WriteFile("odd.txt", "\"ID\",\"Colour\"\r\n8,\"red\"\r\n");
  // Unlike an unknown name in a field list, which the import skips, an unknown name in the header
  // raises an error, and record 8 is not added.
  EXPECT_NE(ErrorOf([&] { Copy.ImportTable(File("odd.txt"), u',', true); }), "");
  EXPECT_EQ(Copy.RecordCount(), 5);
}

TEST_F(TableTransferTest, StreamsRoundTripAndUseTheWholeStream) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Edit();
  // Puts text in the memo field, so the round trip covers blob data as well as fixed fields.
  T.FieldByName(u"Notes")->SetAsString(u"first notes");
  T.Post();
  T.Close();

  TMemoryStream Stream;
  const std::string Junk(100000, 'j');  // emptied before the table is written
  Stream.WriteBuffer(Junk.data(), static_cast<Integer>(Junk.size()));
  Word Saved = 0;
  T.OnSaveToStreamProgress = [&](TDIRIDIDataSet*, Word Percent) { Saved = Percent; };
  T.SaveToStream(Stream);
  EXPECT_EQ(Saved, 100);
  EXPECT_GT(Stream.Size(), 0);
  // The table's stream is smaller than the 100000 bytes of junk, which could not be so if saving
  // appended to them or overwrote only the front.
  EXPECT_LT(Stream.Size(), static_cast<LargeInt>(Junk.size()));
  EXPECT_EQ(Stream.Position(), Stream.Size());

  TDIRIDITable& Copy = EmptyCopy(u"Copy");
  Copy.Open();
  Word Loaded = 0;
  Copy.OnLoadFromStreamProgress = [&](TDIRIDIDataSet*, Word Percent) { Loaded = Percent; };
  Copy.LoadFromStream(Stream);  // positioned at its end: read from the start all the same
  EXPECT_EQ(Loaded, 100);
  EXPECT_EQ(Copy.RecordCount(), 5);
  // T was closed before saving, so the lambda opens it just in time for Names to walk it.
  EXPECT_EQ(Names(Copy), Names(*[&]() { T.Open(); return &T; }()));
  Copy.First();
  EXPECT_EQ(Copy.FieldByName(u"Notes")->AsString(), u"first notes");

  // Not a table stream: an engine error, the table as it was.
  TMemoryStream Bad;
  Bad.WriteBuffer("nonsense", 8);
  EXPECT_NE(ErrorOf([&] { Copy.LoadFromStream(Bad); }), "");
  EXPECT_EQ(Copy.RecordCount(), 5);
}

TEST_F(TableTransferTest, QueryTransfersNeedAnOpenResult) {
  MakeItems();
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Shop");
  Q.SetSQL(u"SELECT ID, Name FROM Items WHERE ID > 3");
  TMemoryStream Stream;
  // A table opens a temporary cursor when closed, but a query has only its result to work on, so
  // both transfers are refused before Open.
  EXPECT_EQ(ErrorOf([&] { Q.SaveToStream(Stream); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { Q.ExportTable(File("q.txt")); }), "Cannot perform this operation on a closed dataset");
  Q.Open();
  Q.ExportTable(File("q.txt"));
  const std::string Text = Contents("q.txt");
  // The default arguments give a comma, no header line and all the fields of the result. ID > 3
  // leaves records 4 and 5.
  EXPECT_EQ(Text, "4,\"Dates\"\r\n5,\"Eggs\"\r\n");
  Q.SaveToStream(Stream);
  Q.Close();

  TDIRIDIQuery Into(nullptr);
  Into.SetDatabaseName(u"Shop");
  // No ID is below 0, so this result starts empty with the same two columns as the saved one, and
  // the names found later can only come from the stream.
  Into.SetSQL(u"SELECT ID, Name FROM Items WHERE ID < 0");
  Into.Open();
  Into.LoadFromStream(Stream);
  EXPECT_EQ(Names(Into), (std::vector<WideString>{u"Dates", u"Eggs"}));
}


TEST_F(TableTransferTest, AParameterCarriesATableStream) {
  MakeItems();
  TDIRIDIParams Params;
  TDIRIDIParam& P = *Params.AddParam();
  TDIRIDITable& T = NewTable();
  // Assigning a table stores its whole stream as the parameter's blob, and T need not be open for
  // it.
  P.Assign(T);
  EXPECT_EQ(P.DataType(), ftBlob);
  EXPECT_FALSE(P.AsBlob().empty());
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Shop");
  Q.SetSQL(u"SELECT ID, Name FROM Items WHERE ID = 2");
  Q.Open();
  TDIRIDIParam& FromQuery = *Params.AddParam();
  FromQuery.Assign(Q);
  // The parameter holds its own bytes, so the query can close before FromQuery is loaded into the
  // copy.
  Q.Close();

  TDIRIDITable& Copy = EmptyCopy(u"Copy");
  Copy.SetExclusive(true);
  Copy.Open();
  P.AssignTo(Copy);
  EXPECT_EQ(Names(Copy), (std::vector<WideString>{u"Apple", u"Bread", u"Cheese", u"Dates", u"Eggs"}));
  // Clears the five records first, since the query's stream brings ID 2 again and the final check
  // expects "Bread" alone.
  Copy.EmptyTable();
  FromQuery.AssignTo(Copy);
  EXPECT_EQ(Names(Copy), (std::vector<WideString>{u"Bread"}));
}

}  // namespace
}  // namespace diridi
