/*
 * Keeps the tree of owned components and the pairs of components that asked to hear when the other
 * goes. Both sides of such a pair list each other, so whichever is destroyed first can take itself
 * off the other's list. Destruction empties those pairs, frees the children, then leaves the
 * owner, which passes the removal on to the siblings.
 */
#include "platform/dataset/component.h"

#include <algorithm>

namespace diridi {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Those that asked are told first; each forgets this component.
  std::vector<TComponent*> Notifies;
  // Swapped out first: a receiver that calls RemoveFreeNotification while being told edits the
  // emptied member, not the list being walked.
  Notifies.swap(FFreeNotifies);
  for (TComponent* C : Notifies) {
    auto& Back = C->FFreeNotifies;
    Back.erase(std::remove(Back.begin(), Back.end(), this), Back.end());
    C->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) {
    FOwner->RemoveOwned(this);
    FOwner->Notification(this, opRemove);
  }
}

void TComponent::RemoveOwned(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent),
                    FComponents.end());
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* Last = FComponents.back();
    FComponents.pop_back();
    // With no owner set, the child's destructor skips RemoveOwned and sends no notice back to the
    // owner that is freeing it.
    Last->FOwner = nullptr;
    delete Last;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                      FFreeNotifies.end());
  auto& Back = AComponent->FFreeNotifies;
  Back.erase(std::remove(Back.begin(), Back.end(), this), Back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // A copy: a receiver may free components of this owner.
  const std::vector<TComponent*> Owned = FComponents;
  for (TComponent* C : Owned) {
    if (C == AComponent) continue;
    // One freed by an earlier receiver is gone from the live list, so its pointer is compared but
    // not used.
    if (std::find(FComponents.begin(), FComponents.end(), C) == FComponents.end()) continue;
    C->Notification(AComponent, Operation);
  }
}

void TComponent::AnnounceToOwner() {
  if (FOwner != nullptr) FOwner->Notification(this, opInsert);
}

void TComponent::BeginLoading() {
  FLoading = true;
  for (TComponent* C : FComponents) C->BeginLoading();
}

void TComponent::EndLoading() {
  Loaded();
  const std::vector<TComponent*> Owned = FComponents;
  for (TComponent* C : Owned) C->EndLoading();
}

}  // namespace diridi
