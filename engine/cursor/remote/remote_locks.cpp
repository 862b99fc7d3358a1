// The remote paths of the table lock, record unlocks and semaphores: the
// server takes or gives back the lock, and this client's table manager
// notes it, so that the cursor's "is locked" questions and the lock rules
// (no table lock over record locks) answer here as they do on the server.
// Record locks are taken by the server within the read that asks for them
// (GetCurrentRecord with LockIt) and only noted here.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// The server's answer to a semaphore request: whether it took (gave back)
// the semaphore.
bool AskForSemaphore(TDIRIDICursor& Cursor, Word Code, Integer Semaphore) {
  TDIRIDICursorRequest Request(Cursor);
  Request.Begin(Code).PackInteger(Semaphore);
  Request.Exchange();
  return Request.Reply().UnpackBoolean();
}

}  // namespace

void TDIRIDICursor::RemoteLockTable() {
  {
    TDIRIDICursorRequest Request(*this);
    Request.Begin(REQUEST_LOCKTABLE);
    Request.Exchange();
    Request.UnpackCursorInfo();
  }
  FTableManager->LockTable();
}

void TDIRIDICursor::RemoteUnlockTable() {
  {
    TDIRIDICursorRequest Request(*this);
    Request.Begin(REQUEST_UNLOCKTABLE);
    Request.Exchange();
  }
  FTableManager->UnlockTable();
}

void TDIRIDICursor::RemoteUnlockRecord(Integer RecordToUnlock) {
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_UNLOCKRECORD).PackInteger(RecordToUnlock);
  Request.Exchange();
}

bool TDIRIDICursor::RemoteLockSemaphore(Integer SemaphoreToLock) {
  const bool Locked = AskForSemaphore(*this, REQUEST_LOCKSEMAPHORE, SemaphoreToLock);
  if (Locked) FTableManager->LockSemaphore(SemaphoreToLock);
  return Locked;
}

bool TDIRIDICursor::RemoteUnlockSemaphore(Integer SemaphoreToUnlock) {
  const bool Unlocked = AskForSemaphore(*this, REQUEST_UNLOCKSEMAPHORE, SemaphoreToUnlock);
  if (Unlocked) FTableManager->UnlockSemaphore(SemaphoreToUnlock);
  return Unlocked;
}

}  // namespace diridi
