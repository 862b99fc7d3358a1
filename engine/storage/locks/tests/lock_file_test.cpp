// The lock file's slot list: how the first opener fills it, how other
// managers follow it, its limits and its format, a damaged file, and when a
// database falls back to read-only. Each test runs on a directory and on
// the in-memory database unless it is about the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi {
namespace {

using testing::LockFileBytes;
using testing::NumberedTables;
using testing::RaisedBy;
using testing::TLockTestDatabase;

class LockFileTest : public ::testing::TestWithParam<bool> {
 protected:
  TDIRIDIScopedEngineManager Engine{true};
  TLockTestDatabase Database{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, LockFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Memory" : "Disk";
                         });

std::vector<AnsiString> SlotNames(const TDIRIDIDatabaseLockManager& Manager) {
  std::vector<AnsiString> Names;
  for (Integer I = 0; I < Manager.TableLockManagerCount(); ++I) {
    EXPECT_EQ(Manager.TableLockManager(I)->TableID(), I + 1);
    Names.push_back(Manager.TableLockManager(I)->TableName());
  }
  return Names;
}

TEST_P(LockFileTest, FirstOpenerGivesTheDirectorysTablesSlotsInListOrder) {
  for (const char* Table : {"customer", "orders", "items"}) Database.AddTableFile(Table);
  ASSERT_FALSE(Database.LockFileExists());
  auto First = Database.OpenLockManager();
  EXPECT_FALSE(First->ReadOnly());
  EXPECT_EQ(Database.Owner().ListCalls(), 1);

  std::vector<AnsiString> Listed;
  Database.Owner().ListTableNames(Listed);
  EXPECT_EQ(SlotNames(*First), Listed);
  std::vector<std::string> Slots(Listed.begin(), Listed.end());
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, Slots));
  EXPECT_EQ(First->UpdateCount(), 1);

  // A second opener reads the slots and lists nothing.
  auto Second = Database.OpenLockManager();
  EXPECT_EQ(Database.Owner().ListCalls(), 2);  // the call above
  EXPECT_EQ(SlotNames(*Second), Listed);
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, Slots));
}

TEST_P(LockFileTest, ATableGetsItsSlotWhenFirstAddedAndOthersFollow) {
  for (const char* Table : {"a", "b", "c"}) Database.AddTableFile(Table);
  auto First = Database.OpenLockManager();
  auto Second = Database.OpenLockManager();

  Database.AddTableFile("d");  // created after the lock file: no slot yet
  EXPECT_EQ(First->FindTable("d"), -1);
  TDIRIDITableLockManager* D = First->AddTable("d");
  EXPECT_EQ(D->TableID(), 4);
  EXPECT_EQ(D->TableName(), "d");
  EXPECT_EQ(First->UpdateCount(), 2);
  EXPECT_EQ(First->AddTable("D"), D);  // no new slot for another spelling
  EXPECT_EQ(First->AddTable(" d "), D);
  EXPECT_EQ(First->UpdateCount(), 2);

  // The second manager held slots 1 to 3; it takes slot 4 from the file
  // instead of appending one of its own.
  EXPECT_EQ(Second->FindTable("d"), -1);
  EXPECT_EQ(Second->AddTable("D")->TableID(), 4);
  EXPECT_EQ(Second->UpdateCount(), 2);
  EXPECT_EQ(Second->TableLockManagerCount(), 4);
  EXPECT_EQ(Second->FindTable("d"), 3);

  EXPECT_EQ(Second->AddTable("e")->TableID(), 5);
  EXPECT_EQ(First->AddTable("E")->TableID(), 5);
  std::vector<std::string> Expected;
  for (const AnsiString& Name : SlotNames(*First)) Expected.push_back(Name);
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(3, Expected));
}

