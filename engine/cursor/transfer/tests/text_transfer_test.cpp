// Delimited text export and import through a cursor: the exact text
// written (quotes doubled, CR LF, the caller's date, time and decimal
// formats), import of quoted and empty values, the import's errors with
// their line and column, long files read in chunks, and progress.
#include <gtest/gtest.h>

#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using testing::AllDefinitions;
using testing::DefinitionsOf;
using testing::EngineErrorRaised;
using testing::TProgressLog;
using testing::TTestDatabase;
using testing::TTestTable;

class TextTransferTest : public ::testing::Test {
 protected:
  TextTransferTest() : Db(false), Parts(Db.Database(), "Parts", testing::PartsFields()) {}

  TDIRIDICursor& Cursor() {
    if (FCursor == nullptr) FCursor = &testing::OpenCursorOn(Db.Database(), "Parts");
    return *FCursor;
  }
  AnsiString Path(const AnsiString& Name) { return Db.Directory() + Name; }

  Integer Export(const std::vector<AnsiString>& Names, bool Headers, char Delimiter = ';') {
    return Cursor().ExportTable(Path("out.txt"), Delimiter, DefinitionsOf(Cursor(), Names), "dd/mm/yyyy",
                                "hh:nn:ss", ',', Headers, false);
  }
  Integer Import(const std::string& Text, const std::vector<AnsiString>& Names, bool Headers) {
    Db.WriteFileBytes("in.txt", Text);
    return Cursor().ImportTable(Path("in.txt"), ',', DefinitionsOf(Cursor(), Names), "yyyy-mm-dd", "hh:nn:ss",
                                '.', Headers, false);
  }

  TTestDatabase Db;
  TTestTable Parts;
  TDIRIDICursor* FCursor = nullptr;
};

const std::vector<AnsiString> kAllNames = {"ID",  "Name", "Price", "Cost",  "Made",  "At",  "Stamp",
                                           "Ok",  "Small", "Big",  "Count", "Notes", "Qty"};

TEST_F(TextTransferTest, ExportWritesEachTypeInTheCallersFormats) {
  Parts.InsertRow({{"ID", LargeInt{1}},
                   {"Name", AnsiString("say \"hi\"")},
                   {"Price", 1.5},
                   {"Cost", AnsiString("12.34")},
                   {"Made", AnsiString("2024-03-05")},
                   {"At", AnsiString("13:04:05")},
                   {"Stamp", AnsiString("2024-03-05 13:04:05")},
                   {"Ok", true},
                   {"Small", LargeInt{-3}},
                   {"Big", LargeInt{9000000000}},
                   {"Count", LargeInt{65000}}});
  Parts.InsertRow({{"ID", LargeInt{2}}});
  EXPECT_EQ(Export(kAllNames, true), 2);
  EXPECT_EQ(Db.ReadFileBytes("out.txt"),
            "\"ID\";\"Name\";\"Price\";\"Cost\";\"Made\";\"At\";\"Stamp\";\"Ok\";\"Small\";\"Big\";\"Count\";"
            "\"Notes\";\"Qty\"\r\n"
            "1;\"say \"\"hi\"\"\";1,5;12,34;05/03/2024;13:04:05;05/03/2024 13:04:05;True;-3;9000000000;65000;;5\r\n"
            "2;;;;;;;;;;;;5\r\n");
}

TEST_F(TextTransferTest, ExportOfAnEmptyTableWithHeadersIsOneLineOfNames) {
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Export({"Name", "ID"}, true, ','), 0);
  EXPECT_EQ(Db.ReadFileBytes("out.txt"), "\"Name\",\"ID\"\r\n");
  EXPECT_EQ(Progress.Percents, std::vector<Word>{100});
}

TEST_F(TextTransferTest, ExportReportsProgressByRecordsWritten) {
  for (Integer I = 1; I <= 4; ++I) Parts.InsertRow({{"ID", LargeInt{I}}});
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Export({"ID"}, false), 4);
  EXPECT_EQ(Db.ReadFileBytes("out.txt"), "1\r\n2\r\n3\r\n4\r\n");
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{25, 50, 75, 100}));
}

