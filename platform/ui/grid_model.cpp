/*
 * Copies a dataset's rows into memory as texts, colours and bookmarks, and answers Qt's table
 * calls from that copy. TGridLink passes on the dataset's events: a change of data runs Refresh,
 * which chooses the columns, walks the dataset and resets the model only if something differs,
 * while a scroll just reports the current row. The walk itself moves the dataset, so FReading is
 * set meanwhile and events that arrive then are dropped. Bookmarks link the copied rows to the
 * dataset's own, both to find the current row and to go to another.
 */
#include "platform/ui/grid_model.h"

#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/format/number_format.h"
#include "platform/format/regional_settings.h"
#include "platform/ui/qt_text.h"

namespace diridi {

class TDataSetGridModel::TGridLink : public TDataLink {
 public:
  explicit TGridLink(TDataSetGridModel* Model) : FModel(Model) {}

 protected:
  void ActiveChanged() override { FModel->Refresh(); }
  void DataSetChanged() override { FModel->Refresh(); }
  // A move changes no content, so the copy is kept and only the current row is reported.
  void DataSetScrolled(Integer) override { FModel->Scrolled(); }
  // Nothing is refreshed here: with the dataset out of dsBrowse, ReadRows would return no rows and
  // the grid would go empty.
  void EditingChanged() override {}

 private:
  TDataSetGridModel* FModel;
};

std::vector<TGridColumn> GridColumnsFromLines(const std::vector<WideString>& Lines) {
  std::vector<TGridColumn> Columns;
  for (const WideString& Line : Lines) {
    TGridColumn C;
    // A line is field, tab, width, tab, title, and the last two may be missing.
    // "NAME\t25\tFull~name" gives width 25 and the title "Full~name"; "NAME" alone has its field
    // name as title and keeps the width of a new TGridColumn.
    const std::size_t Tab1 = Line.find(u'\t');
    C.FieldName = Line.substr(0, Tab1);
    if (C.FieldName.empty()) continue;
    if (Tab1 != WideString::npos) {
      const std::size_t Tab2 = Line.find(u'\t', Tab1 + 1);
      const std::string Width = ToAnsi(Line.substr(Tab1 + 1, Tab2 == WideString::npos ? WideString::npos : Tab2 - Tab1 - 1));
      try {
        // stoi throws when the text does not start with a number or the number does not fit an
        // int, and the width becomes 10. "0" and "-3" become 1.
        C.Width = std::max(1, std::stoi(Width));
      } catch (...) {
        C.Width = 10;
      }
      if (Tab2 != WideString::npos) C.Title = Line.substr(Tab2 + 1);
    }
    if (C.Title.empty()) C.Title = C.FieldName;
    Columns.push_back(std::move(C));
  }
  return Columns;
}

std::vector<WideString> GridColumnLines(const std::vector<TGridColumn>& Columns) {
  std::vector<WideString> Lines;
  // Writes the form GridColumnsFromLines reads. DisplayFormat is not part of a line, so it does
  // not come back from one.
  for (const TGridColumn& C : Columns) Lines.push_back(C.FieldName + u"\t" + ToWide(std::to_string(C.Width)) + u"\t" + C.Title);
  return Lines;
}

TDataSetGridModel::TDataSetGridModel(QObject* Parent)
    : QAbstractTableModel(Parent), FSource(std::make_unique<TDataSource>(nullptr)), FLink(std::make_unique<TGridLink>(this)) {
  FLink->SetDataSource(FSource.get());
}

TDataSetGridModel::~TDataSetGridModel() {
  FReading = true;  // no resets while the model goes
  FLink->SetDataSource(nullptr);
}

TDataSet* TDataSetGridModel::DataSet() const { return FSource->DataSet(); }

void TDataSetGridModel::SetDataSet(TDataSet* Value) {
  FSource->SetDataSet(Value);
  Refresh();
}

void TDataSetGridModel::SetColumns(std::vector<TGridColumn> Value) {
  FColumns = std::move(Value);
  Refresh();
}

Integer TDataSetGridModel::ColumnOfField(const WideString& FieldName) const {
  for (std::size_t I = 0; I < FShown.size(); ++I) {
    if (SameText(FShown[I].FieldName, FieldName)) return static_cast<Integer>(I);
  }
  return -1;
}

void TDataSetGridModel::SetSortMarker(const WideString& FieldName, bool Ascending) {
  FSortField = FieldName;
  FSortAscending = Ascending;
  // Makes the header ask for its sections again. Without columns the last section would be -1, so
  // nothing is sent.
  if (!FShown.empty()) emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(FShown.size()) - 1);
}