TEST_P(LockFileTest, SessionsOpeningAtOnceShareOneSlotList) {
  // Sessions of one process on threads of their own, each with its lock
  // manager: one fills the new lock file, the others read it.
  for (const char* Table : {"a", "b", "c"}) Database.AddTableFile(Table);
  constexpr int kSessions = 4;
  std::latch Start(kSessions);
  std::vector<std::vector<Integer>> Seen(kSessions);
  std::vector<std::thread> Sessions;
  for (int K = 0; K < kSessions; ++K) {
    Sessions.emplace_back([&, K] {
      TDIRIDIDatabaseLockManager Manager(&Database.Owner());
      Start.arrive_and_wait();
      Manager.Open();
      for (const char* Name : {"a", "b", "c"}) Seen[K].push_back(Manager.AddTable(Name)->TableID());
      Seen[K].push_back(Manager.AddTable("s" + std::to_string(K))->TableID());
    });
  }
  for (std::thread& Session : Sessions) Session.join();
  auto Manager = Database.OpenLockManager();
  ASSERT_EQ(Manager->TableLockManagerCount(), 3 + kSessions);
  for (int K = 0; K < kSessions; ++K) {
    SCOPED_TRACE(K);
    ASSERT_EQ(Seen[K].size(), 4u);
    EXPECT_EQ(Seen[K][0], Manager->FindTable("a") + 1);
    EXPECT_EQ(Seen[K][1], Manager->FindTable("b") + 1);
    EXPECT_EQ(Seen[K][2], Manager->FindTable("c") + 1);
    EXPECT_EQ(Seen[K][3], Manager->FindTable("s" + std::to_string(K)) + 1);
  }
}

TEST_P(LockFileTest, LongNamesKeepTheirFirst255Characters) {
  auto Manager = Database.OpenLockManager();
  const AnsiString Long(300, 'x');
  TDIRIDITableLockManager* Table = Manager->AddTable(Long);
  EXPECT_EQ(Table->TableName(), AnsiString(255, 'x'));
  EXPECT_EQ(Manager->AddTable(Long), Table);
  // The list was filled (empty) at open, then the slot appended.
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(2, {std::string(255, 'x')}));

  auto Other = Database.OpenLockManager();
  EXPECT_EQ(Other->FindTable(Long), 0);
}

TEST_P(LockFileTest, The4096thSlotIsTakenAndThe4097thTableRefused) {
  Database.WriteLockFile(LockFileBytes(7, NumberedTables(4095)));
  auto Manager = Database.OpenLockManager();
  EXPECT_EQ(Manager->TableLockManagerCount(), 4095);
  EXPECT_EQ(Manager->AddTable("last")->TableID(), 4096);
  const std::string Full = Database.ReadLockFile();

  const auto Refused = RaisedBy([&] { Manager->AddTable("one more"); });
  EXPECT_EQ(Refused.Code, DIRIDI_DATABASEFULL);
  EXPECT_EQ(Refused.DatabaseName, Database.Owner().ProperDatabaseName());
  EXPECT_EQ(Manager->TableLockManagerCount(), 4096);
  EXPECT_EQ(Database.ReadLockFile(), Full);
  // Tables that have their slot still open.
  EXPECT_EQ(Manager->AddTable("t17")->TableID(), 17);
  EXPECT_EQ(Manager->AddTable("LAST")->TableID(), 4096);
}

TEST_P(LockFileTest, ADirectoryOfMoreThan4096TablesGivesSlotsTo4096) {
  for (int I = 1; I <= 4097; ++I) Database.AddTableFile("t" + std::to_string(I));
  auto Manager = Database.OpenLockManager();
  ASSERT_EQ(Manager->TableLockManagerCount(), 4096);
  std::vector<AnsiString> Listed;
  Database.Owner().ListTableNames(Listed);
  ASSERT_EQ(Listed.size(), 4097u);
  int Refused = 0;
  for (const AnsiString& Name : Listed) {
    if (Manager->FindTable(Name) >= 0) continue;
    ++Refused;
    EXPECT_EQ(RaisedBy([&] { Manager->AddTable(Name); }).Code, DIRIDI_DATABASEFULL);
  }
  EXPECT_EQ(Refused, 1);
}

