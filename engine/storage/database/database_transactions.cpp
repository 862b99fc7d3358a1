// The transactions of a database.
#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/win1252.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/journal/transaction_journal.h"

namespace diridi {

namespace {

// The trigger type handed to the engine's transaction trigger, one value for each way a
// transaction changes state.
constexpr Byte kTransactionStart = 0;
constexpr Byte kTransactionCommit = 1;
constexpr Byte kTransactionRollback = 2;

// How a listed table and a table manager are matched: the file-name part
// without the data extension, at most 60 characters, without regard to
// case.
AnsiString TransactionKey(const AnsiString& TableName) {
  // The extension is taken off before the name is cut, so it never uses up part of the 60
  // characters. With a data extension of ".dat", " Orders.dat " and "ORDERS" both give the key
  // "ORDERS".
  AnsiString Key = ExtractFileBaseName(AnsiString(TrimBlanks(TableName)),
                                       GetEngineManager().DataExtension())
                       .substr(0, DIRIDI_MAX_TABLE_NAME);
  SystemUpperCase(Key);
  return Key;
}

}  // namespace

// Tables is null except at the start of a restricted transaction, so a commit or rollback trigger
// is not told which tables took part.
void TDIRIDIDatabaseManager::FireTransactionTrigger(Byte TriggerType,
                                                    const std::vector<AnsiString>* Tables) {
  if (!FSuppressTriggers) {
    GetEngineManager().TransactionTrigger(TriggerType, FSessionManager, this, Tables);
  }
}

// Walks the list backwards, so managers started as A, B, C are rolled back as C, B, A. A failure
// is swallowed so that the remaining managers still get their turn, which also lets callers use
// this while handling another exception.
void TDIRIDIDatabaseManager::RollbackTableManagers(
    const std::vector<TDIRIDITableManager*>& Managers) noexcept {
  for (auto It = Managers.rbegin(); It != Managers.rend(); ++It) {
    try {
      (*It)->RollbackTransaction();
    } catch (...) {
    }
  }
}

void TDIRIDIDatabaseManager::StartTransaction(bool NoRemoteCall,
                                              const std::vector<AnsiString>& TablesList) {
  // Transactions do not nest: a second start is ignored, and the first commit that releases locks
  // ends the transaction for both callers.
  if (FReadOnly || FInTransaction) return;
  // All names are checked before the server is asked, so a bad name raises with nothing started on
  // either side.
  for (const AnsiString& Table : TablesList) CheckTableName(Table);
  if (IsRemote() && !NoRemoteCall) RemoteStartTransaction(TablesList);
  if (!TablesList.empty()) {
    StartRestrictedTransaction(TablesList);
  } else {
    StartUnrestrictedTransaction();
  }
}

// Opens the listed tables that are not open yet, collects their managers in lock order and starts
// each one. FInTransaction stays false until all of them have started.
void TDIRIDIDatabaseManager::StartRestrictedTransaction(const std::vector<AnsiString>& TablesList) {
  FRestrictedTransaction = true;
  FTransactionTableManagers.clear();
  try {
    // The set folds duplicates: "Orders" and "orders" become one key. Since the managers are then
    // walked once each, no table can enter the transaction twice.
    std::set<AnsiString> Keys;
    for (const AnsiString& Table : TablesList) {
      Keys.insert(TransactionKey(Table));
      // Opened under the name a later open of the table finds it by.
      const AnsiString Name = ExtractFileBaseName(AnsiString(TrimBlanks(Table)),
                                                  GetEngineManager().DataExtension())
                                  .substr(0, DIRIDI_MAX_TABLE_NAME);
      if (!TableExists(Name, true, false)) {
        OpenTable(Name, AnsiString(), false, false, false, false, true, true);
      }
    }
    for (const auto& Manager : FTableManagers) {
      if (Keys.count(TransactionKey(Manager->TableName())) != 0) {
        FTransactionTableManagers.push_back(Manager.get());
      }
    }
    // FTableManagers is in name order and the sort is stable, so managers that compare equal, such
    // as those without a lock file slot, stay in name order.
    std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                     [](const TDIRIDITableManager* A, const TDIRIDITableManager* B) {
                       return CompareTableManagerLockOrder(*A, *B) < 0;
                     });
    for (TDIRIDITableManager* Manager : FTransactionTableManagers) Manager->StartTransaction();
    // Set before the trigger fires, so the trigger sees an open transaction. An exception from the
    // trigger still reaches the handler below, which undoes the start.
    FInTransaction = true;
    FireTransactionTrigger(kTransactionStart, &TablesList);
  } catch (...) {
    // The order matters: the rollback comes before CloseUnusedTableManagers, which passes over
    // managers still in a transaction. That call may free managers, so the list of plain pointers
    // is cleared right after it.
    RollbackTableManagers(FTransactionTableManagers);
    FInTransaction = false;
    CloseUnusedTableManagers();
    FTransactionTableManagers.clear();
    FRestrictedTransaction = false;
    throw;
  }
}

