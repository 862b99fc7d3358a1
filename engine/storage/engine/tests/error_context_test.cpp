// RaiseError, the recorded context, the engine's exception and the
// per-thread pending OS and socket error numbers.
#include "engine/storage/engine/error_context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine/engine_error.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

// Runs f, which must raise an engine error, and returns that error.
template <typename F>
EDIRIDIEngineError Caught(F&& f) {
  try {
    f();
  } catch (const EDIRIDIEngineError& e) {
    // Returns a copy, as the exception object itself is gone once the handler ends.
    return e;
  }
  // ADD_FAILURE is used because FAIL contains a plain return, which won't compile in a function
  // that returns a value. The placeholder error with code 0 lets the caller go on and fail its own
  // checks too.
  ADD_FAILURE() << "no engine error raised";
  return EDIRIDIEngineError(DIRIDI_NONE, TDIRIDILastError());
}

class ErrorContextTest : public ::testing::Test {
 protected:
  // Pending numbers are per thread and the test runner reuses its thread;
  // start each test clean.
  void SetUp() override {
    TDIRIDIErrorContext::SetPendingOSError(0, 0);
    TDIRIDIErrorContext::SetSocketErrorNumber(0);
  }

  // Google Test builds a new fixture for each test, so the recorded context starts empty by
  // itself. Only the per-thread numbers need the reset in SetUp.
  TDIRIDIErrorContext FContext;
};

TEST_F(ErrorContextTest, RaiseErrorCarriesCodeTableAndMessage) {
  EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(11010, "", "", "", "customer"); });
  EXPECT_EQ(e.ErrorCode(), 11010);
  EXPECT_EQ(e.ErrorTableName(), "customer");
  EXPECT_STREQ(e.what(), "DIRIDI Engine Error # 11010 Table or backup file 'customer' does not exist");
  // Message() is the whole formatted text, the same as what(). ErrorMessage() is something else:
  // the message argument given to RaiseError.
  EXPECT_EQ(e.Message(), e.what());
  EXPECT_EQ(e.OSErrorCode(), 0);
  EXPECT_EQ(e.SocketErrorCode(), 0);
}

TEST_F(ErrorContextTest, EveryArgumentReachesContextAndException) {
  EDIRIDIEngineError e = Caught([&] {
    // Each argument has its own value, so two swapped parameters would show up in the checks
    // below. The last three are line, column and session ID.
    FContext.RaiseError(DIRIDI_REMOTENODBUSER, "srv01", "alice", "Sales", "customer", "Amount",
                        "ByName", "text", "RegApp", "Nightly", 7, 9, 42);
  });
  EXPECT_EQ(e.ErrorCode(), DIRIDI_REMOTENODBUSER);
  EXPECT_EQ(e.ErrorRemoteName(), "srv01");
  EXPECT_EQ(e.ErrorUserName(), "alice");
  EXPECT_EQ(e.ErrorDatabaseName(), "Sales");
  EXPECT_EQ(e.ErrorTableName(), "customer");
  EXPECT_EQ(e.ErrorFieldName(), "Amount");
  EXPECT_EQ(e.ErrorIndexName(), "ByName");
  EXPECT_EQ(e.ErrorMessage(), "text");
  EXPECT_EQ(e.ErrorProcedureName(), "RegApp");
  EXPECT_EQ(e.ErrorEventName(), "Nightly");
  EXPECT_EQ(e.ErrorLine(), 7);
  EXPECT_EQ(e.ErrorColumn(), 9);
  // The text picks its items in its own order (user, database, remote), not in the order of the
  // arguments, and leaves out those it has no use for.
  EXPECT_STREQ(e.what(),
               "DIRIDI Engine Error # 11297 The database user 'alice' does not exist for the "
               "database 'Sales' on the database server at 'srv01'");

  // The context can be read as one copied record or item by item, and both have to agree with what
  // the exception carried.
  TDIRIDILastError last = FContext.LastError();
  EXPECT_EQ(last.ErrorNumber, DIRIDI_REMOTENODBUSER);
  EXPECT_EQ(FContext.LastErrorNumber(), DIRIDI_REMOTENODBUSER);
  EXPECT_EQ(FContext.LastErrorRemoteName(), "srv01");
  EXPECT_EQ(FContext.LastErrorUserName(), "alice");
  EXPECT_EQ(FContext.LastErrorDatabaseName(), "Sales");
  EXPECT_EQ(FContext.LastErrorTableName(), "customer");
  EXPECT_EQ(FContext.LastErrorFieldName(), "Amount");
  EXPECT_EQ(FContext.LastErrorIndexName(), "ByName");
  EXPECT_EQ(FContext.LastErrorMessage(), "text");
  EXPECT_EQ(FContext.LastErrorProcedureName(), "RegApp");
  EXPECT_EQ(FContext.LastErrorEventName(), "Nightly");
  EXPECT_EQ(FContext.LastErrorLine(), 7);
  EXPECT_EQ(FContext.LastErrorColumn(), 9);
  EXPECT_EQ(FContext.LastErrorSessionID(), 42);
  // The code passed here needn't be the one raised. Text 10243 is filled from the context recorded
  // by the raise above, which is where the 42 comes from.
  EXPECT_EQ(FContext.GetErrorString(10243), "Cannot lock the session (ID: 42)");
}

