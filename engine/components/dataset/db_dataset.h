// TDIRIDIDBDataSet: a dataset bound by name to a database component of a
// session.
//
// The database is used while any use reason is set: 0 the dataset is open,
// 1 a query is prepared, 3 a table operation or property read runs, 4 field
// definitions are being read, 5 an index operation runs, 6 a provider
// transaction runs. The first reason set opens the database through the
// session named SessionName; the last one cleared closes it again.
//
// Not thread-safe.
#pragma once

#include "engine/components/dataset/dataset.h"
#include "engine/components/session/session.h"
#include "platform/dataset/custom_connection.h"

namespace diridi {

class TDIRIDIDatabase;
class TDIRIDIDatabaseManager;

enum TDBUseReason : Byte {
  dbOpen = 0,
  dbPrepared = 1,
  dbTableOperation = 3,
  dbFieldDefs = 4,
  dbIndexOperation = 5,
  dbProviderTransaction = 6
};

// A session named by auto-naming (session.h) gives its name to the
// datasets of its owner as to its databases.
class TDIRIDIDBDataSet : public TDIRIDIDataSet, public TConnectionClient, public TDIRIDISessionNameHolder {
 public:
  explicit TDIRIDIDBDataSet(TComponent* AOwner);
  ~TDIRIDIDBDataSet() override;

  const WideString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const WideString& Value);
  WideString SessionName() const override { return FSessionName; }
  void SetSessionName(const WideString& Value) override;
  // The database component while used, else nullptr.
  TDIRIDIDatabase* Database() const { return FDatabase; }
  TDIRIDIDatabaseManager* DBHandle() const;
  // The database's session, else the session named SessionName, else the
  // default session.
  TDIRIDISession* DBSession() const;
  Word DBFlags() const { return FDBFlags; }

  // Sets or clears a use reason; the previous state of the reason.
  virtual bool SetDatabaseUse(TDBUseReason Reason, bool On);
  // Closes (a query also unprepares).
  virtual void CloseDataSet() { Close(); }
  void CloseClient() override { CloseDataSet(); }

  // ---- Provider support (cached/dataset_provider.cpp) ----
  // Transactions and statements run on the database while use reason 6
  // holds it; a change OnUpdateRecord leaves unapplied goes to a statement
  // update object when one is linked.
  bool PSIsSQLBased() override { return false; }
  WideString PSGetQuoteChar() override { return u"\""; }
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  Integer PSExecuteStatement(const WideString& SQL, const TParams* Params,
                             std::unique_ptr<TDataSet>* ResultSet) override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  // The database or session name is about to change: a query unprepares,
  // a table forgets its index definitions.
  virtual void UnprepareForNameChange() {}
  // Before the last reason goes (a query unprepares).
  virtual void BeforeLastUse() {}
  // SetDatabaseUse done in place when another reason holds the database
  // before and after (as for a prepared query run again): the reason's bit
  // alone changes.
  bool SwitchDatabaseUse(TDBUseReason Reason, bool On) {
    const Word Bit = static_cast<Word>(1u << Reason);
    const bool Was = (FDBFlags & Bit) != 0;
    if (On != Was && (FDBFlags & ~Bit) != 0) {
      FDBFlags = static_cast<Word>(FDBFlags ^ Bit);
      return Was;
    }
    return SetDatabaseUse(Reason, On);
  }

 private:
  void ReattachDatabase();
  void ReleaseDatabase();

  Word FDBFlags = 0;
  TDIRIDIDatabase* FDatabase = nullptr;
  WideString FDatabaseName;
  WideString FSessionName;
};

// "\" for every "/".
WideString NormalizePathDelimiters(const WideString& Value);

}  // namespace diridi
