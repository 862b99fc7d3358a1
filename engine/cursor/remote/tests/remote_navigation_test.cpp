// A remote cursor's navigation, positioning, ranges and locks against the
// scripted server: the bytes of each request, what the replies give the
// cursor, and the read-ahead of next and prior records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TPeerCursorInfo;
using testing::TPeerHandler;
using testing::TValueList;
using testing::TValues;

constexpr Integer kOrdersID = kFirstCursorID;
const std::vector<Byte> kNavigationOpenBookmark(5, 0xAB);

// The bytes from the request code to the end of the values: the code, the
// size of the value area, and each value after its length.
std::vector<Byte> GoldenBytes(Word Code, const TValueList& Values) {
  std::vector<Byte> Area;
  const auto PutInteger = [](std::vector<Byte>& Into, std::size_t Value) {
    for (int I = 0; I < 4; ++I) Into.push_back(static_cast<Byte>(Value >> (8 * I)));
  };
  for (const auto& Value : Values) {
    PutInteger(Area, Value.size());
    Area.insert(Area.end(), Value.begin(), Value.end());
  }
  std::vector<Byte> Bytes{static_cast<Byte>(Code), static_cast<Byte>(Code >> 8)};
  PutInteger(Bytes, Area.size());
  Bytes.insert(Bytes.end(), Area.begin(), Area.end());
  return Bytes;
}

// The server's answers, changed by the test between requests.
class TReplies {
 public:
  void Set(Word Code, TPeerHandler Answer) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FAnswers[Code] = std::move(Answer);
  }
  // Requests of these codes are answered by what Set gave last (an empty
  // reply before that).
  void InstallOn(TCursorPeer& Peer, std::initializer_list<Word> Codes) {
    for (Word Code : Codes) {
      Peer.Handlers[Code] = [this, Code](TPeerConnection& C) {
        TPeerHandler Answer;
        {
          std::lock_guard<std::mutex> Lock(FMutex);
          Answer = FAnswers[Code];
        }
        if (Answer) {
          Answer(C);
        } else {
          C.Reply();
        }
      };
    }
  }

 private:
  std::mutex FMutex;
  std::map<Word, TPeerHandler> FAnswers;
};

TPeerHandler NavigationInfoReply(TPeerCursorInfo Info = {}) {
  return [Info](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), Info);
    C.SendReply();
  };
}

TPeerHandler BooleanReply(bool Value, bool WithInfo) {
  return [Value, WithInfo](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    M.PackBoolean(Value);
    if (WithInfo) testing::PackCursorInfo(M, TPeerCursorInfo{});
    C.SendReply();
  };
}

// One read entry: the result, the cursor information, the record (filled
// with RecordByte, or zero without a record).
struct TEntry {
  Word Result = 0;
  TPeerCursorInfo Info;
  Byte RecordByte = 0;
};

TPeerHandler EntriesReply(std::vector<TEntry> Entries, Integer RecordSize, bool WithRecords = true) {
  return [Entries, RecordSize, WithRecords](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    for (const TEntry& Entry : Entries) {
      M.PackWord(Entry.Result);
      testing::PackCursorInfo(M, Entry.Info);
      if (!WithRecords) continue;
      const std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), Entry.RecordByte);
      M.Pack(Record.data(), RecordSize);
    }
    C.SendReply();
  };
}

// Entries 1..Count: logical number i, record 100 + i, bookmark and record
// bytes First + i - 1.
std::vector<TEntry> EntryRun(Integer Count, Byte First = 1) {
  std::vector<TEntry> Entries;
  for (Integer I = 1; I <= Count; ++I) {
    TEntry Entry;
    Entry.Info.SequenceNumber = I;
    Entry.Info.RecordNumber = 100 + I;
    Entry.Info.BookmarkByte = static_cast<Byte>(First + I - 1);
    Entry.Info.IsEOF = false;
    Entry.RecordByte = static_cast<Byte>(First + I - 1);
    Entries.push_back(Entry);
  }
  return Entries;
}