void TDIRIDIDatabaseManager::StartUnrestrictedTransaction() {
  FRestrictedTransaction = false;
  bool Locked = false;
  std::vector<TDIRIDITableManager*> Started;
  try {
    if (!IsRemote()) {
      // The database's lock is taken before any table starts. A remote database has no lock
      // manager, hence the check.
      FLockManager->TransLockDatabase();
      Locked = true;
    }
    for (const auto& Manager : FTableManagers) {
      Manager->StartTransaction();
      // Added only after its start succeeded, so a failure at the third manager rolls back the
      // first two and no others.
      Started.push_back(Manager.get());
    }
    FInTransaction = true;
    FireTransactionTrigger(kTransactionStart, nullptr);
  } catch (...) {
    RollbackTableManagers(Started);
    if (Locked) {
      try {
        FLockManager->TransUnlockDatabase();
      } catch (...) {
      }
    }
    FInTransaction = false;
    throw;
  }
}

void TDIRIDIDatabaseManager::CommitTransaction(bool ForceFlush, bool ReleaseLocks,
                                               bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  // The server commits first. If that raises, no local manager has been committed and
  // FInTransaction is still true.
  if (IsRemote() && !NoRemoteCall) RemoteCommitTransaction(ForceFlush, ReleaseLocks);
  // The tables commit last first.
  std::vector<TDIRIDITableManager*> Managers;
  if (FRestrictedTransaction) {
    Managers.assign(FTransactionTableManagers.rbegin(), FTransactionTableManagers.rend());
  } else {
    for (auto It = FTableManagers.rbegin(); It != FTableManagers.rend(); ++It) Managers.push_back(It->get());
  }
  const bool Local = !IsRemote();
  const bool DatabaseLock = Local && !FRestrictedTransaction;
  // Taken outside the try block: when the write lock cannot be had, no table has been written and
  // there is no write lock to give back.
  if (DatabaseLock) FLockManager->TransWriteLockDatabase();
  try {
    CommitTableManagers(Managers, ForceFlush, ReleaseLocks);
  } catch (...) {
    // Only the write lock is given back here. The transaction lock stays with a transaction that
    // is still open; if CommitTableManagers has already rolled back, RollbackTransaction has
    // released it.
    if (DatabaseLock) {
      try {
        FLockManager->TransWriteUnlockDatabase();
      } catch (...) {
      }
    }
    throw;
  }
  if (DatabaseLock) {
    FLockManager->TransWriteUnlockDatabase();
    if (ReleaseLocks) FLockManager->TransUnlockDatabase();
  }
  // With ReleaseLocks False the work is committed but the transaction goes on: the flag, the table
  // list and the transaction lock stay, and no commit trigger fires.
  if (!ReleaseLocks) return;
  FInTransaction = false;
  FireTransactionTrigger(kTransactionCommit, nullptr);
  CloseUnusedTableManagers();
  FTransactionTableManagers.clear();
  FRestrictedTransaction = false;
}

