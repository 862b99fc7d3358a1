// Record blocks of a remote cursor against the scripted server: the bytes
// of requests 1270-1360, blocks capped to what fits a message (refreshes
// and deletes of more slots split into several requests), replies that
// give more records than were asked for refused with 15002 before any of
// them reaches the caller, and parameter entries whose blob bytes travel
// as values of their own behind a 9-byte entry with zero address bytes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;
using Bytes = std::vector<Byte>;

// Replies pack this as the bookmark width, and UnpackSlots refuses a reply whose bookmarks are of
// another width than the cursor's.
constexpr Integer kBookmarkSize = 5;  // the peer's cursor is on its RecordID index

class CursorRecordBlocksRemoteTest : public testing::CursorRemoteTest {
 protected:
  // The caller owns the returned cursor and deletes it, in the loops before NextSession closes the
  // session it belongs to.
  TDIRIDICursor& OpenOrders(TCursorPeer& Peer) {
    TDIRIDIDatabaseManager& Database = Open(Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
    Cursor.OpenCursor(false, false);
    return Cursor;
  }

  // A fresh session for the next peer of a table of cases.
  void NextSession() {
    // The member is replaced as well as closed, so that what later uses Session works on the new
    // one.
    Engine->CloseSession(Session);
    Session = Engine->StartSession();
  }

  // Slots whose bytes say which slot they are: record slot i is all i,
  // bookmark slot i all 0x40 + i.
  static Bytes Slots(Integer Count, Integer Width, Byte Base) {
    // Slots(2, 3, 0) gives 1 1 1 2 2 2. The cast wraps past 255, so with Base 0 slot 256 is all 0.
    Bytes Result;
    for (Integer Slot = 1; Slot <= Count; ++Slot) Result.insert(Result.end(), Width, static_cast<Byte>(Base + Slot));
    return Result;
  }

  // A read reply: the result, the cursor information, Count records and
  // bookmarks (the count sent may differ from the slots' for tests of
  // malformed replies).
  static testing::TPeerHandler ReadReply(Word Result, Integer Count, Integer RecordSize,
                                        std::optional<Integer> SentCount = std::nullopt) {
    // The captures are copies, because the handler runs after this function has returned. The
    // values go out in the order RemoteReadRecordBlock takes them: result, cursor information,
    // count, then records and bookmarks as one value each.
    return [=](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.PackWord(Result);
      testing::PackCursorInfo(M, kBookmarkSize);
      // SentCount changes this number alone; the slots below still follow Count. With Count 0 both
      // slot values are empty, which is the length a count of 0 requires.
      M.PackInteger(SentCount.value_or(Count));
      const Bytes Records = Slots(Count, RecordSize, 0);
      const Bytes Bookmarks = Slots(Count, kBookmarkSize, 0x40);
      M.Pack(Records.data(), static_cast<Integer>(Records.size()));
      M.Pack(Bookmarks.data(), static_cast<Integer>(Bookmarks.size()));
      C.SendReply();
    };
  }
};

// Each case has a peer, session and cursor of its own, so the first request seen with its code is
// the one under test.
TEST_F(CursorRecordBlocksRemoteTest, ReadRequestsAndTheirReplies) {
  struct TCase {
    Word Code;
    TValueList Expected;
  };
  // The cursor packs as many bytes as its bookmark is wide from this pointer, so the array has to
  // be kBookmarkSize long.
  const Bytes Mark = {1, 2, 3, 4, 5};
  // The count always goes last. The absolute read puts its offset 7 before it, and the bookmark
  // read puts the offset, the bookmark and the reset flag there.
  const TCase Cases[] = {
      {REQUEST_READNEXTRECORDBLOCK, TValueList(TValues().Int(kFirstCursorID).Int(4))},
      {REQUEST_READPRIORRECORDBLOCK, TValueList(TValues().Int(kFirstCursorID).Int(4))},
      {REQUEST_READFIRSTRECORDBLOCK, TValueList(TValues().Int(kFirstCursorID).Int(4))},
      {REQUEST_READLASTRECORDBLOCK, TValueList(TValues().Int(kFirstCursorID).Int(4))},
      {REQUEST_READABSOLUTERECORDBLOCK, TValueList(TValues().Int(kFirstCursorID).Int(7).Int(4))},
      {REQUEST_READBOOKMARKRECORDBLOCK,
       TValueList(TValues().Int(kFirstCursorID).Int(7).Raw(Mark).Bool(true).Int(4))},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    TCursorPeer Peer;
    Integer RecordSize = 0;
    // RecordSize is captured by reference and ReadReply is built at the time of the request,
    // because the width is known once the cursor is open. A reply built here would hold records of
    // width 0 and be refused as malformed.
    Peer.Handlers[Case.Code] = [&](TPeerConnection& C) { ReadReply(DIRIDI_EOF, 3, RecordSize)(C); };
    TDIRIDICursor& Cursor = OpenOrders(Peer);
    RecordSize = Cursor.RecordSize();
    // Four slots are offered and three answered. 0xEE differs from the slot bytes 1 to 3 and 0x41
    // to 0x43, so a write past the third slot shows.
    Bytes Records(4u * RecordSize, 0xEE);
    Bytes Bookmarks(4u * kBookmarkSize, 0xEE);
    // N goes in as the number asked for, 4, and comes back as the number received, 3.
    Integer N = 4;
    Word Result = 0;
    switch (Case.Code) {
      case REQUEST_READNEXTRECORDBLOCK:
        Result = Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data());
        break;
      case REQUEST_READPRIORRECORDBLOCK:
        Result = Cursor.ReadPriorRecordBlock(N, Records.data(), Bookmarks.data());
        break;
      case REQUEST_READFIRSTRECORDBLOCK:
        Result = Cursor.ReadFirstRecordBlock(N, Records.data(), Bookmarks.data());
        break;
      case REQUEST_READLASTRECORDBLOCK:
        Result = Cursor.ReadLastRecordBlock(N, Records.data(), Bookmarks.data());
        break;
      case REQUEST_READABSOLUTERECORDBLOCK:
        Result = Cursor.ReadAbsoluteRecordBlock(7, N, Records.data(), Bookmarks.data());
        break;
      default:
        Result = Cursor.ReadBookmarkRecordBlock(7, Mark.data(), true, N, Records.data(), Bookmarks.data());
        break;
    }
    EXPECT_EQ(Peer.Seen(Case.Code).at(0).Values, Case.Expected);
    EXPECT_EQ(Result, DIRIDI_EOF);
    EXPECT_EQ(N, 3);
    EXPECT_EQ(Bytes(Records.begin(), Records.begin() + 3 * RecordSize), Slots(3, RecordSize, 0));
    EXPECT_EQ(Bytes(Bookmarks.begin(), Bookmarks.begin() + 3 * kBookmarkSize), Slots(3, kBookmarkSize, 0x40));
    EXPECT_EQ(Records[3u * RecordSize], 0xEE) << "slots beyond the reply untouched";
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), 12) << "the cursor information taken";
    // The next and prior block reads look at this code: once it names a block request instead of a
    // single record read, they send no refresh first.
    EXPECT_EQ(Cursor.LastRequestCode(), Case.Code);
    delete &Cursor;
    NextSession();
  }
}

