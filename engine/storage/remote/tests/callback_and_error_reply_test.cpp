// Golden bytes of error replies and of every callback with its answer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::EngineErrorOf;

// Protocol versions scaled by 10000, so 4.45 is 44500. The pairs 4.39/4.40, 4.18/4.19 and
// 4.08/4.09 lie on the two sides of a layout change: the lower one is the last version with the
// shorter layout. 4.45 stands for a peer that gets all of the fields tested here.
constexpr Currency k445 = Currency::FromScaled(44500);
constexpr Currency k440 = Currency::FromScaled(44000);
constexpr Currency k439 = Currency::FromScaled(43900);
constexpr Currency k419 = Currency::FromScaled(41900);
constexpr Currency k418 = Currency::FromScaled(41800);
constexpr Currency k409 = Currency::FromScaled(40900);
constexpr Currency k408 = Currency::FromScaled(40800);

// The value area of a finished plain message.
std::vector<Byte> ValueArea(TDIRIDIOutgoingMessage& Message) {
  // The message is finished before its header and bytes are read. The value area starts after 27
  // bytes and is ParamSize bytes long, so the comparisons cover the packed values and leave the
  // header out.
  Message.EndPack({});
  return std::vector<Byte>(Message.Data() + 27, Message.Data() + 27 + Message.Header().ParamSize);
}

// Concatenates byte groups, so that the expected bytes read value by value.
std::vector<Byte> Join(std::initializer_list<std::vector<Byte>> Parts) {
  std::vector<Byte> Result;
  for (const auto& Part : Parts) Result.insert(Result.end(), Part.begin(), Part.end());
  return Result;
}

// Length-prefixed values.
std::vector<Byte> Str(const std::string& S) {
  // A four-byte length, low byte first, then the characters without a terminator: "hi" gives 2, 0,
  // 0, 0, 'h', 'i'. Just the low length byte is filled in, so S must stay below 256 characters.
  std::vector<Byte> R = {static_cast<Byte>(S.size()), 0, 0, 0};
  R.insert(R.end(), S.begin(), S.end());
  return R;
}
// B1, W2 and I4 build a value of one, two or four bytes behind its four-byte length, low byte
// first. I4(260) gives 4, 0, 0, 0 and then 4, 1, 0, 0, because 260 is 1 * 256 + 4.
std::vector<Byte> B1(int V) { return Bytes({1, 0, 0, 0, V}); }
std::vector<Byte> W2(int V) { return Bytes({2, 0, 0, 0, V & 0xFF, V >> 8}); }
std::vector<Byte> I4(int V) { return Bytes({4, 0, 0, 0, V & 0xFF, (V >> 8) & 0xFF, (V >> 16) & 0xFF, (V >> 24) & 0xFF}); }
// Takes ints so that byte lists can be written without casts. The length prefix has the same limit
// as in Str: fewer than 256 bytes.
std::vector<Byte> Raw(std::initializer_list<int> V) {
  std::vector<Byte> R = {static_cast<Byte>(V.size()), 0, 0, 0};
  for (int X : V) R.push_back(static_cast<Byte>(X));
  return R;
}
// An empty value still takes its four length bytes, all zero, so N of them take 4 * N bytes and
// the values behind them keep their order.
std::vector<Byte> EmptyStrings(int N) {
  std::vector<Byte> R;
  for (int I = 0; I < N; ++I) R.insert(R.end(), {0, 0, 0, 0});
  return R;
}

// A message the receiving end reads: the sender's plain bytes, loaded.
void Deliver(TDIRIDIOutgoingMessage& Sent, TDIRIDIIncomingMessage& Into) {
  // Several tests call ValueArea on a message before they deliver it, so EndPack runs twice on it.
  // The tests rely on the second call leaving the same bytes.
  Sent.EndPack({});
  Into.Load(Sent.Data(), Sent.TotalSize(), {});
}

class CallbackAndErrorReplyTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the scope is set up before a test body
  // starts and stays alive until that body has ended, including the calls to GetEngineManager.
  TDIRIDIScopedEngineManager Scope;
};

// ---- Error replies ----