bool AllBytesAre(const std::vector<Byte>& Buffer, Byte Value) {
  for (Byte B : Buffer) {
    if (B != Value) return false;
  }
  return true;
}

class RemoteNavigationTest : public testing::CursorRemoteTest {
 protected:
  // A peer whose answers to the requests of navigation, ranges and locks
  // are the test's, with "orders" open on it.
  TDIRIDICursor& OpenOrders(bool Exclusive = false) {
    Replies.InstallOn(Peer, {REQUEST_SETINDEXNAME, REQUEST_SETTOBEGIN, REQUEST_SETTOEND, REQUEST_SETTORECNO,
                             REQUEST_SETTOCURSOR, REQUEST_GETCURRECORD, REQUEST_CLONECURRECORD,
                             REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD, REQUEST_SETTOBOOKMARK,
                             REQUEST_SETRANGE, REQUEST_RESETRANGE, REQUEST_LOCKTABLE, REQUEST_UNLOCKTABLE,
                             REQUEST_UNLOCKRECORD, REQUEST_LOCKSEMAPHORE, REQUEST_UNLOCKSEMAPHORE});
    TDIRIDIDatabaseManager& Database = Open(Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
    Cursor.SetExclusive(Exclusive);
    Cursor.OpenCursor(false, false);
    RecordSize = Cursor.RecordSize();
    return Cursor;
  }

  std::vector<Byte> Bookmark(const TDIRIDICursor& Cursor) const {
    return {Cursor.BookmarkBuffer().begin(), Cursor.BookmarkBuffer().begin() + 5};
  }

  TCursorPeer Peer;
  TReplies Replies;
  Integer RecordSize = 0;
};

TEST_F(RemoteNavigationTest, EachRequestCarriesItsValues) {
  TDIRIDICursor& Orders = OpenOrders();
  TDIRIDICursor& Other = testing::NewCursor(*Orders.DatabaseManager(), "orders");
  Other.OpenCursor(false, false);
  for (Word Code : {REQUEST_SETTOBEGIN, REQUEST_SETTOEND, REQUEST_SETTORECNO, REQUEST_SETTOCURSOR, REQUEST_SETRANGE,
                    REQUEST_RESETRANGE, REQUEST_LOCKTABLE}) {
    Replies.Set(Code, NavigationInfoReply());
  }
  Replies.Set(REQUEST_SETTOBOOKMARK, BooleanReply(true, true));
  Replies.Set(REQUEST_LOCKSEMAPHORE, BooleanReply(true, false));
  Replies.Set(REQUEST_UNLOCKSEMAPHORE, BooleanReply(true, false));
  for (Word Code : {REQUEST_GETCURRECORD, REQUEST_CLONECURRECORD, REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD}) {
    Replies.Set(Code, EntriesReply({TEntry{0, {}, 0x41}}, RecordSize));
  }
  Replies.Set(REQUEST_SETINDEXNAME, NavigationInfoReply({.BookmarkSize = 26, .BookmarkByte = 0x5C}));

  // The other cursor stands before its first record, with its own bookmark.
  Replies.Set(REQUEST_SETTOBEGIN, NavigationInfoReply({.SequenceNumber = 1, .BookmarkByte = 0x77, .IsBOF = true,
                                             .IsEOF = false}));
  Other.SetToBegin();
  Replies.Set(REQUEST_SETTOBEGIN, NavigationInfoReply());

  Orders.SetToBegin();
  Orders.SetToEnd();
  EXPECT_TRUE(Orders.SetToRecordNumber(7));
  Orders.SetToCursor(Other);
  const std::vector<Byte> Mark = {1, 2, 3, 4, 5};
  EXPECT_TRUE(Orders.SetToBookmark(Mark.data(), true, false));
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0x11);
  const std::vector<Byte> Sent = Record;
  EXPECT_EQ(Orders.GetCurrentRecord(Record.data(), true), 0);
  EXPECT_TRUE(AllBytesAre(Record, 0x41));
  EXPECT_EQ(Orders.CloneCurrentRecord(Record.data()), 0);
  Orders.SetRecordsToRead(3);
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Orders.GetPriorRecord(nullptr), 0);
  Orders.ResetRange();
  EXPECT_FALSE(Orders.RangeInEffect());
  EXPECT_TRUE(Orders.LockSemaphore(3));
  EXPECT_TRUE(Orders.UnlockSemaphore(3));
  Orders.UnlockRecord(12, false);
  Orders.LockTable();
  Orders.UnlockTable();
  const std::vector<Byte> Begin = {1, 9, 8, 7, 6};
  Orders.SetRange(true, Begin.data(), 1, nullptr, 2);
  EXPECT_TRUE(Orders.RangeInEffect());
  Orders.SetIndexName("byname");

  const auto At = [] { return TValues().Int(kOrdersID).Raw(kNavigationOpenBookmark).Bool(false).Bool(true); };
  const struct {
    Word Code;
    TValueList Values;
  } Cases[] = {
      {REQUEST_SETTOBEGIN, TValues().Int(kOrdersID)},
      {REQUEST_SETTOEND, TValues().Int(kOrdersID)},
      {REQUEST_SETTORECNO, TValues().Int(kOrdersID).Int(7)},
      {REQUEST_SETTOCURSOR, At().Int(kOrdersID + 1).Raw(std::vector<Byte>(5, 0x77)).Bool(true).Bool(false)},
      {REQUEST_SETTOBOOKMARK, TValues().Int(kOrdersID).Raw(Mark).Bool(true).Bool(false)},
      {REQUEST_GETCURRECORD, At().Raw(Sent).Bool(true)},
      {REQUEST_CLONECURRECORD, At()},
      {REQUEST_GETNEXTRECORD, At().Int(3)},
      {REQUEST_GETPRIORRECORD, At().Int(3)},
      {REQUEST_RESETRANGE, At()},
      {REQUEST_LOCKSEMAPHORE, TValues().Int(kOrdersID).Int(3)},
      {REQUEST_UNLOCKSEMAPHORE, TValues().Int(kOrdersID).Int(3)},
      {REQUEST_UNLOCKRECORD, At().Int(12)},
      {REQUEST_LOCKTABLE, TValues().Int(kOrdersID)},
      {REQUEST_UNLOCKTABLE, TValues().Int(kOrdersID)},
      // The keys go as given, the end key all zero without a buffer: the
      // server pads them.
      {REQUEST_SETRANGE, At().Raw(Begin).Int(1).Raw(std::vector<Byte>(5, 0)).Int(2)},
      {REQUEST_SETINDEXNAME, At().Str("byname")},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    const auto Seen = Peer.Seen(Case.Code);
    ASSERT_FALSE(Seen.empty());
    const std::vector<Byte>& Raw = Seen.back().Raw;
    const std::vector<Byte> Expected = GoldenBytes(Case.Code, Case.Values);
    ASSERT_GE(Raw.size(), 21 + Expected.size());
    EXPECT_EQ(testing::Slice(Raw.data(), 21, static_cast<int>(21 + Expected.size())), Expected);
  }

  // The new index's key is the bookmark now, and the range went with the
  // old index.
  EXPECT_EQ(Orders.IndexPos(), 1);
  EXPECT_EQ(Orders.KeySize(), 26);
  EXPECT_EQ(Orders.BookmarkBuffer()[25], 0x5C);
  EXPECT_FALSE(Orders.RangeInEffect());
  delete &Other;
  delete &Orders;
}

