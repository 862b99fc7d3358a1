// The server side of a remote procedure call: the application's procedure
// hook runs the procedure for the calling session.
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/server_facade.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {

void TDIRIDIServerFacade::ServerProcedure(TDIRIDISessionManager* SessionManager,
                                          const AnsiString& ProcedureName,
                                          const TDIRIDIProcedureParams& Params,
                                          TDIRIDIProcedureParams& Results) {
  Results.Clear();
  const auto* Hook = Active(FServerProcedure);
  if (Hook == nullptr) return;
  // Engine code runs on the session: no prompting for table passwords.
  const bool WasInside = SessionManager != nullptr && SessionManager->InsideEngine();
  if (SessionManager != nullptr) SessionManager->SetInsideEngine(true);
  try {
    Hook->Callback(Hook->ClientData, SessionManager, ProcedureName, Params, Results);
  } catch (...) {
    if (SessionManager != nullptr) SessionManager->SetInsideEngine(WasInside);
    throw;
  }
  if (SessionManager != nullptr) SessionManager->SetInsideEngine(WasInside);
}

}  // namespace diridi