TEST_F(CallbackAndErrorReplyTest, ErrorReplyWithAndWithoutLineAndColumn) {
  TDIRIDIRemoteErrorContext Context;
  Context.UserName = "u";
  Context.DatabaseName = "db";
  Context.TableName = "t";
  Context.Message = "m";
  Context.EventName = "ev";
  Context.Line = 3;
  // 260 does not fit in one byte, so the expected bytes also show the byte order of the integer; a
  // value such as 3 fills the low byte alone.
  Context.Column = 260;
  // The eight strings have fixed places: user, database and table first, the message sixth, the
  // event name eighth. The three that Context leaves unset are packed as empty values, so a reader
  // can go by position.
  const std::vector<Byte> Strings = Join({Str("u"), Str("db"), Str("t"), Str(""), Str(""),
                                          Str("m"), Str(""), Str("ev")});
  struct TCase {
    Currency Peer;
    std::vector<Byte> Expected;
  };
  // 4.08 and 4.09 are the two sides of the limit: up to 4.08 the reply ends after the strings,
  // from 4.09 on line and column follow as two integers.
  const TCase Cases[] = {
      {k408, Strings},
      {k409, Join({Strings, I4(3), I4(260)})},
      {k445, Join({Strings, I4(3), I4(260)})},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIOutgoingMessage Reply;
    PackErrorReply(Reply, DIRIDI_REMOTENOTAUTH, Context, Case.Peer);
    EXPECT_EQ(Reply.Code(), DIRIDI_REMOTENOTAUTH);
    EXPECT_EQ(ValueArea(Reply), Case.Expected) << Case.Peer.Scaled;

    TDIRIDIIncomingMessage In;
    Deliver(Reply, In);
    TDIRIDIRemoteErrorContext Read = UnpackErrorContext(In, Case.Peer);
    TDIRIDIRemoteErrorContext Want = Context;
    // A 4.08 reply has no room for line and column, so reading it leaves both at 0. The wanted
    // context is cut down in the same way before the whole structures are compared.
    if (Case.Peer < k409) Want.Line = Want.Column = 0;
    EXPECT_EQ(Read, Want) << Case.Peer.Scaled;
  }
}

TEST_F(CallbackAndErrorReplyTest, AnErrorReplyIsRaisedWithItsContextAndTheRemoteName) {
  TDIRIDIRemoteErrorContext Context;
  Context.TableName = "customer";
  Context.Message = "detail";
  Context.Line = 12;
  Context.Column = 5;
  TDIRIDIOutgoingMessage Reply;
  PackErrorReply(Reply, DIRIDI_REMOTEINVLOGIN, Context, k445);
  TDIRIDIIncomingMessage In;
  Deliver(Reply, In);
  try {
    // The remote name is not among the packed values. The receiving end passes it in, and the
    // raised error must carry it both as a field and in its text, beside the context read from the
    // reply.
    RaiseErrorReply(In, In.Code(), k445, "server.example");
    // FAIL records the failure and returns from the test body; it throws nothing here that the
    // handler below would take for the expected error.
    FAIL() << "no error raised";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_REMOTEINVLOGIN);
    EXPECT_EQ(E.ErrorRemoteName(), "server.example");
    EXPECT_EQ(E.ErrorTableName(), "customer");
    EXPECT_EQ(E.ErrorMessage(), "detail");
    EXPECT_EQ(E.ErrorLine(), 12);
    EXPECT_EQ(E.ErrorColumn(), 5);
    EXPECT_NE(std::string(E.what()).find("server.example"), std::string::npos) << E.what();
  }
}