TEST_F(RemoteNavigationTest, TenNextRecordsComeInOneRequest) {
  TDIRIDICursor& Orders = OpenOrders();
  Replies.Set(REQUEST_GETNEXTRECORD, EntriesReply(EntryRun(10), RecordSize));
  Replies.Set(REQUEST_LOCKSEMAPHORE, BooleanReply(true, false));
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  for (Integer I = 1; I <= 10; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
    EXPECT_TRUE(AllBytesAre(Record, static_cast<Byte>(I)));
    EXPECT_EQ(Orders.RecordNumber(), I);
    EXPECT_EQ(Orders.PhysicalRecordNumber(), 100 + I);
    EXPECT_EQ(Orders.BookmarkBuffer()[0], I);
    if (I == 3) {
      // Unlocks and semaphores neither move nor change the cursor.
      Orders.LockRecord(0);
      Orders.UnlockRecord(103, false);
      EXPECT_TRUE(Orders.LockSemaphore(1));
    }
  }
  EXPECT_EQ(Peer.Seen(REQUEST_UNLOCKRECORD).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD)[0].Values,
            TValueList(TValues().Int(kOrdersID).Raw(kNavigationOpenBookmark).Bool(false).Bool(true).Int(10)));

  // Used up: the next request starts where the last entry left the cursor.
  Replies.Set(REQUEST_GETNEXTRECORD, EntriesReply(EntryRun(10, 0x20), RecordSize));
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 0x20));
  ASSERT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 2u);
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD)[1].Values,
            TValueList(TValues().Int(kOrdersID).Raw(std::vector<Byte>(5, 10)).Bool(false).Bool(false).Int(10)));

  // A read of the current record ends the read-ahead, entries left or not;
  // so does a read the other way.
  Replies.Set(REQUEST_GETCURRECORD, EntriesReply({TEntry{0, EntryRun(1, 0x20)[0].Info, 0x20}}, RecordSize));
  EXPECT_EQ(Orders.GetCurrentRecord(Record.data(), false), 0);
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 0x20));
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 3u);
  Replies.Set(REQUEST_GETPRIORRECORD, EntriesReply(EntryRun(10, 0x60), RecordSize));
  EXPECT_EQ(Orders.GetPriorRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 0x60));
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Peer.Seen(REQUEST_GETPRIORRECORD).size(), 1u);
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 4u);
  delete &Orders;
}

