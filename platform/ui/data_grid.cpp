/*
 * Ties a table view to the dataset model in both directions. The model reports the dataset's
 * current row and the view moves to it; a new current row in the view goes back through GoToRow,
 * and each side ignores a row it already holds, which ends the circle. After each model reset the
 * widths, and the sort marker if there is one, are set again. The column layout travels to and
 * from the registry as text lines.
 */
#include "platform/ui/data_grid.h"

#include <QFontMetrics>
#include <QHeaderView>

#include "platform/dataset/dataset_text.h"
#include "platform/settings/registry.h"
#include "platform/ui/qt_text.h"

namespace diridi {

TDataGrid::TDataGrid(QWidget* Parent) : QTableView(Parent), FModel(new TDataSetGridModel(this)) {
  setModel(FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setHighlightSections(false);

  QObject::connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int Section) {
    const auto& Columns = FModel->ShownColumns();
    if (OnTitleClick && Section >= 0 && Section < static_cast<int>(Columns.size())) {
      OnTitleClick(Columns[static_cast<std::size_t>(Section)].FieldName);
    }
  });
  QObject::connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
    if (OnDoubleClick) OnDoubleClick();
  });
  // Qt calls slots in the order of connection, and setModel has connected the view's own first, so
  // the widths go to the columns the reset brought.
  QObject::connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
    ApplyWidths();
    const WideString Field = FModel->SortField();
    if (!Field.empty()) SetSortMarker(Field, FModel->SortAscending());
  });
  FModel->OnCurrentRowChanged = [this](Integer Row) {
    // -1 means there is no row to follow. A row that is already current is left alone, since
    // setting it again would move the current cell to column 0.
    if (Row < 0 || (currentIndex().isValid() && currentIndex().row() == Row)) return;
    // Follow the dataset without clearing a selection of several rows.
    selectionModel()->setCurrentIndex(FModel->index(Row, 0),
                                      selectionModel()->selectedRows().size() > 1
                                          ? QItemSelectionModel::NoUpdate
                                          : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  // setModel gives the view a new selection model, so this connection must come after it.
  QObject::connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   [this](const QModelIndex& Current, const QModelIndex&) {
                     if (Current.isValid()) FModel->GoToRow(Current.row());
                   });
}

TDataGrid::~TDataGrid() {
  // The model goes first, while the grid its handlers call still stands.
  QObject::disconnect(FModel, nullptr, nullptr, nullptr);
  FModel->OnCurrentRowChanged = nullptr;
  setModel(nullptr);
  delete FModel;
}

void TDataGrid::SetColumns(std::vector<TGridColumn> Columns) { FModel->SetColumns(std::move(Columns)); }

void TDataGrid::SetSortMarker(const WideString& FieldName, bool Ascending) {
  // The model keeps the field even when no column shows it. The indicator is then hidden, and a
  // later reset brings it back once the column is there.
  FModel->SetSortMarker(FieldName, Ascending);
  const Integer Column = FModel->ColumnOfField(FieldName);
  horizontalHeader()->setSortIndicatorShown(Column >= 0);
  if (Column >= 0) horizontalHeader()->setSortIndicator(Column, Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// At least 1, because CurrentColumns divides by it.
int TDataGrid::CharacterWidth() const { return std::max(1, fontMetrics().averageCharWidth()); }

void TDataGrid::ApplyWidths() {
  const auto& Columns = FModel->ShownColumns();
  for (std::size_t I = 0; I < Columns.size(); ++I) {
    // At 7 pixels a character, a width of 10 becomes 78 pixels. CurrentColumns reverses this sum,
    // so the two must change together.
    setColumnWidth(static_cast<int>(I), Columns[I].Width * CharacterWidth() + 8);
  }
  // Titles with line breaks need a taller header.
  int Lines = 1;
  // Each "~" in a title is a line break, as in headerData: "Net~amount" needs two lines. The
  // tallest title decides.
  for (const TGridColumn& C : Columns) Lines = std::max<int>(Lines, 1 + static_cast<int>(std::count(C.Title.begin(), C.Title.end(), u'~')));
  horizontalHeader()->setMinimumHeight(Lines * fontMetrics().height() + 8);
}

std::vector<TBookmark> TDataGrid::SelectedBookmarks() const {
  std::vector<TBookmark> Result;
  for (const QModelIndex& Index : selectionModel()->selectedRows()) Result.push_back(FModel->BookmarkOfRow(Index.row()));
  return Result;
}

std::vector<TGridColumn> TDataGrid::CurrentColumns() const {
  std::vector<TGridColumn> Columns = FModel->ShownColumns();
  for (std::size_t I = 0; I < Columns.size(); ++I) {
    // Half a character is added so that the division rounds to the nearest: at 7 pixels a
    // character, 78 gives 73 / 7 = 10 and 74 gives 69 / 7 = 9.
    Columns[I].Width = std::max(1, (columnWidth(static_cast<int>(I)) - 8 + CharacterWidth() / 2) / CharacterWidth());
  }
  return Columns;
}

void TDataGrid::SaveLayout(const AnsiString& RegistryPath) const {
  TRegistry R;
  if (!R.OpenKey(RegistryPath + "\\Columns", true)) return;
  const std::vector<WideString> Lines = GridColumnLines(CurrentColumns());
  // Old values go first, or a layout with fewer columns would leave numbered lines of the longer
  // one behind.
  for (const AnsiString& Name : R.GetValueNames()) R.DeleteValue(Name);
  R.WriteInteger("Count", static_cast<Integer>(Lines.size()));
  for (std::size_t I = 0; I < Lines.size(); ++I) R.WriteString(std::to_string(I), ToAnsi(Lines[I]));
}

bool TDataGrid::LoadLayout(const AnsiString& RegistryPath) {
  TRegistry R;
  if (!R.OpenKeyReadOnly(RegistryPath + "\\Columns") || R.GetDataType("Count") != rdInteger) return false;
  std::vector<WideString> Lines;
  for (Integer I = 0; I < R.ReadInteger("Count"); ++I) {
    // A line that is missing or not a string is passed over; the others keep their order.
    if (R.GetDataType(std::to_string(I)) == rdString) Lines.push_back(ToWide(R.ReadString(std::to_string(I))));
  }
  std::vector<TGridColumn> Columns = GridColumnsFromLines(Lines);
  // The present columns stay when no line could be used. Setting an empty list would instead show
  // a column for each field of the dataset.
  if (Columns.empty()) return false;
  SetColumns(std::move(Columns));
  return true;
}

}  // namespace diridi
