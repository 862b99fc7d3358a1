// Delimited text export and import through a cursor: the exact text
// written (quotes doubled, CR LF, the caller's date, time and decimal
// formats), import of quoted and empty values, the import's errors with
// their line and column, long files read in chunks, and progress.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/cursor/transfer/delimited_values.h"
#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/cursor/transfer/transfer_file.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/number_text.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using testing::AllDefinitions;
using testing::DefinitionsOf;
using testing::EngineErrorRaised;
using testing::TProgressLog;
using testing::TTestDatabase;
using testing::TTestTable;

// Runs delimited text through a cursor in both directions and checks the result from outside it:
// exports against the exact bytes of the file, imports against the records read back through the
// test table. Each test gets its own database and Parts table, and the helpers fix two different
// sets of formats, so a format that is ignored or mixed up shows in the values. The tests at the
// end of the file need no table: they hand single values to ValueText and TextValue and compare
// the results with the engine's general conversions.
class TextTransferTest : public ::testing::Test {
 protected:
  TextTransferTest() : Db(false), Parts(Db.Database(), "Parts", testing::PartsFields()) {}

  // The cursor is opened on the first call and kept, so a progress callback set through Cursor()
  // also serves the Export and Import calls that follow in the same test.
  TDIRIDICursor& Cursor() {
    if (FCursor == nullptr) FCursor = &testing::OpenCursorOn(Db.Database(), "Parts");
    return *FCursor;
  }
  AnsiString Path(const AnsiString& Name) { return Db.Directory() + Name; }

  // The default delimiter is a semicolon because the decimal separator here is a comma: 1.5 goes
  // out unquoted as 1,5 and would read as two columns in a comma-delimited file. Every call writes
  // to out.txt.
  Integer Export(const std::vector<AnsiString>& Names, bool Headers, char Delimiter = ';') {
    return Cursor().ExportTable(Path("out.txt"), Delimiter, DefinitionsOf(Cursor(), Names), "dd/mm/yyyy",
                                "hh:nn:ss", ',', Headers, false);
  }
  // Text becomes in.txt byte for byte, so the caller supplies the line ends. With Headers set,
  // Names may be empty and the first line chooses the fields; without headers, an empty Names is
  // an error as soon as there is a line to read.
  Integer Import(const std::string& Text, const std::vector<AnsiString>& Names, bool Headers) {
    Db.WriteFileBytes("in.txt", Text);
    return Cursor().ImportTable(Path("in.txt"), ',', DefinitionsOf(Cursor(), Names), "yyyy-mm-dd", "hh:nn:ss",
                                '.', Headers, false);
  }

  // Db has to stand before Parts: members are built in this order, and the constructor of Parts
  // already uses the database.
  TTestDatabase Db;
  TTestTable Parts;
  TDIRIDICursor* FCursor = nullptr;
};

// The order matters twice: it is the column order of the exported file, and the round trip imports
// that file without headers, by position, into all fields of the copy.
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
  // Only the key is set. Fields without a value leave nothing between their delimiters, while Qty
  // shows its default of 5, so the line is a 2, twelve semicolons for the thirteen columns, and a
  // 5.
  Parts.InsertRow({{"ID", LargeInt{2}}});
  EXPECT_EQ(Export(kAllNames, true), 2);
  // Header names and the string value are quoted; numbers, dates, times and Booleans are not. An
  // inner quote is doubled, so say "hi" becomes "say ""hi""".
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
  // With no records there is no share to compute, yet the caller still gets one final report of
  // 100.
  EXPECT_EQ(Progress.Percents, std::vector<Word>{100});
}

TEST_F(TextTransferTest, ExportReportsProgressByRecordsWritten) {
  for (Integer I = 1; I <= 4; ++I) Parts.InsertRow({{"ID", LargeInt{I}}});
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Export({"ID"}, false), 4);
  EXPECT_EQ(Db.ReadFileBytes("out.txt"), "1\r\n2\r\n3\r\n4\r\n");
  // One report follows each record: 1 of 4 gives 25, 2 of 4 gives 50, and the last gives 100 with
  // no extra report after it.
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{25, 50, 75, 100}));
}