void TDataSetGridModel::ChooseColumns() {
  FShown = FColumns;
  TDataSet* D = DataSet();
  // Columns that were set win. Only when there are none does an open dataset supply one for each
  // field, with the field's size held between 6 and 40: a size of 0 gives 6, and 200 gives 40.
  if (FShown.empty() && D != nullptr && D->Active()) {
    for (Integer I = 0; I < D->FieldCount(); ++I) {
      TField* F = D->Fields().Fields(I);
      FShown.push_back(TGridColumn{F->FieldName(), std::clamp(F->Size(), 6, 40), F->DisplayLabel(), ""});
    }
  }
  // Rebuilt together with FShown and in the same order, because data() looks up both with one
  // column number.
  FAlignments.clear();
  for (const TGridColumn& C : FShown) {
    TField* F = D != nullptr && D->Active() ? D->FindField(C.FieldName) : nullptr;
    Qt::Alignment A = Qt::AlignLeft | Qt::AlignVCenter;
    // A closed dataset or a name without a field leaves the column aligned to the left.
    if (F != nullptr) {
      switch (F->DataType()) {
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
        case ftBoolean: A = Qt::AlignCenter; break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftLargeint:
        case ftAutoInc:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd: A = Qt::AlignRight | Qt::AlignVCenter; break;
        default: break;
      }
    }
    FAlignments.push_back(A);
  }
}

QString TDataSetGridModel::DisplayText(TField* Field, const TGridColumn& Column) const {
  if (Field == nullptr || Field->IsNull()) return QString();
  const TDIRIDIFormatSettings& S = RegionalSettings().Formats;
  try {
    switch (Field->DataType()) {
      case ftDate:
        // A column's own format comes first; dates and times without one take the regional short
        // format.
        return ToQString(ToWide(FormatDateTime(Column.DisplayFormat.empty() ? S.ShortDateFormat : Column.DisplayFormat,
                                               Field->AsDateTime())));
      case ftTime:
        return ToQString(ToWide(FormatDateTime(Column.DisplayFormat.empty() ? S.ShortTimeFormat : Column.DisplayFormat,
                                               Field->AsDateTime())));
      case ftDateTime:
      case ftTimeStamp: return ToQString(ToWide(FormatDateTime(Column.DisplayFormat, Field->AsDateTime())));
      // False shows an empty cell, just as null does, so only the true values stand out.
      case ftBoolean: return Field->AsBoolean() ? QStringLiteral("Yes") : QString();
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftFMTBcd:
        if (!Column.DisplayFormat.empty()) return ToQString(ToWide(FormatFloat(Column.DisplayFormat, Field->AsFloat())));
        return ToQString(Field->AsString());
      case ftBlob:
      case ftGraphic:
      case ftTypedBinary: return QStringLiteral("(Blob)");
      default: return ToQString(Field->AsString());
    }
  } catch (const EDIRIDIException& E) {
    // A value the pattern cannot show (a date outside the calendar) shows
    // the reason instead of ending the paint.
    return QString::fromUtf8(E.what());
  }
}

std::vector<TDataSetGridModel::TRow> TDataSetGridModel::ReadRows() {
  std::vector<TRow> Rows;
  TDataSet* D = DataSet();
  // Only an open dataset in dsBrowse is walked. In other states the result is empty, and so is the
  // grid after the Refresh that asked.
  if (D == nullptr || !D->Active() || D->State() != dsBrowse) return Rows;
  std::vector<TField*> Fields;
  // Looked up once for the whole walk; a null field shows as an empty cell in DisplayText.
  for (const TGridColumn& C : FShown) Fields.push_back(D->FindField(C.FieldName));
  // Keeps linked controls from following the walk row by row. It must be matched by EnableControls
  // on both ways out, the normal one and the exception.
  D->DisableControls();
  try {
    // The walk ends behind the last row, so the place is marked first; an empty dataset has no row
    // to mark.
    const TBookmark Here = D->IsEmpty() ? TBookmark() : D->GetBookmark();
    for (D->First(); !D->Eof(); D->Next()) {
      TRow Row;
      for (std::size_t I = 0; I < FShown.size(); ++I) {
        // CellText may supply the text, and nullopt leaves it to DisplayText. Like RowColour
        // below, it is called while the dataset stands on the row, so it can read the other fields
        // but should not move the dataset.
        std::optional<QString> Text = CellText ? CellText(D, FShown[I]) : std::nullopt;
        Row.Texts.push_back(Text ? *Text : DisplayText(Fields[I], FShown[I]));
      }
      Row.Bookmark = D->GetBookmark();
      if (RowColour) Row.Colour = RowColour(D);
      Rows.push_back(std::move(Row));
    }
    if (!Here.empty()) D->GotoBookmark(Here);
  } catch (...) {
    D->EnableControls();
    throw;
  }
  D->EnableControls();
  return Rows;
}

