// Each output device writes a real file, read back by a real reader:
// pdftotext and pdftoppm, python3-xlrd, xmllint, unrtf; JPEG and BMP pixels
// against pdftoppm's rendering of the same page; the tab-delimited text
// byte for byte; the archive read back whole.
#include "platform/report/devices/report_devices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/devices/print_sink.h"
#include "platform/report/devices/tests/device_test_support.h"
#include "platform/report/report_error.h"

namespace diridi {
namespace {

using testing::MeanDifference;
using testing::Quoted;
using testing::ReadPpm;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::SamplePages;
using testing::TScratchDir;

class DevicesTest : public ::testing::Test {
 protected:
  // Writes the sample through Device to Name in the scratch directory,
  // named as the engine names paths; returns the system's path.
  std::string Publish(const char* Device, const std::string& Name) {
    TDeviceSettings S;
    S.FileName = OSPathToEnginePath(Dir.File(Name));
    PublishPages(Device, SamplePages(), S);
    return Dir.File(Name);
  }
  // Page 1 of the PDF as pdftoppm draws it at Dpi.
  TRgbImage PdfPage(int Dpi) {
    const std::string Pdf = Publish("PDF", "ref.pdf");
    RunCommand("pdftoppm -r " + std::to_string(Dpi) + " -f 1 -l 1 " + Quoted(Pdf) + " " + Quoted(Dir.File("ref")));
    return ReadPpm(Dir.File("ref-1.ppm"));
  }