TEST_F(CursorRecordBlocksRemoteTest, BookmarkBlockRequestBytes) {
  TCursorPeer Peer;
  // An empty reply passes the length checks whatever its record width, since 0 slots take 0 bytes.
  // The request is what matters here.
  Peer.Handlers[REQUEST_READBOOKMARKRECORDBLOCK] = ReadReply(0, 0, 0);
  TDIRIDICursor& Cursor = OpenOrders(Peer);
  const Bytes Mark = {1, 2, 3, 4, 5};
  Bytes Records(3u * Cursor.RecordSize());
  Bytes Bookmarks(3u * kBookmarkSize);
  Integer N = 3;
  Cursor.ReadBookmarkRecordBlock(2, Mark.data(), true, N, Records.data(), Bookmarks.data());
  // 1320 is 0x0528, so the code appears as 28 05. The size adds up as 8 for RemoteID, 8 for the
  // offset, 9 for the bookmark, 5 for the flag and 8 for the count: 38.
  const Bytes Raw = Peer.Seen(REQUEST_READBOOKMARKRECORDBLOCK).at(0).Raw;
  // Code 1320, 38 value bytes: RemoteID, ReadOffset, the bookmark,
  // ResetPosition, NumRecords, each after its length.
  const Bytes Expected = testing::Bytes({0x28, 0x05, 38, 0, 0, 0,             //
                                         4, 0, 0, 0, kFirstCursorID, 0, 0, 0,  //
                                         4, 0, 0, 0, 2, 0, 0, 0,               //
                                         5, 0, 0, 0, 1, 2, 3, 4, 5,            //
                                         1, 0, 0, 0, 1,                        //
                                         4, 0, 0, 0, 3, 0, 0, 0});
  // This has to stop the test for a short request, since the range below would otherwise run past
  // the end of Raw. The code starts 21 bytes in.
  ASSERT_GE(Raw.size(), 21 + Expected.size());
  EXPECT_EQ(Bytes(Raw.begin() + 21, Raw.begin() + 21 + static_cast<long>(Expected.size())), Expected);
  EXPECT_EQ(N, 0);
  delete &Cursor;
}

