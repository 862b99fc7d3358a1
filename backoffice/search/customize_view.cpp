/*
 * Lets the user choose and order the columns of a list in a modal dialog. ShowCustomizeView hands
 * the current column lines to the form, whose constructor divides the fields between an available
 * and a selected list; after OK, ColumnLines turns the selected list back into lines. Each list
 * item carries its field name as user data, and lookups go by that name and not by the visible
 * caption. FFields, filled once by the constructor, supplies the titles and widths on the way out.
 */
#include "backoffice/search/customize_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/help/help_viewer.h"
#include "engine/foundation/text/ascii_text.h"
#include "platform/ui/grid_model.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// Returns the first row whose name matches without regard to ASCII case, or null. The pointer
// leads into the vector and is valid only as long as that vector is not changed.
const TDataFieldRow* RowOf(const std::vector<TDataFieldRow>& Fields, const AnsiString& Name) {
  for (const auto& Row : Fields) {
    if (diridi::SameTextAscii(Row.Name, Name)) return &Row;
  }
  return nullptr;
}

AnsiString NameOf(const QListWidgetItem* Item) { return QToAnsi(Item->data(Qt::UserRole).toString()); }

// The item has no owner yet; the list it is added to takes it over.
QListWidgetItem* NewItem(const AnsiString& Name, const AnsiString& Text) {
  auto* Item = new QListWidgetItem(AnsiToQ(Text));
  Item->setData(Qt::UserRole, AnsiToQ(Name));
  return Item;
}

// Only the available list is sorted. The order of the selected list is the column order, so
// sorting it would destroy the user's choice.
QListWidget* NewList(QWidget* Parent, const char* Name, bool Sorted) {
  auto* List = new QListWidget(Parent);
  List->setObjectName(QString::fromLatin1(Name));
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->setSortingEnabled(Sorted);
  return List;
}

// The caption is UTF-8 because it holds arrow symbols. The hint doubles as the accessible name,
// since an arrow alone tells a screen reader little.
QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Text, const char* Hint) {
  auto* Button = new QPushButton(QString::fromUtf8(Text), Parent);
  Button->setObjectName(QString::fromLatin1(Name));
  Button->setToolTip(QString::fromLatin1(Hint));
  Button->setAccessibleName(QString::fromLatin1(Hint));
  return Button;
}

}  // namespace

