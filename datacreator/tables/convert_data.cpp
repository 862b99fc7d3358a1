/*
 * Decides which column changes a table still needs and carries them out in one ALTER TABLE
 * statement. NeedsConvert reads the table's fields and strikes from the caller's list the entries
 * that are already satisfied; ConvertTable turns what is left into SQL and runs it behind a
 * waiting form. An entry holds a column name, an optional size and the SQL clause, taken apart by
 * ParseColumnSpec and GetColumnClause. Call NeedsConvert first, since ConvertTable applies its
 * list unchecked.
 */
#include "datacreator/tables/convert_data.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <memory>

#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/values/number_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/qt_text.h"

namespace datacreator {

using namespace diridi;

namespace {

// Position of C in Text, or npos.
std::size_t Find(const WideString& Text, char16_t C) { return Text.find(C); }

}  // namespace

// Reads three forms. "Note~40;CLAUSE" gives the name "Note" and the size 40: the tilde is at 4,
// the semicolon at 7, and the two characters between are the number. "Note;DROP" gives -1, the
// mark for a column to remove. Another clause, or a bare name, leaves the size as it was
// initialised.
TColumnSpec ParseColumnSpec(const WideString& Spec) {
  TColumnSpec Result;
  const std::size_t Tilde = Find(Spec, u'~');
  const std::size_t Semicolon = Find(Spec, u';');
  if (Tilde != WideString::npos && Tilde >= 1) {
    Result.FieldName = Spec.substr(0, Tilde);
    const std::size_t SizeEnd = Spec.find(u';', Tilde + 1);
    if (SizeEnd != WideString::npos) {
      Result.ExpectedSize = StrToIntA(ToAnsi(Spec.substr(Tilde + 1, SizeEnd - Tilde - 1)));
    }
  } else if (Semicolon != WideString::npos && Semicolon >= 1) {
    Result.FieldName = Spec.substr(0, Semicolon);
    // Only the first four characters count, in capitals, so a longer clause beginning with DROP
    // matches too. A semicolon at the very end compares an empty text and does not match.
    if (Spec.compare(Semicolon + 1, 4, u"DROP") == 0) Result.ExpectedSize = -1;
  } else {
    Result.FieldName = Spec;
  }
  return Result;
}

WideString GetColumnClause(const WideString& Spec) {
  const std::size_t Semicolon = Find(Spec, u';');
  if (Semicolon == WideString::npos || Semicolon == 0) return {};
  // Cuts at the first semicolon only; later ones stay in the clause.
  return Spec.substr(Semicolon + 1);
}

// Changes Specs in place: on return it holds just the entries still to be done, ready for
// ConvertTable. True when at least one is left.
bool NeedsConvert(QWidget* Owner, const WideString& Database, const WideString& Table, TStrings& Specs) {
  (void)Owner;  // the check shows nothing
  TDIRIDITable Source(nullptr);
  Source.SetDatabaseName(Database);
  Source.SetTableName(Table);
  Source.SetExclusive(true);
  Source.Open();
  try {
    Source.UpdateFieldDefinitions();
    TDIRIDIFieldDefs& Fields = Source.TableFieldDefs();
    Integer I = 0;
    while (I < Specs.Count()) {
      const TColumnSpec Spec = ParseColumnSpec(Specs[I]);
      const Integer Found = Fields.IndexOf(Spec.FieldName);
      bool Keep;
      if (Found >= 0) {
        if (Spec.ExpectedSize == -1) {
          Keep = true;  // the column must go
        } else if (Spec.ExpectedSize > 0) {
          // A size change is due only while the sizes differ: with 40 expected, a column of 30 is
          // kept in the list and one of 40 is struck.
          Keep = Fields.Items(Found)->Size() != Spec.ExpectedSize;
        } else {
          Keep = false;
        }
      } else {
        // A missing column matters only to an entry that adds it. There is nothing left to drop,
        // and nothing to resize.
        Keep = Spec.ExpectedSize == 0;
      }
      if (Keep) {
        ++I;
      } else {
        Specs.Delete(I);
      }
    }
  } catch (...) {
    // Closes the exclusively opened table on the error path too, before the error goes on to the
    // caller.
    Source.Close();
    throw;
  }
  Source.Close();
  return Specs.Count() > 0;
}

std::vector<WideString> UpgradeStatement(const WideString& Table, const TStrings& Specs) {
  std::vector<WideString> Lines{u"ALTER TABLE \"" + Table + u"\""};
  for (Integer I = 0; I < Specs.Count(); ++I) {
    // A comma follows every clause but the last. Two entries give four lines: the ALTER TABLE
    // line, "first,", "second" and NOBACKUP.
    Lines.push_back(GetColumnClause(Specs[I]) + (I + 1 < Specs.Count() ? u"," : u""));
  }
  Lines.push_back(u"NOBACKUP");
  return Lines;
}

void ConvertTable(QWidget* Owner, const WideString& Database, const WideString& Table, const TStrings& Specs) {
  // Without clauses the statement would be only its first and last line, so nothing is run.
  if (Specs.Count() == 0) return;
  auto Form = std::make_unique<TformConvertData>(Owner);
  Form->labCurrentAction->setText(ToQString(u"Converting " + Table));
  Form->show();
  // Lets the form be painted now, because ExecSQL keeps this thread busy until it is done. The
  // form goes when the function is left, by an error as well.
  QCoreApplication::processEvents();
  TDIRIDIQuery Convert(nullptr);
  Convert.SetDatabaseName(Database);
  for (const WideString& Line : UpgradeStatement(Table, Specs)) Convert.SQL().Add(Line);
  Convert.ExecSQL();
}

TformConvertData::TformConvertData(QWidget* Owner) : QDialog(Owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Converting"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel(QStringLiteral("Converting data file.  Please wait..."), this));
  labCurrentAction = new QLabel(this);
  labCurrentAction->setAlignment(Qt::AlignCenter);
  Layout->addWidget(labCurrentAction);
  // The copying animation: a bar that keeps moving.
  auto* Animation = new QProgressBar(this);
  Animation->setRange(0, 0);
  Layout->addWidget(Animation);
}

}  // namespace datacreator
