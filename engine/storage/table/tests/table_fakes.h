// Stand-ins for what a table's files see of the layers above them (the
// table manager and the cursor), and field definitions made as table
// creation makes them. Header only: the tests, the benchmarks and the fuzz
// targets of the table files all build their tables with these.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/table_file_owner.h"
#include "engine/storage/table/tests/test_fields.h"

namespace diridi::testing {

// The owner of a table's files as a table manager would be, with every
// answer set by its user.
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
  // Passes when a password was set and the stored digest matches it; else
  // 10498.
  void CheckTablePassword(const TMD5Digest& StoredDigest) override {
    ++FPasswordChecks;
    if (!FHasPassword || StoredDigest != FPasswordDigest) {
      GetEngineManager().RaiseError(DIRIDI_NOTSUFFTABLERIGHTS, {}, {}, FDatabaseName, FTableName);
    }
  }

  // Sets the table's password: its digest keys the cipher, and the
  // enciphered digest is what a table header of that password stores.
  void SetPassword(const AnsiString& Password) {
    TMD5Digest Key{};
    MD5OfString(Password, Key);
    TDIRIDIEngineManager& Manager = GetEngineManager();
    Manager.CryptoInit(Key.data(), static_cast<Integer>(Key.size()), FCipher);
    FPasswordDigest = Key;
    Manager.Encrypt(FCipher, FPasswordDigest.data(), static_cast<Integer>(FPasswordDigest.size()));
    FHasPassword = true;
  }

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
  TFakeCursor() = default;
  explicit TFakeCursor(Integer ReadAhead) : FReadAhead(ReadAhead) {}

  Integer GetRecordsToReadAhead(Byte) override { return FReadAhead; }
  Integer GetBlocksToReadAhead(Byte) override { return FReadAhead; }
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

}  // namespace diridi::testing
