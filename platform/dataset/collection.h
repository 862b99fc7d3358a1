// TCollection and TCollectionItem: an ordered list of owned items, each
// with an ID that stays with it, and the change notices that tell the
// collection's owner about edits. TNamedItem adds a name; TDefCollection is
// a collection of named definitions with an Updated flag (the definitions
// are current for the dataset they describe).
//
// Items are made by the collection's typed Add functions (built, then
// joined) and freed by it (Delete, Clear, the destructor); an item freed directly
// leaves its collection first.
//
// Change notices: an item edit calls Changed, which calls the collection's
// Update (Item) at once, or once at the last EndUpdate (with no item) when
// an update is under way. BeginUpdate and EndUpdate nest and must be
// balanced; Update is where subclasses react (forget cached look-ups, tell
// their owner).
//
// Not thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TCollection;

class TCollectionItem {
 public:
  explicit TCollectionItem(TCollection* Collection);
  virtual ~TCollectionItem();

  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (nullptr: to none).
  void SetCollection(TCollection* Value);
  Integer ID() const { return FID; }
  // Position in the collection; -1 when in none.
  Integer Index() const;
  void SetIndex(Integer Value);
  virtual WideString DisplayName() const { return {}; }

 protected:
  // Tells the collection; AllItems: the change concerns every item.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  Integer FID = 0;
};

class TCollection {
 public:
  TCollection() = default;
  virtual ~TCollection();

  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // Raises EDIRIDIError "List index out of bounds (%d)" outside the list.
  TCollectionItem* Item(Integer Index) const {
    if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
    return FItems[static_cast<std::size_t>(Index)];
  }
  TCollectionItem* FindItemID(Integer ID) const;
  Integer IndexOf(const TCollectionItem* Item) const;

  void BeginUpdate();
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }
  // Frees every item (one notice at the end).
  void Clear();
  void Delete(Integer Index);
  // The notice of a change of the whole collection.
  void Changed();

 protected:
  // What the collection does after a change (Item null: several items).
  virtual void Update(TCollectionItem* Item) {}
  // An item joined (Added True) or is leaving.
  virtual void Notify(TCollectionItem* Item, bool Added) {}

  // A new item, built, then joined with the notices.
  template <typename TItem>
  TItem* AddItem() {
    auto* Item = new TItem(nullptr);
    Item->SetCollection(this);
    return Item;
  }

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item, bool Notices);
  void RemoveItem(TCollectionItem* Item);
  [[noreturn]] static void RaiseIndexError(Integer Index);

  std::vector<TCollectionItem*> FItems;
  Integer FNextID = 0;
  Integer FUpdateCount = 0;
};

class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const WideString& Name() const { return FName; }
  virtual void SetName(const WideString& Value);
  WideString DisplayName() const override { return FName; }

 protected:
  WideString FName;
};

class TDefCollection : public TCollection {
 public:
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // The first item named Name without regard to case, or nullptr.
  TNamedItem* Find(const WideString& Name) const;
  Integer IndexOf(const WideString& Name) const;
  using TCollection::IndexOf;
  std::vector<WideString> GetItemNames() const;
  // Called by Update when set.
  std::function<void(TDefCollection& Sender)> OnUpdate;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  bool FUpdated = false;
};

}  // namespace diridi