TEST_F(ErrorContextTest, EachRaiseStartsFromAnEmptyContext) {
  // The first error sets an index name that the second doesn't pass. If the raise only overwrote
  // the items given, ByDate would still be there for the second error.
  Caught([&] { FContext.RaiseError(DIRIDI_KEYVIOL, "", "", "", "orders", "", "ByDate"); });
  EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(DIRIDI_TABLEEXISTS, "", "", "", "items"); });
  EXPECT_EQ(e.ErrorIndexName(), "");
  EXPECT_EQ(FContext.LastErrorIndexName(), "");
  EXPECT_EQ(FContext.LastErrorTableName(), "items");

  FContext.ClearLastErrorContext();
  TDIRIDILastError last = FContext.LastError();
  EXPECT_EQ(last.ErrorNumber, 0);
  EXPECT_EQ(last.TableName, "");
}

TEST_F(ErrorContextTest, UnknownCodeRaisesWithTheDefaultText) {
  EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(12345, "", "", "", "t"); });
  EXPECT_EQ(e.ErrorCode(), 12345);
  EXPECT_STREQ(e.what(), "DIRIDI Engine Error # 12345 An unknown error occurred");
  // This code has a symbolic name but no text, so it gets the same default as a number the table
  // doesn't know.
  EXPECT_EQ(FContext.GetErrorString(DIRIDI_REMOTECALLBACK), "An unknown error occurred");
}

TEST_F(ErrorContextTest, MessageTextIsCutAt254Characters) {
  std::string longName(400, 'q');
  EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(DIRIDI_BOF, "", "", "", longName); });
  // The limit covers the filled text alone. The opening words take 20 characters, which leaves 234
  // of the 400 letters, and the prefix with the error number is put in front after the cut.
  std::string expectedText = ("Beginning of table '" + longName).substr(0, 254);
  EXPECT_EQ(e.Message(), "DIRIDI Engine Error # 8705 " + expectedText);
  // The exception keeps the whole name even though the text is cut.
  EXPECT_EQ(e.ErrorTableName(), longName);
  EXPECT_EQ(FContext.GetErrorString(DIRIDI_BOF).size(), 254u);
}