TEST_F(CursorRecordBlocksRemoteTest, ABlockIsCappedToWhatFitsAMessage) {
  TCursorPeer Peer;
  TDIRIDICursor& Cursor = OpenOrders(Peer);
  const Integer RecordSize = Cursor.RecordSize();
  Peer.Handlers[REQUEST_READFIRSTRECORDBLOCK] = ReadReply(0, 2, RecordSize);
  constexpr Integer kMaxMessage = 8192;
  // MaxBlockRecords works from the channel's message size at the time of the call, so the size is
  // set before Most is taken.
  Session->Remote().Channel().SetMaxMessageSize(kMaxMessage);
  const Integer Most = Cursor.MaxBlockRecords();
  // These two bounds hold Most to the largest block that fits. With records of 50 bytes, for
  // example, (8192 - 1024 - 5) / 55 rounds down to 130: 130 records need 8174 bytes with the
  // reserve, while 131 and one more bookmark need 8234.
  EXPECT_LE(1024 + Most * (RecordSize + kBookmarkSize), kMaxMessage);
  EXPECT_GT(1024 + (Most + 1) * (RecordSize + kBookmarkSize) + kBookmarkSize, kMaxMessage);
  // The buffers have room for everything asked for, although the request carries Most. They are
  // used again below for Most + 3 slots.
  Integer N = 100000;
  Bytes Records(static_cast<std::size_t>(N) * RecordSize);
  Bytes Bookmarks(static_cast<std::size_t>(N) * kBookmarkSize);
  EXPECT_EQ(Cursor.ReadFirstRecordBlock(N, Records.data(), Bookmarks.data()), 0);
  EXPECT_EQ(Peer.Seen(REQUEST_READFIRSTRECORDBLOCK).at(0).Values, TValueList(TValues().Int(kFirstCursorID).Int(Most)));
  EXPECT_EQ(N, 2);

  // A refresh and a delete of more slots go as several requests.
  Peer.Handlers[REQUEST_REFRESHRECORDBLOCK] = [&](TPeerConnection& C) {
    // The request code is at offset 21, and its 2 bytes and the 4 size bytes bring the values to
    // 27. The cursor ID takes 8 bytes with its length and the count's own length 4, so the count
    // is 12 further on.
    const Integer Count = GetInt32LE(C.Request().Data() + 27 + 12);
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    // A refresh reply has neither a result word nor a count: RemoteRefreshRecordBlock expects
    // exactly the slots it sent, right after the cursor information.
    testing::PackCursorInfo(M, kBookmarkSize);
    const Bytes Records = Slots(Count, RecordSize, 0);
    const Bytes Bookmarks = Slots(Count, kBookmarkSize, 0x40);
    M.Pack(Records.data(), static_cast<Integer>(Records.size()));
    M.Pack(Bookmarks.data(), static_cast<Integer>(Bookmarks.size()));
    C.SendReply();
  };
  Peer.Handlers[REQUEST_DELETERECORDBLOCK] = [&](TPeerConnection& C) {
    const Integer Count = GetInt32LE(C.Request().Data() + 27 + 12);
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    testing::PackCursorInfo(M, kBookmarkSize);
    // The handler claims every slot it was sent as deleted, so the total must come to the sum of
    // both requests. Records follow the count without bookmarks, as RemoteDeleteRecordBlock takes
    // none back.
    M.PackInteger(Count);
    const Bytes Records = Slots(Count, RecordSize, 0);
    M.Pack(Records.data(), static_cast<Integer>(Records.size()));
    C.SendReply();
  };
  // Three slots more than fit give one request of Most and one of 3. From here on this name hides
  // the fixture's function Slots; the handlers above precede the declaration and still call the
  // function.
  const Integer Slots = Most + 3;
  Cursor.RefreshRecordBlock(Slots, Records.data(), Bookmarks.data());
  const auto Refreshes = Peer.Seen(REQUEST_REFRESHRECORDBLOCK);
  ASSERT_EQ(Refreshes.size(), 2u);
  // Value 0 of a request is the cursor ID, so the count is value 1.
  EXPECT_EQ(Refreshes[0].Values.at(1), TValues().Int(Most).Get().at(0));
  EXPECT_EQ(Refreshes[1].Values.at(1), TValues().Int(3).Get().at(0));
  // Each reply numbers its slots from 1 again, so a 1 at this offset means that the second reply
  // was written behind the first and not over it.
  EXPECT_EQ(Records[static_cast<std::size_t>(Most) * RecordSize], 1) << "the second reply's first slot";
  Integer Deleted = 0;
  Cursor.DeleteRecordBlock(Slots, Deleted, Records.data(), Bookmarks.data());
  EXPECT_EQ(Peer.Seen(REQUEST_DELETERECORDBLOCK).size(), 2u);
  EXPECT_EQ(Deleted, Slots);
  delete &Cursor;
}