  TScratchDir Dir;
};

TEST_F(DevicesTest, PdfReadsBackWithItsText) {
  const std::string Pdf = Publish("PDF", "out.pdf");
  int Status = -1;
  const std::string Info = RunCommand("pdfinfo " + Quoted(Pdf), &Status);
  ASSERT_EQ(0, Status) << Info;
  EXPECT_EQ("2", testing::InfoField(Info, "Pages"));
  EXPECT_EQ("Sales by Day", testing::InfoField(Info, "Title"));
  const std::string Text = RunCommand("pdftotext -layout " + Quoted(Pdf) + " -");
  for (const char* Expected : {"Sales by Day", "Caf\xC3\xA9 M\xC3\xBCller", "1,234.50", "-12.50", "Line one",
                               "O'Brien & <Sons>", "End of report"}) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
  }
}

TEST_F(DevicesTest, JpegAndBmpMatchThePdfPage) {
  const TRgbImage Reference = PdfPage(static_cast<int>(kImageDeviceDpi));
  ASSERT_GT(Reference.Width, 0);
  const std::string Jpeg = ReadWholeFile(Publish("JPEG", "page.jpg"));
  const TRgbImage FromJpeg = DecodeJpeg(std::vector<Byte>(Jpeg.begin(), Jpeg.end()));
  // Two rasterisers (poppler's and cairo's) draw glyph edges a little
  // apart; averaged over 4 x 4 blocks the inked areas stay within this.
  constexpr double kTolerance = 15;
  EXPECT_LT(MeanDifference(Reference, FromJpeg), kTolerance);
  // A file per page, the second numbered before the extension.
  EXPECT_TRUE(std::filesystem::exists(Dir.File("page2.jpg")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("page3.jpg")));

  Publish("BMP", "page.bmp");
  const std::string Bmp = ReadWholeFile(Dir.File("page.bmp"));
  ASSERT_GT(Bmp.size(), 54u);
  EXPECT_EQ("BM", Bmp.substr(0, 2));
  TRgbImage FromBmp;
  FromBmp.Width = GetInt32LE(reinterpret_cast<const Byte*>(Bmp.data() + 18));
  FromBmp.Height = GetInt32LE(reinterpret_cast<const Byte*>(Bmp.data() + 22));
  EXPECT_EQ(24, GetUInt16LE(reinterpret_cast<const Byte*>(Bmp.data() + 28)));
  const std::size_t Row = (static_cast<std::size_t>(FromBmp.Width) * 3 + 3) & ~std::size_t{3};
  ASSERT_EQ(54 + Row * FromBmp.Height, Bmp.size());
  for (int Y = FromBmp.Height - 1; Y >= 0; --Y) {
    for (int X = 0; X < FromBmp.Width; ++X) {
      const char* P = Bmp.data() + 54 + static_cast<std::size_t>(Y) * Row + static_cast<std::size_t>(X) * 3;
      FromBmp.Pixels.insert(FromBmp.Pixels.end(), {Byte(P[2]), Byte(P[1]), Byte(P[0])});
    }
  }
  EXPECT_LT(MeanDifference(Reference, FromBmp), kTolerance);
  // The measure tells a page from a blank one by far more.
  TRgbImage Blank = FromBmp;
  std::fill(Blank.Pixels.begin(), Blank.Pixels.end(), Byte{255});
  EXPECT_GT(MeanDifference(Reference, Blank), 3 * kTolerance);
  EXPECT_TRUE(std::filesystem::exists(Dir.File("page2.bmp")));
}

TEST_F(DevicesTest, TabDelimitedTextFileByteForByte) {
  const std::string Text = ReadWholeFile(Publish("TextFile", "out.txt"));
  EXPECT_EQ(
      "2024-03-01\tCaf\xC3\xA9 M\xC3\xBCller\t1,234.50\r\n"
      "2024-03-02\tLine oneLine two\t-12.50\r\n"
      "2024-03-03\t\t0.00\r\n"
      "2024-03-04\tO'Brien & <Sons>\t7.25",
      Text);
  const std::string Comma = TextFileContents(SamplePages(), tdComma);
  EXPECT_EQ("2024-03-01,Caf\xC3\xA9 M\xC3\xBCller,\"1,234.50\"\r\n", Comma.substr(0, Comma.find('\n') + 1));
  EXPECT_NE(Comma.find("\r\n2024-03-03,,0.00\r\n"), std::string::npos) << Comma;
}

TEST_F(DevicesTest, ReportTextFileOnACharacterGrid) {
  const std::string Text = ReadWholeFile(Publish("ReportTextFile", "out.ret"));
  const std::size_t FormFeed = Text.find('\f');
  ASSERT_NE(FormFeed, std::string::npos);
  EXPECT_EQ(std::string::npos, Text.find('\f', FormFeed + 1));
  // Row 8 (92 / 12) holds the first detail: the day at column 5 (36 / 7.2),
  // the customer at 18, the amount right-aligned in the 14 columns from 56,
  // the mark at 72.
  std::vector<std::string> Lines;
  for (std::size_t P = 0, E; P < FormFeed; P = E + 2) {
    E = Text.find("\r\n", P);
    Lines.push_back(Text.substr(P, E - P));
  }
  ASSERT_GT(Lines.size(), 8u);
  EXPECT_EQ("     2024-03-01   Caf\xC3\xA9 M\xC3\xBCller                                 1,234.50  x", Lines[8]);
}

TEST_F(DevicesTest, XlsValuesAndTypesReadByXlrd) {
  const std::string Xls = Publish("XLSReport", "out.xls");
  const std::string Script =
      "import sys, xlrd\n"
      "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "for r in range(s.nrows):\n"
      "  print('|'.join('%d,%d:%s' % (c, s.cell_type(r, c), s.cell_value(r, c)) for c in range(s.ncols)"
      " if s.cell_type(r, c) != 0))\n";
  testing::WriteWholeFile(Dir.File("read.py"), Script);
  int Status = -1;
  const std::string Rows = RunCommand("/usr/bin/python3 " + Quoted(Dir.File("read.py")) + " " + Quoted(Xls) + " 2>&1", &Status);
  ASSERT_EQ(0, Status) << Rows;
  // Columns: 36 Day, 130 Customer, 400 Amount, 520 Mark, 530 (picture: none).
  // Types: 1 text, 2 number.
  EXPECT_EQ(
      "0,1:Sales by Day\n"
      "0,1:Day|1,1:Customer|2,1:Amount\n"
      "0,1:2024-03-01|1,1:Caf\xC3\xA9 M\xC3\xBCller|2,2:1234.5|3,1:x\n"
      "0,1:2024-03-02|1,1:Line one\r\nLine two|2,2:-12.5|3,1:x\n"
      "0,1:2024-03-03|1,1:|2,2:0.0|3,1:x\n"
      "0,1:Day\n"
      "0,1:2024-03-04|1,1:O'Brien & <Sons>|2,2:7.25|3,1:x\n"
      "0,1:End of report\n",
      Rows);
}

TEST_F(DevicesTest, XhtmlIsWellFormedWithItsText) {
  const std::string Html = Publish("XHTML", "out.htm");
  int Status = -1;
  const std::string Check = RunCommand("xmllint --noout --nonet " + Quoted(Html) + " 2>&1", &Status);
  EXPECT_EQ(0, Status) << Check;
  const std::string Text =
      RunCommand("xmllint --nonet --xpath \"string(//*[local-name()='body'])\" " + Quoted(Html) + " 2>&1");
  for (const char* Expected : {"Sales by Day", "Caf\xC3\xA9 M\xC3\xBCller", "-12.50", "O'Brien & <Sons>", "End of report"}) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
  }
  EXPECT_NE(ReadWholeFile(Html).find("data:image/jpeg;base64,/9j/"), std::string::npos);
}

