// ZIP archives read back with Python's zipfile: names, order, bytes, and
// deflate for every entry, an empty one included.
#include "platform/zip/zip_writer.h"

#include "platform/testing/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace diridi {
namespace {

namespace fs = std::filesystem;

class ZipWriterTest : public ::testing::Test {
 protected:
  ZipWriterTest() { fs::create_directories(Temp()); }
  std::string Temp() const { return Scratch.Dir() + "/root/c/Pellmore/Norvale/Temp/"; }
  TScratchHome Scratch{"zip"};
};

TEST_F(ZipWriterTest, EntriesReadBackInOrderDeflatedAndByteIdentical) {
  std::string Financial;
  // Each line is 41 bytes, so the file holds 82,000, the size the listing must show.
  for (int I = 0; I < 2000; ++I) Financial += "2024-03-05\tSales\tPizza\t12.50\t0.00\t12.50\r\n";
  std::ofstream(Temp() + "FinancialResults.txt", std::ios::binary) << Financial;
  // Nine bytes, with a control character and two above 0x7F, to show that content is not converted
  // as names are.
  std::ofstream(Temp() + "CustomerOrders.txt", std::ios::binary) << "C1\tAnn\x01\xff\x80";
  std::ofstream(Temp() + "AlertMessages.txt", std::ios::binary);  // empty
  std::ofstream(Temp() + "Header.txt", std::ios::binary) << "STORE1\t7\r\n";

  const AnsiString TempDir = "C:\\Pellmore\\Norvale\\Temp\\";
  {
    TZipWriter Zip(TempDir + "NVDataFile.zip");
    for (const char* Name : {"FinancialResults.txt", "CustomerOrders.txt", "AlertMessages.txt", "Header.txt"}) {
      Zip.AddFile(Name, TempDir + Name);
    }
    // 0xE9 is e-acute in Windows-1252; the listing must give it back as the UTF-8 pair C3 A9.
    Zip.AddBytes("Caf\xe9.txt", "x");
    Zip.Close();
  }
  // Each entry: name, method, size, and its bytes in hex.
  const std::string Listing = CommandOutput(
      "/usr/bin/python3 -c \"import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size, z.read(i).hex()[:24])\" '" +
      Temp() + "NVDataFile.zip'");
  const std::string D = std::to_string(8);  // ZIP_DEFLATED
  // The hex is cut to 24 digits, so it covers the first 12 bytes: here the date, a tab and the S
  // of Sales.
  EXPECT_EQ(Listing, "FinancialResults.txt " + D + " " + std::to_string(Financial.size()) + " 323032342d30332d30350953\n" +
                         "CustomerOrders.txt " + D + " 9 433109416e6e01ff80\n" +
                         "AlertMessages.txt " + D + " 0 \n" +
                         "Header.txt " + D + " 10 53544f52453109370d0a\n" +
                         "Caf\xc3\xa9.txt " + D + " 1 78\n");
  // testzip gives None when every entry's checksum matches. The full comparison covers what the
  // shortened hex leaves out.
  const std::string Check = CommandOutput(
      "/usr/bin/python3 -c \"import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1]); print(z.testzip(), z.read('FinancialResults.txt')==open(sys.argv[2],'rb').read())\" '" +
      Temp() + "NVDataFile.zip' '" + Temp() + "FinancialResults.txt'");
  EXPECT_EQ(Check, "None True\n");
}

TEST_F(ZipWriterTest, FailuresLeaveNoArchive) {
  {
    // One entry is already added when AddFile throws. Leaving the block without Close runs the
    // destructor, which must drop that entry too.
    TZipWriter Zip("C:\\Pellmore\\Norvale\\Temp\\NVDataFile.zip");
    Zip.AddBytes("a.txt", "a");
    EXPECT_THROW(Zip.AddFile("b.txt", "C:\\Pellmore\\Norvale\\Temp\\Missing.txt"), EZipError);
  }
  EXPECT_FALSE(fs::exists(Temp() + "NVDataFile.zip"));
  {
    TZipWriter Nowhere("C:\\No Such Folder\\x.zip");
    Nowhere.AddBytes("a.txt", "a");
    // The missing folder shows up only at Close; the constructor above must not throw, or the test
    // would fail there.
    EXPECT_THROW(Nowhere.Close(), EZipError);
    // With no entries Close writes the file by a separate path, which must report the missing
    // folder as well.
    EXPECT_THROW(TZipWriter("C:\\No Such Folder\\y.zip").Close(), EZipError);
  }
  TZipWriter Closed("C:\\Pellmore\\Norvale\\Temp\\x.zip");
  Closed.Close();
  // Closing ends the writer for good, and the refused entry must not alter the file already
  // written, as the count of 0 below confirms.
  EXPECT_THROW(Closed.AddBytes("late.txt", "x"), EZipError);
  // An archive without entries is a valid, empty one.
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" '" +
                         Temp() + "x.zip'"),
            "0\n");
}

}  // namespace
}  // namespace diridi