TEST_F(RemoteNavigationTest, TheEntryThatFindsNoRecordEndsTheReply) {
  TDIRIDICursor& Orders = OpenOrders();
  std::vector<TEntry> Entries = EntryRun(1, 9);
  TEntry End;
  End.Result = DIRIDI_EOF;
  End.Info.SequenceNumber = 1;
  End.Info.BookmarkByte = 9;
  Entries.push_back(End);
  Replies.Set(REQUEST_GETNEXTRECORD, EntriesReply(Entries, RecordSize));
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0xEE);
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_FALSE(Orders.IsEOF());
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), DIRIDI_EOF);
  EXPECT_TRUE(Orders.IsEOF());
  EXPECT_TRUE(AllBytesAre(Record, 0)) << "the buffer of a read that found nothing is zero-filled";
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 1u);
  EXPECT_EQ(Orders.GetNextRecord(nullptr), 0) << "no buffer: the record is passed over";
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 2u);
  delete &Orders;
}

TEST_F(RemoteNavigationTest, AFailedReadAheadLeavesNothingToRead) {
  TDIRIDICursor& Orders = OpenOrders();
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  Replies.Set(REQUEST_GETNEXTRECORD, EntriesReply(EntryRun(10), RecordSize));
  ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
  // Nine entries are left when another request moves the cursor; the
  // read-ahead that follows fails.
  Replies.Set(REQUEST_SETTOBEGIN, NavigationInfoReply());
  Orders.SetToBegin();
  Replies.Set(REQUEST_GETNEXTRECORD, [](TPeerConnection& C) { C.ReplyError(DIRIDI_INDEXCORRUPT); });
  EXPECT_EQ(EngineErrorOf([&] { Orders.GetNextRecord(Record.data()); }), DIRIDI_INDEXCORRUPT);
  // The stale entries are not read: the next call asks again.
  Replies.Set(REQUEST_GETNEXTRECORD, EntriesReply(EntryRun(10, 0x50), RecordSize));
  EXPECT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 0x50));
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD).size(), 3u);

  // A reply whose entries lack their records is refused, and what is left
  // of it is never taken for an entry.
  Replies.Set(REQUEST_GETPRIORRECORD, EntriesReply(EntryRun(2), RecordSize, false));
  EXPECT_EQ(EngineErrorOf([&] { Orders.GetPriorRecord(Record.data()); }), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(Peer.Seen(REQUEST_GETPRIORRECORD).size(), 1u);
  // A count below 1 still asks for one record.
  Orders.SetRecordsToRead(0);
  Replies.Set(REQUEST_GETPRIORRECORD, EntriesReply(EntryRun(1), RecordSize));
  EXPECT_EQ(Orders.GetPriorRecord(Record.data()), 0);
  ASSERT_EQ(Peer.Seen(REQUEST_GETPRIORRECORD).size(), 2u);
  EXPECT_EQ(Peer.Seen(REQUEST_GETPRIORRECORD).back().Values.back(), TValues().Int(1).Get()[0]);
  delete &Orders;
}

