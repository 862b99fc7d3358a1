// The dataset tests' table "Items" as a table component defines it: ID
// Integer primary, Name String(20), Amount BCD(2), Qty SmallInt, Notes
// Memo, with a secondary index "ByName" (case-insensitive). The fuzz
// targets of the components make the same table.
#pragma once

#include "engine/components/table/table.h"

namespace diridi::testing {

// Gives T (not yet created) the fields and indexes of "Items".
inline void DefineItems(TDIRIDITable& T) {
  T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"Name", ftString, 20);
  T.TableFieldDefs().Add(u"Amount", ftBCD, 2);
  T.TableFieldDefs().Add(u"Qty", ftSmallint);
  T.TableFieldDefs().Add(u"Notes", ftMemo);
  T.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
  T.IndexDefs().Add(u"ByName", u"Name", {ixCaseInsensitive});
}

}  // namespace diridi::testing