TEST_P(LockFileTest, TheUpdateCountWrapsToOne) {
  Database.WriteLockFile(LockFileBytes(2147483647, {"a"}));
  auto Manager = Database.OpenLockManager();
  EXPECT_EQ(Manager->UpdateCount(), 2147483647);
  Manager->AddTable("b");
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, {"a", "b"}));
}

TEST_P(LockFileTest, AnEmptyLockFileIsFilledByTheNextOpener) {
  // What a creator leaves behind when it dies before filling the file.
  Database.AddTableFile("a");
  Database.WriteLockFile("");
  auto Manager = Database.OpenLockManager();
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, {"a"}));
  EXPECT_EQ(Manager->AddTable("a")->TableID(), 1);
}

TEST_P(LockFileTest, SlotsWrittenWithoutTheirUpdateCountAreStillSeen) {
  // A writer that died after putting down the slots and L but before the
  // update count: a manager that holds the old count must not hand the
  // slot's number to another table.
  Database.WriteLockFile(LockFileBytes(1, {"a", "b"}));
  auto Manager = Database.OpenLockManager();
  Database.WriteLockFile(LockFileBytes(1, {"a", "b", "c"}));
  EXPECT_EQ(Manager->AddTable("d")->TableID(), 4);
  EXPECT_EQ(Manager->FindTable("c"), 2);
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(2, {"a", "b", "c", "d"}));
}

TEST_P(LockFileTest, ADamagedLockFileIsAReadErrorNeverAnOverrun) {
  const std::string Good = LockFileBytes(1, {"a", "b"});  // L = 8: "\1a\1b"
  auto WithL = [&](Integer L) {
    std::string Bytes = Good;
    PutInt32LE(reinterpret_cast<Byte*>(Bytes.data()) + 4, L);
    return Bytes;
  };
  std::string LongSlot = Good;
  LongSlot[8] = 'P';  // the first slot claims 80 characters
  struct TCase {
    const char* What;
    std::string Bytes;
  };
  const std::vector<TCase> Cases = {
      {"shorter than its header", Good.substr(0, 5)},
      {"L below 4", WithL(3)},
      {"L negative", WithL(-8)},
      {"L beyond the file", WithL(100)},
      {"L beyond any lock file", WithL(0x7FFFFFFF)},
      {"file cut inside the slots", Good.substr(0, Good.size() - 1)},
      {"last slot cut by L", WithL(4 + 3)},
      {"slot longer than the area", LongSlot},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    Database.WriteLockFile(Case.Bytes);
    TDIRIDIDatabaseLockManager Manager(&Database.Owner());
    const auto Raised = RaisedBy([&] { Manager.Open(); });
    EXPECT_EQ(Raised.Code, DIRIDI_READERR);
    EXPECT_EQ(Raised.TableName, Database.LockFileName());
    EXPECT_EQ(Manager.TableLockManagerCount(), 0);
  }

  // Slots never go away: a list that shrank is damage too.
  Database.WriteLockFile(Good);
  auto Manager = Database.OpenLockManager();
  Database.WriteLockFile(LockFileBytes(2, {"a"}));
  EXPECT_EQ(RaisedBy([&] { Manager->AddTable("c"); }).Code, DIRIDI_READERR);
}

TEST_P(LockFileTest, SlotsBeyond4096InAFileGetNoLockManager) {
  // Written by something that did not keep the limit: no TableID above
  // 4,096 is ever used for a lock, and the file is not cut.
  Database.WriteLockFile(LockFileBytes(1, NumberedTables(4097)));
  auto Manager = Database.OpenLockManager();
  EXPECT_EQ(Manager->TableLockManagerCount(), 4096);
  EXPECT_EQ(Manager->FindTable("t4097"), -1);
  EXPECT_EQ(RaisedBy([&] { Manager->AddTable("t4097"); }).Code, DIRIDI_DATABASEFULL);
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, NumberedTables(4097)));
}

