// Changes that survive a killed process whole: each change of a table is
// run in a child that is killed (SIGKILL, after half of that write reached
// the file) at its first, second, third ... write, until one run ends
// without being killed. After each kill the table is opened again with no
// repair: it must hold exactly what it held before the change or exactly
// what the change makes of it, and verify clean.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/repair/tests/kill_at_write.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/journal/journal_format.h"

namespace diridi {
namespace {

using testing::kStock;
using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;
using TRows = std::vector<std::string>;

constexpr Integer kRows = 12;

// The table's rows as texts "code|name|memo", sorted.
TRows Rows(TDIRIDIDatabaseManager& Database) {
  testing::TTestTable Table(Database, kStock);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, kStock);
  Cursor.OpenCursor(false, false);
  const Word Notes = Table.Field("Notes").FieldNum;
  TRows Result;
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const testing::TTestValue Code = Table.Get(Record, "Code");
    const testing::TTestValue Name = Table.Get(Record, "Name");
    std::string Row = std::to_string(std::holds_alternative<LargeInt>(Code) ? std::get<LargeInt>(Code) : -1);
    Row += "|" + (std::holds_alternative<AnsiString>(Name) ? std::get<AnsiString>(Name) : AnsiString("?"));
    Row += "|" + testing::ReadBlob(Cursor, Record, Notes);
    Result.push_back(Row);
  }
  delete &Cursor;
  std::sort(Result.begin(), Result.end());
  return Result;
}

// Positions Cursor on the row with Code and returns its record.
std::vector<Byte> OnCode(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code) {
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const testing::TTestValue Found = Table.Get(Record, "Code");
    if (std::holds_alternative<LargeInt>(Found) && std::get<LargeInt>(Found) == Code) return Record;
  }
  throw std::runtime_error("no row " + std::to_string(Code));
}

void Modify(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code, const AnsiString& Name,
            const std::string* Memo) {
  std::vector<Byte> Record = OnCode(Cursor, Table, Code);
  Cursor.GetCurrentRecord(Record.data(), true);
  Table.Set(Record, "Name", Name);
  if (Memo != nullptr) testing::WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, *Memo);
  Cursor.ModifyRecord(Record.data(), true, false, false);
}

void Append(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code, const std::string& Memo) {
  std::vector<Byte> Record = Table.NewRecord();
  Table.Set(Record, "Code", Code);
  Table.Set(Record, "Name", AnsiString("new " + std::to_string(Code)));
  testing::WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, Memo);
  Cursor.AppendRecord(Record.data(), false, true, false, false, false);
}

void Delete(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code) {
  std::vector<Byte> Record = OnCode(Cursor, Table, Code);
  Cursor.DeleteRecord(Record.data(), false);
}

struct TOperation {
  const char* Name;
  bool Exclusive;
  std::function<void(TTestDatabase&, TDIRIDICursor&, testing::TTestTable*)> Run;
};

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> List = {
      {"append with a memo", false,
       [](TTestDatabase&, TDIRIDICursor& C, testing::TTestTable* T) { Append(C, *T, 130, std::string(3000, 'q')); }},
      {"modify, memo rewritten in place", false,
       [](TTestDatabase&, TDIRIDICursor& C, testing::TTestTable* T) {
         const std::string Memo(1500, 'z');
         Modify(C, *T, 80, "renamed 8", &Memo);
       }},
      {"modify, memo moved and grown", false,
       [](TTestDatabase&, TDIRIDICursor& C, testing::TTestTable* T) {
         const std::string Memo(6000, 'y');
         Modify(C, *T, 40, "renamed 4", &Memo);
       }},
      {"delete", false, [](TTestDatabase&, TDIRIDICursor& C, testing::TTestTable* T) { Delete(C, *T, 120); }},
      {"transaction of several rows", false,
       [](TTestDatabase& Db, TDIRIDICursor& C, testing::TTestTable* T) {
         Db.Database().StartTransaction(false, {});
         const std::string Memo(2500, 'x');
         Modify(C, *T, 40, "in transaction 4", &Memo);
         Modify(C, *T, 50, "in transaction 5", nullptr);
         Append(C, *T, 140, std::string(1200, 'w'));
         Delete(C, *T, 90);
         Db.Database().CommitTransaction(false, true, false);
       }},
      {"index rebuild", true,
       [](TTestDatabase&, TDIRIDICursor& C, testing::TTestTable* T) {
         TDIRIDIIndexDefinition Index;
         Index.IndexName = "BySerial";
         Index.KeyFieldCount = 1;
         Index.KeyFields[0] = C.GetFieldDefinitionByName("Serial")->FieldNum;
         C.AddSecondaryIndex(Index, false, false, false);
       }},
  };
  return List;
}

