// A storm of writers killed at random: eight processes append, rename and
// delete rows with memos of many lengths (some in transactions of three
// rows) while the test kills one of them every few dozen milliseconds
// (about 200 kills a minute) and starts another in its place. In the end
// the table verifies clean without repair and no row is torn: each row's
// memo is the one written with its name.
//
// The run lasts a few seconds; JOURNAL_STORM_SECONDS makes it longer (60
// for the full minute).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

const AnsiString kStorm = "storm";
constexpr int kWriters = 8;

// The memo written with a row named Name: the name, then filler to Length.
std::string MemoFor(const std::string& Name, std::size_t Length) {
  std::string Memo = Name + ":";
  while (Memo.size() < Length) Memo.push_back(static_cast<char>('a' + Memo.size() % 26));
  return Memo;
}

void MakeStormTable(TDIRIDIDatabaseManager& Database) {
  testing::TTestTableOptions Options;
  Options.IndexPageSize = 1024;
  testing::TTestTable Table(Database, kStorm,
                            {testing::TestField("Code", DIRIDI_INTEGER), testing::TestField("Name", DIRIDI_STRING, 40),
                             testing::TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)},
                            {testing::TTestIndex{"ByCode", {"Code"}, true}, testing::TTestIndex{"ByName", {"Name"}}},
                            Options);
}

// One writer: changes at random until it is killed (or two minutes pass).
[[noreturn]] void Writer(const AnsiString& Directory, int Number) {
  try {
    TTestDatabase Db(false, Directory);
    testing::TTestTable Table(Db.Database(), kStorm);
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStorm);
    Cursor.OpenCursor(false, false);
    const Word Notes = Table.Field("Notes").FieldNum;
    std::mt19937 Random(static_cast<unsigned>(::getpid()));
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    long Serial = static_cast<long>(::getpid()) * 1000;
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    const auto NewName = [&] { return "w" + std::to_string(Number) + "-" + std::to_string(++Serial); };
    const auto Append = [&] {
      std::vector<Byte> Fresh = Table.NewRecord();
      const std::string Name = NewName();
      Table.Set(Fresh, "Code", LargeInt{Serial});
      Table.Set(Fresh, "Name", AnsiString(Name));
      testing::WriteBlob(Cursor, Fresh, Notes, MemoFor(Name, 20 + Random() % 3000));
      Cursor.AppendRecord(Fresh.data(), false, true, false, false, false);
    };
    // Renames (with a new memo) or deletes a row somewhere in the table.
    const auto Change = [&](bool Delete) {
      const Integer Used = Cursor.TableManager()->PhysicalRecordsUsed();
      if (Used == 0 || !Cursor.SetToRecordNumber(1 + static_cast<Integer>(Random() % Used))) return;
      if (Cursor.GetCurrentRecord(Record.data(), true) != 0) return;
      if (Delete) {
        Cursor.DeleteRecord(Record.data(), false);
        return;
      }
      const std::string Name = NewName();
      Table.Set(Record, "Name", AnsiString(Name));
      testing::WriteBlob(Cursor, Record, Notes, MemoFor(Name, 20 + Random() % 3000));
      Cursor.ModifyRecord(Record.data(), true, false, false);
    };
    while (std::chrono::steady_clock::now() < Deadline) {
      try {
        const unsigned Pick = Random() % 10;
        if (Pick < 5) {
          Append();
        } else if (Pick < 8) {
          Change(false);
        } else if (Pick < 9) {
          Change(true);
        } else {
          Db.Database().StartTransaction(false, {});
          try {
            Append();
            Change(false);
            Append();
            Db.Database().CommitTransaction(false, true, false);
          } catch (...) {
            Db.Database().RollbackTransaction(false);
            throw;
          }
        }
      } catch (...) {
        // A lock another writer held too long: try something else.
        Cursor.FreeAllBlobs(true, false);
      }
    }
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

pid_t StartWriter(const AnsiString& Directory, int Number) {
  const pid_t Pid = ::fork();
  if (Pid == 0) Writer(Directory, Number);
  return Pid;
}

void KillWriter(pid_t Pid) {
  ::kill(Pid, SIGKILL);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
}

TEST(JournalStormTest, WritersKilledAtRandomLeaveNoTornRowAndATableThatVerifiesClean) {
  const char* Asked = std::getenv("JOURNAL_STORM_SECONDS");
  const int Seconds = Asked != nullptr && std::atoi(Asked) > 0 ? std::atoi(Asked) : 4;
  testing::TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  {
    TTestDatabase Db(false, Directory);
    MakeStormTable(Db.Database());
  }
  std::vector<pid_t> Writers;
  for (int Number = 0; Number < kWriters; ++Number) Writers.push_back(StartWriter(Directory, Number));
  std::mt19937 Random(12345);
  int Kills = 0;
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (std::chrono::steady_clock::now() < End) {
    // 100..500 ms apart: about 200 kills a minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + Random() % 400));
    const std::size_t Victim = Random() % Writers.size();
    KillWriter(Writers[Victim]);
    ++Kills;
    Writers[Victim] = StartWriter(Directory, static_cast<int>(Victim));
  }
  for (const pid_t Pid : Writers) KillWriter(Pid);

  TTestDatabase Db(false, Directory);
  std::optional<testing::TTestTable> Table(std::in_place, Db.Database(), kStorm);
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), kStorm);
  Cursor.OpenCursor(false, false);
  const Word Notes = Table->Field("Notes").FieldNum;
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  int Rows = 0;
  int Torn = 0;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    ++Rows;
    const testing::TTestValue Name = Table->Get(Record, "Name");
    const std::string Text = std::holds_alternative<AnsiString>(Name) ? std::get<AnsiString>(Name) : "";
    const std::string Memo = testing::ReadBlob(Cursor, Record, Notes);
    if (Text.empty() || Memo != MemoFor(Text, Memo.size()) || Memo.size() < 20) ++Torn;
  }
  delete &Cursor;
  Table.reset();  // the verify opens the table exclusively
  std::printf("[ storm ] %d s, %d kills, %d rows, %d torn\n", Seconds, Kills, Rows, Torn);
  EXPECT_GT(Kills, 0);
  EXPECT_GT(Rows, 0);
  EXPECT_EQ(Torn, 0);
  const testing::TRepairReport Report = testing::RunRepair(Db.Database(), true, false, false, false, kStorm);
  EXPECT_TRUE(Report.Valid);
  EXPECT_EQ(Report.Lines, std::vector<AnsiString>{});
}

}  // namespace
}  // namespace diridi
