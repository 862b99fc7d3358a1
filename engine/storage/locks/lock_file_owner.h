// TDIRIDILockFileOwner: what a database lock manager needs of the local
// database that owns it.
//
// The database manager implements it; the lock manager keeps a pointer to
// its owner for its whole life and never frees it. Calls come on the owner's
// thread, from inside the lock manager's own operations.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDILockFileOwner {
 public:
  virtual ~TDIRIDILockFileOwner() = default;

  // The database directory as an engine path with its trailing backslash;
  // empty for the in-memory database without a path.
  virtual AnsiString Directory() const = 0;
  // True for the in-memory database "Memory": its lock file lives in the
  // engine manager's registry of memory files.
  virtual bool InMemory() const = 0;
  // The name that error messages give the database.
  virtual AnsiString ProperDatabaseName() const = 0;
  // Clears TableNameList, then adds the names of the database's tables
  // (without directory and extension) in the order the database lists them.
  // Called once, when a lock file is first filled.
  virtual void ListTableNames(std::vector<AnsiString>& TableNameList) = 0;
};

}  // namespace diridi