TEST_F(CallbackAndErrorReplyTest, RepliesForCaughtExceptionsAndUnknownRequests) {
  // An engine error goes back as itself, its table without the extension.
  try {
    GetEngineManager().RaiseError(DIRIDI_REMOTENOTAUTH, {}, "bob", "store", "orders.DAT");
  } catch (...) {
    TDIRIDIOutgoingMessage Reply;
    // current_exception gives the engine error because the call is made while its handler is still
    // running; outside a handler it would be a null pointer.
    PackExceptionReply(Reply, std::current_exception(), k445);
    EXPECT_EQ(Reply.Code(), DIRIDI_REMOTENOTAUTH);
    TDIRIDIIncomingMessage In;
    Deliver(Reply, In);
    const TDIRIDIRemoteErrorContext Read = UnpackErrorContext(In, k445);
    EXPECT_EQ(Read.UserName, "bob");
    EXPECT_EQ(Read.DatabaseName, "store");
    EXPECT_EQ(Read.TableName, "orders");
  }
  // Any other exception: 11279 with its text.
  {
    TDIRIDIOutgoingMessage Reply;
    PackExceptionReply(Reply, std::make_exception_ptr(std::runtime_error("disk on fire")), k445);
    EXPECT_EQ(Reply.Code(), DIRIDI_REMOTEUNKNOWN);
    // The text takes the message's place, the sixth of the eight strings. Line and column are
    // still sent as zeros, since the peer is 4.45.
    EXPECT_EQ(ValueArea(Reply),
              Join({EmptyStrings(5), Str("disk on fire"), EmptyStrings(2), I4(0), I4(0)}));
  }
  // An unknown request: 11308 and nothing but empty values.
  {
    TDIRIDIOutgoingMessage Reply;
    PackInvalidRequestReply(Reply, k445);
    EXPECT_EQ(Reply.Code(), DIRIDI_REMOTEINVREQUEST);
    EXPECT_EQ(ValueArea(Reply), Join({EmptyStrings(8), I4(0), I4(0)}));
    TDIRIDIOutgoingMessage Older;
    PackInvalidRequestReply(Older, k408);
    // Without line and column the value area is 8 * 4 = 32 bytes; the 4.45 reply above has 2 * 8
    // more, 48 in all.
    EXPECT_EQ(ValueArea(Older), EmptyStrings(8));
  }
}

// ---- Callbacks ----

// One row per callback type: the value area of the callback reply, and of
// its answer when it has one.
struct TCallbackCase {
  const char* Name;
  Currency Peer;
  std::function<void(TDIRIDIOutgoingMessage&)> PackNotice;
  // The whole value area, beginning with the callback type as a two-byte value.
  std::vector<Byte> Notice;
  std::function<void(TDIRIDIOutgoingMessage&)> PackAnswer;  // null: no answer
  std::vector<Byte> Answer;
  // Reads the notice back (after the type) and checks it.
  std::function<void(TDIRIDIIncomingMessage&)> CheckRead;
};

// One object serves as both notice and answer. Response does not appear in the notice bytes; in
// the answer its value 2 asks for a retry and makes the record follow. Record and OldRecord differ
// in content, so swapping them would show, and both have the size of 2 that the readers pass.
TDIRIDICachedUpdateErrorCallback CachedUpdateError() {
  TDIRIDICachedUpdateErrorCallback C;
  C.Record = {1, 2};
  C.OldRecord = {3, 4};
  C.RecordNumber = 5;
  C.Operation = 1;
  C.Retrying = true;
  C.Error.Message = "e";
  C.Error.Line = 3;
  C.Error.Column = 4;
  C.Response = 2;
  return C;
}

// Sets just the two fields that the answer carries, Continue first and StopAsking second. Cause
// and Context travel in the notice and keep their defaults here.
TDIRIDIDataLostCallback DataLostAnswer(bool Continue, bool StopAsking) {
  TDIRIDIDataLostCallback C;
  C.Continue = Continue;
  C.StopAsking = StopAsking;
  return C;
}

TDIRIDIProcedureProgressCallback ProcedureAbort() {
  TDIRIDIProcedureProgressCallback C;
  C.Abort = true;
  return C;
}

// Accepted travels in the answer, not in the notice. CursorID is in the notice from 4.40 on; for
// 4.39 the same object is packed without it.
TDIRIDIFilterRecordCallback FilterRecord() {
  TDIRIDIFilterRecordCallback C;
  C.Record = {1, 2, 3};
  C.RecordNumber = 7;
  C.CursorID = 9;
  C.Accepted = true;
  return C;
}

