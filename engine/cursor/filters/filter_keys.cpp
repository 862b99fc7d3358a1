/*
 * Holds a sorted key list that answers searches in index order, and a capture that gathers keys
 * while indexes are walked so that the list can be filled from them. The list keeps the key bytes
 * in one growing store and sorts small entries viewing them, so a store that moves must have its
 * views set again. Start comes before keys go in; the searches, Remove and Insert rely on sorted
 * entries. The capture runs from Start through BeginWalk and Note for a walk to Fill.
 */
#include "engine/cursor/filters/filter_keys.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/cursor/filters/filter_key_range.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

Integer CompareFilterKey(const TDIRIDIFilterKey& Entry, const Byte* Key) {
  const Integer Result = Entry.Cursor->CompareFilterKeys(Entry.Key.data(), Key, static_cast<Word>(Entry.Key.size()));
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

void TDIRIDIFilterKeyList::Clear() {
  FKeys.clear();
  FStore.clear();
  FIndexPos = -1;
}

void TDIRIDIFilterKeyList::Start(TDIRIDIFilterHost& Cursor, Integer IndexPos, Integer KeySize) {
  FKeys.clear();
  FStore.clear();
  FCursor = &Cursor;
  FIndexPos = IndexPos;
  FKeySize = std::max<Integer>(KeySize, 0);
}

void TDIRIDIFilterKeyList::Reserve(Integer Count) {
  if (Count <= 0) return;
  FKeys.reserve(static_cast<std::size_t>(Count));
  MoveStore(static_cast<std::size_t>(Count) * static_cast<std::size_t>(FKeySize));
}

// Reserving may put the store elsewhere and leave the entries viewing freed bytes, so each view is
// set again at its old offset from the new base. A capacity already large enough changes nothing.
void TDIRIDIFilterKeyList::MoveStore(std::size_t Capacity) {
  if (Capacity <= FStore.capacity()) return;
  const Byte* OldBase = FStore.data();
  FStore.reserve(Capacity);
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  for (TDIRIDIFilterKey& Entry : FKeys) {
    Entry.Key = std::span<const Byte>(FStore.data() + (Entry.Key.data() - OldBase), Size);
  }
}

void TDIRIDIFilterKeyList::Grow() {
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  if (FStore.size() + Size <= FStore.capacity()) return;
  // Asks for double the room, but for no less than 16 more keys: with 10-byte keys an empty store
  // asks for 160 bytes, a full one of 160 for 320 and a full one of 320 for 640.
  MoveStore(std::max(FStore.capacity() * 2, FStore.size() + Size * 16));
}

// Adds the key at the end without looking at its order, so the caller supplies keys in order or
// sorts afterwards. Unlike in Insert, Key must not point into this list's own store, since Grow
// may move it before the copy.
void TDIRIDIFilterKeyList::Append(const Byte* Key, Integer RecordNumber) {
  Grow();
  const std::size_t Offset = FStore.size();
  FStore.insert(FStore.end(), Key, Key + FKeySize);
  FKeys.push_back(TDIRIDIFilterKey{std::span<const Byte>(FStore.data() + Offset, static_cast<std::size_t>(FKeySize)),
                                   FCursor, RecordNumber});
}

void TDIRIDIFilterKeyList::Adopt(std::vector<Byte>& Store, const std::vector<Integer>& Records) {
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  FStore.swap(Store);
  Store.clear();
  FKeys.clear();
  FKeys.reserve(Records.size());
  for (std::size_t I = 0; I < Records.size(); ++I) {
    FKeys.push_back(TDIRIDIFilterKey{std::span<const Byte>(FStore.data() + I * Size, Size), FCursor, Records[I]});
  }
}

Integer TDIRIDIFilterKeyList::Compare(Integer Index, const Byte* Key) const {
  const Integer Result = FCursor->CompareFilterKeys(KeyAt(Index), Key, static_cast<Word>(FKeySize));
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

void TDIRIDIFilterKeyList::Sort() {
  TDIRIDIFilterHost& Cursor = *FCursor;
  const Word Size = static_cast<Word>(FKeySize);
  std::sort(FKeys.begin(), FKeys.end(), [&](const TDIRIDIFilterKey& A, const TDIRIDIFilterKey& B) {
    return Cursor.CompareFilterKeys(A.Key.data(), B.Key.data(), Size) < 0;
  });
}

void TDIRIDIFilterKeyList::SortIfNeeded() {
  TDIRIDIFilterHost& Cursor = *FCursor;
  const Word Size = static_cast<Word>(FKeySize);
  const auto Before = [&](const TDIRIDIFilterKey& A, const TDIRIDIFilterKey& B) {
    return Cursor.CompareFilterKeys(A.Key.data(), B.Key.data(), Size) < 0;
  };
  if (!std::is_sorted(FKeys.begin(), FKeys.end(), Before)) std::sort(FKeys.begin(), FKeys.end(), Before);
}

void TDIRIDIFilterKeyList::RemoveRepeats() {
  const auto Last = std::unique(FKeys.begin(), FKeys.end(), [](const TDIRIDIFilterKey& A, const TDIRIDIFilterKey& B) {
    return A.RecordNumber == B.RecordNumber;
  });
  FKeys.erase(Last, FKeys.end());
}

// Entries before Low sort below Key and those from High on do not, until the two meet. With five
// entries and Key equal to entry 3, Middle runs 2, 4, 3 and the result is 3; a Key above them all
// gives 5, the count.
size_t TDIRIDIFilterKeyList::LowerBound(const Byte* Key) const {
  size_t Low = 0;
  size_t High = FKeys.size();
  while (Low < High) {
    const size_t Middle = Low + (High - Low) / 2;
    if (Compare(static_cast<Integer>(Middle), Key) < 0) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

Integer TDIRIDIFilterKeyList::Find(const Byte* Key) const {
  const size_t Position = LowerBound(Key);
  if (Position < FKeys.size() && Compare(static_cast<Integer>(Position), Key) == 0) {
    return static_cast<Integer>(Position);
  }
  return -1;
}

bool TDIRIDIFilterKeyList::Remove(const Byte* Key) {
  const Integer Position = Find(Key);
  if (Position < 0) return false;
  FKeys.erase(FKeys.begin() + Position);
  Compact();
  return true;
}

void TDIRIDIFilterKeyList::Insert(const Byte* Key, Integer RecordNumber) {
  const size_t Position = LowerBound(Key);
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  // Key may lie in the store itself, which growing can move: keep its
  // offset and find it again afterwards.
  const std::less<const Byte*> Before;
  // std::less orders pointers even into unrelated arrays, where a plain < promises no answer.
  const bool InStore = !FStore.empty() && !Before(Key, FStore.data()) && Before(Key, FStore.data() + FStore.size());
  const std::size_t KeyOffset = InStore ? static_cast<std::size_t>(Key - FStore.data()) : 0;
  Grow();
  if (InStore) Key = FStore.data() + KeyOffset;
  const std::size_t Offset = FStore.size();
  FStore.resize(Offset + Size);  // within the capacity Grow made: nothing moves
  std::memcpy(FStore.data() + Offset, Key, Size);
  FKeys.insert(FKeys.begin() + static_cast<std::ptrdiff_t>(Position),
               TDIRIDIFilterKey{std::span<const Byte>(FStore.data() + Offset, Size), FCursor, RecordNumber});
}

void TDIRIDIFilterKeyList::Compact() {
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  const std::size_t Live = FKeys.size() * Size;
  // Copying pays once the store holds 64 keys' worth of bytes and at least half of them are dead:
  // with 10-byte keys and 640 bytes stored, 33 live keys leave it alone and 32 have it rebuilt.
  if (FStore.size() < 64 * Size || FStore.size() < 2 * Live) return;
  std::vector<Byte> Store;
  // Reserved up front so that the inserts below cannot move Store under the views already set; the
  // swap at the end keeps its buffer, and so the views, valid.
  Store.reserve(std::max(Live * 2, Size * 16));
  for (TDIRIDIFilterKey& Entry : FKeys) {
    const std::size_t Offset = Store.size();
    Store.insert(Store.end(), Entry.Key.begin(), Entry.Key.end());
    Entry.Key = std::span<const Byte>(Store.data() + Offset, Size);
  }
  FStore.swap(Store);
}

// ---- Walked keys ----

void TDIRIDIWalkedKeys::Start(TDIRIDIFilterHost& Host, Integer TargetPos, Integer Limit) {
  Stop();
  if (TargetPos < 0 || TargetPos >= TextIndexPos) return;
  const TDIRIDIIndexDefinition& Target = Host.FilterIndexDefinition(TargetPos);
  FHost = &Host;
  FTargetPos = TargetPos;
  FKeySize = Target.KeySize;
  FLimit = std::max<Integer>(Limit, 0);
  FTargetIsRecordID = Target.KeyFieldCount == 1 && Target.KeyFields[0] == RecordIDFieldNumber && FKeySize >= 5;
}

void TDIRIDIWalkedKeys::Stop() {
  FHost = nullptr;
  FTargetPos = -1;
  FOverflow = false;
  FMode = TWalkMode::Skip;
  FWalks = 0;
  FAllSame = true;
  FKeys.clear();
  FRecords.clear();
}

bool TDIRIDIWalkedKeys::BeginWalk() {
  // Set before any return, so that Note ignores the keys of a walk refused here.
  FMode = TWalkMode::Skip;
  if (FHost == nullptr || FOverflow) return false;
  const Integer Walked = FHost->CurrentIndexPos();
  if (Walked == FTargetPos) {
    FMode = TWalkMode::Same;
  } else if (FTargetIsRecordID && Walked >= 1 && Walked < TextIndexPos) {
    const TDIRIDIIndexDefinition& Definition = FHost->FilterIndexDefinition(Walked);
    if (Definition.KeyUnique) return false;
    Integer Offset = 0;
    const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(*FHost, Walked);
    // The RecordID follows the key fields, each of which takes a presence byte too: fields of 4
    // and 20 bytes put it at offset 26, and the key must then be at least 30 bytes long.
    for (const TDIRIDIFilterKeyPart& Part : Layout.Parts()) {
      Offset += 1 + Part.KeySize;
    }
    if (Offset + 4 > Definition.KeySize) return false;
    FSuffixOffset = Offset;
    FMode = TWalkMode::RecordID;
  }
  if (FMode == TWalkMode::Skip) return false;
  ++FWalks;
  FAllSame = FAllSame && FMode == TWalkMode::Same;
  return true;
}

void TDIRIDIWalkedKeys::Note(const Byte* Key, Integer RecordNumber) {
  if (FMode == TWalkMode::Skip) return;
  // Checked before adding, so exactly FLimit keys are still kept and the next one ends the
  // capture: BeginWalk and Fill then refuse until Start or Stop resets it.
  if (static_cast<Integer>(FRecords.size()) >= FLimit) {
    // Too many to be worth keeping: the list is read from the records.
    FOverflow = true;
    FMode = TWalkMode::Skip;
    FKeys.clear();
    FRecords.clear();
    return;
  }
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  const std::size_t Offset = FKeys.size();
  if (FMode == TWalkMode::Same) {
    FKeys.insert(FKeys.end(), Key, Key + Size);
  } else {
    // The RecordID index's key: the field present, its 4 key bytes, zeros.
    FKeys.resize(Offset + Size, 0);
    FKeys[Offset] = 1;
    std::memcpy(FKeys.data() + Offset + 1, Key + FSuffixOffset, 4);
  }
  FRecords.push_back(RecordNumber);
}

bool TDIRIDIWalkedKeys::Fill(const TDIRIDISparseBitmap& Bitmap, Integer Count, TDIRIDIFilterKeyList& List) {
  if (FHost == nullptr || FOverflow || List.IndexPos() != FTargetPos || List.KeySize() != FKeySize) return false;
  // Fewer walked records than Count cannot cover the bitmap; more can, since walks may repeat a
  // record or meet ones that do not pass.
  if (static_cast<Integer>(FRecords.size()) < Count) return false;
  const std::size_t Size = static_cast<std::size_t>(FKeySize);
  // A bitmap held as a list is mostly met in its own order (the records of
  // one key value come by number): the next member is tried before a search.
  const std::vector<Integer>* Members = Bitmap.ListMembers();
  std::size_t Next = 0;
  // Next is where the following match is expected. With members 3, 7, 9 and walked records 7, 9,
  // 3, the first is searched for, the second is met at Next and the third is searched for again.
  const auto IsMember = [&](Integer Number) {
    if (Members == nullptr) return Bitmap.BitSet(Number);
    if (Next < Members->size() && (*Members)[Next] == Number) {
      ++Next;
      return true;
    }
    const auto At = std::lower_bound(Members->begin(), Members->end(), Number);
    Next = static_cast<std::size_t>(At - Members->begin());
    if (At == Members->end() || *At != Number) return false;
    ++Next;
    return true;
  };
  // One walk of the target index met its keys in order, each once.
  const bool InOrder = FWalks == 1 && FAllSame;
  if (InOrder && static_cast<Integer>(FRecords.size()) == Count && List.Count() == 0) {
    // Every walked record passing (a filter of one index range): the
    // walked keys become the list as they are.
    bool All = true;
    for (const Integer Number : FRecords) {
      if (Number < 1 || Number > Bitmap.BitCount() || !IsMember(Number)) {
        All = false;
        break;
      }
    }
    if (All && FKeys.size() == FRecords.size() * Size) {
      List.Adopt(FKeys, FRecords);
      FRecords.clear();
      return true;
    }
    Next = 0;
  }
  for (std::size_t I = 0; I < FRecords.size(); ++I) {
    const Integer Number = FRecords[I];
    if (Number >= 1 && Number <= Bitmap.BitCount() && IsMember(Number)) {
      List.Append(FKeys.data() + I * Size, Number);
    }
  }
  // Several walks may meet a record more than once and in mixed order, and a walk of another index
  // comes in that index's order.
  if (!InOrder) {
    List.SortIfNeeded();
    List.RemoveRepeats();
  }
  // Fewer entries mean that some passing record was not walked. The entries added so far stay in
  // List, so a caller told false has to start it again.
  return List.Count() == Count;
}

}  // namespace diridi
