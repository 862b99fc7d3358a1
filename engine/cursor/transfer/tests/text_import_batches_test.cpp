// Text import in batches: the rows go in through transactions of the
// import's own, committed every few rows (as many as the data cache holds);
// a line that fails leaves exactly the rows before it, no transaction open,
// and the table usable; a caller's own transaction is left to the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/transfer/tests/transfer_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::DefinitionsOf;
using testing::EngineErrorRaised;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

// A data cache of three records, so that a batch is a few rows; the
// engine's settings come back afterwards.
class TSmallDataCache {
 public:
  TSmallDataCache() : FCount(GetEngineManager().MaxDataBufferCount()) { GetEngineManager().SetMaxDataBufferCount(3); }
  ~TSmallDataCache() { GetEngineManager().SetMaxDataBufferCount(FCount); }
  TSmallDataCache(const TSmallDataCache&) = delete;
  TSmallDataCache& operator=(const TSmallDataCache&) = delete;

 private:
  Integer FCount;
};

class TextImportBatchesTest : public ::testing::Test {
 protected:
  TextImportBatchesTest()
      : Db(false),
        Items(Db.Database(), "Items", {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 10)},
              {TTestIndex{"", {"ID"}, true, false, {}, true}}) {}

  TDIRIDICursor& Cursor() {
    if (FCursor == nullptr) FCursor = &testing::OpenCursorOn(Db.Database(), "Items");
    return *FCursor;
  }
  Integer Import(const std::string& Text) {
    Db.WriteFileBytes("in.txt", Text);
    return Cursor().ImportTable(Db.Directory() + "in.txt", ',', DefinitionsOf(Cursor(), {"ID", "Name"}),
                                "yyyy-mm-dd", "hh:nn:ss", '.', false, false);
  }
  // Lines "ID,nID" for IDs From..To.
  static std::string Lines(Integer From, Integer To) {
    std::string Text;
    for (Integer Id = From; Id <= To; ++Id) Text += std::to_string(Id) + ",n" + std::to_string(Id) + "\r\n";
    return Text;
  }
  std::vector<LargeInt> Ids() {
    std::vector<LargeInt> Result;
    for (Integer Number : Items.RecordNumbers()) {
      Result.push_back(std::get<LargeInt>(Items.Get(Items.Read(Number), "ID")));
    }
    std::sort(Result.begin(), Result.end());
    return Result;
  }
  static std::vector<LargeInt> Range(LargeInt From, LargeInt To) {
    std::vector<LargeInt> Result;
    for (LargeInt Id = From; Id <= To; ++Id) Result.push_back(Id);
    return Result;
  }

  TTestDatabase Db;
  TTestTable Items;
  TSmallDataCache Small;  // after the database, which installs the engine
  TDIRIDICursor* FCursor = nullptr;
};

TEST_F(TextImportBatchesTest, EveryRowArrivesOverManyBatchesAndNoTransactionStaysOpen) {
  EXPECT_EQ(Import(Lines(1, 20)), 20);
  EXPECT_FALSE(Db.Database().InTransaction());
  EXPECT_EQ(Ids(), Range(1, 20));
  EXPECT_EQ(Cursor().RecordCount(), 20);
}

// The failing line lies inside a batch, after several committed ones.
TEST_F(TextImportBatchesTest, AFailingLineLeavesExactlyTheRowsBeforeIt) {
  struct TCase {
    const char* Name;
    std::string Bad;
    Word Code;
  };
  const TCase Cases[] = {{"a value that does not read", "x8,bad\r\n", DIRIDI_IMPORTERROR},
                         {"a key the table holds already", "3,again\r\n", DIRIDI_KEYVIOL}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (Integer Number : Items.RecordNumbers()) Items.Delete(Number);
    ASSERT_TRUE(Ids().empty());
    const auto Error = EngineErrorRaised([&] { Import(Lines(1, 7) + Case.Bad + Lines(9, 12)); });
    ASSERT_TRUE(Error.has_value());
    EXPECT_EQ(Error->ErrorCode(), Case.Code);
    EXPECT_FALSE(Db.Database().InTransaction());
    EXPECT_EQ(Ids(), Range(1, 7));
    // The table takes the rest afterwards.
    EXPECT_EQ(Import(Lines(8, 12)), 5);
    EXPECT_EQ(Ids(), Range(1, 12));
  }
}

