// TDataSetGridModel: the rows of a dataset as a Qt table model, for the
// grids and lookup lists of the forms.
//
// Columns come from the caller (field name, width in characters, title;
// "~" in a title is a line break), or, when none are given, from the
// dataset's fields. The lines "field<TAB>width<TAB>title" of a form's
// column list read and write them.
//
// The model holds a copy of what the grid shows: each row's display texts,
// colour and bookmark, read by walking the dataset (its position is put
// back afterwards). A data link follows the dataset: opening, closing,
// posting, deleting and refreshing read the rows again, and the model
// resets when they differ from what it shows; otherwise (scrolling, going
// to a bookmark) only the current row moves (OnCurrentRowChanged), so a
// view keeps its selection. Display
// texts: a column's pattern when it has one (date_time_text.h for dates
// and times, number_format.h for numbers); otherwise dates in the regional
// short date, times in the short time, date-times in the general form,
// Booleans "Yes" or nothing, other fields as their text. Dates, times and
// Booleans are centred, numbers right-aligned.
//
// The sort marker (a field and a direction) shows as an arrow in the
// column title. Not thread-safe: the user-interface thread's.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace diridi {

class TDataSource;

struct TGridColumn {
  WideString FieldName;
  Integer Width = 10;
  WideString Title;
  std::string DisplayFormat;
};

// "field\twidth\ttitle" lines and back; a line without a width gets 10 and
// one without a title the field name.
std::vector<TGridColumn> GridColumnsFromLines(const std::vector<WideString>& Lines);
std::vector<WideString> GridColumnLines(const std::vector<TGridColumn>& Columns);

class TDataSetGridModel : public QAbstractTableModel {
 public:
  explicit TDataSetGridModel(QObject* Parent = nullptr);
  ~TDataSetGridModel() override;

  TDataSet* DataSet() const;
  void SetDataSet(TDataSet* Value);
  const std::vector<TGridColumn>& Columns() const { return FColumns; }
  void SetColumns(std::vector<TGridColumn> Value);
  // The columns shown: the caller's, or one per field of the open dataset.
  const std::vector<TGridColumn>& ShownColumns() const { return FShown; }
  Integer ColumnOfField(const WideString& FieldName) const;

  // A row's background, asked while the dataset stands on the row; none
  // keeps the grid's own.
  std::function<std::optional<QColor>(TDataSet* DataSet)> RowColour;
  // A cell's text, asked while the dataset stands on the row (a calculated
  // column); none keeps the column's own display text.
  std::function<std::optional<QString>(TDataSet* DataSet, const TGridColumn& Column)> CellText;
  std::function<void(Integer Row)> OnCurrentRowChanged;

  void SetSortMarker(const WideString& FieldName, bool Ascending);
  const WideString& SortField() const { return FSortField; }
  bool SortAscending() const { return FSortAscending; }

  // Reads the rows again.
  void Refresh();
  Integer CurrentRow() const;
  const TBookmark& BookmarkOfRow(Integer Row) const;
  // Moves the dataset to the row.
  void GoToRow(Integer Row);
  QString Text(Integer Row, Integer Column) const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

 private:
  class TGridLink;
  struct TRow {
    std::vector<QString> Texts;
    TBookmark Bookmark;
    std::optional<QColor> Colour;
    bool operator==(const TRow&) const = default;
  };
  std::vector<TRow> ReadRows();
  void ChooseColumns();
  QString DisplayText(TField* Field, const TGridColumn& Column) const;
  void Scrolled();

  std::unique_ptr<TDataSource> FSource;
  std::unique_ptr<TGridLink> FLink;
  std::vector<TGridColumn> FColumns;
  std::vector<TGridColumn> FShown;
  std::vector<Qt::Alignment> FAlignments;
  std::vector<TRow> FRows;
  WideString FSortField;
  bool FSortAscending = true;
  bool FReading = false;
};

}  // namespace diridi
