// What a database manager needs of the objects registered with it that
// live in higher layers: the cursors of the table layer and the statements
// of the SQL engine.
//
// The database manager owns every registered object (it frees them when it
// goes) and calls them only on its session's thread. A cursor or statement
// that is freed on its own first unregisters itself (RemoveCursor,
// RemoveStatementManager), which does nothing while the database is freeing
// its lists.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// A table cursor of the database.
class TDIRIDIDatabaseCursor {
 public:
  virtual ~TDIRIDIDatabaseCursor() = default;
  // The server's handle of a remote cursor (0 for a local one).
  virtual Integer RemoteID() const = 0;
  // Closes what the cursor has open (its table, filters, blobs), as when
  // its database is reset.
  virtual void Reset() = 0;
  // Gives NewClientData to each of the cursor's hooks that is set.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

// An SQL statement of the database. Until the SQL engine registers its
// statements, a database has none.
class TDIRIDIDatabaseStatement {
 public:
  virtual ~TDIRIDIDatabaseStatement() = default;
  // Frees what the statement has prepared (a remote one frees the server's
  // statement, swallowing every error of that exchange).
  virtual void Reset() = 0;
  // Gives NewClientData to each of the statement's hooks that is set.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

}  // namespace diridi
