// A change to a cursor's filters moves the cursor off a current record that
// no longer passes them, in index and in physical order.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

Integer CurrentCode(TDIRIDICursor& Cursor) {
  Integer Code = 0;
  bool Blank = true;
  Cursor.GetField(1, Cursor.CurrentRecordBuffer(), &Code, Blank);
  return Blank ? -1 : Code;
}

TEST(CursorFilterRepositionTest, AFilterChangeLeavesTheCursorOnAPassingRecord) {
  enum class TChange { Activate, Deactivate, Drop };
  struct TCase {
    const char* Name;
    Byte IndexPos;
    TChange Change;
    Integer From;  // the Code the cursor stands on before the change
  };
  // "Code > 3" is activated on Code 2, or deactivated or dropped on Code 5;
  // "Code < 9" stays active throughout.
  const TCase Cases[] = {
      {"index order, activate", 0, TChange::Activate, 2},
      {"physical order, activate", PhysicalIndexPos, TChange::Activate, 2},
      {"index order, deactivate", 0, TChange::Deactivate, 5},
      {"physical order, drop", PhysicalIndexPos, TChange::Drop, 5},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestDatabase Db(false);
    {
      TEditingTable Items(Db.Database());
      for (Integer Code = 1; Code <= 6; ++Code) {
        Items.Table().InsertRow({{"Code", LargeInt{Code}}, {"Name", AnsiString("row")}});
      }
    }
    TDIRIDICursor& Cursor = OpenItems(Db.Database());
    Cursor.SelectIndexPos(Case.IndexPos);
    Integer Above = 0;
    Integer Below = 0;
    Cursor.AddFilter(nullptr, "Code > 3", nullptr, false, nullptr, false, false, false, false, Above);
    Cursor.AddFilter(nullptr, "Code < 9", nullptr, false, nullptr, false, false, false, false, Below);
    Cursor.ActivateFilter(Below);
    if (Case.Change != TChange::Activate) Cursor.ActivateFilter(Above);
    Cursor.SetCurrentRecord(Case.From);
    ASSERT_EQ(CurrentCode(Cursor), Case.From);

    switch (Case.Change) {
      case TChange::Activate: Cursor.ActivateFilter(Above); break;
      case TChange::Deactivate: Cursor.DeactivateFilter(Above); break;
      case TChange::Drop: Cursor.DropFilter(Above, false); break;
    }
    EXPECT_FALSE(Cursor.IsEOF());
    EXPECT_EQ(CurrentCode(Cursor), Case.Change == TChange::Activate ? 4 : Case.From);
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), Case.Change == TChange::Activate ? 4 : Case.From);
  }
}

}  // namespace
}  // namespace diridi
