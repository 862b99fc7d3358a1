// Bringing a central-office table made by an earlier version up to date:
// the column specs of its upgrade list, the check of which are still to
// do, and the ALTER TABLE statement that does them.
//
// A column spec is a text: the field name, optionally "~" and an expected
// size in characters, then ";" and an ALTER TABLE clause:
//   Custom From;ADD COLUMN "Custom From" INTEGER
//   Notes~200;REDEFINE "Notes" VARCHAR(200)     (size 200 expected)
//   Old;DROP COLUMN "Old"                        (the column must go)
// ParseColumnSpec reads the name and the expected size: 0 the column must
// exist, -1 it must be absent (a clause beginning "DROP", exact case), above
// 0 it must exist with that size. GetColumnClause is the text after the
// first ";" (empty when there is none or it comes first).
//
// NeedsConvert opens the table exclusively, keeps the specs the table does
// not satisfy yet and closes the table again before it returns; ConvertTable
// runs one ALTER TABLE for the kept specs (UpgradeStatement), showing the
// progress form TformConvertData meanwhile. Engine errors (a table that is
// missing or in use, a statement the engine refuses) go to the caller.
//
// The user-interface thread's.
#pragma once

#include <QDialog>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/strings.h"

class QLabel;

namespace datacreator {

using diridi::Integer;
using diridi::WideString;

struct TColumnSpec {
  WideString FieldName;
  Integer ExpectedSize = 0;
};

// Raises EDIRIDIConvertError when the expected size is not a decimal number.
TColumnSpec ParseColumnSpec(const WideString& Spec);
WideString GetColumnClause(const WideString& Spec);

// Removes from Specs every spec the table Table of the database Database
// already satisfies; true when at least one remains.
bool NeedsConvert(QWidget* Owner, const WideString& Database, const WideString& Table, diridi::TStrings& Specs);

// The lines of the upgrade statement: ALTER TABLE "<table>", one clause a
// line (each but the last followed by ","), NOBACKUP.
std::vector<WideString> UpgradeStatement(const WideString& Table, const diridi::TStrings& Specs);

// Runs the upgrade statement; nothing when Specs is empty.
void ConvertTable(QWidget* Owner, const WideString& Database, const WideString& Table, const diridi::TStrings& Specs);

// The form shown while a table is converted.
class TformConvertData : public QDialog {
 public:
  explicit TformConvertData(QWidget* Owner);
  QLabel* labCurrentAction;
};

}  // namespace datacreator