// A scan's blocks of ten: the k-th GETNEXTRECORD the peer answers holds
// records k*10-9 .. k*10, each record's bytes and bookmark being its
// number; the blocks of Failing are answered with an index error instead.
TPeerHandler CountingBlocks(std::atomic<int>& Served, Integer RecordSize, int Failing = 0) {
  return [&Served, RecordSize, Failing](TPeerConnection& C) {
    const int Block = ++Served;
    if (Block == Failing) return C.ReplyError(DIRIDI_INDEXCORRUPT);
    EntriesReply(EntryRun(10, static_cast<Byte>(Block * 10 - 9)), RecordSize)(C);
  };
}

// Waits (at most ten seconds) until the peer has logged Count requests of
// Code; a request sent ahead of its reply is logged while the client
// goes on.
bool WaitForRequests(TCursorPeer& Peer, Word Code, std::size_t Count) {
  for (int Tries = 0; Tries < 1000; ++Tries) {
    if (Peer.Seen(Code).size() >= Count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TValueList ReadAheadValuesFrom(Byte BookmarkByte, bool AtBOF = false) {
  return TValueList(
      TValues().Int(kOrdersID).Raw(std::vector<Byte>(5, BookmarkByte)).Bool(AtBOF).Bool(false).Int(10));
}

TEST_F(RemoteNavigationTest, AScanAsksForItsNextBlockAsSoonAsItHasTheCurrentOne) {
  TDIRIDICursor& Orders = OpenOrders();
  std::atomic<int> Served{0};
  Replies.Set(REQUEST_GETNEXTRECORD, CountingBlocks(Served, RecordSize));
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  for (Integer I = 1; I <= 21; ++I) {
    ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
    ASSERT_TRUE(AllBytesAre(Record, static_cast<Byte>(I))) << I;
  }
  // Three blocks in one direction make a scan: with the third block the
  // fourth is asked for, from where the third's last entry leaves the
  // cursor, in the bytes the read would send then.
  ASSERT_TRUE(WaitForRequests(Peer, REQUEST_GETNEXTRECORD, 4));
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD)[3].Values, ReadAheadValuesFrom(30));
  EXPECT_EQ(Peer.Seen(REQUEST_GETNEXTRECORD)[2].Values, ReadAheadValuesFrom(20));
  for (Integer I = 22; I <= 45; ++I) {
    ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
    ASSERT_TRUE(AllBytesAre(Record, static_cast<Byte>(I))) << I;
    ASSERT_EQ(Orders.BookmarkBuffer()[0], I);
  }
  // The fourth and fifth blocks were the ones asked for ahead; the sixth
  // is on its way, and nothing was asked twice.
  ASSERT_TRUE(WaitForRequests(Peer, REQUEST_GETNEXTRECORD, 6));
  const auto Seen = Peer.Seen(REQUEST_GETNEXTRECORD);
  ASSERT_EQ(Seen.size(), 6u);
  for (std::size_t I = 1; I < Seen.size(); ++I) {
    EXPECT_EQ(Seen[I].Values, ReadAheadValuesFrom(static_cast<Byte>(10 * I))) << I;
    EXPECT_EQ(Seen[I].Raw.size(), Seen[1].Raw.size());
  }
  delete &Orders;
}

TEST_F(RemoteNavigationTest, AnotherRequestDropsTheBlockAskedForAhead) {
  TDIRIDICursor& Orders = OpenOrders();
  std::atomic<int> Served{0};
  Replies.Set(REQUEST_GETNEXTRECORD, CountingBlocks(Served, RecordSize));
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  for (Integer I = 1; I <= 25; ++I) ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
  ASSERT_TRUE(WaitForRequests(Peer, REQUEST_GETNEXTRECORD, 4));

  // The cursor moves: the fourth block (31 to 40) is never shown; the next
  // read asks from the new position and gets the fifth.
  Replies.Set(REQUEST_SETTOBEGIN,
              NavigationInfoReply({.SequenceNumber = 0, .BookmarkByte = 0x77, .IsBOF = true, .IsEOF = false}));
  Orders.SetToBegin();
  ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 41));
  auto Seen = Peer.Seen(REQUEST_GETNEXTRECORD);
  ASSERT_EQ(Seen.size(), 5u);
  EXPECT_EQ(Seen[4].Values, ReadAheadValuesFrom(0x77, true));
  const auto Log = Peer.Log.Items();
  ASSERT_GE(Log.size(), 3u);
  EXPECT_EQ(Log[Log.size() - 2].Code, REQUEST_SETTOBEGIN);

  // The same with a request that keeps the read-ahead going (a semaphore):
  // the entries in hand stay, the block asked for ahead goes.
  Replies.Set(REQUEST_LOCKSEMAPHORE, BooleanReply(true, false));
  for (Integer I = 42; I <= 61; ++I) ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 61));
  ASSERT_TRUE(WaitForRequests(Peer, REQUEST_GETNEXTRECORD, 8));
  EXPECT_TRUE(Orders.LockSemaphore(2));
  for (Integer I = 62; I <= 71; ++I) {
    ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
    ASSERT_TRUE(AllBytesAre(Record, static_cast<Byte>(I <= 70 ? I : 81))) << I;
  }
  Seen = Peer.Seen(REQUEST_GETNEXTRECORD);
  ASSERT_GE(Seen.size(), 9u);
  EXPECT_EQ(Seen[7].Values, ReadAheadValuesFrom(70));
  EXPECT_EQ(Seen[8].Values, ReadAheadValuesFrom(70));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, AnErrorToTheBlockAskedForAheadComesWhereTheReadMeetsIt) {
  TDIRIDICursor& Orders = OpenOrders();
  std::atomic<int> Served{0};
  Replies.Set(REQUEST_GETNEXTRECORD, CountingBlocks(Served, RecordSize, 4));
  Orders.SetRecordsToRead(10);
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  for (Integer I = 1; I <= 30; ++I) {
    ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0) << I;
    ASSERT_TRUE(AllBytesAre(Record, static_cast<Byte>(I)));
  }
  ASSERT_TRUE(WaitForRequests(Peer, REQUEST_GETNEXTRECORD, 4));
  EXPECT_EQ(EngineErrorOf([&] { Orders.GetNextRecord(Record.data()); }), DIRIDI_INDEXCORRUPT);
  EXPECT_EQ(Orders.BookmarkBuffer()[0], 30);
  // The next read asks again from the same place.
  ASSERT_EQ(Orders.GetNextRecord(Record.data()), 0);
  EXPECT_TRUE(AllBytesAre(Record, 41));
  const auto Seen = Peer.Seen(REQUEST_GETNEXTRECORD);
  ASSERT_GE(Seen.size(), 5u);
  EXPECT_EQ(Seen[4].Values, ReadAheadValuesFrom(30));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, SetToRecordNumberSaysWhetherTheNumberWasReached) {
  TDIRIDICursor& Orders = OpenOrders();
  // The server stops on the nearest record when there is none of that
  // number; its reply says where (logical number 7 here).
  Replies.Set(REQUEST_SETTORECNO, NavigationInfoReply());
  const struct {
    Integer Asked;
    bool Reached;
  } Cases[] = {{7, true}, {8, false}, {0, false}, {31, false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Asked);
    EXPECT_EQ(Orders.SetToRecordNumber(Case.Asked), Case.Reached);
    EXPECT_EQ(Orders.RecordNumber(), 7);
  }
  Replies.Set(REQUEST_SETTOBOOKMARK, BooleanReply(false, true));
  EXPECT_FALSE(Orders.SetToBookmark(kNavigationOpenBookmark.data(), false, true));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, ALockedReadNotesTheServersRecordLock) {
  TDIRIDICursor& Orders = OpenOrders();
  const struct {
    const char* Name;
    Word Result;
    Byte LockProtocol;
    bool LockIt;
    bool Locked;
  } Cases[] = {
      {"pessimistic", 0, 0, true, true},
      {"optimistic", 0, 1, true, false},
      {"no lock asked", 0, 0, false, false},
      {"no current record", DIRIDI_NOCURRREC, 0, true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Session->SetLockProtocol(Case.LockProtocol);
    Replies.Set(REQUEST_GETCURRECORD, EntriesReply({TEntry{Case.Result, {}, 0x41}}, RecordSize));
    std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0x11);
    EXPECT_EQ(Orders.GetCurrentRecord(Record.data(), Case.LockIt), Case.Result);
    EXPECT_EQ(Orders.RecordIsLocked(), Case.Locked);
    EXPECT_TRUE(AllBytesAre(Record, Case.Result == 0 ? 0x41 : 0));
    if (Case.Locked) Orders.UnlockRecord(12, false);
  }
  // A record another user changed: the server's error, the caller's
  // buffer as it was, no lock.
  Session->SetLockProtocol(0);
  Replies.Set(REQUEST_GETCURRECORD, [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYORRECDELETED); });
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0x11);
  EXPECT_EQ(EngineErrorOf([&] { Orders.GetCurrentRecord(Record.data(), true); }), DIRIDI_KEYORRECDELETED);
  EXPECT_TRUE(AllBytesAre(Record, 0x11));
  EXPECT_FALSE(Orders.RecordIsLocked());

  // A clone that finds no record leaves the buffer alone.
  Replies.Set(REQUEST_CLONECURRECORD, EntriesReply({TEntry{DIRIDI_NOCURRREC, {}, 0}}, RecordSize));
  EXPECT_EQ(Orders.CloneCurrentRecord(Record.data()), DIRIDI_NOCURRREC);
  EXPECT_TRUE(AllBytesAre(Record, 0x11));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, TableLocksAndSemaphoresFollowTheServersAnswer) {
  TDIRIDICursor& Orders = OpenOrders();
  Replies.Set(REQUEST_LOCKTABLE, [](TPeerConnection& C) { C.ReplyError(DIRIDI_LOCKED); });
  EXPECT_EQ(EngineErrorOf([&] { Orders.LockTable(); }), DIRIDI_LOCKED);
  EXPECT_FALSE(Orders.TableIsLocked());
  Replies.Set(REQUEST_LOCKTABLE, NavigationInfoReply());
  Orders.LockTable();
  EXPECT_TRUE(Orders.TableIsLocked());
  Orders.UnlockTable();
  EXPECT_FALSE(Orders.TableIsLocked());

  Replies.Set(REQUEST_LOCKSEMAPHORE, BooleanReply(false, false));
  EXPECT_FALSE(Orders.LockSemaphore(5));
  EXPECT_FALSE(Orders.TableManager()->SemaphoreIsLocked(5));
  Replies.Set(REQUEST_LOCKSEMAPHORE, BooleanReply(true, false));
  EXPECT_TRUE(Orders.LockSemaphore(5));
  EXPECT_TRUE(Orders.TableManager()->SemaphoreIsLocked(5));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, AnExclusiveCursorTakesNoTableOrRecordLocks) {
  TDIRIDICursor& Own = OpenOrders(true);
  Own.LockTable();
  Own.UnlockTable();
  Own.UnlockRecord(4, false);
  EXPECT_TRUE(Peer.Seen(REQUEST_LOCKTABLE).empty());
  EXPECT_TRUE(Peer.Seen(REQUEST_UNLOCKTABLE).empty());
  EXPECT_TRUE(Peer.Seen(REQUEST_UNLOCKRECORD).empty());
  delete &Own;
}

