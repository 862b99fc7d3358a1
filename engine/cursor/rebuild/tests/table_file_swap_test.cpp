// The file swap of table rebuilds, with a system call failing at each step
// in turn: the table is either wholly the old one (and nothing is left
// over) or wholly the new one.
#include "engine/cursor/rebuild/table_file_swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/rebuild/work_database.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::DirectorySnapshot;
using testing::ReadID;
using testing::TestTableDefinition;
using testing::TFileScratchDir;
using testing::TTestDatabase;

// ---- A system call that fails on its n-th use ----

enum class TFaultKind { Open, Write, Sync, Rename };

// One kind of call is armed at a time, and only calls of that kind count down. With Countdown at 3
// the first two pass and the third fails; Countdown then stays at 0, so later calls pass again and
// a fault strikes once per arming.
struct TFault {
  static inline TFaultKind Kind = TFaultKind::Open;
  static inline int Countdown = 0;  // the call that fails; 0: none
  static inline bool Struck = false;
  static bool Strike(TFaultKind Called) {
    // This early return leaves Struck alone, so once set it stays true through whatever calls
    // follow, until the next arming.
    if (Called != Kind || Countdown <= 0) return false;
    Struck = --Countdown == 0;
    return Struck;
  }
};

int FaultyOpen(const char* Path, int Flags, mode_t Mode) {
  // The comma expression sets errno and yields -1, the way a failing system call reports itself.
  if (TFault::Strike(TFaultKind::Open)) return errno = EIO, -1;
  return DefaultOSSyscalls().Open(Path, Flags, Mode);
}
ssize_t FaultyWrite(int Fd, const void* Buffer, std::size_t Count) {
  if (TFault::Strike(TFaultKind::Write)) return errno = ENOSPC, -1;
  return DefaultOSSyscalls().Write(Fd, Buffer, Count);
}
// Counts together with FaultyWrite under the Write kind, so the n-th write fails whichever of the
// two calls makes it.
ssize_t FaultyPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (TFault::Strike(TFaultKind::Write)) return errno = ENOSPC, -1;
  return DefaultOSSyscalls().PWrite(Fd, Buffer, Count, Offset);
}
int FaultySync(int Fd) {
  if (TFault::Strike(TFaultKind::Sync)) return errno = EIO, -1;
  return DefaultOSSyscalls().FDataSync(Fd);
}
// Shares its count with FaultyRename, as the two write calls do, so a swap that mixes both sorts
// of rename has each of them failed in turn.
int FaultyRenameNoReplace(const char* From, const char* To) {
  if (TFault::Strike(TFaultKind::Rename)) return errno = EIO, -1;
  return DefaultOSSyscalls().RenameNoReplace(From, To);
}
int FaultyRename(const char* From, const char* To) {
  if (TFault::Strike(TFaultKind::Rename)) return errno = EIO, -1;
  return DefaultOSSyscalls().Rename(From, To);
}

// Puts the faulty calls in place and arms one of them. The counters are static, so two of these
// must not be alive at once.
class TArmedFault {
 public:
  TArmedFault(TFaultKind Kind, int Call) {
    TFault::Kind = Kind;
    TFault::Countdown = Call;
    TFault::Struck = false;
    TOSSyscalls& Calls = OSSyscalls();
    Calls.Open = FaultyOpen;
    Calls.Write = FaultyWrite;
    Calls.PWrite = FaultyPWrite;
    Calls.FDataSync = FaultySync;
    Calls.RenameNoReplace = FaultyRenameNoReplace;
    Calls.Rename = FaultyRename;
  }
  // Disarms but keeps Struck, which the test still reads after this object is gone.
  ~TArmedFault() { TFault::Countdown = 0; }

 private:
  // A member is built before the constructor body and destroyed after the destructor body, so this
  // one is there before the first entry is replaced and outlasts the disarming.
  TScopedOSSyscalls FSaved;
};

// ---- The tables ----

// Where the new table is made: a work database of its own directory (the
// session's private one), or the table's own.
enum class TSource { OtherDirectory, TableDirectory };

