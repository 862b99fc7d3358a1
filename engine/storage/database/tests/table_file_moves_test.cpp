// Moves of a table's files that survive the death of the process making
// them: a child writes the intent, makes some of the moves and dies; the
// next FinishTableFileMoves makes the rest, whatever the point, and a live
// mover is waited for instead of being overtaken.
#include "engine/storage/database/table_file_moves.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TChildProcess;
using testing::TTestDatabase;
using TFileSet = std::map<std::string, std::string>;

// The files of the directory by name and contents (read past the engine,
// which would respect a mover's hold on its intent).
TFileSet FilesOf(TTestDatabase& Db) {
  TFileSet Files;
  // An empty name makes OSFile return the directory itself.
  for (const auto& Entry : std::filesystem::directory_iterator(Db.OSFile(""))) {
    const std::string Name = Entry.path().filename().string();
    // The database's lock file is no part of a table. Intent files are not skipped, so comparing
    // with an expected set also proves that no intent is left.
    if (Name == "diridi.lck") continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    Files[Name] = std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  return Files;
}

// One scenario: the files laid out, the moves in the order they must happen, and the files
// expected once they are finished.
struct TMovesCase {
  const char* Name;
  TFileSet Before;
  // The moves, by bare names; an empty target deletes.
  std::vector<std::pair<std::string, std::string>> Moves;
  TFileSet After;
  // The intent files, the first the one held.
  std::vector<std::string> Intents;
};

// The order of the moves matters: in a swap t.dat must leave its name before t.dat.new takes it,
// and the old files are deleted last. The list is built once, so references to its cases stay
// valid.
const std::vector<TMovesCase>& MovesCases() {
  static const std::vector<TMovesCase> Cases = {
      {"a swap keeping the old files",
       {{"t.dat", "old data"}, {"t.idx", "old index"}, {"t.dat.new", "new data"}, {"t.idx.new", "new index"}},
       {{"t.dat", "t.dbk"}, {"t.idx", "t.ibk"}, {"t.dat.new", "t.dat"}, {"t.idx.new", "t.idx"}},
       {{"t.dat", "new data"}, {"t.idx", "new index"}, {"t.dbk", "old data"}, {"t.ibk", "old index"}},
       {"t.moves"}},
      {"a swap dropping the old files",
       {{"t.dat", "old data"}, {"t.idx", "old index"}, {"t.dat.new", "new data"}, {"t.idx.new", "new index"}},
       {{"t.dat", "t.dat.old"}, {"t.idx", "t.idx.old"}, {"t.dat.new", "t.dat"}, {"t.idx.new", "t.idx"},
        {"t.dat.old", ""}, {"t.idx.old", ""}},
       {{"t.dat", "new data"}, {"t.idx", "new index"}},
       {"t.moves"}},
      {"a rename to another table name",
       {{"t.dat", "data"}, {"t.idx", "index"}},
       {{"t.dat", "u.dat"}, {"t.idx", "u.idx"}},
       {{"u.dat", "data"}, {"u.idx", "index"}},
       {"t.moves", "u.moves"}},
  };
  return Cases;
}

class TableFileMovesTest : public ::testing::Test {
 protected:
  void Lay(const TFileSet& Files) {
    for (const auto& [Name, Bytes] : Files) Db.WriteFileBytes(Name, Bytes);
  }
  std::vector<AnsiString> Paths(const std::vector<std::string>& Names) {
    std::vector<AnsiString> Result;
    for (const std::string& Name : Names) Result.push_back(Db.Directory() + Name);
    return Result;
  }
  // In a child: the intent written, Made moves made, then death.
  void DieAfter(const TMovesCase& Case, std::size_t Made) {
    // The child writes a real intent through Commit but makes the moves itself with system calls
    // instead of Run, so that it can stop at an exact point.
    TChildProcess Child([&](TChildProcess::TChannel&) {
      TDIRIDITableFileMoves Moves(false, Paths(Case.Intents));
      for (const auto& [From, To] : Case.Moves) {
        if (To.empty()) {
          Moves.Delete(Db.Directory() + From);
        } else {
          Moves.Rename(Db.Directory() + From, Db.Directory() + To);
        }
      }
      Moves.Commit();
      std::size_t Count = 0;
      for (const auto& [From, To] : Case.Moves) {
        // Stops before the move with index Made: with Made = 2, moves 0 and 1 are made. With Made
        // equal to the number of moves the loop runs out and only the intent remains to be
        // cleared.
        if (Count++ == Made) break;
        if (To.empty()) {
          ::unlink(Db.OSFile(From).c_str());
        } else {
          ::rename(Db.OSFile(From).c_str(), Db.OSFile(To).c_str());
        }
      }
      ::_exit(7);
      // Never reached; _exit ends the child without running destructors, so Moves cannot tidy up
      // its intent, just as in a kill.
      return 0;
    });
    // The 7 shows that the child got as far as its planned death. A failed ASSERT here leaves only
    // this helper, not the calling test.
    ASSERT_EQ(Child.Wait(), 7);
  }

  // On disk, because a forked child must share the files and the tests reach them by OS path.
  TTestDatabase Db{false};
};

TEST_F(TableFileMovesTest, AMoverKilledAfterAnyMoveIsFinishedFromEveryNameOfTheIntent) {
  for (const TMovesCase& Case : MovesCases()) {
    for (const std::string& Finisher : Case.Intents) {
      // The upper bound is included: all moves made but the intent still present is a point of
      // death too. The first case, with 4 moves, thus runs 5 times.
      for (std::size_t Made = 0; Made <= Case.Moves.size(); ++Made) {
        SCOPED_TRACE(::testing::Message() << Case.Name << ", " << Made << " moves made, finished from "
                                          << Finisher);
        // Clears what the last round left, straight through the OS. FilesOf returns a copy, so
        // deleting during the loop is harmless.
        for (const auto& [Name, Bytes] : FilesOf(Db)) ::unlink(Db.OSFile(Name).c_str());
        Lay(Case.Before);
        DieAfter(Case, Made);
        ASSERT_TRUE(Db.FileExists(Case.Intents.front().c_str()));
        // The finisher is given a table name, so "u.moves" becomes "u". For the rename either
        // table name must lead to the same result.
        FinishTableFileMoves(Db.Directory(), RemoveFileExt(Finisher).c_str());
        EXPECT_EQ(FilesOf(Db), Case.After);
        // Finished once: a second look changes nothing.
        FinishTableFileMoves(Db.Directory(), RemoveFileExt(Finisher).c_str());
        EXPECT_EQ(FilesOf(Db), Case.After);
      }
    }
  }
}

TEST_F(TableFileMovesTest, AnIntentCutShortWasNeverFollowedByAMoveAndGoes) {
  const TMovesCase& Case = MovesCases()[0];
  Lay(Case.Before);
  DieAfter(Case, 0);
  const std::string Intent = Db.ReadFileBytes("t.moves");
  // The cuts range from an empty file to one lacking just its last byte. Each round writes the
  // intent again because finishing removes it.
  for (const std::size_t Kept : {std::size_t{0}, std::size_t{5}, Intent.size() / 2, Intent.size() - 1}) {
    SCOPED_TRACE(Kept);
    Db.WriteFileBytes("t.moves", Intent.substr(0, Kept));
    FinishTableFileMoves(Db.Directory(), "t");
    EXPECT_EQ(FilesOf(Db), Case.Before);
  }
}

TEST_F(TableFileMovesTest, ASecondIntentWithoutTheFirstIsLeftOverAndMovesNothing) {
  const TMovesCase& Case = MovesCases()[2];
  Lay(Case.Before);
  DieAfter(Case, 0);
  ::unlink(Db.OSFile("t.moves").c_str());
  // The child left both intents and made no move. With t.moves gone, u.moves alone must not start
  // the rename; it is only removed.
  FinishTableFileMoves(Db.Directory(), "u");
  EXPECT_EQ(FilesOf(Db), Case.Before);
}

TEST_F(TableFileMovesTest, ALiveMoverIsWaitedForAndNeverOvertaken) {
  const TMovesCase& Case = MovesCases()[0];
  Lay(Case.Before);
  // Keeps the parent's wait for the held intent short.
  Db.Engine().SetWriteLockTimeout(1);
  TChildProcess Child([&](TChildProcess::TChannel& Channel) {
    TDIRIDITableFileMoves Moves(false, Paths(Case.Intents));
    for (const auto& [From, To] : Case.Moves) Moves.Rename(Db.Directory() + From, Db.Directory() + To);
    Moves.Commit();
    // Sent only after Commit, so the parent looks while the intent is written and held but no move
    // is made yet.
    Channel.Send('C');
    if (Channel.Receive() != 'G') return 1;
    Moves.Run();
    return 0;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'C');
  // The wait runs out and raises an error instead of taking over the moves; t.dat.new, still in
  // place, shows that nothing was moved.
  EXPECT_EQ(testing::RaisedBy([&] { FinishTableFileMoves(Db.Directory(), "t"); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(FilesOf(Db).count("t.dat.new"), 1u);
  Child.Channel().Send('G');
  EXPECT_EQ(Child.Wait(), 0);
  // The mover has completed its own work, so this call finds nothing left to do.
  FinishTableFileMoves(Db.Directory(), "t");
  EXPECT_EQ(FilesOf(Db), Case.After);
}

TEST_F(TableFileMovesTest, AFailedRenameTakesBackTheMovesMadeAndLeavesNoIntent) {
  const TMovesCase& Case = MovesCases()[0];
  Lay(Case.Before);
  // The third rename finds its target taken.
  Db.WriteFileBytes("t.dat.new", "new data");
  TDIRIDITableFileMoves Moves(false, Paths(Case.Intents));
  Moves.Rename(Db.Directory() + "t.dat", Db.Directory() + "t.dbk");
  Moves.Rename(Db.Directory() + "t.idx", Db.Directory() + "t.ibk");
  // t.idx.new is among the files laid out, so this rename fails after the first two have
  // succeeded.
  Moves.Rename(Db.Directory() + "t.dat.new", Db.Directory() + "t.idx.new");
  // Run is called without a Commit before it. Its failure puts t.dat and t.idx back under their
  // names, and the comparison with Before also shows that no t.moves remains.
  EXPECT_NE(testing::RaisedBy([&] { Moves.Run(); }).Code, 0);
  EXPECT_FALSE(Moves.Pending());
  EXPECT_EQ(FilesOf(Db), Case.Before);
}

}  // namespace
}  // namespace diridi
