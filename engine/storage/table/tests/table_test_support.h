// Test helpers for the table files: a table-manager stand-in, a cursor
// stand-in, a counter of system calls, and the engine error a call raises.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi::testing {

// The owner of a table's files as a table manager would be, with every
// answer set by the test.
class TFakeTableOwner : public TDIRIDITableFileOwner {
 public:
  AnsiString TableName() const override { return FTableName; }
  AnsiString ProperDatabaseName() const override { return FDatabaseName; }
  AnsiString ProperTableName() const override { return FTableName; }
  bool InTransaction() const override { return FInTransaction; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override { return FForceBufferFlush; }
  TDIRIDICryptoContext* CryptoContext() override { return FCipher.Empty() ? nullptr : &FCipher; }
  // Keys the cipher with the password whose digest the test set, when the
  // stored digest matches it; else 10498.
  void CheckTablePassword(const TMD5Digest& StoredDigest) override;

  // Sets the table's password: its digest keys the cipher.
  void SetPassword(const AnsiString& Password);

  AnsiString FTableName = "Customer";
  AnsiString FDatabaseName = "Store";
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FForceBufferFlush = false;
  // What CheckTablePassword compares with (the header's form of the digest).
  TMD5Digest FPasswordDigest{};
  bool FHasPassword = false;
  Integer FPasswordChecks = 0;
  TDIRIDICryptoContext FCipher;
};

// A cursor that answers read-ahead counts and change checks as set, and
// keeps the log lines it is given.
class TFakeCursor : public TDIRIDITableFileCursor {
 public:
  Integer GetRecordsToReadAhead(Byte Direction) override { return FReadAhead; }
  Integer GetBlocksToReadAhead(Byte Direction) override { return FReadAhead; }
  bool ReadLockTableChanged() override {
    ++FChangeChecks;
    return FChanged;
  }
  void DoLog(const AnsiString& Message) override { FLog.push_back(Message); }

  Integer FReadAhead = 1;
  bool FChanged = false;
  Integer FChangeChecks = 0;
  std::vector<AnsiString> FLog;
};

// Counts the system calls of the engine's file routines while it lives
// (calls that move bytes, seek, sync, stat or lock), and can make the
// N-th data write fail with ENOSPC. Puts the real table back when it goes.
class TSyscallCounter {
 public:
  TSyscallCounter();
  ~TSyscallCounter();
  TSyscallCounter(const TSyscallCounter&) = delete;
  TSyscallCounter& operator=(const TSyscallCounter&) = delete;

  // Every counted call so far, and the data writes among them.
  static int Calls();
  static int Writes();
  static void Reset();
  // The Nth write from now (1-based) and every one after it fail; 0: none.
  static void FailWritesFrom(int N);
};

// The engine error code a call raises (0 when it raises none), with the
// table and database names it carries.
struct TRaised {
  Word Code = 0;
  AnsiString TableName;
  AnsiString DatabaseName;
};
TRaised Raised(const std::function<void()>& Call);

}  // namespace diridi::testing