TEST_F(CursorRecordBlocksRemoteTest, RepliesWithMoreThanWasAskedAreRefused) {
  struct TCase {
    const char* Name;
    Word Code;
    // Builds the handler from the record size, which is not known until the cursor is open.
    std::function<testing::TPeerHandler(Integer)> Reply;
  };
  // With 3 asked for, the counts 5 and -2 fail the range check in UnpackCount. In the second case
  // the count 3 passes, but the bytes of 4 records do not match 3 widths, so UnpackSlots refuses
  // it.
  const TCase Cases[] = {
      {"a larger count", REQUEST_READNEXTRECORDBLOCK, [](Integer Size) { return ReadReply(0, 3, Size, 5); }},
      {"records beyond the count", REQUEST_READNEXTRECORDBLOCK, [](Integer Size) { return ReadReply(0, 4, Size, 3); }},
      {"a negative count", REQUEST_READNEXTRECORDBLOCK, [](Integer Size) { return ReadReply(0, 0, Size, -2); }},
      {"two records added", REQUEST_ADDRECORDBLOCK,
       [](Integer Size) {
         // Size is copied because the inner handler outlives this call. The single record and
         // bookmark are well formed, so the count 2 is the one thing wrong: a write accepts 0 or
         // 1.
         return [Size](TPeerConnection& C) {
           TDIRIDIOutgoingMessage& M = C.BeginReply();
           testing::PackCursorInfo(M, kBookmarkSize);
           M.PackInteger(2);
           const Bytes Record(static_cast<std::size_t>(Size), 7);
           M.Pack(Record.data(), Size);
           // The record's first bytes serve as the bookmark, which needs a record at least
           // kBookmarkSize long.
           M.Pack(Record.data(), kBookmarkSize);
           C.SendReply();
         };
       }},
      {"more records deleted than sent", REQUEST_DELETERECORDBLOCK,
       [](Integer Size) {
         return [Size](TPeerConnection& C) {
           TDIRIDIOutgoingMessage& M = C.BeginReply();
           testing::PackCursorInfo(M, kBookmarkSize);
           // Three slots are sent and three records come back, so the refusal can come from the
           // count 4 alone.
           M.PackInteger(4);
           const Bytes Records(3u * Size, 7);
           M.Pack(Records.data(), 3 * Size);
           C.SendReply();
         };
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCursorPeer Peer;
    Integer RecordSize = 0;
    Peer.Handlers[Case.Code] = [&](TPeerConnection& C) { Case.Reply(RecordSize)(C); };
    TDIRIDICursor& Cursor = OpenOrders(Peer);
    RecordSize = Cursor.RecordSize();
    Bytes Records(3u * RecordSize, 0xEE);
    Bytes Bookmarks(3u * kBookmarkSize, 0xEE);
    // The read takes N as the number asked for; the add and the delete use it just for the count
    // they give back.
    Integer N = 3;
    Word Code = 0;
    if (Case.Code == REQUEST_READNEXTRECORDBLOCK) {
      Code = EngineErrorOf([&] { Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data()); });
    } else if (Case.Code == REQUEST_ADDRECORDBLOCK) {
      // No values are needed: a parameter record built from this cursor has its field count, which
      // RemoteWriteRecordBlock checks before sending, so the error comes from the reply.
      TDIRIDIBlockParamRecord Params(Cursor);
      Code = EngineErrorOf([&] { Cursor.AddRecordBlock(N, Params, Records.data(), Bookmarks.data()); });
    } else {
      Code = EngineErrorOf([&] { Cursor.DeleteRecordBlock(3, N, Records.data(), Bookmarks.data()); });
    }
    EXPECT_EQ(Code, DIRIDI_UNCOMPRESS);
    // UnpackSlots checks the lengths of all its values before it copies the first, so even records
    // that arrived whole must not show up here when the count or a length is wrong.
    EXPECT_EQ(Records, Bytes(3u * RecordSize, 0xEE)) << "nothing of the reply taken";
    EXPECT_EQ(Bookmarks, Bytes(3u * kBookmarkSize, 0xEE));
    delete &Cursor;
    NextSession();
  }
}

TEST_F(CursorRecordBlocksRemoteTest, WriteRequestsCarryTheParameterEntries) {
  TCursorPeer Peer;
  // The peer's table gets a memo as its third field.
  TDIRIDIFieldDefinition Notes;
  // The peer's table is extended before the cursor opens, because the cursor takes its fields and
  // record size from what the peer then reports. The assertions after OpenOrders confirm that it
  // did.
  Notes.FieldNum = 3;
  Notes.FieldName = "Notes";
  Notes.DataType = DIRIDI_BLOB;
  Notes.SubType = DIRIDI_MEMO;
  // This has to come before the record length is worked out below, which uses DataSize.
  CalcFieldDataSize(Notes);
  const TDIRIDIFieldDefinition Name = Peer.Table.Fields[1];
  // A field takes one byte more than its DataSize in the record. If Name were at offset 6 with 20
  // bytes of data, Notes would start at 27.
  Notes.Offset = static_cast<Word>(Name.Offset + 1 + Name.DataSize);
  Peer.Table.Fields.push_back(Notes);
  Peer.Table.Data.FieldCount = 3;
  Peer.Table.Data.RecordLength = static_cast<Word>(RoundRecordLength(Notes.Offset + 1 + Notes.DataSize));
  Integer RecordSize = Peer.Table.Data.RecordLength;
  // One reply serves both codes. Its bytes 0x77 and 0x66 differ from the 0x11 and 0x22 that are
  // sent, so the caller's buffers show whether the reply replaced them.
  for (const Word Code : {REQUEST_ADDRECORDBLOCK, REQUEST_UPDATERECORDBLOCK}) {
    Peer.Handlers[Code] = [&](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      testing::PackCursorInfo(M, kBookmarkSize);
      M.PackInteger(1);
      const Bytes Record(static_cast<std::size_t>(RecordSize), 0x77);
      const Bytes Mark(kBookmarkSize, 0x66);
      M.Pack(Record.data(), RecordSize);
      M.Pack(Mark.data(), kBookmarkSize);
      C.SendReply();
    };
  }
  TDIRIDICursor& Cursor = OpenOrders(Peer);
  ASSERT_EQ(Cursor.FieldCount(), 3);
  ASSERT_EQ(Cursor.RecordSize(), RecordSize);

  TDIRIDIBlockParamRecord Params(Cursor);
  // Four different bytes make the byte order visible: the entry must hold 4, 3, 2, 1 after its
  // leading 1.
  Integer ID = 0x01020304;
  Params.SetValue(1, &ID);
  Params.SetNull(2);
  Params.SetBlob(3, Bytes{'m', 'e', 'm', 'o'});
  Bytes Record(static_cast<std::size_t>(RecordSize), 0x11);
  Bytes Mark(kBookmarkSize, 0x22);
  Integer Written = 0;
  Cursor.AddRecordBlock(Written, Params, Record.data(), Mark.data());
  EXPECT_EQ(Written, 1);
  EXPECT_EQ(Record, Bytes(static_cast<std::size_t>(RecordSize), 0x77));
  EXPECT_EQ(Mark, Bytes(kBookmarkSize, 0x66));
  // A null parameter still travels at full width, as a zero leading byte and DataSize zero bytes.
  Bytes NameEntry(1u + Name.DataSize, 0);
  // The record and bookmark go out as the caller passed them, then one entry per field. The memo's
  // entry is a leading 1, the length 4 and four zero address bytes; its text follows as the next
  // value.
  const TValueList Expected = TValueList(TValues()
                                             .Int(kFirstCursorID)
                                             .Raw(Bytes(static_cast<std::size_t>(RecordSize), 0x11))
                                             .Raw(Bytes(kBookmarkSize, 0x22))
                                             .Raw({1, 4, 3, 2, 1})
                                             .Raw(NameEntry)
                                             .Raw({1, 4, 0, 0, 0, 0, 0, 0, 0})
                                             .Raw({'m', 'e', 'm', 'o'}));
  EXPECT_EQ(Peer.Seen(REQUEST_ADDRECORDBLOCK).at(0).Values, Expected);

  // The reply to the add overwrote both buffers. Refilling them lets the update be compared with
  // the same list, which also shows that packing leaves the parameters unchanged.
  Record.assign(static_cast<std::size_t>(RecordSize), 0x11);
  Mark.assign(kBookmarkSize, 0x22);
  Cursor.UpdateRecordBlock(Written, Params, Record.data(), Mark.data());
  EXPECT_EQ(Peer.Seen(REQUEST_UPDATERECORDBLOCK).at(0).Values, Expected);
  EXPECT_EQ(Written, 1);
  delete &Cursor;
}

TEST_F(CursorRecordBlocksRemoteTest, ANextBlockAfterRecordsReadAheadStartsFromThisCursorsRecord) {
  TCursorPeer Peer;
  Integer RecordSize = 0;
  // Three records read ahead, each entry with its own bookmark byte.
  Peer.Handlers[REQUEST_GETNEXTRECORD] = [&](TPeerConnection& C) {
    TDIRIDIOutgoingMessage& M = C.BeginReply();
    for (Byte Entry = 1; Entry <= 3; ++Entry) {
      M.PackWord(0);
      testing::PackCursorInfo(M, kBookmarkSize, static_cast<Byte>(0xA0 + Entry));
      const Bytes Record(static_cast<std::size_t>(RecordSize), Entry);
      M.Pack(Record.data(), RecordSize);
    }
    C.SendReply();
  };
  Peer.Handlers[REQUEST_REFRESH] = [](TPeerConnection& C) {
    testing::PackCursorInfo(C.BeginReply(), kBookmarkSize, 0xA1);
    C.SendReply();
  };
  Peer.Handlers[REQUEST_READNEXTRECORDBLOCK] = [&](TPeerConnection& C) { ReadReply(0, 2, RecordSize)(C); };
  TDIRIDICursor& Cursor = OpenOrders(Peer);
  RecordSize = Cursor.RecordSize();
  // More than one record per request is needed here: with a single one nothing would be left over
  // and the refresh would not be due.
  Cursor.SetRecordsToRead(3);
  Bytes Record(static_cast<std::size_t>(RecordSize));
  ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  ASSERT_EQ(Record[0], 1);
  // Leftover reply bytes, together with a last request that read a single record, are what makes
  // RemoteReadRecordBlock call Refresh.
  ASSERT_GT(Cursor.LocalRemainingReplySize(), 0) << "two entries still ahead";

  Bytes Records(2u * RecordSize);
  Bytes Bookmarks(2u * kBookmarkSize);
  Integer N = 2;
  Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data());
  const auto Refreshes = Peer.Seen(REQUEST_REFRESH);
  ASSERT_EQ(Refreshes.size(), 1u) << "the server is told where this cursor stands";
  // The bookmark is 0xA1, that of the record the caller was given, and not 0xA3 of the last one
  // read ahead. From 0xA3 the block would skip two records.
  EXPECT_EQ(Refreshes[0].Values,
            TValueList(TValues().Int(kFirstCursorID).Raw(Bytes(kBookmarkSize, 0xA1)).Bool(false).Bool(true)));
  // The order matters as much as the presence: a refresh sent after the block could not affect
  // where it started.
  const auto Log = Peer.Log.Items();
  EXPECT_EQ(Log.back().Code, REQUEST_READNEXTRECORDBLOCK);
  EXPECT_EQ(Log[Log.size() - 2].Code, REQUEST_REFRESH);

  // Without records ahead nothing is sent before the block.
  N = 2;
  // The last request is now the block itself, so the read ahead condition no longer holds and the
  // refresh count stays at 1.
  Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data());
  EXPECT_EQ(Peer.Seen(REQUEST_REFRESH).size(), 1u);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