void TDIRIDIDatabaseManager::CommitTableManagers(const std::vector<TDIRIDITableManager*>& Managers,
                                                 bool ForceFlush, bool ReleaseLocks) {
  std::vector<TDIRIDITableManager*> Journaled;
  // For a remote database the list stays empty, which leads to the plain commit below.
  if (!IsRemote()) {
    for (TDIRIDITableManager* Manager : Managers) {
      if (Manager->WritesUnderJournalAtCommit()) Journaled.push_back(Manager);
    }
  }
  // One table (or none) on disk is committed whole by its own journal.
  if (Journaled.size() < 2) {
    // All managers commit here, not only the journaled one: with five managers of which one writes
    // to disk, all five are called.
    for (TDIRIDITableManager* Manager : Managers) Manager->CommitTransaction(ForceFlush, ReleaseLocks);
    return;
  }
  // Several: the transaction journal makes them one (transaction_journal.h).
  // The tables' locks come first, in lock order, so that a commit that
  // cannot have them has written nothing and the transaction stays open.
  std::vector<TDIRIDITableManager*> Locking = Journaled;
  // A sorted copy is used for locking because Journaled has to keep the commit order, which runs
  // the other way.
  std::stable_sort(Locking.begin(), Locking.end(), [](const TDIRIDITableManager* A, const TDIRIDITableManager* B) {
    return CompareTableManagerLockOrder(*A, *B) < 0;
  });
  // Holds just the managers whose lock was obtained, so Unlock never touches one that failed or
  // was not reached.
  std::vector<TDIRIDITableManager*> Locked;
  const auto Unlock = [&Locked](bool Release) noexcept {
    for (auto It = Locked.rbegin(); It != Locked.rend(); ++It) (*It)->UnlockAfterCommit(Release);
  };
  try {
    for (TDIRIDITableManager* Manager : Locking) {
      Manager->LockForCommit();
      Locked.push_back(Manager);
    }
  } catch (...) {
    Unlock(false);
    throw;
  }
  // The transaction's journal lies with the files of the first table to commit. The same directory
  // and nonce are needed again to remove it after a failure.
  const std::string Directory = Journaled.front()->FilesDirectory();
  const bool Sync = ForceFlush || FSessionManager->ForceBufferFlush();
  const std::uint64_t Nonce = NewJournalNonce();
  std::vector<TTransactionTable> Tables;
  for (const TDIRIDITableManager* Manager : Journaled) Tables.push_back(Manager->TransactionJournalEntry());
  TTransactionJournalFile Journal;
  // The journal naming every table must exist before the first table writes. If it cannot be
  // written, the commit locks are returned and the transaction stays open.
  if (!Journal.Write(Directory, Nonce, Tables, Sync)) {
    Unlock(false);
    GetEngineManager().OSError();
    GetEngineManager().RaiseError(DIRIDI_WRITEERR, {}, {}, ProperDatabaseName(), Journaled.front()->ProperTableName());
  }
  // Ties each table's own journal to the transaction through the shared nonce, before any of them
  // commits.
  for (TDIRIDITableManager* Manager : Journaled) Manager->JoinTransactionJournal(Nonce);
  try {
    for (TDIRIDITableManager* Manager : Managers) Manager->CommitTransaction(ForceFlush, ReleaseLocks);
    // The moment the transaction is committed: once its journal is gone
    // (from the disk too, with Sync), no table of it is rolled back.
    if (!Journal.Remove(Sync)) {
      GetEngineManager().OSError();
      GetEngineManager().RaiseError(DIRIDI_WRITEERR, {}, {}, ProperDatabaseName(), Journaled.front()->ProperTableName());
    }
  } catch (...) {
    // Not committed: what the tables wrote of it is taken back, and the
    // whole transaction is rolled back. A table that could not be put back
    // keeps its journal, and the transaction's journal stays with it, for
    // the next user of the tables to roll them back together.
    bool Back = true;
    // The call stands left of && on purpose: after one table fails and Back is False, the
    // remaining tables are still rolled back. The other way round, they would be skipped.
    for (TDIRIDITableManager* Manager : Journaled) Back = Manager->RollBackTransactionJournal() && Back;
    if (Back) RemoveTransactionJournal(Directory, Nonce, Sync);
    for (TDIRIDITableManager* Manager : Journaled) Manager->LeaveTransactionJournal();
    Unlock(false);
    try {
      // FInTransaction is still true, so this ends the transaction, fires the rollback trigger and
      // releases the database's transaction lock. It may free table managers, so none of the
      // pointers may be used after it. Its own failure is swallowed so that the caller gets the
      // original error.
      RollbackTransaction(true);
    } catch (...) {
    }
    throw;
  }
  for (TDIRIDITableManager* Manager : Journaled) Manager->LeaveTransactionJournal();
  Unlock(ReleaseLocks);
}

void TDIRIDIDatabaseManager::RollbackTransaction(bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote() && !NoRemoteCall) RemoteRollbackTransaction();
  if (FRestrictedTransaction) {
    RollbackTableManagers(FTransactionTableManagers);
  } else {
    std::vector<TDIRIDITableManager*> All;
    for (const auto& Manager : FTableManagers) All.push_back(Manager.get());
    RollbackTableManagers(All);
    // Released only after all tables are rolled back, so no other process can start an
    // unrestricted transaction in between.
    if (!IsRemote()) FLockManager->TransUnlockDatabase();
  }
  FInTransaction = false;
  FireTransactionTrigger(kTransactionRollback, nullptr);
  CloseUnusedTableManagers();
  FTransactionTableManagers.clear();
  FRestrictedTransaction = false;
}

void TDIRIDIDatabaseManager::CheckTransaction() {
  if (FInTransaction) CommitTransaction(true, true, false);
}

bool TDIRIDIDatabaseManager::HoldsLocks() const {
  if (FInTransaction) return true;
  return std::any_of(FTableManagers.begin(), FTableManagers.end(),
                     [](const auto& Manager) { return Manager->HoldsLocks(); });
}

void TDIRIDIDatabaseManager::ReleaseLocks() {
  std::exception_ptr First;
  const auto Step = [&First](const auto& Operation) {
    try {
      Operation();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  Step([this] { RollbackTransaction(false); });
  // The rollback may have closed table managers that only the transaction
  // held: the list is walked as it stands now.
  for (const auto& Manager : FTableManagers) {
    // Two separate steps, so a failure to release record and table locks does not keep the
    // semaphores from being released.
    Step([&Manager] { Manager->UnlockAll(false); });
    Step([&Manager] { Manager->UnlockAllSemaphores(); });
  }
  if (First) std::rethrow_exception(First);
}

void TDIRIDIDatabaseManager::CloseUnusedTableManagers() {
  std::vector<TDIRIDITableManager*> Unused;
  for (const auto& Manager : FTableManagers) {
    // Collected first and removed afterwards, because RemoveIfUnused may take entries out of
    // FTableManagers while it would still be walked.
    if (Manager->UseCount() == 0 && !Manager->InTransaction()) Unused.push_back(Manager.get());
  }
  for (TDIRIDITableManager* Manager : Unused) {
    try {
      Manager->CloseTable(true, false);
    } catch (...) {
    }
    // Reached even when closing failed, so a manager with a close error does not stay behind for
    // that reason alone.
    RemoveIfUnused(Manager);
  }
}

}  // namespace diridi
