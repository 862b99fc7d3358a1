// TStrings and TStringList: lists of 16-bit strings as the components take
// and fill them (names of sessions, databases, tables, users...).
//
// TStrings keeps its strings in order; TStringList can keep them sorted
// (without regard to case) and then ignores, accepts or refuses duplicates.
// BeginUpdate and EndUpdate bracket a batch of changes; OnChange fires once
// at the end of each batch (or after each change outside one).
//
// Not thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/locale_string_list.h"

namespace diridi {

class TStrings {
 public:
  TStrings() = default;
  virtual ~TStrings() = default;

  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // Raises EDIRIDIError "List index out of bounds (%d)" outside the list.
  const WideString& Strings(Integer Index) const;
  const WideString& operator[](Integer Index) const { return Strings(Index); }
  void SetStrings(Integer Index, const WideString& Value);
  virtual Integer Add(const WideString& S);
  void Insert(Integer Index, const WideString& S);
  void Delete(Integer Index);
  void Clear();
  // The first string equal to S without regard to case, or -1.
  Integer IndexOf(const WideString& S) const;
  void Assign(const TStrings& Source);
  void AddStrings(const std::vector<WideString>& Values);
  std::vector<WideString> ToVector() const { return FItems; }

  // The strings each followed by CR LF; setting splits at CR, LF or CR LF.
  WideString Text() const;
  void SetText(const WideString& Value);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }
  std::function<void(TStrings& Sender)> OnChange;

 protected:
  void Changed();
  void CheckIndex(Integer Index, Integer Limit) const;
  std::vector<WideString> FItems;

 private:
  Integer FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

// The foundation's dupIgnore, dupAccept, dupError.
using TDuplicates = TDIRIDIDuplicates;

class TStringList : public TStrings {
 public:
  bool Sorted() const { return FSorted; }
  // Turning sorting on sorts the list.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  // Sorted: at its place; an equal string is ignored (its index returned),
  // accepted, or refused with EDIRIDIError "String list does not allow
  // duplicates".
  Integer Add(const WideString& S) override;
  void Sort();

 private:
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace diridi