TEST_F(TextTransferTest, ExportErrorsAreItsOwn) {
  auto Error = EngineErrorRaised([&] { Export({}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorCode(), DIRIDI_EXPORTERROR);
  EXPECT_EQ(Error->ErrorMessage(), "No fields specified for export data");
  // ErrorMessage holds only the detail, while what() wraps it in a sentence that names the table.
  EXPECT_TRUE(std::string(Error->what())
                  .ends_with("An error occurred during the export from the table 'Parts' - No fields specified for "
                             "export data"));
  // The field list is checked before the file is created, so a refused export leaves no empty file
  // behind.
  EXPECT_FALSE(Db.FileExists("out.txt"));

  // A stored time beyond the day has no text.
  TTestTable::Bytes Bad = Parts.NewRecord();
  const TDIRIDIFieldDefinition& At = Parts.Field("At");
  // The first byte of a field marks that it holds a value, and the value starts one byte later.
  // Without the mark the column would simply be exported as empty and the time would not be looked
  // at.
  Bad[At.Offset] = 1;
  // A day has 86400000 milliseconds, so 90000000 lies past its end. The record is filled by hand
  // to get such a value into the table.
  PutInt32LE(Bad.data() + At.Offset + 1, 90000000);
  Parts.Insert(Bad);
  Error = EngineErrorRaised([&] { Export({"ID", "At"}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorCode(), DIRIDI_EXPORTERROR);
  EXPECT_EQ(Error->ErrorMessage(), "Error exporting data value");
  EXPECT_EQ(Error->ErrorFieldName(), "At");
}

TEST_F(TextTransferTest, ImportTakesQuotedValuesAndLeavesEmptyColumnsAtTheirDefaults) {
  // The header names come in double quotes, bare and in single quotes, and in an order of their
  // own. The second data line stops after three of the five columns, a blank line follows, and the
  // last line has no line end.
  const std::string Text =
      "\"ID\",Qty,'Name',Made,Notes\r\n"
      "7,,'it''s',2024-12-31,ignored\r\n"
      "8,9,\"a \"\"b\"\", c\"\r\n"
      "\r\n"
      "  9 ,11,  spaced  ";
  // Four lines follow the header, but the blank one is skipped and makes no record, which leaves
  // 3.
  EXPECT_EQ(Import(Text, {}, true), 3);
  const std::vector<Integer> Numbers = Parts.RecordNumbers();
  ASSERT_EQ(Numbers.size(), 3u);
  const TTestTable::Bytes First = Parts.Read(Numbers[0]);
  EXPECT_EQ(Parts.Get(First, "ID"), testing::TTestValue(LargeInt{7}));
  // The empty Qty column of the first line is not stored as zero or null: the new record keeps the
  // default of 5.
  EXPECT_EQ(Parts.Get(First, "Qty"), testing::TTestValue(LargeInt{5}));
  EXPECT_EQ(Parts.Get(First, "Name"), testing::TTestValue(AnsiString("it's")));
  EXPECT_EQ(Parts.Get(First, "Made"), testing::TTestValue(AnsiString("2024-12-31")));
  // An empty TTestValue stands for no value: the text in the Notes column is read past without an
  // error, but nothing is stored for it.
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
  // The name holds the comma and both kinds of quote, and Small sits at the lowest value of its 16
  // bits, so quoting, signs and limits all have to survive the trip.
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
  // The delimiter, formats and decimal separator repeat those of the Export helper. They have to
  // agree, since the file does not record them: 0.1 stands there as 0,1 and the date as
  // 31/12/1999.
  EXPECT_EQ(Target.ImportTable(Path("out.txt"), ';', AllDefinitions(Target), "dd/mm/yyyy", "hh:nn:ss", ',', false,
                               false),
            2);
  const std::vector<Integer> From = Parts.RecordNumbers();
  const std::vector<Integer> To = Copy.RecordNumbers();
  ASSERT_EQ(To.size(), From.size());
  for (std::size_t I = 0; I < From.size(); ++I) {
    for (const AnsiString& Name : kAllNames) {
      SCOPED_TRACE(Name);
      // Records are paired by their position in the two lists and compared field by field. A
      // column that is empty in the source, such as Notes, must be empty in the copy as well.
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
    // An unknown header name raises an error of another kind, so its message, line and column in
    // the table are placeholders that are not compared.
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
  // The text must span more than two chunks of 65536 bytes, so that lines are cut at a chunk's
  // end. The 200 lines come to about 143000 bytes; shorter values could bring the text below
  // 131072 and the test would lose its point.
  ASSERT_GT(Text.size(), 2u * 65536u);
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Import(Text, {"ID", "Name"}, false), 200);
  EXPECT_EQ(Cursor().RecordCount(), 200);
  const TTestTable::Bytes Last = Parts.Read(Parts.RecordNumbers().back());
  EXPECT_EQ(Parts.Get(Last, "Name"), testing::TTestValue(AnsiString("line 200------------")));
  ASSERT_FALSE(Progress.Percents.empty());
  EXPECT_EQ(Progress.Percents.back(), 100);
  // Reports may repeat a percentage but must not fall back when a new chunk is read.
  EXPECT_TRUE(std::is_sorted(Progress.Percents.begin(), Progress.Percents.end()));
  EXPECT_GT(Progress.Percents.size(), 1u);

  Text += "201,x\r\nbad,y\r\n";
  const auto Error = EngineErrorRaised([&] { Import(Text, {"ID", "Name"}, false); });
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Error->ErrorLine(), 202);
}

// The export's output buffer, made small: quoted texts, numbers written in
// place, single characters and texts longer than the buffer, in every
// position against the buffer's end, reach the file whole and in order.
TEST_F(TextTransferTest, TheExportWriterKeepsEveryByteAcrossItsBufferEdges) {
  std::string Expected;
  {
    // The inner block ends the writer and the file before the bytes are read back below.
    TDIRIDITransferFile File(Cursor(), Path("w.txt"), true);
    TDIRIDITextFileWriter Writer(File, 64);
    for (int I = 0; I < 300; ++I) {
      // The pieces are 2 to 71 characters long, so some fit the buffer of 64 and some do not. Each
      // ends in a quote and a q, which moves the doubled quote over ever new places in the buffer.
      const std::string Piece = std::string(static_cast<std::size_t>(I % 70), static_cast<char>('a' + I % 26)) + "\"q";
      Writer.AppendQuoted(Piece);
      // The expected text is built without the writer: for I = 3 the piece ddd"q loses its last
      // two characters and gets them back with the quote doubled, giving "ddd""q".
      Expected += '"' + Piece.substr(0, Piece.size() - 2) + "\"\"q\"";
      const std::string Number = std::to_string(I * 7919);
      // Room hands out space for the longest plain number, and Advance then counts only the digits
      // really written. The two belong together, with no other append in between.
      std::memcpy(Writer.Room(PlainNumberRoom), Number.data(), Number.size());
      Writer.Advance(Number.size());
      Expected += Number;
      Writer.Append(';');
      Expected += ';';
      if (I % 37 == 0) {
        // At I = 0 the text is 65 characters, just one more than the buffer holds, and it grows
        // from there with each 37th round.
        const std::string Long(65 + static_cast<std::size_t>(I), 'z');
        Writer.Append(Long);
        Expected += Long;
      }
    }
    // Flush passes on what is still in the buffer, and has to come while the file is open.
    Writer.Flush();
  }
  EXPECT_EQ(Db.ReadFileBytes("w.txt"), Expected);
}

TEST_F(TextTransferTest, AnEmptyFileImportsNothingAndReportsOneHundredPerCent) {
  TProgressLog Progress;
  Cursor().SetProgressCallback(&Progress, &TProgressLog::Hook);
  EXPECT_EQ(Import("", {"ID"}, false), 0);
  // A file without a single byte is no error even when headers are expected, unlike a file whose
  // header line is there but blank.
  EXPECT_EQ(Import("", {}, true), 0);
  EXPECT_EQ(Progress.Percents, (std::vector<Word>{100, 100}));
  EXPECT_TRUE(Parts.RecordNumbers().empty());
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Only the type and size are set, which is as much of a definition as the conversions need in
// these tests.
TDIRIDIFieldDefinition ValueField(Byte Type, Word Size) {
  TDIRIDIFieldDefinition Field;
  Field.DataType = Type;
  Field.DataSize = Size;
  return Field;
}

// Floats and integers are written without the general conversions: the
// text must stay the engine's number text, digit for digit.
TEST(DelimitedValuesTest, NumbersAreWrittenAsTheEnginesNumberText) {
  // The list covers both zeros, values around 1e15, the smallest and largest doubles, the
  // infinities and NaN.
  std::vector<double> Floats = {0.0,     -0.0,      1.5,      -2.25,   0.1,        1e-4,    1.5e-5,
                                123.456, 1e14,      1.5e14,   1e15,    -1e15,      1e20,    1.25e-7,
                                5e-324,  1.7976931348623157e308, 100.0, 99999999999999.9,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // The seed is fixed, so a failure can be repeated. It must not be zero, because these shifts and
  // exclusive ors would then yield zero forever.
  std::uint64_t Seed = 88172645463325252ULL;
  for (int I = 0; I < 2000; ++I) {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    double Value = 0;
    // The 64 bits are taken as a double just as they are, which reaches all exponents. The second
    // value of each round is an ordinary one in eighths: a remainder of 12345 gives 1543.125 + 45
    // = 1588.125.
    std::memcpy(&Value, &Seed, sizeof Value);
    Floats.push_back(Value);
    Floats.push_back(static_cast<double>(Seed % 100000) / 8.0 + static_cast<double>(Seed % 100));
  }
  std::vector<Byte> Scratch;
  AnsiString Text;
  for (const char Separator : {'.', ','}) {
    const TDIRIDITextFormats Formats{"yyyy-mm-dd", "hh:nn:ss", Separator};
    for (const double Value : Floats) {
      std::array<Byte, 8> Stored{};
      std::memcpy(Stored.data(), &Value, sizeof Value);
      // Scratch and Text are reused for all values, so anything left over from a longer text would
      // show in the next comparison.
      ASSERT_TRUE(ValueText(ValueField(DIRIDI_FLOAT, 8), Stored.data(), Formats, Scratch, Text));
      ASSERT_EQ(Text, FloatToStrDec(Separator, Value)) << Value;
    }
  }
  const TDIRIDITextFormats Formats{"yyyy-mm-dd", "hh:nn:ss", '.'};
  const std::vector<std::pair<Byte, LargeInt>> Integers = {
      {DIRIDI_SMALLINT, -32768},           {DIRIDI_SMALLINT, 32767},          {DIRIDI_WORD, 65535},
      {DIRIDI_INTEGER, 0},                 {DIRIDI_INTEGER, -2147483647 - 1}, {DIRIDI_INTEGER, 2147483647},
      {DIRIDI_LARGEINT, INT64_MIN},        {DIRIDI_LARGEINT, INT64_MAX},      {DIRIDI_LARGEINT, -7}};
  for (const auto& [Type, Value] : Integers) {
    std::array<Byte, 8> Stored{};
    // All eight bytes are copied, but the field's size limits what counts: for a SmallInt of
    // -32768 only the first two, 00 and 80 in hexadecimal, belong to the value.
    std::memcpy(Stored.data(), &Value, sizeof Value);  // little-endian: the low bytes first
    const auto Size = static_cast<Word>(Type == DIRIDI_LARGEINT ? 8 : Type == DIRIDI_INTEGER ? 4 : 2);
    ASSERT_TRUE(ValueText(ValueField(Type, Size), Stored.data(), Formats, Scratch, Text));
    // The Word 65535 must come out as 65535 and not as -1, although its two bytes would be -1 as a
    // SmallInt.
    EXPECT_EQ(Text, Int64ToStrA(Value)) << static_cast<int>(Type);
  }
}

// The plain number texts an import reads without the general conversions
// must give what the general conversions give, refusals included.
TEST(DelimitedValuesTest, NumbersAreReadAsTheEnginesConversionsReadThem) {
  // Which texts are refused is not written down here; the general conversions decide. 2147483648
  // is one too many for an Integer but fits a LargeInt, and 1,5 depends on the separator.
  const std::vector<std::string> Texts = {"0",  "-0",   "1.5",   "-0.25",      ".5",         "5.",
                                          "-",  ".",    "1,5",   "1e3",        "007",        "12  ",
                                          "+4", "1.2.3", "123456789012345678", "2147483647", "2147483648",
                                          "-2147483648", "-2147483649", "9223372036854775807", "0.1", "3.14159"};
  for (const char Separator : {'.', ','}) {
    const TDIRIDITextFormats Formats{"yyyy-mm-dd", "hh:nn:ss", Separator};
    for (const std::string& Text : Texts) {
      SCOPED_TRACE(Text + " with " + Separator);
      std::vector<Byte> Value;
      // Float: as the number text reads it.
      double Expected = 0;
      // Trailing blanks are removed for the reference conversions only. TextValue gets the text
      // with its blanks and has to cope with them itself.
      std::string Trimmed = Text;
      while (!Trimmed.empty() && Trimmed.back() == ' ') Trimmed.pop_back();
      const bool FloatReads = TryStrToFloatDec(Trimmed, Separator, Expected);
      ASSERT_EQ(TextValue(ValueField(DIRIDI_FLOAT, 8), Text, Formats, Value), FloatReads);
      if (FloatReads) {
        double Got = 0;
        std::memcpy(&Got, Value.data(), sizeof Got);
        // Comparing bytes is stricter than comparing numbers: 0 and -0 are equal as doubles but
        // differ in their sign bit.
        EXPECT_EQ(std::memcmp(&Got, &Expected, sizeof Got), 0) << Got << " " << Expected;
      }
      // Integer and LargeInt: as the engine's strict conversion reads them.
      for (const Byte Type : {DIRIDI_INTEGER, DIRIDI_LARGEINT}) {
        const auto Size = static_cast<Word>(Type == DIRIDI_LARGEINT ? 8 : 4);
        // The strict conversion works in place, so this buffer holds first the text and then the
        // number. The zero fill ends the string, which is why its size is given as the length plus
        // 1.
        std::vector<Byte> Reference(256, 0);
        std::memcpy(Reference.data(), Trimmed.data(), Trimmed.size());
        const bool Reads = ConvertDataValueStrict(DIRIDI_STRING, static_cast<Word>(Trimmed.size() + 1), 0, Type, Size,
                                                  0, Reference.data(), 256) == TDIRIDIConvertResult::crConverted;
        ASSERT_EQ(TextValue(ValueField(Type, Size), Text, Formats, Value), Reads) << static_cast<int>(Type);
        // Only the first Size bytes are the result; behind them the buffer may still hold
        // characters of the text.
        if (Reads) EXPECT_EQ(std::memcmp(Value.data(), Reference.data(), Size), 0) << static_cast<int>(Type);
      }
    }
  }
}

}  // namespace
}  // namespace diridi
