// INI files: sections, keys without regard to case, defaults, typed reads,
// deleting, and writes that keep the rest of the file.
#include "platform/settings/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/scratch.h"

namespace diridi {
namespace {

// Each test gets its own scratch home, where drive C: is the folder root/c. The data folder is
// made up front because TIniFile does not create folders when it writes.
class IniFileTest : public ::testing::Test {
 protected:
  IniFileTest() { std::filesystem::create_directories(Scratch.Dir() + "/root/c/Users/Data"); }
  TScratchHome Scratch;
  const AnsiString Name = "C:\\Users\\Data\\POSDS.ini";
  std::string OSPath() const { return Scratch.Dir() + "/root/c/Users/Data/POSDS.ini"; }
};

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
  TIniFile Ini(Name);
  EXPECT_EQ(Ini.ReadInteger("Database", "LocalServer", 0), 0);
  EXPECT_TRUE(Ini.ReadBool("Database", "ClearAppRegistries", true));
  EXPECT_EQ(Ini.ReadString("Database", "ServerName", "none"), "none");
  EXPECT_FALSE(Ini.SectionExists("Database"));
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(OSPath()));
}

TEST_F(IniFileTest, ValuesOfEachKindReadBackWithoutRegardToCase) {
  TIniFile Ini(Name);
  Ini.WriteInteger("Database", "LocalServer", 1);
  Ini.WriteBool("Database", "ClearAppRegistries", false);
  Ini.WriteString("Database", "ServerName", "BACKOFFICE");
  Ini.WriteString("Network", "Adapter", "00-1A-2B-3C-4D-5E");
  Ini.WriteFloat("Network", "Wait", 0.75);

  // A second object shows that the values come from the file and not from the memory of the first.
  TIniFile Again(Name);
  EXPECT_EQ(Again.ReadInteger("DATABASE", "localserver", 0), 1);
  // The default is the opposite of the stored value, so falling back to it would fail the test.
  EXPECT_FALSE(Again.ReadBool("database", "ClearAppRegistries", true));
  EXPECT_EQ(Again.ReadString("Database", "SERVERNAME", ""), "BACKOFFICE");
  EXPECT_EQ(Again.ReadFloat("Network", "Wait", 0), 0.75);
  EXPECT_EQ(Again.ReadSections(), (std::vector<AnsiString>{"Database", "Network"}));
  EXPECT_EQ(Again.ReadSection("database"),
            (std::vector<AnsiString>{"LocalServer", "ClearAppRegistries", "ServerName"}));
  // Sections and keys keep the order in which they were first written, and false is stored as 0.
  EXPECT_EQ(FileBytes(OSPath()),
            "[Database]\nLocalServer=1\nClearAppRegistries=0\nServerName=BACKOFFICE\n"
            "[Network]\nAdapter=00-1A-2B-3C-4D-5E\nWait=0.75\n");
}

TEST_F(IniFileTest, ReadsTextWrittenByHand) {
  // Covers what an editor may leave behind: CRLF line ends, blanks around a key and its value,
  // hexadecimal, quotes, and a line without "=".
  std::ofstream(OSPath()) << "; discovery settings\r\n[Database]\r\n  LocalServer = 0x10 \r\nServerName=\"SERVER 1\"\r\n"
                             "ClearAppRegistries=yes\r\nbare line\r\n\r\n[Network]\r\nAdapter=\r\n";
  TIniFile Ini(Name);
  EXPECT_EQ(Ini.ReadInteger("Database", "LocalServer", 0), 16);
  EXPECT_EQ(Ini.ReadString("Database", "ServerName", ""), "SERVER 1");
  EXPECT_TRUE(Ini.ReadBool("Database", "ClearAppRegistries", true));   // not a number: the default
  EXPECT_FALSE(Ini.ReadBool("Database", "ClearAppRegistries", false));
  // A key with nothing after "=" exists, so the read below gives the empty text and not the
  // default "x".
  EXPECT_TRUE(Ini.ValueExists("Network", "Adapter"));
  EXPECT_EQ(Ini.ReadString("Network", "Adapter", "x"), "");

  Ini.WriteString("Database", "LastServerName", "SERVER 2");
  // A write turns the line ends into "\n" and drops the blanks around "=", but keeps the comment,
  // the quotes and the bare line. The new key goes after the last filled line of its section,
  // before the blank line.
  EXPECT_EQ(FileBytes(OSPath()),
            "; discovery settings\n[Database]\nLocalServer=0x10\nServerName=\"SERVER 1\"\nClearAppRegistries=yes\n"
            "bare line\nLastServerName=SERVER 2\n\n[Network]\nAdapter=\n");
}

TEST_F(IniFileTest, DeletesKeysAndSections) {
  TIniFile Ini(Name);
  Ini.WriteString("Database", "ServerIP", "10.0.0.5");
  Ini.WriteString("Database", "ServerName", "A");
  Ini.WriteString("Network", "Adapter", "MAC");
  Ini.DeleteKey("database", "serverip");
  EXPECT_FALSE(Ini.ValueExists("Database", "ServerIP"));
  EXPECT_TRUE(Ini.ValueExists("Database", "ServerName"));
  // Deleting a missing key is no error and leaves the other entries alone.
  Ini.DeleteKey("Database", "NotThere");
  Ini.EraseSection("NETWORK");
  EXPECT_FALSE(Ini.SectionExists("Network"));
  EXPECT_EQ(FileBytes(OSPath()), "[Database]\nServerName=A\n");
}

TEST_F(IniFileTest, RefusesWritesThatWouldBreakTheFile) {
  TIniFile Ini(Name);
  EXPECT_THROW(Ini.WriteString("Database", "Server\nName", "x"), EIniFileException);
  EXPECT_THROW(Ini.WriteString("Database", "a=b", "x"), EIniFileException);
  EXPECT_THROW(Ini.WriteString("Data]base", "a", "x"), EIniFileException);
  EXPECT_THROW(Ini.WriteString("Database", "a", "two\r\nlines"), EIniFileException);
  // An empty key is refused as well.
  EXPECT_THROW(Ini.WriteString("Database", "", "x"), EIniFileException);
  // Here the text is valid but the folder is missing, so the refusal comes from the file system.
  TIniFile Nowhere("C:\\No Such Folder\\x.ini");
  try {
    Nowhere.WriteString("A", "B", "C");
    FAIL();
  } catch (const EIniFileException& E) {
    // rfind with position 0 matches at the start alone, which leaves the wording of the reason
    // open.
    EXPECT_EQ(std::string(E.what()).rfind("Unable to write to C:\\No Such Folder\\x.ini: ", 0), 0u) << E.what();
  }
}

}  // namespace
}  // namespace diridi
