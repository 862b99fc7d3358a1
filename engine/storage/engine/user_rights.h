// The rights of a server's users: the database rights and the procedure
// right, and a set of them.
//
// A rights set travels and is stored as an Integer whose bit n is right n,
// so the numbers never change. The storage layer keeps them because the
// SQL engine, the server and the components all check or carry them.
//
// Constants and a value type; any thread.
#pragma once

#include <initializer_list>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TDatabaseRight : Byte {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10
};
inline constexpr Byte DatabaseRightCount = 11;

enum TProcedureRight : Byte { prExecute = 0 };
inline constexpr Byte ProcedureRightCount = 1;

// A set of rights: bit n is right n.
template <typename TRight, int Count>
class TRightSet {
 public:
  constexpr TRightSet() = default;
  constexpr TRightSet(std::initializer_list<TRight> Rights) {
    for (TRight R : Rights) FBits |= 1u << R;
  }
  constexpr bool Contains(TRight R) const { return (FBits >> R) & 1u; }
  constexpr TRightSet& Include(TRight R) {
    FBits |= 1u << R;
    return *this;
  }
  constexpr TRightSet& Exclude(TRight R) {
    FBits &= ~(1u << R);
    return *this;
  }
  constexpr unsigned Bits() const { return FBits; }
  static constexpr TRightSet FromBits(unsigned Bits) {
    TRightSet S;
    S.FBits = Bits & ((1u << Count) - 1);
    return S;
  }
  static constexpr TRightSet All() { return FromBits((1u << Count) - 1); }
  constexpr bool operator==(const TRightSet&) const = default;

 private:
  unsigned FBits = 0;
};

using TDatabaseRights = TRightSet<TDatabaseRight, DatabaseRightCount>;
using TProcedureRights = TRightSet<TProcedureRight, ProcedureRightCount>;

}  // namespace diridi
