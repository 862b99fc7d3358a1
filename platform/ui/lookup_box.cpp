/*
 * Runs an editable drop-down over the rows of a grid model. SetLookup hands the dataset and the
 * columns to the model and notes at which column the key and the display text stand; it must come
 * before a value is set or text is typed, since both indexes start at -1. From then on the combo
 * box's current index is the one record of the chosen row: SetValue and Match find a row and set
 * it, while Value and DisplayText read their column of it.
 */
#include "platform/ui/lookup_box.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include "platform/dataset/dataset_text.h"
#include "platform/ui/picture_mask.h"
#include "platform/ui/qt_text.h"

namespace diridi {

namespace {

// Appends a column for Field unless one shows it already; its index.
Integer EnsureColumn(std::vector<TGridColumn>& Columns, const WideString& Field) {
  for (std::size_t I = 0; I < Columns.size(); ++I) {
    if (SameText(Columns[I].FieldName, Field)) return static_cast<Integer>(I);
  }
  // A new column goes at the end, so an index returned earlier stays right.
  Columns.push_back(TGridColumn{Field, 10, Field, ""});
  return static_cast<Integer>(Columns.size()) - 1;
}

}  // namespace

TLookupComboBox::TLookupComboBox(QWidget* Parent)
    : QComboBox(Parent), FModel(new TDataSetGridModel(this)), FView(new QTableView) {
  // The line edit exists only once the box is editable, so this precedes the completer call and
  // the textEdited connection.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // Match fills in the text itself; Qt's own completer would do so as well.
  setCompleter(nullptr);
  setMaxVisibleItems(20);
  FView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->verticalHeader()->hide();
  FView->horizontalHeader()->hide();
  FView->setShowGrid(false);
  FView->setWordWrap(false);
  FView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  setModel(FModel);
  setView(FView);  // the combo box owns the view from here on
  // textEdited follows the user's typing but not setText, so Match can rewrite the text without
  // being called again.
  QObject::connect(lineEdit(), &QLineEdit::textEdited, [this](const QString& Typed) { Match(Typed); });
  QObject::connect(this, &QComboBox::currentIndexChanged, [this](int) {
    if (OnChange) OnChange();
  });
}

void TLookupComboBox::SetLookup(TDataSet* DataSet, const WideString& KeyField, const WideString& DisplayField,
                                std::vector<TGridColumn> ListColumns) {
  const std::size_t Listed = ListColumns.size();
  // With Name and City listed, display field City and key field Id, the display column is 1 and Id
  // is appended as column 2, which the loop below then hides.
  FDisplayColumn = EnsureColumn(ListColumns, DisplayField);
  FKeyColumn = EnsureColumn(ListColumns, KeyField);
  FModel->SetDataSet(DataSet);
  FModel->SetColumns(ListColumns);
  setModelColumn(FDisplayColumn);
  int Width = 0;
  const int Char = std::max(1, fontMetrics().averageCharWidth());
  for (std::size_t I = 0; I < ListColumns.size(); ++I) {
    // Columns added only for the key or the display text stay hidden when
    // the caller listed others.
    const bool Hidden = Listed > 0 && I >= Listed;
    FView->setColumnHidden(static_cast<int>(I), Hidden);
    FView->setColumnWidth(static_cast<int>(I), ListColumns[I].Width * Char + 8);
    if (!Hidden) Width += ListColumns[I].Width * Char + 8;
  }
  FView->setMinimumWidth(Width + 4);
  setCurrentIndex(-1);
}

WideString TLookupComboBox::Value() const { return FromQString(FModel->Text(currentIndex(), FKeyColumn)); }

WideString TLookupComboBox::DisplayText() const {
  return currentIndex() >= 0 ? FromQString(FModel->Text(currentIndex(), FDisplayColumn)) : FromQString(currentText());
}

void TLookupComboBox::SetPictureMask(const WideString& Mask) {
  const QValidator* Old = lineEdit()->validator();
  // The line edit gets its new validator before the old one is deleted, so it never holds a
  // deleted one.
  lineEdit()->setValidator(Mask.empty() ? nullptr : new TPictureMaskValidator(Mask, this));
  delete Old;
}

WideString TLookupComboBox::PictureMask() const {
  const auto* V = dynamic_cast<const TPictureMaskValidator*>(lineEdit()->validator());
  return V != nullptr ? V->Mask() : WideString();
}

bool TLookupComboBox::SetValue(const WideString& Key) {
  const QString Wanted = ToQString(Key);
  // Keys are compared as whole texts, case included, and the first of several equal ones wins.
  for (int Row = 0; Row < FModel->rowCount(); ++Row) {
    if (FModel->Text(Row, FKeyColumn) == Wanted) {
      setCurrentIndex(Row);
      return true;
    }
  }
  setCurrentIndex(-1);
  return false;
}

void TLookupComboBox::Match(const QString& Typed) {
  // Every text begins with the empty one, so without this an emptied box would jump to the first
  // row.
  if (Typed.isEmpty()) return;
  for (int Row = 0; Row < FModel->rowCount(); ++Row) {
    const QString Text = FModel->Text(Row, FDisplayColumn);
    if (Text.startsWith(Typed, Qt::CaseInsensitive)) {
      setCurrentIndex(Row);
      // The row's own text, the part not typed yet selected, so that the
      // next key replaces it and goes on matching.
      lineEdit()->setText(Text);
      // Typing "ber" with a row "Berlin" shows "Berlin" with 3 characters selected from position
      // 3, "lin".
      lineEdit()->setSelection(static_cast<int>(Typed.size()), static_cast<int>(Text.size() - Typed.size()));
      FView->scrollTo(FModel->index(Row, FDisplayColumn));
      return;
    }
  }
}

}  // namespace diridi
