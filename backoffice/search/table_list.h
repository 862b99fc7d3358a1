// TformChildList: a list of the rows of one store table, embeddable in
// another window (TChildForm), with a find bar, a free-text search, sorting
// by a title click and the column set of the dictionary "DataField"; and
// TformPopupSearch with ShowPopupSearch, the popup around such a list that
// the report search dialog's lookup boxes open to pick a row.
//
// The SQL is built by table_list_sql.h; a query that cannot be opened
// leaves the list empty with "There is no data found.". The sort column
// and direction are kept in the registry under the list's registry path
// ("SortField", "SortDirection"); a stored column that the table does not
// have is not used.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "backoffice/search/table_list_sql.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

namespace diridi {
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

class TformChildList : public TChildForm {
 public:
  TformChildList(QWidget* Owner, QWidget* Parent = nullptr);
  ~TformChildList() override;

  void SetPrimaryKeyField(const diridi::AnsiString& Value) { FPrimaryKeyField = Value; }
  void SetCenterNameField(const diridi::AnsiString& Value) { FCenterNameField = Value; }
  // Loads the column information of Table from "DataField".
  void SetFieldTableName(const diridi::AnsiString& Table);
  void SetListCaption(const diridi::AnsiString& Value) { FListCaption = Value; }
  // Path + "\ListWindows\" + caption + "\".
  void SetListRegistryPath(const diridi::AnsiString& Path);
  const diridi::AnsiString& ListRegistryPath() const { return FRegistryPath; }
  void SetInactiveFilter(const diridi::AnsiString& Label, const diridi::AnsiString& SQLFilter);
  void SetPopupSearchMode();

  void RunQuery(const diridi::AnsiString& FindValue, bool Search);
  void PassFindInfo(const diridi::AnsiString& FindValue, const diridi::AnsiString& FindField, bool ShowPanel);
  diridi::AnsiString GetKeyValue();
  diridi::AnsiString GetFieldValue(const diridi::AnsiString& Name);
  // A title click: sort by Field, or reverse when it is the sort column.
  void SortBy(const diridi::AnsiString& Field);

  const std::vector<TListFieldDef>& FieldDefs() const { return FFieldDefs; }
  // The SQL the query last ran, one line per entry.
  const std::vector<diridi::AnsiString>& SQLLines() const { return FSQLLines; }
  diridi::TDIRIDIQuery& QueryList() { return *queryList; }
  diridi::TDataGrid* Grid() const { return gridList; }
  bool HaveFieldInfo() const { return FHaveFieldInfo; }
  const diridi::AnsiString& SortField() const { return FSortField; }
  bool AscendingSort() const { return FAscendingSort; }

  // Called for the Select action (double click when no other hook).
  std::function<void()> OnSelect;

 private:
  void LoadSortSettings();
  void SaveSortSettings();
  std::vector<diridi::AnsiString> BaseLines();
  void FindNow();

  diridi::AnsiString FPrimaryKeyField;
  diridi::AnsiString FCenterNameField;
  diridi::AnsiString FFindTableName;
  diridi::AnsiString FListCaption = "Child List";
  diridi::AnsiString FRegistryPath;
  diridi::AnsiString FSortField;
  bool FAscendingSort = true;
  bool FSortLoaded = false;
  bool FHaveFieldInfo = false;
  std::vector<TListFieldDef> FFieldDefs;
  // Dictionary rows: name, alias, width, view default, query requires.
  struct TDictionaryRow {
    diridi::AnsiString Name, Alias;
    diridi::Integer Width = 6;
    bool ViewDefault = false, QueryRequires = false, Hidden = false;
  };
  std::vector<TDictionaryRow> FDictionary;
  diridi::AnsiString FInactiveFilter;
  std::vector<diridi::AnsiString> FSQLLines;

  std::unique_ptr<diridi::TDIRIDIQuery> queryList;
  diridi::TDataGrid* gridList = nullptr;
  QFrame* panelFind = nullptr;
  QLineEdit* edFind = nullptr;
  QComboBox* cbFields = nullptr;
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
  void Select();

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