// An old table "orders" (IDs 1..3, with a blob file) and a new one "fresh"
// (IDs 7..8) in a work database.
class TSwapScene {
 public:
  explicit TSwapScene(TSource Source) : FDb(false) {
    if (Source == TSource::OtherDirectory) {
      FWork = FDb.Session().OpenDatabase("Work", FWorkDir.EngineDir(), false, true, false);
    } else {
      // Both tables then lie in one directory, and WorkFiles() returns the same snapshot as
      // TableFiles().
      FWork = &FDb.Database();
    }
    FDb.CreateTable("orders", true);
    TDIRIDITableManager* Old = FDb.Open("orders");
    for (Integer ID = 1; ID <= 3; ++ID) AppendRecord(*Old, ID);
    FDb.Close(Old);
    TDIRIDITableManager* New = FWork->CreateTable("fresh", TestTableDefinition(true), false, false);
    for (Integer ID = 7; ID <= 8; ++ID) AppendRecord(*New, ID);
    // Both tables are closed before any swap, since Place refuses an old table that is still open.
    FWork->CloseTable(New, false, false, false, false);
  }

  TTestDatabase& Db() { return FDb; }
  TDIRIDIDatabaseManager& Work() { return *FWork; }
  std::map<std::string, std::string> TableFiles() const { return DirectorySnapshot(FDb.OSFile("")); }
  std::map<std::string, std::string> WorkFiles() {
    return FWork == &FDb.Database() ? TableFiles() : DirectorySnapshot(FWorkDir.OSFile(""));
  }

  // The swap object lives only within this call. When Bring or Place throws, it is destroyed
  // during unwinding, so the caller's snapshots show the files after its destructor has run.
  void Swap(bool KeepOld) {
    TDIRIDITableFileSwap Swap(FDb.Database(), "orders");
    Swap.Bring(*FWork, "fresh");
    Swap.Place(KeepOld);
  }

  // The IDs the table "orders" holds now.
  std::vector<Integer> OrderIDs() {
    // Opening the table is itself part of the check: the files must form a usable table. Records
    // are read by physical number from 1, hence in the order they were appended.
    TDIRIDITableManager* T = FDb.Open("orders");
    std::vector<Integer> IDs;
    for (Integer N = 1; N <= T->PhysicalRecordsUsed(); ++N) IDs.push_back(ReadID(*T, N));
    FDb.Close(T);
    return IDs;
  }

 private:
  // Declared before FDb and so destroyed after it: the scratch directory is still there while the
  // session that opened the work database in it shuts down.
  TFileScratchDir FWorkDir;
  TTestDatabase FDb;
  TDIRIDIDatabaseManager* FWork = nullptr;
};

// The files of table From as they would be called under To, digests unchanged and other files
// dropped. Ext maps extensions, dot included: with {".dat", ".dbk"} "orders.dat" becomes
// "orders.dbk", while an unlisted extension is kept. With From equal to To and an empty Ext it is
// a plain filter.
std::map<std::string, std::string> Renamed(const std::map<std::string, std::string>& Files, const std::string& From,
                                           const std::string& To, const std::map<std::string, std::string>& Ext) {
  std::map<std::string, std::string> Result;
  for (const auto& [Name, Digest] : Files) {
    // A starts-with test. The dot in the prefix keeps out a longer name such as "orders2.dat".
    if (Name.rfind(From + ".", 0) != 0) continue;
    const std::string Extension = Name.substr(From.size());
    Result[To + (Ext.count(Extension) ? Ext.at(Extension) : Extension)] = Digest;
  }
  return Result;
}

struct TSwapCase {
  TSource Source;
  bool KeepOld;
};

class TableFileSwapTest : public ::testing::TestWithParam<TSwapCase> {};