TEST_F(ErrorContextTest, PendingOSAndSocketNumbersAreTakenOnceThenCleared) {
  // Both numbers are set before the raise, as RaiseError takes whatever is pending on its thread
  // at that moment.
  TDIRIDIErrorContext::SetPendingOSError(DIRIDI_OSEACCES, EACCES);
  TDIRIDIErrorContext::SetSocketErrorNumber(ECONNREFUSED);
  EDIRIDIEngineError first = Caught([&] { FContext.RaiseError(DIRIDI_OSEACCES, "", "", "", "t"); });
  EXPECT_EQ(first.OSErrorCode(), DIRIDI_OSEACCES);
  EXPECT_EQ(first.OSSystemErrorCode(), EACCES);
  EXPECT_EQ(first.SocketErrorCode(), ECONNREFUSED);
  // The numbers now live in two places, the exception and the recorded context. The pending slots
  // are a third, and they have to be empty afterwards, or an unrelated later error would report
  // this failure as its own.
  EXPECT_EQ(FContext.LastOSErrorNumber(), DIRIDI_OSEACCES);
  EXPECT_EQ(FContext.LastOSSystemErrorNumber(), EACCES);
  EXPECT_EQ(FContext.LastSocketErrorNumber(), ECONNREFUSED);

  EXPECT_EQ(TDIRIDIErrorContext::PendingOSErrorNumber(), 0);
  EXPECT_EQ(TDIRIDIErrorContext::PendingOSSystemErrorNumber(), 0);
  EXPECT_EQ(TDIRIDIErrorContext::PendingSocketErrorNumber(), 0);

  EDIRIDIEngineError second = Caught([&] { FContext.RaiseError(DIRIDI_TABLEOPEN, "", "", "", "t"); });
  EXPECT_EQ(second.OSErrorCode(), 0);
  EXPECT_EQ(second.OSSystemErrorCode(), 0);
  EXPECT_EQ(second.SocketErrorCode(), 0);
}

// The OS's own number is what a reader of 11047 needs; the engine code
// (always 11047 for such errors) says nothing.
TEST_F(ErrorContextTest, UnknownOSErrorShowsTheOSNumberAndKeepsTheEngineCode) {
  TDIRIDIErrorContext::SetPendingOSError(DIRIDI_OSUNKNOWN, EROFS);
  EDIRIDIEngineError e =
      Caught([&] { FContext.RaiseError(DIRIDI_OSUNKNOWN, "", "", "", "orders.dat"); });
  EXPECT_EQ(e.OSErrorCode(), DIRIDI_OSUNKNOWN);
  EXPECT_EQ(e.OSSystemErrorCode(), EROFS);
  // The value of EROFS depends on the platform, so the expected text is built from the macro
  // instead of a fixed number.
  EXPECT_EQ(e.Message(), "DIRIDI Engine Error # 11047 An unknown operating system error " +
                             std::to_string(EROFS) +
                             " occurred with the table or backup file 'orders.dat'");
}

TEST_F(ErrorContextTest, PendingNumbersBelongToTheThreadThatSetThem) {
  // The two latches force one order: the first thread stores its numbers, the second raises, and
  // only then does the first raise. If the numbers were shared, the second thread would take them
  // and the first would find zeros. Without the latches the test could pass by lucky timing.
  std::latch set(1);
  std::latch otherDone(1);
  // Starting at -1 makes a value that was never stored differ from both the expected zeros and the
  // real codes.
  Integer otherOSCode = -1;
  Integer otherSocketCode = -1;
  Integer ownOSCode = -1;
  Integer ownSystemCode = -1;
  Integer ownSocketCode = -1;

  std::thread failing([&] {
    TDIRIDIErrorContext::SetPendingOSError(DIRIDI_OSEMFILE, EMFILE);
    TDIRIDIErrorContext::SetSocketErrorNumber(ETIMEDOUT);
    set.count_down();
    otherDone.wait();
    EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(DIRIDI_OSEMFILE, "", "", "", "a"); });
    ownOSCode = e.OSErrorCode();
    ownSystemCode = e.OSSystemErrorCode();
    ownSocketCode = e.SocketErrorCode();
  });
  std::thread other([&] {
    set.wait();
    EDIRIDIEngineError e = Caught([&] { FContext.RaiseError(DIRIDI_TABLEOPEN, "", "", "", "b"); });
    otherOSCode = e.OSErrorCode();
    otherSocketCode = e.SocketErrorCode();
    otherDone.count_down();
  });
  // After both joins the plain integers can be read without a lock, since each was written by one
  // thread that has now ended.
  failing.join();
  other.join();

  EXPECT_EQ(otherOSCode, 0);
  EXPECT_EQ(otherSocketCode, 0);
  EXPECT_EQ(ownOSCode, DIRIDI_OSEMFILE);
  EXPECT_EQ(ownSystemCode, EMFILE);
  EXPECT_EQ(ownSocketCode, ETIMEDOUT);
}

