// TComponent: the platform's component: an object with an owner, a name,
// the components it owns and the components it tells when it goes.
//
// Ownership: a component made with an owner joins the owner's list and is
// freed by it (last made, first freed) unless freed before; freeing a
// component takes it out of its owner's list. A component with no owner is
// freed by whoever made it.
//
// Notices: Notification (AComponent, Operation) tells a component that
// another one was added (opInsert) or is going away (opRemove). A
// component going away tells its owner, every component it owns, and every
// component that asked for it (FreeNotification); the owner passes the
// notice on to every component it owns. A new component is announced to its
// owner (and so to its siblings) by AnnounceToOwner, which the most derived
// constructor calls once it is fully built, so that the receivers see what
// it is. A receiver of opRemove may compare the pointer only: the object is
// already partly destroyed.
//
// Loading: while a form is read, a component is marked loading
// (BeginLoading); EndLoading calls Loaded on it and its components, which
// clears the mark and applies what was remembered.
//
// Not thread-safe: a component belongs to the thread that made it.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TOperation : Byte { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const WideString& Name() const { return FName; }
  virtual void SetName(const WideString& Value) { FName = Value; }

  Integer ComponentCount() const { return static_cast<Integer>(FComponents.size()); }
  TComponent* Components(Integer Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }

  // AComponent's Notification (this, opRemove) runs when this goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  bool Loading() const { return FLoading; }
  bool Destroying() const { return FDestroying; }
  // Marks this component and the ones it owns loading.
  void BeginLoading();
  // Loaded on this component and the ones it owns.
  void EndLoading();

 protected:
  // The default passes the notice on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Clears the loading mark.
  virtual void Loaded() { FLoading = false; }
  // Tells the owner (and so its components) that this component is here.
  void AnnounceToOwner();
  // Frees every owned component, last first.
  void DestroyComponents();
  // Marks the component as going away (subclasses call it first in their
  // destructors, so that nothing reacts to changes made while closing).
  void Destroying(bool Value) { FDestroying = Value; }

 private:
  void RemoveOwned(TComponent* AComponent);

  TComponent* FOwner;
  WideString FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FLoading = false;
  bool FDestroying = false;
};

}  // namespace diridi