// For each kind of fault the call number rises from 1 until a swap ends without the fault having
// struck. If a swap made five opens, calls 1 to 5 would each fail once, and the sixth round would
// run clean and end that kind.
TEST_P(TableFileSwapTest, EveryFailingCallLeavesTheOldTableWholeAndOtherwiseTheNewOneStandsWhole) {
  const TSwapCase Case = GetParam();
  for (TFaultKind Kind : {TFaultKind::Open, TFaultKind::Write, TFaultKind::Sync, TFaultKind::Rename}) {
    for (int Call = 1;; ++Call) {
      // Bounds the inner loop, which would otherwise run forever if the fault struck in every
      // round.
      ASSERT_LT(Call, 100) << "the swap never got through";
      // A fresh scene each round, because a swap that gets through uses up the new table.
      TSwapScene Scene(Case.Source);
      const auto TableBefore = Scene.TableFiles();
      const auto WorkBefore = Scene.WorkFiles();
      bool Failed = false;
      {
        // The block ends the fault before the checks, which open tables themselves and must not be
        // hit by it.
        TArmedFault Armed(Kind, Call);
        try {
          Scene.Swap(Case.KeepOld);
        } catch (const EDIRIDIEngineError&) {
          // Only engine errors count as a failed swap; an exception of another type escapes and
          // fails the test.
          Failed = true;
        }
      }
      SCOPED_TRACE(::testing::Message() << "fault kind " << static_cast<int>(Kind) << ", call " << Call);
      if (Failed) {
        EXPECT_EQ(Scene.TableFiles(), TableBefore);
        EXPECT_EQ(Scene.WorkFiles(), WorkBefore);
        EXPECT_EQ(Scene.OrderIDs(), (std::vector<Integer>{1, 2, 3}));
        continue;
      }
      // Through (a failure some calls shrug off, or no failure at all): the
      // new files carry the table's name, the old ones their backup names
      // or nothing, and the work database is empty.
      auto Expected = Renamed(WorkBefore, "fresh", "orders", {});
      // The backup extensions differ from those of the new files, so insert meets no equal key and
      // drops nothing.
      if (Case.KeepOld) {
        const auto Backups = Renamed(TableBefore, "orders", "orders", {{".dat", ".dbk"}, {".idx", ".ibk"}, {".blb", ".bbk"}});
        Expected.insert(Backups.begin(), Backups.end());
      }
      EXPECT_EQ(Renamed(Scene.TableFiles(), "orders", "orders", {}), Expected);
      EXPECT_EQ(Renamed(Scene.WorkFiles(), "fresh", "fresh", {}).size(), 0u);
      EXPECT_EQ(Scene.OrderIDs(), (std::vector<Integer>{7, 8}));
      // A fault that struck without failing the swap does not end the loop, as later calls of this
      // kind may still be untried.
      if (!TFault::Struck) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TableFileSwapTest,
                         ::testing::Values(TSwapCase{TSource::OtherDirectory, true},
                                           TSwapCase{TSource::TableDirectory, false}));

TEST(TableFileSwap, AnEarlierBackupIsReplacedAndAnOldBlobFileTheNewTableLacksIsSetAside) {
  TTestDatabase Db(false);
  Db.CreateTable("orders", true);
  // Occupies the name that the old data file's backup needs.
  Db.WriteFileBytes("orders.dbk", "an earlier backup");
  TDIRIDITableManager* New = Db.Database().CreateTable("fresh", TestTableDefinition(false), false, false);
  AppendRecord(*New, 5);
  Db.Database().CloseTable(New, false, false, false, false);
  // Digests are taken before the swap, while the files still have their old names.
  const AnsiString OldBlob = Db.FileDigest("orders.blb");
  const AnsiString NewData = Db.FileDigest("fresh.dat");
  TDIRIDITableFileSwap Swap(Db.Database(), "orders");
  Swap.Bring(Db.Database(), "fresh");
  Swap.Place(true);
  EXPECT_EQ(Db.FileDigest("orders.dat"), NewData);
  EXPECT_FALSE(Db.FileExists("orders.blb"));
  EXPECT_EQ(Db.FileDigest("orders.bbk"), OldBlob);
  EXPECT_NE(Db.ReadFileBytes("orders.dbk"), "an earlier backup");
  EXPECT_FALSE(Db.FileExists("fresh.dat"));
}

TEST(TableFileSwap, AnOpenOldTableIsRefusedAndNothingMoves) {
  TTestDatabase Db(false);
  Db.CreateTable("orders");
  Db.CreateTable("fresh");
  const auto Before = DirectorySnapshot(Db.OSFile(""));
  TDIRIDITableManager* Open = Db.Open("orders");
  TDIRIDITableFileSwap Swap(Db.Database(), "orders");
  Swap.Bring(Db.Database(), "fresh");
  // Bring stands outside the check: it has to succeed with the old table open, and the refusal
  // comes from Place.
  EXPECT_EQ(testing::RaisedBy([&] { Swap.Place(false); }).Code, DIRIDI_OSEACCES);
  Db.Close(Open);
  // Swap is still alive here, so the directory must be as before without help from its destructor.
  EXPECT_EQ(DirectorySnapshot(Db.OSFile("")), Before);
}

TEST(TableFileSwap, InMemoryTheNewTableComesFromTheWorkDatabase) {
  TTestDatabase Db(true);
  Db.CreateTable("orders");
  {
    // Declared before Swap and so destroyed after it: the work database stays open until the swap
    // object is gone.
    TDIRIDIWorkDatabase Work(Db.Database());
    TDIRIDITableManager* New = Work.Database().CreateTable("fresh", TestTableDefinition(false), false, false);
    AppendRecord(*New, 9);
    Work.Database().CloseTable(New, false, false, false, false);
    TDIRIDITableFileSwap Swap(Db.Database(), "orders");
    Swap.Bring(Work.Database(), "fresh");
    Swap.Place(false);
  }
  EXPECT_FALSE(Db.FileExists("orders.dbk"));
  EXPECT_FALSE(Db.Engine().FileExists("Temp\\fresh.dat", true, false));
  TDIRIDITableManager* T = Db.Open("orders");
  EXPECT_EQ(T->PhysicalRecordsUsed(), 1);
  EXPECT_EQ(ReadID(*T, 1), 9);
  Db.Close(T);
}

// In memory the new files are moved rather than copied: a swap that fails
// moves them back, so the new table stands whole in the work database and
// the old one in its own.
TEST(TableFileSwap, InMemoryAFailedSwapMovesTheNewTableBackToTheWorkDatabase) {
  TTestDatabase Db(true);
  Db.CreateTable("orders");
  TDIRIDITableManager* Old = Db.Open("orders");
  AppendRecord(*Old, 4);
  Db.Close(Old);
  const AnsiString OldData = Db.FileDigest("orders.dat");
  TDIRIDIWorkDatabase Work(Db.Database());
  TDIRIDITableManager* New = Work.Database().CreateTable("fresh", TestTableDefinition(false), false, false);
  AppendRecord(*New, 9);
  Work.Database().CloseTable(New, false, false, false, false);
  const AnsiString NewData = Db.FileDigest("Temp\\fresh.dat");
  const AnsiString NewIndex = Db.FileDigest("Temp\\fresh.idx");
  // Keeping the old table open is what makes Place fail below.
  TDIRIDITableManager* Open = Db.Open("orders");
  {
    TDIRIDITableFileSwap Swap(Db.Database(), "orders");
    Swap.Bring(Work.Database(), "fresh");
    // Bring alone has already taken the file out of the work database, so the digests after the
    // block prove that it came back.
    EXPECT_FALSE(Db.Engine().FileExists("Temp\\fresh.dat", true, false));
    EXPECT_NE(testing::RaisedBy([&] { Swap.Place(false); }).Code, 0);
  }
  Db.Close(Open);
  EXPECT_EQ(Db.FileDigest("Temp\\fresh.dat"), NewData);
  EXPECT_EQ(Db.FileDigest("Temp\\fresh.idx"), NewIndex);
  EXPECT_EQ(Db.FileDigest("orders.dat"), OldData);
  EXPECT_FALSE(Db.FileExists("orders.dbk"));
  TDIRIDITableManager* T = Db.Open("orders");
  ASSERT_EQ(T->PhysicalRecordsUsed(), 1);
  EXPECT_EQ(ReadID(*T, 1), 4);
  Db.Close(T);
}

// ---- The work database ----

TEST(WorkDatabase, FollowsTheTableDatabaseTheEngineSettingAndThePrivateDirectory) {
  TFileScratchDir Private;
  TTestDatabase Disk(false);
  Disk.Session().SetPrivateDirectory(Private.EngineDir());
  // The baseline: a private work database adds one manager to it, a shared one adds none.
  const std::size_t Open = Disk.Session().OpenDatabaseManagers().size();
  {
    TDIRIDIWorkDatabase Work(Disk.Database());
    EXPECT_EQ(Work.Database().Directory(), Private.EngineDir() + "\\");
    EXPECT_FALSE(Work.SharesTableDirectory());
    EXPECT_EQ(Disk.Session().OpenDatabaseManagers().size(), Open + 1);
  }
  EXPECT_EQ(Disk.Session().OpenDatabaseManagers().size(), Open);
  Disk.Engine().SetTempTablesInDatabase(true);
  {
    TDIRIDIWorkDatabase Work(Disk.Database());
    EXPECT_EQ(&Work.Database(), &Disk.Database());
    EXPECT_TRUE(Work.SharesTableDirectory());
  }
  EXPECT_EQ(Disk.Session().OpenDatabaseManagers().size(), Open);
  // The work object gave back only its own use; the table's database remains in use.
  EXPECT_GT(Disk.Database().UseCount(), 0);
  // The directory rule reads this setting from the engine, not from a database, so it is put back
  // before the next part.
  Disk.Engine().SetTempTablesInDatabase(false);

  TTestDatabase Memory(true);
  TDIRIDIWorkDatabase Work(Memory.Database());
  EXPECT_TRUE(Work.Database().InMemory());
  EXPECT_EQ(Work.Database().Directory(), "Temp\\");
  EXPECT_FALSE(Work.SharesTableDirectory());
}

}  // namespace
}  // namespace diridi
