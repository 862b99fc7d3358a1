// Cached updates of a remote table against the scripted server: the copy
// is filled from the server's mode-1 stream (request 590) and its changes
// go back as a mode-2 stream (request 580) that the server applies; the
// server's cached-update error callbacks reach the destination cursor's
// handler, whose answer goes back to the server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TValueList;
using testing::TValues;
using Bytes = std::vector<Byte>;

using CachedUpdatesRemoteTest = testing::CursorRemoteTest;

// The peer's table ("ID" Integer, "Name" String 20) as the fields of a
// stream.
std::vector<TDIRIDIStreamField> StreamFields(TDIRIDICursor& Cursor) {
  std::vector<TDIRIDIStreamField> Fields;
  for (Integer Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition& Field = *Cursor.FieldDefinition(Pos);
    Fields.push_back({Field.DataType, Field.DataSize, Field.DataDecimals, Field.FieldName});
  }
  return Fields;
}

TMD5Digest HashOf(Byte Fill) {
  TMD5Digest Hash;
  Hash.fill(Fill);
  return Hash;
}

// What the server sends for request 590: records 3 (ID 1, "one") and 8
// (ID 2, "two") of its table with their headers.
Bytes ServerRecords(const std::vector<TDIRIDIStreamField>& Fields) {
  TDIRIDIStreamWriter Writer;
  Writer.WriteHeader(GetEngineManager().SignatureDigest(), DIRIDI_ENGINE_VERSION, Fields);
  const auto Write = [&](Integer Number, Integer ID, Byte HashFill, const std::string& Name) {
    TDIRIDIStreamRecordHeader Header;
    Header.RecordNumber = Number;
    Header.RecordID = ID;
    Header.RecordHash = HashOf(HashFill);
    Header.Status = 0;
    Writer.WriteRecordHeader(Header);
    Bytes Value(4);
    std::memcpy(Value.data(), &ID, 4);
    Writer.WriteValue(Value.data(), Value.size());
    Value.assign(Fields[1].DataSize, 0);
    std::memcpy(Value.data(), Name.data(), Name.size());
    Writer.WriteValue(Value.data(), Value.size());
  };
  Write(3, 1, 0x11, "one");
  Write(8, 2, 0x22, "two");
  return Writer.Take();
}

// A record of a stream as read back.
struct TStreamRecord {
  TDIRIDIStreamRecordHeader Header;
  Integer ID = 0;
  std::string Name;
};

std::vector<TStreamRecord> ReadStream(const Bytes& Stream) {
  TDIRIDIStreamReader Reader(Stream.data(), Stream.size());
  TDIRIDIStreamHeader Header;
  const TMD5Digest& Signature = GetEngineManager().SignatureDigest();
  EXPECT_EQ(Reader.ReadHeader(Signature, Signature, Header),
            TDIRIDIStreamFault::None);
  EXPECT_EQ(Header.Fields.size(), 2u);
  std::vector<TStreamRecord> Records;
  while (!Reader.AtEnd() && Header.Fields.size() == 2) {
    TStreamRecord Record;
    if (Reader.ReadRecordHeader(Record.Header) != TDIRIDIStreamFault::None) break;
    TDIRIDIStreamReader::TValue Value;
    if (Reader.ReadValue(Header.Fields[0], Value) != TDIRIDIStreamFault::None || !Value.Present) break;
    std::memcpy(&Record.ID, Value.Bytes, 4);
    if (Reader.ReadValue(Header.Fields[1], Value) != TDIRIDIStreamFault::None || !Value.Present) break;
    Record.Name.assign(reinterpret_cast<const char*>(Value.Bytes), strnlen(reinterpret_cast<const char*>(Value.Bytes), Value.Size));
    Records.push_back(Record);
  }
  EXPECT_TRUE(Reader.AtEnd()) << "the stream holds whole records only";
  return Records;
}

// What the destination's cache error handler was told, and its answer.
struct TRemoteHandler {
  struct TCall {
    Integer RecordNumber;
    Integer RecordSize;
    Word Code;
    std::string Message;
    std::string Table;
    Byte Operation;
    bool Retrying;
    Bytes Record;
  };
  std::vector<TCall> Calls;
  Byte Answer = 0;

  static void Hook(void* ClientData, Integer RecordNumber, Integer RecordSize, const Byte* RecordBuffer,
                   const Byte* /*OldRecordBuffer*/, const EDIRIDIEngineError& E, Byte OperationType, bool Retrying,
                   Byte& Response) {
    auto& Self = *static_cast<TRemoteHandler*>(ClientData);
    Self.Calls.push_back({RecordNumber, RecordSize, E.ErrorCode(), E.ErrorMessage(), E.ErrorTableName(), OperationType,
                          Retrying,
                          Bytes(RecordBuffer, RecordBuffer + RecordSize)});
    Response = Self.Answer;
  }
};

// The request values before the stream: the cursor, the bookmark of the
// peer's cursor information (5 bytes of 0xAB), BOF false, EOF true.
TValues Positioned() {
  return TValues().Int(kFirstCursorID).Raw(Bytes(5, 0xAB)).Bool(false).Bool(true);
}