// Copies the table's files (not the lock file) from one directory to another.
void CopyTable(const std::string& From, const std::string& To) {
  for (const auto& Entry : std::filesystem::directory_iterator(From)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind(kStock, 0) != 0) continue;
    std::filesystem::copy_file(Entry.path(), To + "/" + Name, std::filesystem::copy_options::overwrite_existing);
  }
}

bool HasJournal(const std::string& Directory) {
  for (const auto& Entry : std::filesystem::directory_iterator(Directory)) {
    if (Entry.path().extension() == ".jnl" && Entry.file_size() > 0) return true;
  }
  return false;
}

// Runs Operation in a child on the table in Directory, killed at its KillAt-th
// write (0: never). The child's exit: -1 killed, 2 ran to its end.
int RunChild(const AnsiString& Directory, const TOperation& Operation, int KillAt) {
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'S') return 1;
    TTestDatabase Db(false, Directory);
    // An exclusive cursor needs the table closed to everyone else, the
    // helper's manager included.
    std::optional<testing::TTestTable> Table(std::in_place, Db.Database(), kStock);
    if (Operation.Exclusive) Table.reset();
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStock, Operation.Exclusive);
    Cursor.OpenCursor(false, false);
    if (KillAt > 0) {
      testing::KillAtWrite(KillAt, /*CountTruncations=*/true);
    }
    Operation.Run(Db, Cursor, Table ? &*Table : nullptr);
    delete &Cursor;
    return 2;
  });
  Child.Channel().Send('S');
  return Child.Wait();
}

class JournalCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTestDatabase Db(false, Base.EngineDir());
    testing::MakeStockTable(Db.Database(), kRows);
    Before = Rows(Db.Database());
  }

  testing::TFileScratchDir Base;
  TRows Before;
};

TEST_F(JournalCrashTest, EveryKillPointLeavesTheOldOrTheNewTableVerifyingCleanWithoutRepair) {
  for (const TOperation& Operation : Operations()) {
    SCOPED_TRACE(Operation.Name);
    TRows After;
    {
      testing::TFileScratchDir Dir;
      CopyTable(Base.OSFile(""), Dir.OSFile(""));
      ASSERT_EQ(RunChild(Dir.EngineDir(), Operation, 0), 2);
      TTestDatabase Db(false, Dir.EngineDir());
      After = Rows(Db.Database());
      if (std::string(Operation.Name) != "index rebuild") ASSERT_NE(After, Before);
    }
    int OldSeen = 0;
    int NewSeen = 0;
    int KillAt = 1;
    for (; KillAt < 400; ++KillAt) {
      SCOPED_TRACE("killed at write " + std::to_string(KillAt));
      testing::TFileScratchDir Dir;
      CopyTable(Base.OSFile(""), Dir.OSFile(""));
      const int Exit = RunChild(Dir.EngineDir(), Operation, KillAt);
      if (Exit == 2) break;
      ASSERT_EQ(Exit, -1) << "the child was to die by its signal";
      TTestDatabase Db(false, Dir.EngineDir());
      // A shared open rolls back under the write lock.
      const TRows Found = Rows(Db.Database());
      EXPECT_FALSE(HasJournal(Dir.OSFile(""))) << "the journal outlived its roll-back";
      if (Found == Before) {
        ++OldSeen;
      } else if (Found == After) {
        ++NewSeen;
      } else {
        ADD_FAILURE() << "the table is neither the old nor the new one";
      }
      const testing::TRepairReport Report = testing::RunRepair(Db.Database(), true);
      EXPECT_TRUE(Report.Valid);
      EXPECT_EQ(Report.Lines, std::vector<AnsiString>{});
    }
    EXPECT_LT(KillAt, 400) << "the change never ended";
    EXPECT_GT(OldSeen, 0) << "no kill point came before the change reached the files";
    std::printf("[ journal ] %-34s %3d kill points: %3d old, %3d new\n", Operation.Name, KillAt - 1, OldSeen,
                NewSeen);
  }
}


