// The configuration file kept from other eyes and from a second server: the
// file and its copies are this user's alone, and one configuration at a
// time holds a file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/tests/fake_server_clock.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TFakeServerClock;
using testing::TScratchDir;

mode_t ModeOf(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return 0;
  return Info.st_mode & 07777;
}

// The process's file-creation mask for the life of the object.
class TUmask {
 public:
  explicit TUmask(mode_t Mask) : FSaved(::umask(Mask)) {}
  ~TUmask() { ::umask(FSaved); }

 private:
  mode_t FSaved;
};

class ConfigFileSafetyTest : public ::testing::Test {
 protected:
  std::string FileName() const { return Dir.File("drsrvr.scf"); }

  TDIRIDIScopedEngineManager M{true};
  TScratchDir Dir;
  TFakeServerClock Clock;
};

TEST_F(ConfigFileSafetyTest, TheFileAndItsBackupAreReadableByTheirOwnerAlone) {
  TUmask Mask(022);
  // A file left by an older writer with everyone's read right, and a
  // leftover of an interrupted save, are both replaced by private files.
  testing::WriteWholeFile(FileName() + ".tmp", "left over");
  ASSERT_EQ(::chmod((FileName() + ".tmp").c_str(), 0644), 0);
  TDIRIDIServerConfiguration Config(Clock);
  Config.SetFileName(FileName());
  Config.ReadFromFile();
  ASSERT_TRUE(Config.AddUser("Clerk", "pw", "", false, 1));
  EXPECT_EQ(ModeOf(FileName()), 0600u);
  ASSERT_EQ(::chmod(FileName().c_str(), 0644), 0);
  ASSERT_TRUE(Config.ModifyUserPassword("Clerk", "other"));
  EXPECT_EQ(ModeOf(FileName()), 0600u);
  EXPECT_EQ(ModeOf(Dir.File("drsrvr.scb")), 0600u);
  EXPECT_FALSE(std::filesystem::exists(FileName() + ".tmp"));
}

TEST_F(ConfigFileSafetyTest, OneConfigurationAtATimeHoldsAFile) {
  auto First = std::make_unique<TDIRIDIServerConfiguration>(Clock);
  First->SetFileName(FileName());
  First->HoldFile();
  EXPECT_TRUE(First->HoldsFile());

  // A second holder, in this process as in another, is refused with the
  // file's name, and holds nothing.
  TDIRIDIServerConfiguration Second(Clock);
  Second.SetFileName(FileName());
  try {
    Second.HoldFile();
    ADD_FAILURE() << "a second configuration held the file";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11013);
    EXPECT_EQ(E.ErrorTableName(), FileName());
  }
  EXPECT_FALSE(Second.HoldsFile());

  // Saves of the holder go on; they put a new file in the old one's place,
  // and the hold outlives them.
  First->ReadFromFile();
  ASSERT_TRUE(First->AddUser("Clerk", "pw", "", false, 1));
  ASSERT_TRUE(First->AddUser("Cook", "pw", "", false, 1));
  EXPECT_THROW(Second.HoldFile(), EDIRIDIEngineError);

  // Once the first is gone the file is free, and its hold leaves nothing
  // behind.
  First.reset();
  Second.HoldFile();
  EXPECT_TRUE(Second.HoldsFile());
  Second.ReleaseFile();
  EXPECT_FALSE(Second.HoldsFile());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 2) << "the file and its backup";
}

TEST_F(ConfigFileSafetyTest, NoHoldIsTakenWhereNoFileCanBeWritten) {
  TDIRIDIServerConfiguration Config(Clock);
  Config.SetFileName(Dir.File("no-such-directory/drsrvr.scf"));
  Config.HoldFile();
  EXPECT_FALSE(Config.HoldsFile());
  TDIRIDIServerConfiguration Unnamed(Clock);
  Unnamed.HoldFile();
  EXPECT_FALSE(Unnamed.HoldsFile());
}

}  // namespace
}  // namespace diridi
