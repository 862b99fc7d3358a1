// The component objects the engine's relays hand to trigger, error and
// procedure handlers for engine objects that no component of the
// application wraps: a session component bound to an engine-made session
// manager, a database component bound to an engine-made database manager.
//
// The engine object holds its component through a TCallbackComponent (its
// callback session or database object) and frees it when it goes; the
// component is told first, so that it touches nothing of the engine object
// that is going. A bound component that is closed by the application
// releases the holder before it clears the engine object's reference, so
// the holder never frees a component that is still running its close.
#pragma once

#include "engine/foundation/base_object.h"

namespace diridi {

class TDIRIDISession;
class TDIRIDIDatabase;
class TDIRIDISessionManager;
class TDIRIDIDatabaseManager;

template <typename TComponentType>
class TCallbackComponent : public TDIRIDIBaseObject {
 public:
  explicit TCallbackComponent(TComponentType* Component) : FComponent(Component) {}
  ~TCallbackComponent() override {
    if (FComponent == nullptr) return;
    FComponent->ReleaseBoundManager();
    delete FComponent;
  }
  TCallbackComponent(const TCallbackComponent&) = delete;
  TCallbackComponent& operator=(const TCallbackComponent&) = delete;

  TComponentType* Component() const { return FComponent; }
  // The component lives on without the holder.
  void Release() { FComponent = nullptr; }

 private:
  TComponentType* FComponent;
};

using TCallbackSession = TCallbackComponent<TDIRIDISession>;
using TCallbackDatabase = TCallbackComponent<TDIRIDIDatabase>;

// The session component for a session manager: the application's own
// component that wraps it, else its bound callback session (made on first
// use). nullptr for no manager.
TDIRIDISession* CallbackSession(TDIRIDISessionManager* Manager);
// The database component of Session for a database manager: one of the
// session's components that wraps it, else its bound callback database
// (made on first use, owned by Session). nullptr without either.
TDIRIDIDatabase* CallbackDatabase(TDIRIDISession* Session, TDIRIDIDatabaseManager* Manager);

}  // namespace diridi