// A reader that keeps the table open while another process
// dies part way through a change sees, at its next read, the old or the new
// table: never the dead writer's half, even where no header was written
// yet.
TEST_F(JournalCrashTest, AReaderKeepingTheTableOpenSeesTheOldOrTheNewTableAfterTheWriterDies) {
  for (const TOperation& Operation : Operations()) {
    if (Operation.Exclusive) continue;
    SCOPED_TRACE(Operation.Name);
    TRows After;
    {
      testing::TFileScratchDir Dir;
      CopyTable(Base.OSFile(""), Dir.OSFile(""));
      ASSERT_EQ(RunChild(Dir.EngineDir(), Operation, 0), 2);
      TTestDatabase Db(false, Dir.EngineDir());
      After = Rows(Db.Database());
    }
    int KillAt = 1;
    for (; KillAt < 400; ++KillAt) {
      SCOPED_TRACE("killed at write " + std::to_string(KillAt));
      testing::TFileScratchDir Dir;
      CopyTable(Base.OSFile(""), Dir.OSFile(""));
      TTestDatabase Db(false, Dir.EngineDir());
      // Every read takes the read lock (the default session trusts its
      // caches until one misses).
      Db.Session().SetStrictChangeDetection(true);
      TDIRIDICursor& Holder = testing::NewCursor(Db.Database(), kStock);
      Holder.OpenCursor(false, false);
      const int Exit = RunChild(Dir.EngineDir(), Operation, KillAt);
      const TRows Found = Rows(Db.Database());
      delete &Holder;
      if (Exit == 2) {
        EXPECT_EQ(Found, After);
        break;
      }
      ASSERT_EQ(Exit, -1) << "the child was to die by its signal";
      EXPECT_TRUE(Found == Before || Found == After) << "the reader saw the dead writer's half";
    }
    EXPECT_LT(KillAt, 400) << "the change never ended";
  }
}

// The process that rolls a journal back pauses at its first write back;
// meanwhile another one opens the table.
bool gPauseArmed = false;
TChannel* gPauseChannel = nullptr;

int PausingOpen(const char* Path, int Flags, mode_t Mode) {
  const std::string Name(Path);
  if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".jnl") == 0 && (Flags & O_ACCMODE) == O_RDONLY) {
    gPauseArmed = true;
  }
  return ::open(Path, Flags, Mode);
}

ssize_t PausingPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  if (gPauseArmed) {
    gPauseArmed = false;
    gPauseChannel->Send('P');
    if (gPauseChannel->Receive() != 'G') ::_exit(5);
  }
  return ::pwrite(Fd, Buffer, Count, Offset);
}

TEST_F(JournalCrashTest, ASecondProcessOpeningDuringTheRollBackWaitsAndSeesTheWholeOldTable) {
  testing::TFileScratchDir Dir;
  CopyTable(Base.OSFile(""), Dir.OSFile(""));
  const AnsiString Directory = Dir.EngineDir();
  // A writer killed part way through a change that moves a memo, after
  // its journal and some of the change reached the files.
  const TOperation& Moved = Operations()[2];
  ASSERT_EQ(RunChild(Directory, Moved, 5), -1);
  ASSERT_TRUE(HasJournal(Dir.OSFile("")));

  TChildProcess Recovering([&](TChannel& Channel) {
    TTestDatabase Db(false, Directory);
    gPauseChannel = &Channel;
    OSSyscalls().Open = PausingOpen;
    OSSyscalls().PWrite = PausingPWrite;
    testing::TTestTable Table(Db.Database(), kStock);
    return 3;
  });
  ASSERT_EQ(Recovering.Channel().Receive(), 'P');

  const TRows Old = Before;
  TChildProcess Reader([&](TChannel& Channel) {
    TTestDatabase Db(false, Directory);
    Channel.Send('O');
    const auto Started = std::chrono::steady_clock::now();
    const TRows Found = Rows(Db.Database());
    const auto Waited = std::chrono::steady_clock::now() - Started;
    if (Found != Old) return 1;
    return Waited >= std::chrono::milliseconds(300) ? 0 : 4;
  });
  ASSERT_EQ(Reader.Channel().Receive(), 'O');
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Recovering.Channel().Send('G');
  EXPECT_EQ(Recovering.Wait(), 3);
  EXPECT_EQ(Reader.Wait(), 0) << "1: the reader saw another table; 4: it did not wait for the roll-back";
  EXPECT_FALSE(HasJournal(Dir.OSFile("")));
  TTestDatabase Db(false, Directory);
  EXPECT_EQ(Rows(Db.Database()), Before);
  EXPECT_TRUE(testing::RunRepair(Db.Database(), true).Valid);
}

}  // namespace
}  // namespace diridi
