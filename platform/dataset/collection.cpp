/*
 * Keeps an ordered list of items that the collection owns, with each item pointing back at its
 * collection. Joining and leaving go through InsertItem and RemoveItem, which keep the list and
 * the back pointer in step. Changes end in Update, which is held back while FUpdateCount is above
 * zero; named items add lookup by name on top.
 */
#include "platform/dataset/collection.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

TCollectionItem::TCollectionItem(TCollection* Collection) {
  // The item is not built yet: it joins without notices (AddItem makes
  // items without a collection and joins them once built).
  if (Collection != nullptr) Collection->InsertItem(this, false);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this);
  if (Value != nullptr) Value->InsertItem(this, true);
}

Integer TCollectionItem::Index() const {
  return FCollection != nullptr ? FCollection->IndexOf(this) : -1;
}

// An index out of range is ignored. Value is the final position: moving A to 2 in A B C D erases
// to B C D, then inserts to B C A D.
void TCollectionItem::SetIndex(Integer Value) {
  if (FCollection == nullptr) return;
  const Integer Current = Index();
  if (Value < 0 || Value >= FCollection->Count() || Value == Current) return;
  auto& Items = FCollection->FItems;
  Items.erase(Items.begin() + Current);
  Items.insert(Items.begin() + Value, this);
  Changed(true);
}

// Null tells Update that the whole collection changed. A change made during an update block is not
// queued; the closing EndUpdate reports everything instead.
void TCollectionItem::Changed(bool AllItems) {
  if (FCollection != nullptr && FCollection->FUpdateCount == 0) {
    FCollection->Update(AllItems ? nullptr : this);
  }
}

TCollection::~TCollection() {
  ++FUpdateCount;  // no notices while going away
  while (!FItems.empty()) {
    TCollectionItem* Last = FItems.back();
    FItems.pop_back();
    // Cleared first so that the item's destructor does not call RemoveItem on this collection.
    Last->FCollection = nullptr;
    delete Last;
  }
}

void TCollection::RaiseIndexError(Integer Index) {
  throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
}

TCollectionItem* TCollection::FindItemID(Integer ID) const {
  for (TCollectionItem* I : FItems) {
    if (I->FID == ID) return I;
  }
  return nullptr;
}

Integer TCollection::IndexOf(const TCollectionItem* Item) const {
  const auto Found = std::find(FItems.begin(), FItems.end(), Item);
  return Found == FItems.end() ? -1 : static_cast<Integer>(Found - FItems.begin());
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

// Blocks nest, and only the outermost end reaches Update. An unmatched call leaves the count at
// zero but still updates.
void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  // Each delete shortens FItems through the item's destructor and RemoveItem, which is what ends
  // the loop.
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Delete(Integer Index) { delete Item(Index); }

void TCollection::InsertItem(TCollectionItem* Item, bool Notices) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // IDs are not reused after a removal, and an item that changes collection gets a new one.
  Item->FID = FNextID++;
  if (!Notices) return;
  Notify(Item, true);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Runs while the item is still listed; when called from ~TCollectionItem, its derived parts are
  // already destroyed.
  Notify(Item, false);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), Item), FItems.end());
  Item->FCollection = nullptr;
  Changed();
}

void TNamedItem::SetName(const WideString& Value) {
  if (Value == FName) return;
  FName = Value;
  Changed(false);
}

TNamedItem* TDefCollection::Find(const WideString& Name) const {
  const Integer I = IndexOf(Name);
  return I < 0 ? nullptr : static_cast<TNamedItem*>(Item(I));
}

// With duplicate names the lowest index wins. The cast requires every item to be a TNamedItem.
Integer TDefCollection::IndexOf(const WideString& Name) const {
  for (Integer I = 0; I < Count(); ++I) {
    if (SameText(static_cast<TNamedItem*>(Item(I))->Name(), Name)) return I;
  }
  return -1;
}

std::vector<WideString> TDefCollection::GetItemNames() const {
  std::vector<WideString> Names;
  for (Integer I = 0; I < Count(); ++I) Names.push_back(static_cast<TNamedItem*>(Item(I))->Name());
  return Names;
}

void TDefCollection::Update(TCollectionItem* Item) {
  if (OnUpdate) OnUpdate(*this);
}

}  // namespace diridi