// ---- Read-only media (disk only): the OS is made to refuse through its
// system call table ----

int gRefusedOpenErrno = 0;
bool gRefuseEveryOpen = false;

int RefusingOpen(const char* Path, int Flags, mode_t Mode) {
  const bool LockFile = std::strstr(Path, "diridi.lck") != nullptr;
  const bool Writes = (Flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
  if (LockFile && (Writes || gRefuseEveryOpen)) {
    errno = gRefusedOpenErrno;
    return -1;
  }
  return DefaultOSSyscalls().Open(Path, Flags, Mode);
}

class LockFileMediumTest : public ::testing::Test {
 protected:
  void Refuse(int Errno, bool EveryOpen) {
    gRefusedOpenErrno = Errno;
    gRefuseEveryOpen = EveryOpen;
    OSSyscalls().Open = RefusingOpen;
  }

  TDIRIDIScopedEngineManager Engine{true};
  TLockTestDatabase Database{false};
  TScopedOSSyscalls Syscalls;
};

TEST_F(LockFileMediumTest, ARefusedCreateMakesTheDatabaseReadOnlyWithoutLocks) {
  for (int Errno : {EROFS, EACCES, EPERM}) {
    SCOPED_TRACE(Errno);
    Refuse(Errno, false);
    auto Manager = Database.OpenLockManager();
    EXPECT_TRUE(Manager->ReadOnly());
    EXPECT_FALSE(Database.LockFileExists());
    // Locks are not taken, so they cannot clash either.
    TDIRIDITableLockManager* Table = Manager->AddTable("a");
    EXPECT_TRUE(Table->WriteLock(true));
    auto Other = Database.OpenLockManager();
    EXPECT_TRUE(Other->AddTable("a")->WriteLock(true));
    Manager->TransWriteLockDatabase();
    Other->TransWriteLockDatabase();
  }
}

TEST_F(LockFileMediumTest, ALockFileThatCanOnlyBeReadMakesTheDatabaseReadOnly) {
  Database.WriteLockFile(LockFileBytes(1, {"a"}));
  Refuse(EROFS, false);
  auto Manager = Database.OpenLockManager();
  EXPECT_TRUE(Manager->ReadOnly());
  Manager->AddTable("b");
  OSSyscalls() = DefaultOSSyscalls();
  EXPECT_EQ(Database.ReadLockFile(), LockFileBytes(1, {"a"}));  // nothing written
}

TEST_F(LockFileMediumTest, ALockFileThatCannotBeOpenedAtAllMakesTheDatabaseReadOnly) {
  Database.WriteLockFile(LockFileBytes(1, {"a"}));
  Refuse(EACCES, true);
  EXPECT_TRUE(Database.OpenLockManager()->ReadOnly());
}

TEST_F(LockFileMediumTest, OtherFailuresAreRaisedAndDoNotPassForReadOnly) {
  Refuse(EMFILE, false);
  TDIRIDIDatabaseLockManager Manager(&Database.Owner());
  const auto Raised = RaisedBy([&] { Manager.Open(); });
  EXPECT_EQ(Raised.Code, 11012);
  EXPECT_FALSE(Manager.ReadOnly());

  OSSyscalls() = DefaultOSSyscalls();
  Database.WriteLockFile(LockFileBytes(1, {"a"}));
  Refuse(EIO, true);
  EXPECT_EQ(RaisedBy([&] { Database.OpenLockManager(); }).Code, 11047);
}

TEST_F(LockFileMediumTest, ALockFileMarkedReadOnlyMakesTheDatabaseReadOnly) {
  Database.WriteLockFile(LockFileBytes(1, {"a"}));
  ASSERT_EQ(::chmod(Database.Dir().OSFile("diridi.lck").c_str(), 0444), 0);
  EXPECT_TRUE(Database.OpenLockManager()->ReadOnly());
}

}  // namespace
}  // namespace diridi