TEST_F(TextImportBatchesTest, ACallersTransactionIsNeitherCommittedNorEnded) {
  Db.Database().StartTransaction(false, {"Items"});
  ASSERT_TRUE(Db.Database().InTransaction());
  EXPECT_EQ(Import(Lines(1, 10)), 10);
  EXPECT_TRUE(Db.Database().InTransaction());
  Db.Database().RollbackTransaction(false);
  EXPECT_TRUE(Ids().empty());
}

// The import holds the table lock through its own batches when the lock is
// free at once, and otherwise locks its records row by row: it never waits
// for a lock another user holds, leaves every lock it met as it was, and
// leaves none of its own behind, whether a line fails or not.
TEST_F(TextImportBatchesTest, LocksHeldByOthersAreNeitherWaitedForNorTakenAwayAndNoneIsLeft) {
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDICursor& Theirs = testing::OpenCursorOn(Other, "Items");
  TDIRIDICursor& Mine = testing::OpenCursorOn(Db.Database(), "Items");
  TDIRIDISessionManager& Session = *Cursor().SessionManager();
  // A wait of ten minutes would stop the test long before it ends.
  Session.SetLockWait(60000);
  Session.SetLockRetries(3);
  enum class THolder { Nobody, AnotherSession, ThisSessionsOtherCursor, TheImportingCursor };
  struct TCase {
    const char* Name;
    THolder Holder;
    bool Fails;
  };
  const TCase Cases[] = {{"nothing held", THolder::Nobody, false},
                         {"nothing held, a line fails", THolder::Nobody, true},
                         {"another session's record lock", THolder::AnotherSession, false},
                         {"another session's record lock, a line fails", THolder::AnotherSession, true},
                         {"a record lock of another cursor of the session", THolder::ThisSessionsOtherCursor, false},
                         {"the importing cursor's table lock", THolder::TheImportingCursor, false},
                         {"the importing cursor's table lock, a line fails", THolder::TheImportingCursor, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (Integer Number : Items.RecordNumbers()) Items.Delete(Number);
    ASSERT_EQ(Import(Lines(1, 2)), 2);
    // A record in use: a free slot locked by someone would stop any append
    // that takes it.
    const Integer Held = Items.RecordNumbers().front();
    Theirs.ForceRefresh();
    Mine.ForceRefresh();
    switch (Case.Holder) {
      case THolder::Nobody:
        break;
      case THolder::AnotherSession:
        Theirs.SetCurrentRecord(Held);
        Theirs.LockRecord(0);
        break;
      case THolder::ThisSessionsOtherCursor:
        Mine.SetCurrentRecord(Held);
        Mine.LockRecord(0);
        break;
      case THolder::TheImportingCursor:
        Cursor().LockTable();
        break;
    }
    if (Case.Fails) {
      const auto Error = EngineErrorRaised([&] { Import(Lines(3, 7) + "x8,bad\r\n" + Lines(9, 10)); });
      ASSERT_TRUE(Error.has_value());
      EXPECT_EQ(Error->ErrorCode(), DIRIDI_IMPORTERROR);
      EXPECT_EQ(Ids(), Range(1, 7));
    } else {
      EXPECT_EQ(Import(Lines(3, 10)), 8);
      EXPECT_EQ(Ids(), Range(1, 10));
    }
    EXPECT_FALSE(Db.Database().InTransaction());
    EXPECT_EQ(Session.LockRetries(), 3);
    // What was held before is held still, and nothing else is.
    switch (Case.Holder) {
      case THolder::Nobody:
        break;
      case THolder::AnotherSession:
      {
        EXPECT_TRUE(Theirs.RecordIsLocked());
        Session.SetLockRetries(0);
        Mine.SetCurrentRecord(Held);
        const auto Refused = EngineErrorRaised([&] { Mine.LockRecord(0); });
        Session.SetLockRetries(3);
        ASSERT_TRUE(Refused.has_value());
        EXPECT_EQ(Refused->ErrorCode(), DIRIDI_RECLOCKFAILED);
        Theirs.UnlockRecord(Held, false);
      }
        break;
      case THolder::ThisSessionsOtherCursor:
        EXPECT_TRUE(Mine.RecordIsLocked());
        Mine.UnlockRecord(Held, false);
        break;
      case THolder::TheImportingCursor:
        EXPECT_TRUE(Cursor().TableIsLocked());
        Cursor().UnlockTable();
        break;
    }
    Theirs.ForceRefresh();
    Theirs.LockTable();
    EXPECT_TRUE(Theirs.TableIsLocked());
    Theirs.UnlockTable();
    Cursor().LockTable();
    Cursor().UnlockTable();
  }
  delete &Mine;
  delete &Theirs;
}

}  // namespace
}  // namespace diridi
