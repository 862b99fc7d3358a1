// TDataGrid: a grid of a dataset's rows (TDataSetGridModel) with row
// selection, several rows at once with Shift or Ctrl, titles that ask for
// sorting when clicked, and a column layout kept in the registry.
//
// The grid follows the dataset's current row, and selecting a row moves
// the dataset to it. A title click calls OnTitleClick with the column's
// field; the caller sorts (usually by running its query again) and sets the
// marker with SetSortMarker. A double click calls OnDoubleClick.
//
// Layout: SaveLayout writes the columns (field, width in characters,
// title) under the registry key RegistryPath + "\Columns" (values "Count"
// and "0".."n-1", each a column line); LoadLayout reads them back and
// answers false when the key has none.
//
// Not thread-safe: the user-interface thread's.
#pragma once

#include <QTableView>
#include <functional>
#include <vector>

#include "platform/ui/grid_model.h"

namespace diridi {

class TDataGrid : public QTableView {
 public:
  explicit TDataGrid(QWidget* Parent = nullptr);
  ~TDataGrid() override;

  TDataSetGridModel& GridModel() { return *FModel; }
  void SetDataSet(TDataSet* DataSet) { FModel->SetDataSet(DataSet); }
  void SetColumns(std::vector<TGridColumn> Columns);
  void SetSortMarker(const WideString& FieldName, bool Ascending);
  // The bookmarks of the selected rows, in the order they were selected.
  std::vector<TBookmark> SelectedBookmarks() const;
  // The column widths in characters as the user left them.
  std::vector<TGridColumn> CurrentColumns() const;

  void SaveLayout(const AnsiString& RegistryPath) const;
  bool LoadLayout(const AnsiString& RegistryPath);

  std::function<void(const WideString& FieldName)> OnTitleClick;
  std::function<void()> OnDoubleClick;

 private:
  void ApplyWidths();
  int CharacterWidth() const;

  TDataSetGridModel* FModel;
};

}  // namespace diridi
