// The transactions of a database.
#include <algorithm>
#include <exception>
#include <set>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/win1252.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

constexpr Byte kTransactionStart = 0;
constexpr Byte kTransactionCommit = 1;
constexpr Byte kTransactionRollback = 2;

// How a listed table and a table manager are matched: the file-name part
// without the data extension, at most 60 characters, without regard to
// case.
AnsiString TransactionKey(const AnsiString& TableName) {
  AnsiString Key = ExtractFileBaseName(AnsiString(TrimBlanks(TableName)),
                                       GetEngineManager().DataExtension())
                       .substr(0, DIRIDI_MAX_TABLE_NAME);
  SystemUpperCase(Key);
  return Key;
}

}  // namespace

void TDIRIDIDatabaseManager::FireTransactionTrigger(Byte TriggerType,
                                                    const std::vector<AnsiString>* Tables) {
  if (!FSuppressTriggers) {
    GetEngineManager().TransactionTrigger(TriggerType, FSessionManager, this, Tables);
  }
}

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
  if (FReadOnly || FInTransaction) return;
  for (const AnsiString& Table : TablesList) CheckTableName(Table);
  if (IsRemote() && !NoRemoteCall) RemoteStartTransaction(TablesList);
  if (!TablesList.empty()) {
    StartRestrictedTransaction(TablesList);
  } else {
    StartUnrestrictedTransaction();
  }
}

void TDIRIDIDatabaseManager::StartRestrictedTransaction(const std::vector<AnsiString>& TablesList) {
  FRestrictedTransaction = true;
  FTransactionTableManagers.clear();
  try {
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
    std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                     [](const TDIRIDITableManager* A, const TDIRIDITableManager* B) {
                       return CompareTableManagerLockOrder(*A, *B) < 0;
                     });
    for (TDIRIDITableManager* Manager : FTransactionTableManagers) Manager->StartTransaction();
    FInTransaction = true;
    FireTransactionTrigger(kTransactionStart, &TablesList);
  } catch (...) {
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
      FLockManager->TransLockDatabase();
      Locked = true;
    }
    for (const auto& Manager : FTableManagers) {
      Manager->StartTransaction();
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
  if (IsRemote() && !NoRemoteCall) RemoteCommitTransaction(ForceFlush, ReleaseLocks);
  if (FRestrictedTransaction) {
    for (auto It = FTransactionTableManagers.rbegin(); It != FTransactionTableManagers.rend(); ++It) {
      (*It)->CommitTransaction(ForceFlush, ReleaseLocks);
    }
  } else {
    const bool Local = !IsRemote();
    if (Local) FLockManager->TransWriteLockDatabase();
    try {
      for (auto It = FTableManagers.rbegin(); It != FTableManagers.rend(); ++It) {
        (*It)->CommitTransaction(ForceFlush, ReleaseLocks);
      }
    } catch (...) {
      if (Local) {
        try {
          FLockManager->TransWriteUnlockDatabase();
        } catch (...) {
        }
      }
      throw;
    }
    if (Local) {
      FLockManager->TransWriteUnlockDatabase();
      if (ReleaseLocks) FLockManager->TransUnlockDatabase();
    }
  }
  if (!ReleaseLocks) return;
  FInTransaction = false;
  FireTransactionTrigger(kTransactionCommit, nullptr);
  CloseUnusedTableManagers();
  FTransactionTableManagers.clear();
  FRestrictedTransaction = false;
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
    Step([&Manager] { Manager->UnlockAll(false); });
    Step([&Manager] { Manager->UnlockAllSemaphores(); });
  }
  if (First) std::rethrow_exception(First);
}

void TDIRIDIDatabaseManager::CloseUnusedTableManagers() {
  std::vector<TDIRIDITableManager*> Unused;
  for (const auto& Manager : FTableManagers) {
    if (Manager->UseCount() == 0 && !Manager->InTransaction()) Unused.push_back(Manager.get());
  }
  for (TDIRIDITableManager* Manager : Unused) {
    try {
      Manager->CloseTable(true, false);
    } catch (...) {
    }
    RemoveIfUnused(Manager);
  }
}

}  // namespace diridi