TEST_F(CallbackAndErrorReplyTest, EveryCallbackAndItsAnswer) {
  // The error inside a cached-update callback uses the same eight strings as an error reply. Only
  // the message, the sixth, has text.
  const std::vector<Byte> ErrorStrings = Join({EmptyStrings(5), Str("e"), EmptyStrings(2)});
  const std::vector<TCallbackCase> Cases = {
      {"0 table password", k445,
       [](auto& M) { PackCallback(M, TDIRIDITablePasswordCallback{}, k445); }, W2(0),
       [](auto& M) { PackCallbackAnswer(M, TDIRIDITablePasswordCallback{.Supplied = true}); },
       B1(1), [](auto&) {}},
      {"1 filter record, 4.40", k440, [](auto& M) { PackCallback(M, FilterRecord(), k440); },
       Join({W2(1), Raw({1, 2, 3}), I4(7), I4(9)}),
       [](auto& M) { PackCallbackAnswer(M, FilterRecord()); }, B1(1),
       [](auto& In) {
         TDIRIDIFilterRecordCallback C;
         // The last argument is the record size the reader expects, here the three bytes of
         // FilterRecord. A different size is refused, as ARecordOfAnotherSizeIsRefused shows.
         UnpackCallback(In, C, k440, 3);
         EXPECT_EQ(C.Record, (std::vector<Byte>{1, 2, 3}));
         EXPECT_EQ(C.RecordNumber, 7);
         EXPECT_EQ(C.CursorID, 9);
       }},
      {"1 filter record, 4.39: no cursor", k439,
       [](auto& M) { PackCallback(M, FilterRecord(), k439); },
       Join({W2(1), Raw({1, 2, 3}), I4(7)}), nullptr, {},
       [](auto& In) {
         TDIRIDIFilterRecordCallback C;
         UnpackCallback(In, C, k439, 3);
         EXPECT_EQ(C.CursorID, 0);
         // Nothing may be left over: the reader has to leave out the cursor for 4.39 just as the
         // packer did, and must not try to read past the record number.
         EXPECT_EQ(In.RemainingSize(), 0);
       }},
      {"2 progress", k445, [](auto& M) { PackCallback(M, TDIRIDIProgressCallback{.Percent = 50}, k445); },
       Join({W2(2), W2(50)}), nullptr, {},
       [](auto& In) {
         TDIRIDIProgressCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Percent, 50);
       }},
      {"3 progress with abort", k445,
       [](auto& M) { PackCallback(M, TDIRIDIProgressAbortCallback{.Percent = 10}, k445); },
       Join({W2(3), W2(10), B1(0)}),
       [](auto& M) { PackCallbackAnswer(M, TDIRIDIProgressAbortCallback{.Abort = true}); }, B1(1),
       [](auto& In) {
         TDIRIDIProgressAbortCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Percent, 10);
         EXPECT_FALSE(C.Abort);
       }},
      {"4 stepped progress", k445,
       [](auto& M) {
         PackCallback(M, TDIRIDISteppedProgressCallback{.Step = "s", .Percent = 20}, k445);
       },
       Join({W2(4), Str("s"), W2(20)}), nullptr, {},
       [](auto& In) {
         TDIRIDISteppedProgressCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Step, "s");
         EXPECT_EQ(C.Percent, 20);
       }},
      {"5 log message", k445,
       [](auto& M) { PackCallback(M, TDIRIDILogMessageCallback{.Message = "hi"}, k445); },
       Join({W2(5), Str("hi")}), nullptr, {},
       [](auto& In) {
         TDIRIDILogMessageCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Message, "hi");
       }},
      {"6 data lost", k445,
       [](auto& M) {
         PackCallback(M, TDIRIDIDataLostCallback{.Cause = 2, .Context = "c", .Continue = true}, k445);
       },
       Join({W2(6), B1(2), Str("c"), B1(1), B1(0)}),
       [](auto& M) {
         // False and true differ, so an answer packed in the wrong order would not match. They are
         // also the reverse of the values in the notice.
         PackCallbackAnswer(M, DataLostAnswer(false, true));
       },
       Join({B1(0), B1(1)}),
       [](auto& In) {
         TDIRIDIDataLostCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Cause, 2);
         EXPECT_EQ(C.Context, "c");
         EXPECT_TRUE(C.Continue);
         EXPECT_FALSE(C.StopAsking);
       }},
      {"7 procedure progress", k445,
       [](auto& M) {
         PackCallback(M, TDIRIDIProcedureProgressCallback{.Status = "st", .Percent = 99}, k445);
       },
       Join({W2(7), Str("st"), W2(99), B1(0)}),
       [](auto& M) { PackCallbackAnswer(M, ProcedureAbort()); },
       B1(1),
       [](auto& In) {
         TDIRIDIProcedureProgressCallback C;
         UnpackCallback(In, C, k445);
         EXPECT_EQ(C.Status, "st");
         EXPECT_EQ(C.Percent, 99);
       }},
      {"8 cached-update error, 4.45", k445,
       [](auto& M) { PackCallback(M, CachedUpdateError(), k445); },
       Join({W2(8), Raw({1, 2}), Raw({3, 4}), I4(5), B1(1), B1(1), ErrorStrings, I4(3), I4(4)}),
       // A retry sends the record as the handler left it.
       [](auto& M) { PackCallbackAnswer(M, CachedUpdateError()); }, Join({B1(2), Raw({1, 2})}),
       [](auto& In) {
         TDIRIDICachedUpdateErrorCallback C;
         UnpackCallback(In, C, k445, 2);
         EXPECT_EQ(C.OldRecord, (std::vector<Byte>{3, 4}));
         EXPECT_EQ(C.RecordNumber, 5);
         EXPECT_TRUE(C.Retrying);
         EXPECT_EQ(C.Error.Message, "e");
         EXPECT_EQ(C.Error.Column, 4);
       }},
      {"8 cached-update error, 4.18: no retrying flag", k418,
       [](auto& M) { PackCallback(M, CachedUpdateError(), k418); },
       Join({W2(8), Raw({1, 2}), Raw({3, 4}), I4(5), B1(1), ErrorStrings, I4(3), I4(4)}), nullptr,
       {},
       [](auto& In) {
         TDIRIDICachedUpdateErrorCallback C;
         UnpackCallback(In, C, k418, 2);
         // 4.18 lies between the two limits: it is too old for the retrying flag but, being above
         // 4.08, still gets line and column. The flag therefore reads as false although the sender
         // had set it.
         EXPECT_FALSE(C.Retrying);
         EXPECT_EQ(C.Error.Line, 3);
       }},
      {"8 cached-update error, 4.19", k419,
       [](auto& M) { PackCallback(M, CachedUpdateError(), k419); },
       Join({W2(8), Raw({1, 2}), Raw({3, 4}), I4(5), B1(1), B1(1), ErrorStrings, I4(3), I4(4)}),
       nullptr, {}, [](auto&) {}},
      {"8 cached-update error, 4.08: neither flag nor line", k408,
       [](auto& M) { PackCallback(M, CachedUpdateError(), k408); },
       Join({W2(8), Raw({1, 2}), Raw({3, 4}), I4(5), B1(1), ErrorStrings}), nullptr, {},
       [](auto& In) {
         TDIRIDICachedUpdateErrorCallback C;
         UnpackCallback(In, C, k408, 2);
         EXPECT_EQ(C.Error.Line, 0);
         // Both optional parts are missing for 4.08, so a reader that expected either of them
         // would run out of values.
         EXPECT_EQ(In.RemainingSize(), 0);
       }},
  };
  for (const TCallbackCase& Case : Cases) {
    TDIRIDIOutgoingMessage Notice;
    Case.PackNotice(Notice);
    EXPECT_EQ(Notice.Code(), DIRIDI_REMOTECALLBACK) << Case.Name;
    EXPECT_EQ(ValueArea(Notice), Case.Notice) << Case.Name;

    TDIRIDIIncomingMessage In;
    Deliver(Notice, In);
    // The type is taken off first, because UnpackCallback reads from the value behind it. It also
    // selects the CallbackHasAnswer check below.
    const Word Type = In.UnpackWord();
    Case.CheckRead(In);

    // A null PackAnswer only skips the answer's bytes. It does not mean that the type has no
    // answer: the 4.39 filter row and the older cached-update rows leave it null too. That is why
    // the loop makes no check for the opposite case.
    if (Case.PackAnswer) {
      EXPECT_TRUE(CallbackHasAnswer(Type)) << Case.Name;
      TDIRIDIOutgoingMessage Answer;
      Case.PackAnswer(Answer);
      EXPECT_EQ(Answer.Code(), REQUEST_CALLBACKRESPONSE) << Case.Name;
      EXPECT_EQ(ValueArea(Answer), Case.Answer) << Case.Name;
    }
  }
  // These two lists together cover the types 0 to 8, independently of which rows in the table have
  // an answer.
  for (Word Type : {2, 4, 5}) EXPECT_FALSE(CallbackHasAnswer(Type)) << Type;
  for (Word Type : {0, 1, 3, 6, 7, 8}) EXPECT_TRUE(CallbackHasAnswer(Type)) << Type;
}