TEST_F(RemoteNavigationTest, IndexNamesAreCheckedBeforeAnyRequest) {
  TDIRIDICursor& Orders = OpenOrders();
  EXPECT_EQ(EngineErrorOf([&] { Orders.SetIndexName("ByCity"); }), DIRIDI_INVALIDINDEXNAME);
  Replies.Set(REQUEST_SETINDEXNAME, NavigationInfoReply({.BookmarkSize = 26}));
  Orders.SetIndexName("ByName");
  Orders.SetIndexName("BYNAME");
  EXPECT_EQ(Peer.Seen(REQUEST_SETINDEXNAME).size(), 1u) << "the current index in another case is no switch";
  // The primary index has no name.
  Replies.Set(REQUEST_SETINDEXNAME, NavigationInfoReply());
  Orders.SetIndexName("");
  EXPECT_EQ(Orders.IndexPos(), 0);
  EXPECT_EQ(Orders.KeySize(), 5);
  EXPECT_EQ(Peer.Seen(REQUEST_SETINDEXNAME).back().Values,
            TValueList(TValues().Int(kOrdersID).Raw(std::vector<Byte>(26, 0xAB)).Bool(false).Bool(true).Str("")));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, RangeKeysAreBuiltFromRecordsUnpadded) {
  TDIRIDICursor& Orders = OpenOrders();
  Replies.Set(REQUEST_SETRANGE, NavigationInfoReply());
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize), 0);
  TDIRIDICursor::PutRecordID(Record.data(), 5);
  std::vector<Byte> Key(5);
  Orders.GetKeyValues(Record.data(), Key.data());
  ASSERT_EQ(Key[0], 1) << "the RecordID key of the record";
  Orders.SetRange(false, Record.data(), 0, Record.data(), 0);
  EXPECT_EQ(Peer.Seen(REQUEST_SETRANGE).at(0).Values,
            TValueList(TValues().Int(kOrdersID).Raw(kNavigationOpenBookmark).Bool(false).Bool(true).Raw(Key).Int(0).Raw(Key).Int(0)));
  delete &Orders;
}

TEST_F(RemoteNavigationTest, BookmarksAreTheKeysTheRepliesBring) {
  TDIRIDICursor& Orders = OpenOrders();
  // Keys of the RecordID index: a presence byte and the ID.
  Replies.Set(REQUEST_SETTOBEGIN, NavigationInfoReply({.BookmarkByte = 0x80}));
  Orders.SetToBegin();
  std::vector<Byte> First(5);
  Orders.GetBookmark(First.data());
  EXPECT_EQ(First, std::vector<Byte>(5, 0x80));
  Replies.Set(REQUEST_SETTOEND, NavigationInfoReply({.BookmarkByte = 0x81}));
  Orders.SetToEnd();
  std::vector<Byte> Last(5);
  Orders.GetBookmark(Last.data());
  EXPECT_EQ(Orders.CompareBookmarks(First.data(), Last.data()), -1);
  EXPECT_EQ(Orders.CompareBookmarks(Last.data(), First.data()), 1);
  EXPECT_EQ(Orders.CompareBookmarks(Last.data(), Last.data()), 0);
  delete &Orders;
}

}  // namespace
}  // namespace diridi
