// The server's callbacks while a remote cursor's request runs: progress,
// stepped progress and log notices, data-lost and cached-update questions
// and their answers, record callbacks answered by the filter the request is
// about, hooks that fail, and which requests count as the last one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/remote/callback_filter_list.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/cursor/remote/tests/cursor_peer.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/callback_messages.h"

namespace diridi {
namespace {

using testing::EngineErrorOf;
using testing::kFirstCursorID;
using testing::TCursorPeer;
using testing::TPeerConnection;
using testing::TPeerLog;

using CursorCallbackTest = testing::CursorRemoteTest;

// Records what the cursor passes to its callbacks, so a test can compare it with what the peer
// sent. The functions are static and find their object through the Data pointer that SetHooks
// registers along with them.
struct THooks {
  std::vector<Word> Percents;
  std::vector<std::pair<AnsiString, Word>> Steps;
  std::vector<AnsiString> Lines;
  std::vector<std::pair<Byte, AnsiString>> Lost;
  Word CachedErrorCode = 0;
  AnsiString CachedErrorMessage;
  Integer CachedRecord = 0;
  Byte CachedOperation = 0;
  bool CachedRetrying = false;
  bool ThrowOnProgress = false;

  static void Progress(void* Data, Word Percent) {
    auto* Self = static_cast<THooks*>(Data);
    Self->Percents.push_back(Percent);
    // Thrown after the percentage is stored, so a failing call still leaves its trace in Percents.
    if (Self->ThrowOnProgress) throw std::runtime_error("hook failed");
  }
  static void Step(void* Data, const AnsiString& Text, Word Percent) {
    static_cast<THooks*>(Data)->Steps.emplace_back(Text, Percent);
  }
  static void Line(void* Data, const AnsiString& Text) { static_cast<THooks*>(Data)->Lines.push_back(Text); }
  static void DataLost(void* Data, Byte Cause, const AnsiString& Context, bool& Continue, bool& StopAsking) {
    static_cast<THooks*>(Data)->Lost.emplace_back(Cause, Context);
    // The peer asks with Continue set to true, so a false in its log must have come from this
    // hook.
    Continue = false;
    StopAsking = true;
  }
  static void CacheError(void* Data, Integer RecordNumber, Integer, const Byte*, const Byte*,
                         const EDIRIDIEngineError& E, Byte Operation, bool Retrying, Byte& Response) {
    auto* Self = static_cast<THooks*>(Data);
    Self->CachedErrorCode = E.ErrorCode();
    Self->CachedErrorMessage = E.ErrorMessage();
    Self->CachedRecord = RecordNumber;
    Self->CachedOperation = Operation;
    Self->CachedRetrying = Retrying;
    // A fixed answer that the test looks for in the peer's log.
    Response = 2;
  }
};

// The cursor is given the address of Hooks, so the object has to outlive the requests that may
// call back.
void SetHooks(TDIRIDICursor& Cursor, THooks& Hooks) {
  Cursor.SetProgressCallback(&Hooks, &THooks::Progress);
  Cursor.SetSteppedProgressCallback(&Hooks, &THooks::Step);
  Cursor.SetLogCallback(&Hooks, &THooks::Line);
  Cursor.SetDataLostCallback(&Hooks, &THooks::DataLost);
  Cursor.SetCacheErrorCallback(&Hooks, &THooks::CacheError);
}

// The final reply to a refresh. Tests recognise that it was read by the cursor's physical record
// number, which they expect to be 12 afterwards.
void ReplyCursorInfo(TPeerConnection& C) {
  testing::PackCursorInfo(C.BeginReply(), 5);
  C.SendReply();
}

TEST_F(CursorCallbackTest, EachCallbackTypeReachesItsHookAndIsAnswered) {
  TCursorPeer Peer;
  TPeerLog<TDIRIDIDataLostCallback> LostAnswers;
  TPeerLog<Byte> CacheAnswers;
  const Integer RecordSize = Peer.Table.Data.RecordLength;
  Peer.Handlers[REQUEST_REFRESH] = [&](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    Progress.Percent = 40;
    // The results of the three notices are ignored. The two questions further down end the handler
    // if their callback fails, because there would be no answer to log.
    C.Callback(Progress);
    TDIRIDISteppedProgressCallback Step;
    Step.Step = "Copying";
    Step.Percent = 60;
    C.Callback(Step);
    TDIRIDILogMessageCallback Line;
    Line.Message = "record 3 repaired";
    C.Callback(Line);
    TDIRIDIDataLostCallback Lost;
    Lost.Cause = 2;
    Lost.Context = "record 9";
    Lost.Continue = true;
    if (!C.Callback(Lost)) return;
    LostAnswers.Add(Lost);
    TDIRIDICachedUpdateErrorCallback Cached;
    // Both record images have the table's record length and different fill bytes, 1 for the new
    // one and 2 for the old one.
    Cached.Record.assign(static_cast<std::size_t>(RecordSize), 1);
    Cached.OldRecord.assign(static_cast<std::size_t>(RecordSize), 2);
    Cached.RecordNumber = 17;
    Cached.Operation = 1;
    Cached.Retrying = true;
    Cached.Error.Message = "key violation";
    if (!C.Callback(Cached)) return;
    CacheAnswers.Add(Cached.Response);
    ReplyCursorInfo(C);
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  THooks Hooks;
  SetHooks(Cursor, Hooks);
  Cursor.Refresh();

  EXPECT_EQ(Hooks.Percents, std::vector<Word>{40});
  EXPECT_EQ(Hooks.Steps, (std::vector<std::pair<AnsiString, Word>>{{"Copying", 60}}));
  EXPECT_EQ(Hooks.Lines, std::vector<AnsiString>{"record 3 repaired"});
  EXPECT_EQ(Hooks.Lost, (std::vector<std::pair<Byte, AnsiString>>{{2, "record 9"}}));
  // Continue False and StopAsking True went back as the two bytes 0, 1.
  ASSERT_EQ(LostAnswers.Items().size(), 1u);
  EXPECT_FALSE(LostAnswers.Items()[0].Continue);
  EXPECT_TRUE(LostAnswers.Items()[0].StopAsking);
  // The peer filled in just a message for the error; the hook is expected to see this code
  // together with it.
  EXPECT_EQ(Hooks.CachedErrorCode, DIRIDI_REMOTECALLBACK);
  EXPECT_EQ(Hooks.CachedErrorMessage, "key violation");
  EXPECT_EQ(Hooks.CachedRecord, 17);
  EXPECT_EQ(Hooks.CachedOperation, 1);
  EXPECT_TRUE(Hooks.CachedRetrying);
  EXPECT_EQ(CacheAnswers.Items(), std::vector<Byte>{2});
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 12) << "the final reply is read after the callbacks";
  delete &Cursor;
}

// The progress hook throws while the peer still has a question and a final reply to send. The
// client must hold the exception back, finish the exchange and then raise it from Refresh with its
// own type, std::runtime_error. Raising it at once would leave the rest of the exchange unread.
TEST_F(CursorCallbackTest, AFailingHookIsDeclinedAndRaisedAfterTheExchange) {
  TCursorPeer Peer;
  TPeerLog<TDIRIDIDataLostCallback> LostAnswers;
  Peer.Handlers[REQUEST_REFRESH] = [&](TPeerConnection& C) {
    TDIRIDIProgressCallback Progress;
    C.Callback(Progress);
    TDIRIDIDataLostCallback Lost;
    Lost.Continue = true;
    if (!C.Callback(Lost)) return;
    LostAnswers.Add(Lost);
    ReplyCursorInfo(C);
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  THooks Hooks;
  Hooks.ThrowOnProgress = true;
  SetHooks(Cursor, Hooks);
  EXPECT_THROW(Cursor.Refresh(), std::runtime_error);
  // The exchange ran to its end once: no reconnection, no second request.
  EXPECT_EQ(Peer.Seen(REQUEST_REFRESH).size(), 1u);
  EXPECT_EQ(LostAnswers.Items().size(), 1u);
  // The final reply was applied to the cursor although Refresh threw.
  EXPECT_EQ(Cursor.PhysicalRecordNumber(), 12);
  delete &Cursor;
}

TEST_F(CursorCallbackTest, ACallbackTypeTheCursorDoesNotServeEndsTheExchange) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_REFRESH] = [](TPeerConnection& C) {
    // The callback is packed by hand and sent as a plain reply, so the handler does not wait for
    // an answer that this client never gives.
    TDIRIDIOutgoingMessage& M = C.Channel().Request();
    BeginCallback(M, ctProgressAbort);
    M.PackWord(10);
    M.PackByte(0);
    C.SendReply();
  };
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  // The error check meets a callback reply where an error reply would be.
  EXPECT_NE(EngineErrorOf([&] { Cursor.Refresh(); }), 0);
  EXPECT_EQ(Peer.Seen(REQUEST_CALLBACKRESPONSE).size(), 0u) << "nothing answered";
  delete &Cursor;
}

// ---- Record callbacks of callback filters ----

struct TJudge : TDIRIDIBaseObject {
  // Answer is fixed for the judge's lifetime, so a test can tell two filters apart by giving them
  // opposite answers.
  explicit TJudge(bool Answer) : Answer(Answer) {}
  bool Answer;
  std::vector<Integer> Records;
  TDIRIDIBaseObject* LastCursor = nullptr;
  // The filter entry holds a plain function and a client object, and the judge gets itself back
  // through Client. Records and LastCursor show whether this filter was asked, and on behalf of
  // which cursor.
  static bool Judge(TDIRIDIBaseObject* Client, TDIRIDIBaseObject* Cursor, Integer, const Byte*, Integer RecordNum) {
    auto* Self = static_cast<TJudge*>(Client);
    Self->Records.push_back(RecordNum);
    Self->LastCursor = Cursor;
    return Self->Answer;
  }
};

// Entries is read at the time of each call, so a test may change it after the list has been handed
// over.
struct TFilterList : TDIRIDICallbackFilterList {
  std::vector<TDIRIDICallbackFilterEntry> Entries;
  Integer CallbackFilterCount() const override { return static_cast<Integer>(Entries.size()); }
  TDIRIDICallbackFilterEntry CallbackFilterAt(Integer Index) const override {
    return Entries[static_cast<std::size_t>(Index)];
  }
};

TEST(CallbackFilterChoiceTest, TheNamedFilterElseTheFirstActiveOne) {
  TJudge A(true), B(true), C(true);
  TFilterList List;
  // Filter 4 is inactive, while 5 and 6 are active, so the choice by position and the choice by
  // name give different results.
  List.Entries = {{4, false, &TJudge::Judge, &A}, {5, true, &TJudge::Judge, &B}, {6, true, &TJudge::Judge, &C}};
  struct TCase {
    Integer Pending;
    Integer Chosen;  // 0: none
  };
  // With nothing pending, inactive 4 is passed over and 5 is chosen. A pending 4 is chosen
  // although it is inactive, since it may be the one being activated. A pending 9 is not in the
  // list and yields none, with no fallback to 5.
  for (const TCase Case : {TCase{0, 5}, TCase{4, 4}, TCase{6, 6}, TCase{9, 0}}) {
    SCOPED_TRACE(Case.Pending);
    const auto Chosen = ChooseCallbackFilter(&List, Case.Pending);
    EXPECT_EQ(Chosen ? Chosen->RemoteID : 0, Case.Chosen);
  }
  EXPECT_FALSE(ChooseCallbackFilter(nullptr, 0));
  // Now 4 and 5 are inactive and 6 is active but has no function, so nothing is left to choose.
  List.Entries[1].Active = false;
  List.Entries[2].Function = nullptr;  // not a callback filter
  EXPECT_FALSE(ChooseCallbackFilter(&List, 0));
}

// The peer sends one record callback for each request 750 (the cursor
// named as the test says) and logs the answer.
class TFilterPeer {
 public:
  // The handler captures this, so the object has to stay where it was built. One run sends the
  // callback in place of the reply, waits for the client's next request, logs the answer and then
  // completes request 750. If that next request is missing or is not a callback response, nothing
  // is logged.
  explicit TFilterPeer(testing::TPeerIdentity Identity = {}) : Peer(Identity), FVersion(Identity.Version) {
    Peer.Handlers[REQUEST_ACTIVATEFILTER] = [this](TPeerConnection& C) {
      TDIRIDIFilterRecordCallback Callback;
      Callback.Record.assign(static_cast<std::size_t>(Peer.Table.Data.RecordLength), 0);
      Callback.RecordNumber = 77;
      Callback.CursorID = CursorID.load();
      // Packed for the version the peer claims to be, which lets the test with an older server use
      // the same handler.
      PackCallback(C.Channel().Request(), Callback, FVersion);
      C.SendReply();
      if (!C.NextRequest() || C.RequestCode() != REQUEST_CALLBACKRESPONSE) return;
      UnpackCallbackAnswer(C.Request(), Callback);
      Answers.Add(Callback.Accepted);
      C.Reply();
    };
  }
  TCursorPeer Peer;
  // Tests change this between requests while the peer's handler reads it, hence the atomic.
  std::atomic<Integer> CursorID{kFirstCursorID};
  TPeerLog<bool> Answers;

