// The registry substitute: missing keys, keys without values, each type,
// the store's file, and the Run key as autostart entries.
#include "platform/settings/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/settings/autostart.h"
#include "platform/settings/ini_document.h"
#include "platform/testing/scratch.h"

namespace diridi {
namespace {

constexpr const char* kDelayKey = "\\Software\\Pellmore\\Norvale Remote";
// It has no leading "\" and is written in another case than the constant in registry.cpp, so
// opening it also tests the comparison without regard to case.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The start-up delay as the settings dialog reads it: 0 without the key,
// 50 with the key but no value, else the value.
double StartUpDelay() {
  TRegistry R;
  // Opening without CanCreate matters: creating the key here would turn the answer 0 into 50 on
  // the next call.
  if (!R.OpenKey(kDelayKey, false)) return 0;
  return R.ValueExists("Startup Delay") ? R.ReadFloat("Startup Delay") : 50;
}

// The scratch home moves the store into a folder of the test, so each test starts without any
// keys.
class RegistryTest : public ::testing::Test {
 protected:
  TScratchHome Scratch;
};

TEST_F(RegistryTest, MissingKeyKeyWithoutValueAndValue) {
  EXPECT_EQ(StartUpDelay(), 0);
  TRegistry R;
  EXPECT_FALSE(R.KeyExists(kDelayKey));
  EXPECT_FALSE(R.OpenKey(kDelayKey, false));
  EXPECT_FALSE(R.OpenKeyReadOnly(kDelayKey));

  // Creating the key writes a section without entries, the state in which StartUpDelay gives 50.
  ASSERT_TRUE(R.OpenKey(kDelayKey, true));
  EXPECT_TRUE(R.KeyExists(kDelayKey));
  EXPECT_TRUE(R.GetValueNames().empty());
  EXPECT_EQ(StartUpDelay(), 50);

  R.WriteFloat("Startup Delay", 12.5);
  EXPECT_EQ(StartUpDelay(), 12.5);
  EXPECT_TRUE(R.DeleteValue("Startup Delay"));
  // The second call finds nothing to delete and reports that with false.
  EXPECT_FALSE(R.DeleteValue("Startup Delay"));
  EXPECT_EQ(StartUpDelay(), 50);
  EXPECT_TRUE(R.DeleteKey(kDelayKey));
  EXPECT_EQ(StartUpDelay(), 0);
}

TEST_F(RegistryTest, EachTypeReadsBackAndRefusesTheOthers) {
  TRegistry W;
  ASSERT_TRUE(W.OpenKey("\\Software\\Pellmore\\Workstation", true));
  // The byte E9 is an accented letter in Windows-1252; it becomes two bytes in the UTF-8 file and
  // must come back as one.
  W.WriteString("Credit Card Device", "VX805 caf\xe9");
  W.WriteInteger("Lane ID Number", -42);
  W.WriteBool("EMV Compatible", true);
  W.WriteBool("Use Card Reader For Employee Cards", false);
  // 0.1 has no exact binary form, so the exact comparison below holds only if the stored text
  // reads back to the same double.
  W.WriteFloat("Startup Delay", 0.1);
  W.WriteString("", "default text");
  // Both the "=" in the name and the line break in the value would split the line if they were
  // stored unescaped.
  W.WriteString("odd=name", "line one\r\nline two");
  // The name "@" is also the stored form of the default value written above; the two must stay
  // separate.
  W.WriteString("@", " padded ");

  TRegistry R;  // a second object reads the file afresh
  ASSERT_TRUE(R.OpenKeyReadOnly("\\software\\PELLMORE\\workstation"));
  EXPECT_EQ(R.ReadString("credit card device"), "VX805 caf\xe9");
  EXPECT_EQ(R.ReadInteger("Lane ID Number"), -42);
  EXPECT_TRUE(R.ReadBool("EMV Compatible"));
  EXPECT_EQ(R.ReadInteger("EMV Compatible"), 1);
  EXPECT_FALSE(R.ReadBool("Use Card Reader For Employee Cards"));
  EXPECT_EQ(R.ReadFloat("Startup Delay"), 0.1);
  EXPECT_EQ(R.ReadString(""), "default text");
  EXPECT_EQ(R.ReadString("odd=name"), "line one\r\nline two");
  EXPECT_EQ(R.ReadString("@"), " padded ");
  EXPECT_EQ(R.GetDataType("Lane ID Number"), rdInteger);
  EXPECT_EQ(R.GetDataType("Startup Delay"), rdFloat);
  EXPECT_EQ(R.GetDataType("Credit Card Device"), rdString);
  EXPECT_EQ(R.GetDataType("Nothing"), rdUnknown);
  // One for each write above, with the default value and "@" counted separately.
  EXPECT_EQ(R.GetValueNames().size(), 8u);

  struct TRefusal {
    std::function<void()> Read;
    const char* Message;
  };
  // Each entry pairs a call with the exact message it must raise. ReadBool on a float fails
  // through ReadInteger, and the last entry fails because R was opened read-only.
  const std::vector<TRefusal> Refusals = {
      {[&] { R.ReadInteger("Credit Card Device"); }, "Invalid data type for 'Credit Card Device'"},
      {[&] { R.ReadString("Lane ID Number"); }, "Invalid data type for 'Lane ID Number'"},
      {[&] { R.ReadFloat("Lane ID Number"); }, "Invalid data type for 'Lane ID Number'"},
      {[&] { R.ReadBool("Startup Delay"); }, "Invalid data type for 'Startup Delay'"},
      {[&] { R.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
      {[&] { R.ReadFloat("Missing"); }, "Failed to get data for 'Missing'"},
      {[&] { R.WriteString("x", "y"); }, "Failed to set data for 'x'"},
  };
  for (const TRefusal& C : Refusals) {
    try {
      C.Read();
      // Records a call that did not throw and goes on, so the remaining entries are still checked.
      ADD_FAILURE() << C.Message;
    } catch (const ERegistryException& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  EXPECT_EQ(R.ReadString("Missing"), "");
}

TEST_F(RegistryTest, StoreIsOneReadableFileOfTypedLines) {
  TRegistry W;
  ASSERT_TRUE(W.OpenKey("\\Software\\Norvale\\Settings", true));
  W.WriteInteger("Tab Position", 2);
  W.WriteString("Name", "Caf\xe9");
  EXPECT_EQ(TRegistry::StoreFileName(), Scratch.Dir() + "/config/pellmore/registry.ini");
  const std::string Text = FileBytes(TRegistry::StoreFileName());
  // The separators appear as "\x5C", the number carries the tag "I:", and the accented letter is
  // the UTF-8 pair C3 A9.
  EXPECT_NE(Text.find("[Software\\x5CNorvale\\x5CSettings]\nTab Position=I:2\nName=S:Caf\xc3\xa9\n"), std::string::npos)
      << Text;
}

TEST_F(RegistryTest, PathsAreRelativeToTheOpenKeyAndDeleteTakesSubkeys) {
  TRegistry R;
  ASSERT_TRUE(R.OpenKey("\\Software\\Pellmore", true));
  // No leading "\", so the key is created below the one opened just before.
  ASSERT_TRUE(R.OpenKey("Setup", true));
  EXPECT_EQ(R.CurrentPath(), "Software\\Pellmore\\Setup");
  R.WriteString("Login", "813");
  ASSERT_TRUE(R.OpenKey("\\Software\\Pellmore\\ListWindows\\Search Staff List", true));
  // With no key open, the path in the next line starts at the root although it lacks the leading
  // "\".
  R.CloseKey();
  // ListWindows was never created itself; it exists because a key below it does.
  EXPECT_TRUE(R.KeyExists("Software\\Pellmore\\ListWindows"));
  ASSERT_TRUE(R.OpenKey("\\Software\\Pellmore", false));
  std::vector<AnsiString> Keys = R.GetKeyNames();
  // Sorted so that the test does not depend on the order of sections in the file.
  std::sort(Keys.begin(), Keys.end());
  EXPECT_EQ(Keys, (std::vector<AnsiString>{"ListWindows", "Setup"}));
  // The deleted key is the open one, so this also closes it; the checks that follow use paths from
  // the root.
  EXPECT_TRUE(R.DeleteKey("\\Software\\Pellmore"));
  EXPECT_FALSE(R.KeyExists("\\Software\\Pellmore\\Setup"));
  EXPECT_FALSE(R.KeyExists("\\Software\\Pellmore\\ListWindows\\Search Staff List"));
  EXPECT_FALSE(R.OpenKey("\\Software\\Pellmore", false));
}

TEST_F(RegistryTest, RunValueIsAnAutostartEntry) {
  // The folder name holds a blank and the value below is not quoted, so the entry must quote the
  // program and leave "-d" outside the quotes.
  const std::string Program = Scratch.Dir() + "/Norvale Remote/NorvaleRemote";
  std::filesystem::create_directories(Scratch.Dir() + "/Norvale Remote");
  std::ofstream(Program) << "#!/bin/sh\n";
  const AnsiString Value = Program + " -d";

  TRegistry R;
  // Opens without CanCreate in an empty store, since the Run key always exists.
  ASSERT_TRUE(R.OpenKey(kRunKey, false));
  EXPECT_FALSE(R.ValueExists("RunNorvale"));
  R.WriteString("RunNorvale", Value);
  EXPECT_TRUE(R.ValueExists("runnorvale"));
  EXPECT_EQ(R.ReadString("RunNorvale"), Value);
  EXPECT_EQ(R.GetValueNames(), std::vector<AnsiString>{"RunNorvale"});
  // An autostart entry has no place for a type, so anything but a string is refused.
  EXPECT_THROW(R.WriteInteger("RunNorvale", 1), ERegistryException);

  // The entry's file is named after the value.
  const std::string Entry = Scratch.Dir() + "/config/autostart/RunNorvale.desktop";
  TIniDocument Doc;
  Doc.Parse(FileBytes(Entry));
  ASSERT_NE(Doc.Find("Desktop Entry", "Exec"), nullptr);
  EXPECT_EQ(*Doc.Find("Desktop Entry", "Type"), "Application");
  EXPECT_EQ(*Doc.Find("Desktop Entry", "Exec"), "\"" + Program + "\" -d");

  // Another program's entry is no value of the key.
  std::ofstream(Scratch.Dir() + "/config/autostart/other.desktop") << "[Desktop Entry]\nName=other\nExec=other\n";
  // The count stays 1: a foreign entry in the same folder is neither listed nor, as the next line
  // shows, deleted through the key.
  EXPECT_EQ(R.GetValueNames().size(), 1u);
  EXPECT_FALSE(R.DeleteValue("other"));

  EXPECT_TRUE(R.DeleteValue("RunNorvale"));
  EXPECT_FALSE(std::filesystem::exists(Entry));
  EXPECT_FALSE(R.ValueExists("RunNorvale"));
}

TEST_F(RegistryTest, AutostartCommandLinesGoThroughThePathMapping) {
  EXPECT_EQ(AutostartExecLine("C:\\Pellmore\\Norvale\\NorvaleRemote.exe -d"),
            Scratch.Dir() + "/root/c/Pellmore/Norvale/NorvaleRemote.exe -d");
  // The quotes stay around the mapped path because it contains a blank.
  EXPECT_EQ(AutostartExecLine("\"C:\\Program Files\\Norvale\\Remote.exe\" -d"),
            "\"" + Scratch.Dir() + "/root/c/Program Files/Norvale/Remote.exe\" -d");
  // A path of this system is not mapped. "%" is doubled because it starts a field code in Exec,
  // and "$" needs both quotes and a backslash there.
  EXPECT_EQ(AutostartExecLine("/opt/x/run 50% $HOME"), "/opt/x/run 50%% \"\\$HOME\"");
}

}  // namespace
}  // namespace diridi