void TDataSetGridModel::Refresh() {
  if (FReading) return;
  FReading = true;
  // ChooseColumns overwrites FShown, so the old columns are kept for the comparison below.
  const std::vector<TGridColumn> OldShown = FShown;
  std::vector<TRow> Rows;
  try {
    ChooseColumns();
    Rows = ReadRows();
  } catch (...) {
    // Without this, one failed read would leave the guard set and stop every later refresh.
    FReading = false;
    throw;
  }
  // Equal rows and columns skip the reset, because a reset makes the view lose its selection.
  const bool Same = Rows == FRows && OldShown.size() == FShown.size() &&
                    std::equal(OldShown.begin(), OldShown.end(), FShown.begin(), [](const TGridColumn& A, const TGridColumn& B) {
                      return A.FieldName == B.FieldName && A.Width == B.Width && A.Title == B.Title &&
                             A.DisplayFormat == B.DisplayFormat;
                    });
  if (!Same) {
    beginResetModel();
    FRows = std::move(Rows);
    endResetModel();
  }
  // The guard stays set through the reset, so dataset events raised by its handlers are dropped.
  // It is cleared before the callback, whose row number is then found among the new rows.
  FReading = false;
  if (OnCurrentRowChanged) OnCurrentRowChanged(CurrentRow());
}

void TDataSetGridModel::Scrolled() {
  if (!FReading && OnCurrentRowChanged) OnCurrentRowChanged(CurrentRow());
}

Integer TDataSetGridModel::CurrentRow() const {
  TDataSet* D = DataSet();
  if (D == nullptr || !D->Active() || D->IsEmpty() || D->State() != dsBrowse) return -1;
  const TBookmark Here = const_cast<TDataSet*>(D)->GetBookmark();
  // The copy holds no record numbers, so the bookmarks are compared one by one, at a cost that
  // grows with the rows. -1 also answers for a row that is not in the copy.
  for (std::size_t I = 0; I < FRows.size(); ++I) {
    if (FRows[I].Bookmark == Here) return static_cast<Integer>(I);
  }
  return -1;
}

const TBookmark& TDataSetGridModel::BookmarkOfRow(Integer Row) const {
  // The result is a reference, so the empty bookmark for a row out of range must outlive the call.
  static const TBookmark kNone;
  return Row >= 0 && Row < static_cast<Integer>(FRows.size()) ? FRows[static_cast<std::size_t>(Row)].Bookmark : kNone;
}

void TDataSetGridModel::GoToRow(Integer Row) {
  TDataSet* D = DataSet();
  if (D == nullptr || !D->Active() || Row < 0 || Row >= static_cast<Integer>(FRows.size())) return;
  // Ends the circle with the grid: when the grid has just followed the dataset, its selection
  // change arrives here, and the dataset must not be moved again.
  if (Row == CurrentRow()) return;
  D->GotoBookmark(FRows[static_cast<std::size_t>(Row)].Bookmark);
}

QString TDataSetGridModel::Text(Integer Row, Integer Column) const {
  if (Row < 0 || Row >= static_cast<Integer>(FRows.size()) || Column < 0 || Column >= static_cast<Integer>(FShown.size())) {
    return QString();
  }
  return FRows[static_cast<std::size_t>(Row)].Texts[static_cast<std::size_t>(Column)];
}

int TDataSetGridModel::rowCount(const QModelIndex& Parent) const {
  // A valid parent asks for the children of a cell, and a table's cells have none.
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDataSetGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FShown.size());
}

QVariant TDataSetGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= static_cast<int>(FRows.size()) || Index.column() >= static_cast<int>(FShown.size())) {
    return QVariant();
  }
  const TRow& Row = FRows[static_cast<std::size_t>(Index.row())];
  switch (Role) {
    case Qt::DisplayRole:
    // The edit role gives the same formatted text as the display, not the field's value.
    case Qt::EditRole: return Row.Texts[static_cast<std::size_t>(Index.column())];
    case Qt::TextAlignmentRole: return QVariant::fromValue(FAlignments[static_cast<std::size_t>(Index.column())]);
    case Qt::BackgroundRole: return Row.Colour ? QVariant(*Row.Colour) : QVariant();
    default: return QVariant();
  }
}

QVariant TDataSetGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= static_cast<int>(FShown.size())) {
    return QAbstractTableModel::headerData(Section, Orientation, Role);
  }
  const TGridColumn& C = FShown[static_cast<std::size_t>(Section)];
  // "Net~amount" shows on two lines; ApplyWidths counts the same "~" to make the header tall
  // enough.
  if (Role == Qt::DisplayRole) return ToQString(C.Title).replace(QLatin1Char('~'), QLatin1Char('\n'));
  // Qt's header asks for this role to choose the first order of a newly clicked section. Only the
  // marked column answers; for the others the empty value leaves Qt's own choice, ascending.
  if (Role == Qt::InitialSortOrderRole && SameText(C.FieldName, FSortField)) {
    return FSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
  }
  return QVariant();
}

}  // namespace diridi
