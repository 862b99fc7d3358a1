#include "engine/cursor/filters/filter_keys.h"

#include <algorithm>

namespace diridi {

Integer CompareFilterKey(const TDIRIDIFilterKey& Entry, const Byte* Key) {
  const Integer Result =
      Entry.Cursor->CompareFilterKeys(Entry.Key.data(), Key, static_cast<Word>(Entry.Key.size()));
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

void TDIRIDIFilterKeyList::Clear() {
  FKeys.clear();
  FIndexPos = -1;
}

void TDIRIDIFilterKeyList::Start(Integer IndexPos) {
  FKeys.clear();
  FIndexPos = IndexPos;
}

void TDIRIDIFilterKeyList::Append(TDIRIDIFilterHost& Cursor, const Byte* Key, Integer KeySize,
                                  Integer RecordNumber) {
  FKeys.push_back(TDIRIDIFilterKey{std::vector<Byte>(Key, Key + KeySize), &Cursor, RecordNumber});
}

void TDIRIDIFilterKeyList::Sort() {
  std::sort(FKeys.begin(), FKeys.end(), [](const TDIRIDIFilterKey& A, const TDIRIDIFilterKey& B) {
    return CompareFilterKey(A, B.Key.data()) < 0;
  });
}

size_t TDIRIDIFilterKeyList::LowerBound(const Byte* Key) const {
  size_t Low = 0;
  size_t High = FKeys.size();
  while (Low < High) {
    const size_t Middle = Low + (High - Low) / 2;
    if (CompareFilterKey(FKeys[Middle], Key) < 0) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

Integer TDIRIDIFilterKeyList::Find(const Byte* Key) const {
  const size_t Position = LowerBound(Key);
  if (Position < FKeys.size() && CompareFilterKey(FKeys[Position], Key) == 0) return static_cast<Integer>(Position);
  return -1;
}

bool TDIRIDIFilterKeyList::Remove(const Byte* Key) {
  const Integer Position = Find(Key);
  if (Position < 0) return false;
  FKeys.erase(FKeys.begin() + Position);
  return true;
}

void TDIRIDIFilterKeyList::Insert(TDIRIDIFilterHost& Cursor, const Byte* Key, Integer KeySize, Integer RecordNumber) {
  const size_t Position = LowerBound(Key);
  FKeys.insert(FKeys.begin() + static_cast<std::ptrdiff_t>(Position),
               TDIRIDIFilterKey{std::vector<Byte>(Key, Key + KeySize), &Cursor, RecordNumber});
}

}  // namespace diridi