 private:
  Currency FVersion;
};

// Sends request 750 naming Filter (0: none) and returns the answer the
// peer got.
bool Activate(TDIRIDICursor& Cursor, TFilterPeer& Peer, Integer Filter) {
  // The number of answers so far is the index of the one this request will add: on the first call
  // Before is 0, one answer is awaited and Answers[0] is returned.
  const std::size_t Before = Peer.Answers.Items().size();
  TDIRIDICursorRequest Request(Cursor);
  Request.Begin(REQUEST_ACTIVATEFILTER).PackInteger(Filter);
  // The packed number is for the server; this call tells the client's side which filter should
  // judge the records that come back.
  Request.SetPendingFilter(Filter);
  Request.Exchange();
  const auto Answers = Peer.Answers.WaitFor(Before + 1);
  // A missing answer reads as false too, so tests also look at the judges' Records to see who was
  // asked.
  return Answers.size() > Before && Answers[Before];
}

TEST_F(CursorCallbackTest, ARecordCallbackIsAnsweredByTheFilterTheRequestIsAbout) {
  TFilterPeer Filters;
  TDIRIDIDatabaseManager& Database = Open(Filters.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  TDIRIDICursor& Other = testing::NewCursor(Database, "orders");
  // Cursor is opened first because the peer names kFirstCursorID until a test sets another.
  Cursor.OpenCursor(false, false);
  Other.OpenCursor(false, false);
  // The first active filter declines; the inactive one being activated
  // accepts.
  TJudge Active(false), Activated(true), OthersFilter(true);
  TFilterList List;
  List.Entries = {{5, true, &TJudge::Judge, &Active}, {6, false, &TJudge::Judge, &Activated}};
  Cursor.SetCallbackFilterList(&List);
  TFilterList OtherList;
  OtherList.Entries = {{8, true, &TJudge::Judge, &OthersFilter}};
  Other.SetCallbackFilterList(&OtherList);

  EXPECT_TRUE(Activate(Cursor, Filters, 6));
  EXPECT_EQ(Activated.Records, std::vector<Integer>{77});
  EXPECT_EQ(Activated.LastCursor, &Cursor);
  EXPECT_TRUE(Active.Records.empty()) << "the first active filter never answers for another";

  EXPECT_FALSE(Activate(Cursor, Filters, 0)) << "no filter named: the first active one";
  EXPECT_EQ(Active.Records.size(), 1u);

  EXPECT_FALSE(Activate(Cursor, Filters, 9)) << "a filter this cursor lacks";
  // One record each from the two earlier calls; the request naming 9 asked neither filter.
  EXPECT_EQ(Active.Records.size() + Activated.Records.size(), 2u);

  // The server names the other cursor: its own filter judges its record.
  Filters.CursorID = Other.RemoteID();
  // Filter 6 is pending for Cursor, but the record belongs to Other, whose list holds just filter
  // 8. The pending number is not applied there, and the first active filter answers.
  EXPECT_TRUE(Activate(Cursor, Filters, 6));
  EXPECT_EQ(OthersFilter.Records, std::vector<Integer>{77});
  EXPECT_EQ(OthersFilter.LastCursor, &Other);

  Filters.CursorID = 999;
  EXPECT_FALSE(Activate(Cursor, Filters, 6)) << "a cursor the client does not know";
  // Still the one record from the first call: filter 6 was not asked about a cursor that could not
  // be found.
  EXPECT_EQ(Activated.Records.size(), 1u);

  delete &Other;
  delete &Cursor;
}

TEST_F(CursorCallbackTest, BeforeServer440TheRecordIsTheRequestingCursors) {
  testing::TPeerIdentity Old;
  // Scaled by 10000, so 43900 is 4.39, just below the 4.40 at which the callback starts to name
  // its cursor.
  Old.Version = Currency::FromScaled(43900);
  TFilterPeer Filters(Old);
  TDIRIDIDatabaseManager& Database = Open(Filters.Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  TJudge Judge(true);
  TFilterList List;
  List.Entries = {{5, true, &TJudge::Judge, &Judge}};
  Cursor.SetCallbackFilterList(&List);
  Filters.CursorID = 999;  // not sent to a client of this server
  EXPECT_TRUE(Activate(Cursor, Filters, 0));
  // Had the 999 reached the client, no cursor would have been found and the judge would not have
  // been asked.
  EXPECT_EQ(Judge.LastCursor, &Cursor);
  delete &Cursor;
}

// ---- The last request ----

TEST(CursorLastRequestTest, RequestsThatNeitherMoveNorChangeTheCursorAreNotNoted) {
  // True means that the cursor's noted last request stays as it was when this code is sent. The
  // codes in the second list replace it.
  for (Word Code : {310, 320, 400, 410, 420, 430, 440, 640, 650, 660, 700, 710, 720, 730, 780}) {
    EXPECT_TRUE(KeepsLastRequest(Code)) << Code;
  }
  for (Word Code : {140, 150, 230, 250, 260, 330, 390, 450, 451, 510, 740, 750, 1270}) {
    EXPECT_FALSE(KeepsLastRequest(Code)) << Code;
  }
}

TEST_F(CursorCallbackTest, AnUnlockBetweenReadsLeavesTheLastRequest) {
  TCursorPeer Peer;
  Peer.Handlers[REQUEST_REFRESH] = ReplyCursorInfo;
  TDIRIDIDatabaseManager& Database = Open(Peer);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, "orders");
  Cursor.OpenCursor(false, false);
  Cursor.Refresh();
  {
    // The inner block ends the request object before the cursor is examined and deleted.
    TDIRIDICursorRequest Unlock(Cursor);
    Unlock.Begin(REQUEST_UNLOCKRECORD).PackInteger(12);
    Unlock.Exchange();
  }
  EXPECT_EQ(Cursor.LastRequestCode(), REQUEST_REFRESH);
  EXPECT_EQ(Cursor.LastRequestHeader().Code, REQUEST_REFRESH);
  // A size above zero shows that the header kept is that of a request really sent, not an empty
  // one.
  EXPECT_GT(Cursor.LastRequestHeader().TotalSize, 0);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
