/*
 * Finds or makes the component that stands for an engine manager when a handler needs one. Both
 * functions look first at the holder stored on the manager, then at the existing components, and
 * only then build a new component, bind it and store it in a holder. Later calls therefore get the
 * same component back.
 */
#include "engine/components/engine/callback_objects.h"

#include <memory>

#include "engine/components/engine/engine_instance.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {

TDIRIDISession* CallbackSession(TDIRIDISessionManager* Manager) {
  if (Manager == nullptr) return nullptr;
  // An empty slot gives a null cast, and a holder that was released gives a null component; both
  // cases go on to the search below.
  if (auto* Holder = dynamic_cast<TCallbackSession*>(Manager->CallbackSessionObject())) {
    if (Holder->Component() != nullptr) return Holder->Component();
  }
  TDIRIDIEngineInstance& I = GetEngineInstance();
  for (Integer N = 0; N < I.SessionCount(); ++N) {
    TDIRIDISession* S = I.GetSession(N);
    if (S != nullptr && S->SessionManager() == Manager) return S;
  }
  auto Made = std::make_unique<TDIRIDISession>(nullptr);
  Made->BindToManager(Manager);
  TDIRIDISession* Result = Made.get();
  Manager->SetCallbackSessionObject(std::make_unique<TCallbackSession>(Made.release()));
  return Result;
}

TDIRIDIDatabase* CallbackDatabase(TDIRIDISession* Session, TDIRIDIDatabaseManager* Manager) {
  if (Session == nullptr || Manager == nullptr) return nullptr;
  if (auto* Holder = dynamic_cast<TCallbackDatabase*>(Manager->CallbackDatabaseObject())) {
    if (Holder->Component() != nullptr) return Holder->Component();
  }
  for (Integer N = 0; N < Session->DatabaseCount(); ++N) {
    TDIRIDIDatabase* D = Session->GetDatabase(N);
    if (D != nullptr && D->Handle() == Manager) return D;
  }
  auto* Made = new TDIRIDIDatabase(Session);  // owned by the session until the holder takes it
  // Binding comes before the holder is stored, so the manager never holds an unbound component
  // from here.
  Made->BindToManager(Manager);
  Manager->SetCallbackDatabaseObject(std::make_unique<TCallbackDatabase>(Made));
  return Made;
}

}  // namespace diridi