class CachedUpdatesRemoteFixture : public CachedUpdatesRemoteTest {
 protected:
  // Scripts 590 to send the server's records and 580 to refuse the record
  // numbered RefusedNumber with one cached-update error callback.
  void Script(Integer RefusedNumber, Byte RefusedOperation) {
    // The copy takes the table's full-text parameters.
    Peer.Handlers[REQUEST_TEXTINDEXPARAMS] = [](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.PackInteger(1);
      M.PackString("the");
      M.PackString(" ,");
      M.PackString("-");
      C.SendReply();
    };
    Peer.Handlers[REQUEST_SAVETOSTREAM] = [this](TPeerConnection& C) {
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      M.PackInteger(static_cast<Integer>(Served.size()));
      M.Pack(Served.data(), static_cast<Integer>(Served.size()));
      testing::PackCursorInfo(M, 5);
      C.SendReply();
    };
    Peer.Handlers[REQUEST_LOADFROMSTREAM] = [this, RefusedNumber, RefusedOperation](TPeerConnection& C) {
      TDIRIDICachedUpdateErrorCallback Refusal;
      Refusal.Record.assign(static_cast<std::size_t>(RecordSize), 0x5A);
      Refusal.OldRecord.assign(static_cast<std::size_t>(RecordSize), 0xA5);
      Refusal.RecordNumber = RefusedNumber;
      Refusal.Operation = RefusedOperation;
      Refusal.Error.TableName = "orders";
      Refusal.Error.Message = "Record changed by another user";
      Refusal.Response = 0xEE;
      if (C.Callback(Refusal)) ServerGot.push_back(Refusal.Response);
      if (!ServerGot.empty() && ServerGot.back() == 0) {
        C.ReplyError(DIRIDI_KEYORRECDELETED);
        return;
      }
      TDIRIDIOutgoingMessage& M = C.BeginReply();
      testing::PackCursorInfo(M, 5);
      C.SendReply();
    };
  }

  TDIRIDICursor& OpenOrders() {
    TDIRIDIDatabaseManager& Database = Open(Peer);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
    Cursor.OpenCursor(false, false);
    RecordSize = Cursor.RecordSize();
    Served = ServerRecords(StreamFields(Cursor));
    Cursor.SetCacheErrorCallback(&Handler, &TRemoteHandler::Hook);
    return Cursor;
  }

  // The copy's record with that ID, read with a lock for an edit.
  Bytes OnID(TDIRIDICursor& Copy, Integer ID) {
    Bytes Record(Copy.RecordSize());
    Copy.SetToBegin();
    while (Copy.GetNextRecord(Record.data()) == 0) {
      Integer Found = 0;
      bool Blank = true;
      Copy.GetField(1, Record.data(), &Found, Blank);
      if (Found == ID) {
        Copy.GetCurrentRecord(Record.data(), true);
        return Record;
      }
    }
    ADD_FAILURE() << "no record " << ID << " in the copy";
    return Record;
  }
  // Renames ID 1, deletes ID 2 and adds ID 5 in the copy.
  void Edit(TDIRIDICursor& Copy) {
    Bytes First = OnID(Copy, 1);
    Copy.PutField(2, First.data(), "uno", false, false);
    Copy.ModifyRecord(First.data(), true, false, false);
    Bytes Second = OnID(Copy, 2);
    Copy.DeleteRecord(Second.data(), false);
    Bytes Added(Copy.RecordSize());
    Copy.InitRecord(Added.data());
    const Integer Five = 5;
    Copy.PutField(1, Added.data(), &Five, false, false);
    Copy.PutField(2, Added.data(), "five", false, false);
    Copy.AppendRecord(Added.data(), false, true, false, false, false);
  }
  // The stream of the one 580 request, after checking the values around it.
  Bytes SentStream(bool SendErrors) {
    const std::vector<testing::TSeenCursorRequest> Seen = Peer.Seen(REQUEST_LOADFROMSTREAM);
    EXPECT_EQ(Seen.size(), 1u);
    if (Seen.size() != 1 || Seen[0].Values.size() != 9) return {};
    const TValueList& Values = Seen[0].Values;
    const Bytes Stream = Values[5];
    EXPECT_EQ(Values, TValueList(Positioned()
                                     .Int(static_cast<Integer>(Stream.size()))
                                     .Raw(Stream)
                                     .Byte1(StreamModeChanges)
                                     .Bool(false)
                                     .Bool(SendErrors)));
    return Stream;
  }

  TCursorPeer Peer;
  Bytes Served;
  Integer RecordSize = 0;
  TRemoteHandler Handler;
  std::vector<Byte> ServerGot;  // the answers the server read
};

