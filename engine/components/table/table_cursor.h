// The cursor one table operation works on: the open table's own cursor, or
// a temporary cursor of the same table made for the call and freed by the
// holder. The holder also sets the operation's database-use reason and puts
// it back as it was, also when the operation fails.
#pragma once

#include "engine/components/table/table.h"
#include "engine/cursor/core/cursor.h"

namespace diridi {

// The error of an operation on a table without a name.
inline constexpr const char* MissingTableNameText = "Missing table name";

class TDIRIDITable::TTableCursor {
 public:
  // Open: the temporary cursor is opened; Exclusive: it is opened for this
  // table operation alone.
  TTableCursor(TDIRIDITable& Table, TDBUseReason Reason, bool Open, bool Exclusive, const char* MissingName);
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  TDIRIDICursor* operator->() const { return FCursor; }
  TDIRIDICursor& operator*() const { return *FCursor; }
  TDIRIDICursor* Get() const { return FCursor; }
  bool Temporary() const { return FOwned; }

 private:
  TDIRIDITable& FTable;
  TDBUseReason FReason;
  bool FWas = false;
  bool FOwned = false;
  TDIRIDICursor* FCursor = nullptr;
};

}  // namespace diridi
