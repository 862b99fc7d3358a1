// The engine manager's list of sessions. It lives beside the session
// manager because the engine manager makes and frees sessions but its own
// module knows the session type only by name.
#include <algorithm>
#include <memory>

#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

TDIRIDISessionManager* TDIRIDIEngineManager::StartSession() {
  auto Session = std::make_unique<TDIRIDISessionManager>(this);
  TCriticalSectionGuard Guard(FSessionManagerSection);
  FSessionManagerList.push_back(Session.get());
  return Session.release();
}

void TDIRIDIEngineManager::CloseSession(TDIRIDISessionManager* Value) {
  std::unique_ptr<TDIRIDISessionManager> Session;
  {
    TCriticalSectionGuard Guard(FSessionManagerSection);
    const auto Found = std::find(FSessionManagerList.begin(), FSessionManagerList.end(), Value);
    if (Found == FSessionManagerList.end()) return;
    FSessionManagerList.erase(Found);
    Session.reset(Value);
  }
}

void TDIRIDIEngineManager::CloseAllSessions() {
  TCriticalSectionGuard Guard(FSessionManagerSection);
  while (!FSessionManagerList.empty()) {
    std::unique_ptr<TDIRIDISessionManager> Session(FSessionManagerList.back());
    FSessionManagerList.pop_back();
  }
}

std::vector<TDIRIDISessionManager*> TDIRIDIEngineManager::Sessions() {
  TCriticalSectionGuard Guard(FSessionManagerSection);
  return FSessionManagerList;
}

}  // namespace diridi