// Many threads raising at once: each exception carries its own table name
// and its own OS number, never a mix with another thread's error.
TEST_F(ErrorContextTest, ConcurrentRaisesEachCarryTheirOwnContext) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    // The rest is captured by reference and outlives the threads, which are joined before the test
    // ends.
    threads.emplace_back([&, t] {
      const std::string table = "table" + std::to_string(t);
      const std::string expected = "DIRIDI Engine Error # 11047 An unknown operating system error " +
                                   std::to_string(1000 + t) +
                                   " occurred with the table or backup file '" + table + "'";
      for (int round = 0; round < kRounds; ++round) {
        TDIRIDIErrorContext::SetPendingOSError(DIRIDI_OSUNKNOWN, 1000 + t);
        EDIRIDIEngineError e =
            Caught([&] { FContext.RaiseError(DIRIDI_OSUNKNOWN, "", "", "", table); });
        // Only the exception is checked. FContext is shared by all the threads, so its last error
        // may already belong to another one by the time this line runs.
        if (e.ErrorTableName() != table || e.OSSystemErrorCode() != 1000 + t ||
            e.Message() != expected) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(ConvertExceptionToCode, EngineErrorsGiveTheirCodeOthers11047) {
  TDIRIDILastError context;
  EXPECT_EQ(ConvertExceptionToCode(EDIRIDIEngineError(DIRIDI_KEYVIOL, context)), DIRIDI_KEYVIOL);
  // An engine error keeps its code even when that is 0. Only exceptions of other types turn into
  // 11047, including the engine's own that carry no code.
  EXPECT_EQ(ConvertExceptionToCode(EDIRIDIEngineError(DIRIDI_NONE, context)), DIRIDI_NONE);
  EXPECT_EQ(ConvertExceptionToCode(EDIRIDIError("Handle objects container capacity (5) exceeded")),
            DIRIDI_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(EDIRIDISocketException("Socket error")), DIRIDI_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(EDIRIDIAbort()), DIRIDI_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(std::runtime_error("x")), DIRIDI_OSUNKNOWN);
}

TEST(ConvertExceptionToCode, CaughtExceptionsOfAnyKind) {
  // Takes the path of a catch-all handler, where the type isn't known and only current_exception()
  // is at hand.
  auto codeOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return ConvertExceptionToCode(std::current_exception());
    }
    // Reached only if nothing was thrown. 0xFFFF is none of the expected codes, so the check
    // fails. The explicit Word keeps both return types equal, as the lambda's deduced type
    // requires.
    return Word{0xFFFF};
  };
  TDIRIDIErrorContext context;
  EXPECT_EQ(codeOf([&] { context.RaiseError(DIRIDI_RECLOCKFAILED, "", "", "", "t"); }),
            DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(codeOf([] { throw std::logic_error("x"); }), DIRIDI_OSUNKNOWN);
  // Something thrown that isn't derived from std::exception, and a null exception pointer, also
  // end as 11047 instead of causing a second failure.
  EXPECT_EQ(codeOf([] { throw 42; }), DIRIDI_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(std::exception_ptr()), DIRIDI_OSUNKNOWN);
}

TEST(EngineExceptions, SocketExceptionIsAnEngineExceptionWithItsText) {
  try {
    throw EDIRIDISocketException("Socket error: refused (111), on API 'connect'");
  } catch (const EDIRIDIException& e) {
    // Catching by reference keeps the real type, so the cast below does test that a socket
    // exception is not an engine error with a code.
    EXPECT_STREQ(e.what(), "Socket error: refused (111), on API 'connect'");
    EXPECT_EQ(dynamic_cast<const EDIRIDIEngineError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace diridi