TEST_F(TextTransferTest, ExportErrorsAreItsOwn) {
  auto Error = EngineErrorRaised([&] { Export({}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorCode(), DIRIDI_EXPORTERROR);
  EXPECT_EQ(Error->ErrorMessage(), "No fields specified for export data");
  EXPECT_TRUE(std::string(Error->what())
                  .ends_with("An error occurred during the export from the table 'Parts' - No fields specified for "
                             "export data"));
  EXPECT_FALSE(Db.FileExists("out.txt"));

  // A stored time beyond the day has no text.
  TTestTable::Bytes Bad = Parts.NewRecord();
  const TDIRIDIFieldDefinition& At = Parts.Field("At");
  Bad[At.Offset] = 1;
  PutInt32LE(Bad.data() + At.Offset + 1, 90000000);
  Parts.Insert(Bad);
  Error = EngineErrorRaised([&] { Export({"ID", "At"}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorCode(), DIRIDI_EXPORTERROR);
  EXPECT_EQ(Error->ErrorMessage(), "Error exporting data value");
  EXPECT_EQ(Error->ErrorFieldName(), "At");
}

TEST_F(TextTransferTest, ImportTakesQuotedValuesAndLeavesEmptyColumnsAtTheirDefaults) {
  const std::string Text =
      "\"ID\",Qty,'Name',Made,Notes\r\n"
      "7,,'it''s',2024-12-31,ignored\r\n"
      "8,9,\"a \"\"b\"\", c\"\r\n"
      "\r\n"
      "  9 ,11,  spaced  ";
  EXPECT_EQ(Import(Text, {}, true), 3);
  const std::vector<Integer> Numbers = Parts.RecordNumbers();
  ASSERT_EQ(Numbers.size(), 3u);
  const TTestTable::Bytes First = Parts.Read(Numbers[0]);
  EXPECT_EQ(Parts.Get(First, "ID"), testing::TTestValue(LargeInt{7}));
  EXPECT_EQ(Parts.Get(First, "Qty"), testing::TTestValue(LargeInt{5}));
  EXPECT_EQ(Parts.Get(First, "Name"), testing::TTestValue(AnsiString("it's")));
  EXPECT_EQ(Parts.Get(First, "Made"), testing::TTestValue(AnsiString("2024-12-31")));
  EXPECT_EQ(Parts.Get(First, "Notes"), testing::TTestValue());
  const TTestTable::Bytes Second = Parts.Read(Numbers[1]);
  EXPECT_EQ(Parts.Get(Second, "Qty"), testing::TTestValue(LargeInt{9}));
  EXPECT_EQ(Parts.Get(Second, "Name"), testing::TTestValue(AnsiString("a \"b\", c")));
  // Leading blanks go; trailing ones are the value's (and the field's
  // write trims them from a string).
  const TTestTable::Bytes Third = Parts.Read(Numbers[2]);
  EXPECT_EQ(Parts.Get(Third, "Name"), testing::TTestValue(AnsiString("spaced")));
  EXPECT_EQ(Parts.Get(Third, "Qty"), testing::TTestValue(LargeInt{11}));
}

TEST_F(TextTransferTest, ExportedTextImportsIntoAnEmptyCopyUnchanged) {
  Parts.InsertRow({{"ID", LargeInt{1}},
                   {"Name", AnsiString("a, \"quoted\" 'one'")},
                   {"Price", 0.1},
                   {"Cost", AnsiString("-7.5")},
                   {"Made", AnsiString("1999-12-31")},
                   {"At", AnsiString("23:59:58")},
                   {"Stamp", AnsiString("2001-02-03 04:05:06")},
                   {"Ok", false},
                   {"Small", LargeInt{-32768}},
                   {"Big", LargeInt{-9000000000000}},
                   {"Count", LargeInt{0}},
                   {"Qty", LargeInt{-1}}});
  // An empty column keeps the field's default: Qty stays 5.
  Parts.InsertRow({{"ID", LargeInt{2}}, {"Price", 1e300}});
  EXPECT_EQ(Export(kAllNames, false), 2);
  TTestTable Copy(Db.Database(), "Copy", testing::PartsFields());
  TDIRIDICursor& Target = testing::OpenCursorOn(Db.Database(), "Copy");
  EXPECT_EQ(Target.ImportTable(Path("out.txt"), ';', AllDefinitions(Target), "dd/mm/yyyy", "hh:nn:ss", ',', false,
                               false),
            2);
  const std::vector<Integer> From = Parts.RecordNumbers();
  const std::vector<Integer> To = Copy.RecordNumbers();
  ASSERT_EQ(To.size(), From.size());
  for (std::size_t I = 0; I < From.size(); ++I) {
    for (const AnsiString& Name : kAllNames) {
      SCOPED_TRACE(Name);
      EXPECT_EQ(Copy.Get(Copy.Read(To[I]), Name), Parts.Get(Parts.Read(From[I]), Name));
    }
  }
}

TEST_F(TextTransferTest, ImportErrorsNameTheLineAndColumn) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<AnsiString> Fields;
    bool Headers;
    Word Code;
    const char* Message;
    Integer Line;
    Integer Column;
  };
  const TCase Cases[] = {
      {"more values than fields", "1,a\r\n2,b,c\r\n", {"ID", "Name"}, false, DIRIDI_IMPORTERROR,
       "Invalid number of fields in import data", 2, 5},
      {"a value that is no integer", "1,a\r\n\r\nx1,b\r\n", {"ID", "Name"}, false, DIRIDI_IMPORTERROR,
       "Invalid expression x1 found  in import data", 3, 1},
      {"a date that does not read", "1,31.12.2024\r\n", {"ID", "Made"}, false, DIRIDI_IMPORTERROR,
       "Invalid expression 31.12.2024 found  in import data", 1, 3},
      {"an integer beyond the field", "70000\r\n", {"Small"}, false, DIRIDI_IMPORTERROR,
       "Invalid expression 70000 found  in import data", 1, 1},
      {"CR without LF", "1,a\rb\r\n", {"ID", "Name"}, false, DIRIDI_IMPORTERROR,
       "Expected \n but instead found b in import data", 1, 5},
      {"an unterminated quote", "1,'abc\r\n", {"ID", "Name"}, false, DIRIDI_IMPORTERROR,
       "Expected ' but instead found 'abc in import data", 1, 3},
      {"no fields", "1\r\n", {}, false, DIRIDI_IMPORTERROR, "No fields specified in import data", 1, 1},
      {"an empty header line", "\r\n1\r\n", {}, true, DIRIDI_IMPORTERROR, "No fields specified in import data", 1,
       2},
      {"an unknown header name", "ID,Colour\r\n", {}, true, DIRIDI_OUTOFRANGE, "", 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const auto Error = EngineErrorRaised([&] { Import(Case.Text, Case.Fields, Case.Headers); });
    ASSERT_TRUE(Error.has_value());
    EXPECT_EQ(Error->ErrorCode(), Case.Code);
    if (Case.Code != DIRIDI_IMPORTERROR) continue;
    EXPECT_EQ(Error->ErrorMessage(), Case.Message);
    EXPECT_EQ(Error->ErrorLine(), Case.Line);
    EXPECT_EQ(Error->ErrorColumn(), Case.Column);
    EXPECT_EQ(Error->ErrorTableName(), "Parts");
  }
  // Lines before the failing one stay appended.
  EXPECT_GE(Parts.RecordNumbers().size(), 1u);
}

TEST_F(TextTransferTest, LongFilesAreReadInChunksWithoutLosingALineOrItsNumber) {
  // Lines of 700-character values (each kept to its first 512, then to the
  // field's 19 characters).
  std::string Text;
  for (Integer I = 1; I <= 200; ++I) Text += std::to_string(I) + ",\"line " + std::to_string(I) + std::string(700, '-') + "\"\r\n";
  ASSERT_GT(Text.size(), 2u * 65536u);
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Import(Text, {"ID", "Name"}, false), 200);
  EXPECT_EQ(Cursor().RecordCount(), 200);
  const TTestTable::Bytes Last = Parts.Read(Parts.RecordNumbers().back());
  EXPECT_EQ(Parts.Get(Last, "Name"), testing::TTestValue(AnsiString("line 200------------")));
  ASSERT_FALSE(Progress.Percents.empty());
  EXPECT_EQ(Progress.Percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(Progress.Percents.begin(), Progress.Percents.end()));
  EXPECT_GT(Progress.Percents.size(), 1u);

  Text += "201,x\r\nbad,y\r\n";
  const auto Error = EngineErrorRaised([&] { Import(Text, {"ID", "Name"}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorLine(), 202);
}

TEST_F(TextTransferTest, AnEmptyFileImportsNothingAndReportsOneHundredPerCent) {
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Import("", {"ID"}, false), 0);
  EXPECT_EQ(Import("", {}, true), 0);
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{100, 100}));
  EXPECT_TRUE(Parts.RecordNumbers().empty());
}

}  // namespace
}  // namespace diridi
