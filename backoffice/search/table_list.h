// TformChildList: a list of the rows of one store table, embeddable in
// another window (TChildForm), with a find bar, a free-text search, sorting
// by a title click and the column set of the dictionary "DataField"; and
// TformPopupSearch with ShowPopupSearch, the popup around such a list that
// the report search dialog's lookup boxes open to pick a row.
//
// The SQL is built by table_list_sql.h; a query that cannot be opened
// leaves the list empty with "There is no data found.". The SELECT lists
// the grid's columns (the user's choice, customize_view.h), else the
// dictionary's default and required ones, always with the key column.
//
// Kept in the registry (current user) under the list's registry path: the
// grid's column layout (key "Columns", data_grid.h) and the sort
// ("SortField", "SortDirection"), read before the first query and written
// after each title click and when the list closes. A stored sort or layout
// column that is not a column of the table is not used (the sort falls
// back to the name or key column, the layout drops it), so nothing from
// the registry reaches the SQL unchecked.
//
// Display: date-time columns in the regional short date (with the short
// time in the list of "Order"), dates, times and Booleans ("Yes" or
// nothing) as the grid shows them, centred.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "backoffice/search/customize_view.h"
#include "backoffice/search/table_list_sql.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;
class QAction;

namespace diridi {
class TDIRIDIDatabase;
class TDIRIDIQuery;
class TDIRIDITable;
class TDataGrid;
class TDataSet;
class TLookupComboBox;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kNoDataFoundText = "There is no data found.";

// A form that can live inside another window: given a parent it fills it
// without a border.
class TChildForm : public QWidget {
 public:
  TChildForm(QWidget* Owner, QWidget* Parent);
  bool AsChild() const { return FAsChild; }
  virtual bool CanChange() { return true; }

 private:
  bool FAsChild = false;
  QWidget* FTempParent = nullptr;
};

// The list's actions: each hidden until its hook is set, except
// "Customize View...", which is always there.
enum TListAction {
  laNew,
  laCopy,
  laEdit,
  laDelete,
  laView,
  laPrint,
  laPreview,
  laFavorite,
  laChangePassword,
  laSelect,
  laCustomizeView
};

class TformChildList : public TChildForm {
 public:
  using THook = std::function<void()>;

  TformChildList(QWidget* Owner, QWidget* Parent = nullptr);
  ~TformChildList() override;

  void SetPrimaryKeyField(const diridi::AnsiString& Value) { FPrimaryKeyField = Value; }
  const diridi::AnsiString& PrimaryKeyField() const { return FPrimaryKeyField; }
  void SetCenterKeyField(const diridi::AnsiString& Value) { FCenterKeyField = Value; }
  const diridi::AnsiString& CenterKeyField() const { return FCenterKeyField; }
  void SetCenterNameField(const diridi::AnsiString& Value) { FCenterNameField = Value; }
  // Loads the column information of Table from "DataField".
  void SetFieldTableName(const diridi::AnsiString& Table);
  const diridi::AnsiString& FieldTableName() const { return FFindTableName; }
  void SetListCaption(const diridi::AnsiString& Value);
  const diridi::AnsiString& ListCaption() const { return FListCaption; }
  // Path + "\ListWindows\" + caption + "\".
  void SetListRegistryPath(const diridi::AnsiString& Path);
  const diridi::AnsiString& ListRegistryPath() const { return FRegistryPath; }
  // The session and database of the query and of the dictionary.
  void SetDataConnection(diridi::TDIRIDIDatabase* Database);
  void SetSystemDataConnection(diridi::TDIRIDIDatabase* Database);
  void SetInactiveFilter(const diridi::AnsiString& Label, const diridi::AnsiString& SQLFilter);
  // No alternating row colours; the find bar shown without "Close".
  void SetPopupSearchMode();
  // A caller's panel in the find bar.
  void SetCustomPanel(QWidget* Panel);
  void SetNoDataText(const diridi::AnsiString& Text);

  void RunQuery(const diridi::AnsiString& FindValue, bool Search);
  // Reopens the same SQL, back on FindValue (else the current row).
  void RefreshTheQuery(const diridi::AnsiString& FindValue);
  // The grid's columns after a query: the dictionary's default ones when
  // the grid has none; the column definitions from the query's fields when
  // the table has no dictionary rows.
  void SetFieldList();
  void PassFindInfo(const diridi::AnsiString& FindValue, const diridi::AnsiString& FindField, bool ShowPanel);
  diridi::AnsiString GetKeyValue();
  diridi::AnsiString GetFieldValue(const diridi::AnsiString& Name);
  // The key of every selected row, in the order they were selected.
  void GetSelectedList(std::vector<diridi::AnsiString>& List);
  void GoToLast();
  // A title click: sort by Field, or reverse when it is the sort column.
  void SortBy(const diridi::AnsiString& Field);
  // The column chooser; on OK the grid takes the new columns and the
  // query runs again.
  void CustomizeView();

  diridi::AnsiString FindText() const;
  void SetFindText(const diridi::AnsiString& Value);
  diridi::AnsiString FindField() const;
  void SetFindField(const diridi::AnsiString& Value);
  bool FindActive() const;
  // Showing the bar focuses the find box; hiding it clears the find text
  // and runs the query without a find.
  void SetFindActive(bool Value);
  // Esc (and "Cancel") in the find bar.
  void CancelFind();