TEST_F(DevicesTest, RtfReadsBackThroughUnrtf) {
  const std::string Rtf = Publish("RTF", "out.rtf");
  int Status = -1;
  // unrtf writes the code page's characters as Latin-1.
  const std::string Text = RunCommand("unrtf --text " + Quoted(Rtf) + " | iconv -f latin1 -t utf-8", &Status);
  ASSERT_EQ(0, Status) << Text;
  for (const char* Expected : {"Sales by Day", "2024-03-01", "Caf\xC3\xA9 M\xC3\xBCller", "1,234.50", "-12.50", "Line one",
                               "Line two", "O'Brien & <Sons>", "End of report"}) {
    EXPECT_NE(Text.find(Expected), std::string::npos) << Expected << "\n" << Text;
  }
}

TEST_F(DevicesTest, ArchiveReadsBackAsItsPageModel) {
  const std::string Raf = Publish("ArchiveFile", "12.raf");
  EXPECT_EQ(SamplePages(), ReadArchiveFile(OSPathToEnginePath(Raf)));
  // Every shorter file is refused, never read past its end.
  const std::string Bytes = WriteArchive(SamplePages());
  for (std::size_t N = 0; N < Bytes.size(); N += 7) {
    EXPECT_THROW(ReadArchive(reinterpret_cast<const Byte*>(Bytes.data()), N), EReportError) << N;
  }
  std::string Huge = Bytes;
  Huge[10] = '\xFF';  // a page count far past the file
  EXPECT_THROW(ReadArchive(reinterpret_cast<const Byte*>(Huge.data()), Huge.size()), EReportError);
}

TEST_F(DevicesTest, OutputsReplaceTheirTargetWhole) {
  testing::WriteWholeFile(Dir.File("out.pdf"), "old");
  Publish("PDF", "out.pdf");
  EXPECT_EQ("%PDF", ReadWholeFile(Dir.File("out.pdf")).substr(0, 4));
  // Only the target is left: no temporary file beside it.
  std::size_t Files = 0;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.path().filename() != "";
  EXPECT_EQ(1u, Files);
  TDeviceSettings S;
  S.FileName = OSPathToEnginePath(Dir.File("missing/out.pdf"));
  EXPECT_THROW(PublishPages("PDF", SamplePages(), S), EReportError);
  EXPECT_THROW(PublishPages("Lotus", SamplePages(), S), EReportError);
  // A report without pages writes nothing.
  S.FileName = OSPathToEnginePath(Dir.File("empty.pdf"));
  PublishPages("PDF", TPageModel{}, S);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("empty.pdf")));
}

TEST_F(DevicesTest, SpoolSinkReceivesPrinterCopiesAndPdf) {
  testing::WriteWholeFile(Dir.File("printers"), "Front Desk\r\nOffice\n");
  SetReportPrintSink(CreateSpoolPrintSink(Dir.Path()));
  EXPECT_EQ((std::vector<AnsiString>{"Front Desk", "Office"}), ReportPrinterNames());
  TDeviceSettings S;
  S.PrinterName = "Office";
  S.Copies = 3;
  PublishPages("Printer", SamplePages(), S);
  S.PrinterName.clear();
  S.Copies = 1;
  PublishPages("Printer", SamplePages(), S);
  EXPECT_EQ("printer=Office\ncopies=3\ntitle=Sales by Day\n", ReadWholeFile(Dir.File("job-1.txt")));
  EXPECT_EQ("printer=Front Desk\ncopies=1\ntitle=Sales by Day\n", ReadWholeFile(Dir.File("job-2.txt")));
  int Status = -1;
  const std::string Info = RunCommand("pdfinfo " + Quoted(Dir.File("job-1.pdf")), &Status);
  EXPECT_EQ(0, Status);
  EXPECT_EQ("2", testing::InfoField(Info, "Pages"));
  S.PrinterName = "Basement";
  EXPECT_THROW(PublishPages("Printer", SamplePages(), S), EReportError);
  S.PrinterName = "Office";
  S.Copies = 0;
  EXPECT_THROW(PublishPages("Printer", SamplePages(), S), EReportError);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("job-3.pdf")));
  SetReportPrintSink(nullptr);
  // The environment names the spool directory of the programs' tests.
  ::setenv("PELLMORE_PRINT_SPOOL", Dir.Path().c_str(), 1);
  EXPECT_EQ("Front Desk", ReportPrintSink()->DefaultPrinter());
  ::unsetenv("PELLMORE_PRINT_SPOOL");
}

}  // namespace
}  // namespace diridi