TEST_F(CachedUpdatesRemoteFixture, TheCopyFillsFromTheServersStreamAndItsChangesGoBack) {
  Script(8, 2);
  TDIRIDICursor& Cursor = OpenOrders();
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  EXPECT_FALSE(Copy.IsRemote()) << "the copy lives in this process";
  EXPECT_EQ(Peer.Seen(REQUEST_SAVETOSTREAM).at(0).Values,
            TValueList(Positioned().Byte1(StreamModeHeaders).Bool(false)));

  ASSERT_EQ(Copy.TextStopWords().Count(), 1);
  EXPECT_EQ(Copy.TextStopWords().GetString(0), "the");

  // Each record keeps the server's number, ID and hash.
  ASSERT_EQ(Copy.RecordCount(), 2);
  const Bytes First = OnID(Copy, 1);
  Copy.CancelRecord();
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(First.data()), 3);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(First.data()), 1);
  EXPECT_EQ(TDIRIDICursor::GetRecordHash(First.data()), HashOf(0x11));
  EXPECT_EQ(TDIRIDICursor::GetRecordStatus(First.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(First.data() + Copy.FieldDefinition(2)->Offset + 1), "one");
  const Bytes Second = OnID(Copy, 2);
  Copy.CancelRecord();
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Second.data()), 8);
  EXPECT_EQ(TDIRIDICursor::GetRecordHash(Second.data()), HashOf(0x22));

  Edit(Copy);
  Handler.Answer = 3;
  Copy.ApplyCachedUpdatesToCursor(Cursor, true);

  // The changed records in the copy's physical order, each naming its
  // record on the server with the hash the copy was filled with.
  const std::vector<TStreamRecord> Sent = ReadStream(SentStream(true));
  ASSERT_EQ(Sent.size(), 3u);
  EXPECT_EQ(Sent[0].Header.RecordNumber, 3);
  EXPECT_EQ(Sent[0].Header.RecordID, 1);
  EXPECT_EQ(Sent[0].Header.RecordHash, HashOf(0x11));
  EXPECT_EQ(Sent[0].Header.Status, RecordStatusCachedUpdate);
  EXPECT_EQ(Sent[0].Name, "uno");
  EXPECT_EQ(Sent[1].Header.RecordNumber, 8);
  EXPECT_EQ(Sent[1].Header.RecordHash, HashOf(0x22));
  EXPECT_EQ(Sent[1].Header.Status, RecordStatusFree);
  EXPECT_EQ(Sent[2].Header.RecordNumber, 0) << "an added record has no number on the server";
  EXPECT_EQ(Sent[2].Header.Status, RecordStatusCachedUpdate);
  EXPECT_EQ(Sent[2].ID, 5);
  EXPECT_EQ(Sent[2].Name, "five");

  // The server's refusal reached the handler, and its answer the server.
  ASSERT_EQ(Handler.Calls.size(), 1u);
  EXPECT_EQ(Handler.Calls[0].RecordNumber, 8);
  EXPECT_EQ(Handler.Calls[0].Operation, 2);
  EXPECT_FALSE(Handler.Calls[0].Retrying);
  EXPECT_EQ(Handler.Calls[0].RecordSize, RecordSize);
  EXPECT_EQ(Handler.Calls[0].Record, Bytes(static_cast<std::size_t>(RecordSize), 0x5A));
  EXPECT_EQ(Handler.Calls[0].Code, DIRIDI_REMOTECALLBACK) << "the server's error as it came";
  EXPECT_EQ(Handler.Calls[0].Message, "Record changed by another user");
  EXPECT_EQ(Handler.Calls[0].Table, "orders");
  EXPECT_EQ(ServerGot, Bytes{3});
  delete &Cursor;
}

TEST_F(CachedUpdatesRemoteFixture, AnErrorTheHandlerLetsStandStopsTheApply) {
  Script(3, 1);
  TDIRIDICursor& Cursor = OpenOrders();
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  Edit(Copy);
  Handler.Answer = 0;
  try {
    Copy.ApplyCachedUpdatesToCursor(Cursor, true);
    ADD_FAILURE() << "the apply went on";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYORRECDELETED);
  }
  ASSERT_EQ(Handler.Calls.size(), 1u);
  EXPECT_EQ(Handler.Calls[0].RecordNumber, 3);
  EXPECT_EQ(Handler.Calls[0].Operation, 1);
  EXPECT_EQ(ServerGot, Bytes{0});
  SentStream(true);
  delete &Cursor;
}

TEST_F(CachedUpdatesRemoteFixture, WithoutSendErrorsTheServerIsNotAskedToCallBack) {
  // The flag goes as the caller gives it; a server told not to send
  // errors answers with the first one.
  Script(3, 1);
  Peer.Handlers[REQUEST_LOADFROMSTREAM] = [](TPeerConnection& C) { C.ReplyError(DIRIDI_KEYORRECDELETED); };
  TDIRIDICursor& Cursor = OpenOrders();
  TDIRIDICursor& Copy = *Cursor.GetCachedUpdatesCursor();
  Edit(Copy);
  try {
    Copy.ApplyCachedUpdatesToCursor(Cursor, false);
    ADD_FAILURE() << "the apply went on";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYORRECDELETED);
  }
  EXPECT_TRUE(Handler.Calls.empty());
  SentStream(false);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