TformCustomizeView::TformCustomizeView(QWidget* Owner, const AnsiString& TableName,
                                       const std::vector<diridi::WideString>& Columns,
                                       const std::vector<TDataFieldRow>& Fields)
    : QDialog(Owner), FTableName(TableName) {
  setObjectName(QStringLiteral("formCustomizeView"));
  setWindowTitle(QStringLiteral("Customize List View"));
  lbAvailable = NewList(this, "lbAvailable", true);
  lbSelected = NewList(this, "lbSelected", false);
  btnInclude = NewButton(this, "btnInclude", "\xE2\x96\xB6", "Include field");
  btnIncludeAll = NewButton(this, "btnIncludeAll", "\xE2\x96\xB6\xE2\x96\xB6", "Include all fields");
  btnExclude = NewButton(this, "btnExclude", "\xE2\x97\x80", "Exclude field");
  btnExcludeAll = NewButton(this, "btnExcludeAll", "\xE2\x97\x80\xE2\x97\x80", "Exclude All fields");
  btnMoveUp = NewButton(this, "btnMoveUp", "\xE2\x96\xB2", "Move field up");
  btnMoveDown = NewButton(this, "btnMoveDown", "\xE2\x96\xBC", "Move field down");
  auto* btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* btnHelp = new QPushButton(QStringLiteral("Help"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));

  auto* Intro = new QLabel(
      QStringLiteral("Select from the list of available fields to control which columns display in the list."), this);
  Intro->setWordWrap(true);
  auto* Note = new QLabel(
      QStringLiteral("Note: Making changes to fields will reset the column widths to their default width."), this);
  Note->setWordWrap(true);

  auto* Middle = new QVBoxLayout;
  Middle->addStretch();
  for (QPushButton* B : {btnInclude, btnIncludeAll, btnExclude, btnExcludeAll}) Middle->addWidget(B);
  Middle->addStretch();
  auto* Right = new QVBoxLayout;
  Right->addStretch();
  Right->addWidget(btnMoveUp);
  Right->addWidget(btnMoveDown);
  Right->addStretch();
  auto* Lists = new QGridLayout;
  Lists->addWidget(new QLabel(QStringLiteral("Available Fields"), this), 0, 0);
  Lists->addWidget(new QLabel(QStringLiteral("Selected Fields"), this), 0, 2);
  Lists->addWidget(lbAvailable, 1, 0);
  Lists->addLayout(Middle, 1, 1);
  Lists->addWidget(lbSelected, 1, 2);
  Lists->addLayout(Right, 1, 3);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  Buttons->addWidget(btnHelp);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(Intro);
  Main->addLayout(Lists, 1);
  Main->addWidget(Note);
  Main->addLayout(Buttons);
  resize(480, 360);

  // One placeholder per current column; a row offered here takes its
  // column's place, every other offered row is available.
  for (const diridi::TGridColumn& C : diridi::GridColumnsFromLines(Columns)) {
    // The placeholder starts with the column's stored title, which stays if no offered field
    // matches it below.
    lbSelected->addItem(NewItem(diridi::ToAnsi(C.FieldName), diridi::ToAnsi(C.Title)));
  }
  for (const TDataFieldRow& Row : Fields) {
    // A current column whose field is skipped here keeps its placeholder. It is also missing from
    // FFields, so ColumnLines falls back to its plain name and a width of 1.
    if (!Row.Sortable || Row.Hidden) continue;
    FFields.push_back(Row);
    const AnsiString Text = Row.Alias.empty() ? Row.Name : Row.Alias;
    bool Placed = false;
    // Stops at the first match, so a column keeps its position and only its caption changes.
    for (int I = 0; I < lbSelected->count() && !Placed; ++I) {
      QListWidgetItem* Item = lbSelected->item(I);
      if (diridi::SameTextAscii(NameOf(Item), Row.Name)) {
        Item->setText(AnsiToQ(Text));
        Placed = true;
      }
    }
    if (!Placed) lbAvailable->addItem(NewItem(Row.Name, Text));
  }

  connect(btnInclude, &QPushButton::clicked, this, [this] { IncludeField(); });
  connect(btnIncludeAll, &QPushButton::clicked, this, [this] { IncludeAllFields(); });
  connect(btnExclude, &QPushButton::clicked, this, [this] { ExcludeField(); });
  connect(btnExcludeAll, &QPushButton::clicked, this, [this] { ExcludeAllFields(); });
  connect(btnMoveUp, &QPushButton::clicked, this, [this] { MoveFieldUp(); });
  connect(btnMoveDown, &QPushButton::clicked, this, [this] { MoveFieldDown(); });
  connect(lbAvailable, &QListWidget::itemDoubleClicked, this, [this] { IncludeField(); });
  connect(lbSelected, &QListWidget::itemDoubleClicked, this, [this] { ExcludeField(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { OK(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnHelp, &QPushButton::clicked, this, [] { HelpManager().HelpContext(kCustomizeViewHelpContext); });
  // The lists are filled by now; without this call the buttons would ignore an empty list until
  // the first move.
  UpdateButtons();
}

// Goes by whether a list has items, not by whether any are selected. MoveMarked and MoveCurrent
// therefore have to cope with a click that has nothing to act on.
void TformCustomizeView::UpdateButtons() {
  const bool Available = lbAvailable->count() > 0;
  const bool Selected = lbSelected->count() > 0;
  btnInclude->setEnabled(Available);
  btnIncludeAll->setEnabled(Available);
  btnExclude->setEnabled(Selected);
  btnExcludeAll->setEnabled(Selected);
  btnMoveUp->setEnabled(Selected);
  btnMoveDown->setEnabled(Selected);
}

// Moves the selected items and then selects the nearest remaining one, so repeated clicks walk
// through the list. With A, B, C, D and B and C selected, First is 1, A and D remain, and D at row
// 1 becomes selected.
void TformCustomizeView::MoveMarked(QListWidget* From, QListWidget* To) {
  int First = -1;
  for (int I = 0; I < From->count() && First < 0; ++I) {
    if (From->item(I)->isSelected()) First = I;
  }
  if (First < 0) return;
  std::vector<QListWidgetItem*> Moved;
  // The index advances only when an item stays, because taking one out shifts the next into its
  // row.
  for (int I = 0; I < From->count();) {
    if (From->item(I)->isSelected()) {
      // Taking an item out ends the list's ownership, so every pointer collected here must be
      // added to the other list below.
      Moved.push_back(From->takeItem(I));
    } else {
      ++I;
    }
  }
  To->clearSelection();
  for (QListWidgetItem* Item : Moved) {
    Item->setSelected(false);
    // Lands at the end of the selected list, but at its sorted place in the available one.
    To->addItem(Item);
  }
  From->clearSelection();
  if (From->count() > 0) {
    // First may lie past the end when the tail was moved, so it is limited to the last row.
    const int Nearest = std::min(First, From->count() - 1);
    From->setCurrentRow(Nearest);
    From->item(Nearest)->setSelected(true);
  }
  UpdateButtons();
}

void TformCustomizeView::MoveAll(QListWidget* From, QListWidget* To) {
  // Also works on an empty list: nothing gets selected and MoveMarked returns at once.
  From->selectAll();
  MoveMarked(From, To);
}

void TformCustomizeView::IncludeField() { MoveMarked(lbAvailable, lbSelected); }
void TformCustomizeView::IncludeAllFields() { MoveAll(lbAvailable, lbSelected); }
void TformCustomizeView::ExcludeField() { MoveMarked(lbSelected, lbAvailable); }
void TformCustomizeView::ExcludeAllFields() { MoveAll(lbSelected, lbAvailable); }

// Moves only the current row, even when several are selected, and does nothing at either end. With
// A, B, C and B moved down, B is taken out, leaving A and C, and goes back in at index 2, giving
// A, C, B.
void TformCustomizeView::MoveCurrent(int Step) {
  const int Row = lbSelected->currentRow();
  // Worked out before the item is taken out, since that changes the list's current row.
  const int Target = Row + Step;
  if (Row < 0 || Target < 0 || Target >= lbSelected->count()) return;
  QListWidgetItem* Item = lbSelected->takeItem(Row);
  lbSelected->insertItem(Target, Item);
  lbSelected->clearSelection();
  lbSelected->setCurrentRow(Target);
  Item->setSelected(true);
}

void TformCustomizeView::MoveFieldUp() { MoveCurrent(-1); }
void TformCustomizeView::MoveFieldDown() { MoveCurrent(1); }

// Builds the lines in the order of the selected list. Widths come from the field rows and not from
// the previous columns, which is why the dialog warns that widths are reset.
std::vector<diridi::WideString> TformCustomizeView::ColumnLines() const {
  std::vector<diridi::TGridColumn> Columns;
  for (int I = 0; I < lbSelected->count(); ++I) {
    const AnsiString Name = NameOf(lbSelected->item(I));
    diridi::TGridColumn C;
    C.FieldName = diridi::ToWide(Name);
    if (const TDataFieldRow* Row = RowOf(FFields, Name)) {
      // Takes the field row's spelling, which may differ in case from the one in the old column
      // line.
      C.FieldName = diridi::ToWide(Row->Name);
      C.Width = Row->Width;
      C.Title = diridi::ToWide(Row->Alias.empty() ? Row->Name : Row->Alias);
    } else {
      C.Width = 1;
      C.Title = C.FieldName;
    }
    Columns.push_back(C);
  }
  return diridi::GridColumnLines(Columns);
}

void TformCustomizeView::OK() {
  // ShowCustomizeView tests this flag and not the result of exec, so it has to be set before the
  // dialog closes.
  FOKPressed = true;
  accept();
}

// Columns is replaced only after OK; on any other way out it keeps its contents and the result is
// false.
bool ShowCustomizeView(QWidget* Owner, const AnsiString& TableName, std::vector<diridi::WideString>& Columns,
                       const std::vector<TDataFieldRow>& Fields) {
  TformCustomizeView Form(Owner, TableName, Columns, Fields);
  Form.exec();
  if (!Form.OKPressed()) return false;
  Columns = Form.ColumnLines();
  return true;
}

}  // namespace backoffice