TEST_F(CallbackAndErrorReplyTest, TheServerReadsEveryAnswer) {
  TDIRIDIOutgoingMessage Answer;
  PackCallbackAnswer(Answer, DataLostAnswer(true, true));
  TDIRIDIIncomingMessage In;
  Deliver(Answer, In);
  TDIRIDIDataLostCallback Read;
  UnpackCallbackAnswer(In, Read);
  EXPECT_TRUE(Read.Continue);
  EXPECT_TRUE(Read.StopAsking);

  // The server reads the handler's record of a retry over the one it sent.
  TDIRIDICachedUpdateErrorCallback Retry = CachedUpdateError();
  Retry.Record = {7, 8};
  // The same message objects are used again. Packing has to start over and loading has to replace
  // the earlier content; the one-byte comparison further down would fail if older values were
  // still there.
  PackCallbackAnswer(Answer, Retry);
  Deliver(Answer, In);
  // Starts as the callback that was sent, with the record {1, 2}. Its size of 2 is what the
  // returned record is measured against, and {7, 8} then replaces its content.
  TDIRIDICachedUpdateErrorCallback Response = CachedUpdateError();
  UnpackCallbackAnswer(In, Response);
  EXPECT_EQ(Response.Response, 2);
  EXPECT_EQ(Response.Record, (std::vector<Byte>{7, 8}));
  // Any other answer is the byte alone.
  TDIRIDICachedUpdateErrorCallback Skip = CachedUpdateError();
  Skip.Response = 3;
  PackCallbackAnswer(Answer, Skip);
  EXPECT_EQ(ValueArea(Answer), B1(3));
  // A client that sends no record retries the record as sent.
  Answer.SetCode(REQUEST_CALLBACKRESPONSE);
  // Packed by hand, since PackCallbackAnswer would add the record to a response of 2. The value
  // area is the single value 1, 0, 0, 0, 2; Deliver finishes the message.
  Answer.BeginPack();
  Answer.PackByte(2);
  Deliver(Answer, In);
  // Set back to the callback as sent. The earlier read left {7, 8} in it, which would hide whether
  // the missing record really keeps {1, 2}.
  Response = CachedUpdateError();
  UnpackCallbackAnswer(In, Response);
  EXPECT_EQ(Response.Response, 2);
  EXPECT_EQ(Response.Record, (std::vector<Byte>{1, 2}));
  // A record of another size than the one sent is refused.
  Retry.Record = {7, 8, 9};
  PackCallbackAnswer(Answer, Retry);
  Deliver(Answer, In);
  // Fresh again, so that the three returned bytes meet a sent record of two.
  Response = CachedUpdateError();
  EXPECT_EQ(EngineErrorOf([&] { UnpackCallbackAnswer(In, Response); }), DIRIDI_UNCOMPRESS);
}

TEST_F(CallbackAndErrorReplyTest, ARecordOfAnotherSizeIsRefused) {
  TDIRIDIOutgoingMessage Notice;
  PackCallback(Notice, FilterRecord(), k445);
  Notice.EndPack({});
  TDIRIDIIncomingMessage In;
  Deliver(Notice, In);
  In.UnpackWord();
  TDIRIDIFilterRecordCallback C;
  // The notice carries three record bytes and the reader asks for four. The size is checked before
  // anything is stored, so C.Record stays empty after the error.
  EXPECT_EQ(EngineErrorOf([&] { UnpackCallback(In, C, k445, 4); }), DIRIDI_UNCOMPRESS);
  EXPECT_TRUE(C.Record.empty());
}

}  // namespace
}  // namespace diridi