  // The hooks of the actions; setting one shows its action.
  void SetAction(TListAction Action, THook Hook);
  void SetNewAction(THook Hook) { SetAction(laNew, std::move(Hook)); }
  void SetCopyAction(THook Hook) { SetAction(laCopy, std::move(Hook)); }
  void SetEditAction(THook Hook) { SetAction(laEdit, std::move(Hook)); }
  void SetDeleteAction(THook Hook) { SetAction(laDelete, std::move(Hook)); }
  void SetViewAction(THook Hook) { SetAction(laView, std::move(Hook)); }
  void SetPrintAction(THook Hook) { SetAction(laPrint, std::move(Hook)); }
  void SetPreviewAction(THook Hook) { SetAction(laPreview, std::move(Hook)); }
  void SetFavoriteAction(THook Hook) { SetAction(laFavorite, std::move(Hook)); }
  void SetChangePasswordAction(THook Hook) { SetAction(laChangePassword, std::move(Hook)); }
  void SetSelectAction(THook Hook) { SetAction(laSelect, std::move(Hook)); }
  QAction* Action(TListAction Action) const { return FActions[Action]; }
  // A double click: Preview when hooked, else Edit, else View.
  void DoubleClick();

  const std::vector<TListFieldDef>& FieldDefs() const { return FFieldDefs; }
  const std::vector<TDataFieldRow>& Dictionary() const { return FDictionary; }
  // The SQL the query last ran, one line per entry.
  const std::vector<diridi::AnsiString>& SQLLines() const { return FSQLLines; }
  diridi::TDIRIDIQuery& QueryList() { return *queryList; }
  diridi::TDataGrid* Grid() const { return gridList; }
  QFrame* FindPanel() const { return panelFind; }
  QLabel* NoDataPanel() const { return lblNoData; }
  bool HaveFieldInfo() const { return FHaveFieldInfo; }
  const diridi::AnsiString& SortField() const { return FSortField; }
  bool AscendingSort() const { return FAscendingSort; }

 private:
  void LoadLayout();
  void LoadSortSettings();
  void SaveSortSettings();
  std::vector<diridi::AnsiString> QueryColumns() const;
  void BuildBaseSQL();
  void OpenQuery(const diridi::AnsiString& ReturnTo);
  void FindNow();
  void SetFindHighlight(bool On);
  void RunHook(TListAction Action);

  diridi::AnsiString FPrimaryKeyField;
  diridi::AnsiString FCenterKeyField;
  diridi::AnsiString FCenterNameField;
  diridi::AnsiString FFindTableName;
  diridi::AnsiString FListCaption = "Child List";
  diridi::AnsiString FRegistryBase;
  diridi::AnsiString FRegistryPath;
  diridi::AnsiString FSortField;
  diridi::AnsiString FLastSortField;
  bool FAscendingSort = true;
  bool FSortLoaded = false;
  bool FHaveFieldInfo = false;
  bool FFindApplied = false;
  std::vector<TListFieldDef> FFieldDefs;
  std::vector<TDataFieldRow> FDictionary;
  std::vector<diridi::AnsiString> FBaseSQL;
  diridi::AnsiString FInactiveFilter;
  std::vector<diridi::AnsiString> FSQLLines;
  THook FHooks[laCustomizeView + 1];
  QAction* FActions[laCustomizeView + 1] = {};

  std::unique_ptr<diridi::TDIRIDIQuery> queryList;
  diridi::AnsiString FSystemSession = "RemoteSession";
  diridi::AnsiString FSystemDatabase = "SystemDatabase";
  diridi::TDataGrid* gridList = nullptr;
  QFrame* panelFind = nullptr;
  QLineEdit* edFind = nullptr;
  QComboBox* cbFields = nullptr;
  QPushButton* btnClose = nullptr;
  QLineEdit* edSearchText = nullptr;
  QCheckBox* ckShowInactive = nullptr;
  QLabel* lblNoData = nullptr;
};

class TformPopupSearch : public QDialog {
 public:
  explicit TformPopupSearch(QWidget* Owner);
  TformChildList* ListForm() const { return FListForm; }
  const diridi::AnsiString& PassBackValue() const { return FPassBackValue; }
  bool SelectPressed() const { return FSelectPressed; }
  diridi::Integer EntryID() const { return FEntryID; }
  void SetEntryID(diridi::Integer Value) { FEntryID = Value; }
  // "&Select" and "E&dit" (F9): the current row's key is passed back.
  void Select();
  void Edit() { Select(); }
  // "Ne&w" (F8): there is no record editor in this program, so the popup
  // stays; it selects only when a key was already passed back.
  void New();

 private:
  TformChildList* FListForm;
  diridi::Integer FEntryID = -1;
  diridi::AnsiString FPassBackValue;
  bool FSelectPressed = false;
};

// Opens the popup for the lookup table Table, positioned on the box's
// value; Select puts the chosen key into the box (and into DataSet's field
// of that name when given) and answers true. A table with no list raises
// EDIRIDIError "Table "name" is not supported.".
bool ShowPopupSearch(QWidget* Owner, diridi::TLookupComboBox* LookupCombo, diridi::TDataSet* DataSet,
                     diridi::TDIRIDITable* Table);

// Runs just before the popup is shown modally (tests choose a row there).
void SetPopupSearchHook(std::function<void(TformPopupSearch&)> Hook);

}  // namespace backoffice
