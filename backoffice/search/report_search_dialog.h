// TmyAutoSearchDialog: the program's own search dialog for report
// templates, made by the report layer in place of its standard one while
// RegisterReportSearchDialog is in force (start-up to the end). Date fields
// get a list of named date presets; fields with a lookup definition in the
// system database's "ReportLookup" (found by table and field name) get
// drop-down lookups over the application database's tables, with the
// search popup (table_list.h) behind a button and F6.
//
// What each panel stores (the schedule's filter lines are made from it):
//   date simple      the preset's list position as decimal text
//   date between     "0" (when show-all is off), whatever is chosen
//   date list        the list's entries joined by ","
//   lookup simple    the box's text; mandatory and empty: not valid
//   lookup between   begin + "," + end
//   lookup list      the list's entries joined by ","
// An empty value on a field that is not mandatory turns show-all on.
//
// ReportLookup: the lookup definition, read once per dialog; a row that is
// missing or has an empty "Lookup Table" gives none. A lookup table that
// cannot be opened shows the engine's error and leaves the box empty.
//
// The user-interface thread only.
#pragma once

#include <QComboBox>
#include <memory>
#include <optional>

#include "platform/report/gui/search_dialog.h"
#include "platform/ui/grid_model.h"

class QToolButton;

namespace diridi {
class TDIRIDITable;
class TLookupComboBox;
}  // namespace diridi

namespace backoffice {

// The fourteen date presets in list order; the position is the stored index.
inline constexpr const char* kDatePresets[] = {
    "All",       "Today",      "This Week",  "This Month", "This Year",  "Yesterday", "Last Week",
    "Last Month", "Last Year", "Tomorrow",   "Next Week",  "Next Month", "Next Year", "Custom Dates"};
inline constexpr int kDatePresetCount = 14;

enum TSearchPanelKind {
  spkPlatform,
  spkDateSimple,
  spkDateBetween,
  spkDateTimeBetween,
  spkDateList,
  spkLookupSimple,
  spkLookupBetween,
  spkLookupList
};

// The panel for a field: by its data type and operator, and whether it has
// a lookup definition.
TSearchPanelKind ChooseSearchPanel(diridi::TSearchDataType DataType, diridi::TSearchOperator Operator,
                                   bool HasLookup);

struct TReportLookup {
  diridi::AnsiString LookupTable;
  diridi::AnsiString LookupField;
  diridi::AnsiString SelectedFields;  // "Code,10;Last Name,20"
  diridi::AnsiString Mask;
  bool ShowButton = false;
};

// "Selected Fields" as drop-down columns (field, width, title = field).
std::vector<diridi::TGridColumn> LookupColumns(const diridi::AnsiString& SelectedFields);

// ---- date panels ----

class TmyDateSimpleSearchPanel : public diridi::TppSimpleSearchPanel {
 public:
  TmyDateSimpleSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field);
  QComboBox* DateTimePicker1() const { return FDateTimePicker1; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QComboBox* FDateTimePicker1;
};

class TmyDateBetweenSearchPanel : public diridi::TppBetweenSearchPanel {
 public:
  TmyDateBetweenSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field, bool Presets = true);
  QComboBox* DateTimePicker1() const { return FDateTimePicker1; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QComboBox* FDateTimePicker1;
  bool FPresets;
};

class TmyDateTimeBetweenSearchPanel : public TmyDateBetweenSearchPanel {
 public:
  TmyDateTimeBetweenSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field)
      : TmyDateBetweenSearchPanel(Parent, Field, false) {}
};

class TmyDateListSearchPanel : public diridi::TppInListSearchPanel {
 public:
  TmyDateListSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field);
  QComboBox* DateTimePicker1() const { return FDateTimePicker1; }
  void AddValue() override;
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QComboBox* FDateTimePicker1;
};

// ---- lookup panels ----

// The lookup table, boxes and search buttons the three lookup panels share.
class TLookupControls {
 public:
  TLookupControls(QWidget* Panel, const TReportLookup& Lookup);
  ~TLookupControls();
  // A box in place of Edit (hidden), with its button when asked for.
  diridi::TLookupComboBox* AddBox(QLineEdit* Edit, const char* Name);
  diridi::TDIRIDITable* Table() const { return FTable.get(); }
  const TReportLookup& Lookup() const { return FLookup; }
  static QString BoxText(diridi::TLookupComboBox* Box);
  static void SetBoxText(diridi::TLookupComboBox* Box, const diridi::AnsiString& Value);
  // Runs the popup for Box; the show-all box follows when it is visible.
  void PopupSearch(diridi::TLookupComboBox* Box, QCheckBox* ShowAll);

 private:
  QWidget* FPanel;
  TReportLookup FLookup;
  std::unique_ptr<diridi::TDIRIDITable> FTable;
};

class TmyLUSimpleSearchPanel : public diridi::TppSimpleSearchPanel {
 public:
  TmyLUSimpleSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field, const TReportLookup& Lookup);
  diridi::TLookupComboBox* LookupCtrl() const { return FLookupCtrl; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  TLookupControls FControls;
  diridi::TLookupComboBox* FLookupCtrl = nullptr;
};

class TmyLookupSearchBetweenSearchPanel : public diridi::TppBetweenSearchPanel {
 public:
  TmyLookupSearchBetweenSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field, const TReportLookup& Lookup);
  diridi::TLookupComboBox* LookupCtrl() const { return FLookupCtrl; }
  diridi::TLookupComboBox* LookupCtrl2() const { return FLookupCtrl2; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  TLookupControls FControls;
  diridi::TLookupComboBox* FLookupCtrl = nullptr;
  diridi::TLookupComboBox* FLookupCtrl2 = nullptr;
};

class TmyLookupListSearchPanel : public diridi::TppInListSearchPanel {
 public:
  TmyLookupListSearchPanel(QWidget* Parent, diridi::TReportSearchField& Field, const TReportLookup& Lookup);
  diridi::TLookupComboBox* LookupCtrl() const { return FLookupCtrl; }
  void AddValue() override;
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  TLookupControls FControls;
  diridi::TLookupComboBox* FLookupCtrl = nullptr;
};

class TmyAutoSearchDialog : public diridi::TppAutoSearchDialog {
 public:
  // Opens "ReportLookup" of the system database (index "By Table Field").
  explicit TmyAutoSearchDialog(QWidget* Parent = nullptr);
  ~TmyAutoSearchDialog() override;

  std::optional<TReportLookup> ReportLookup(const diridi::TReportSearchField& Field);

 protected:
  void GetPanelClass(diridi::TReportSearchField& Field, diridi::TppAutoSearchPanelClass& PanelClass) override;

 private:
  std::unique_ptr<diridi::TDIRIDITable> tblLookupList;
};

// The registration as the report layer's search dialog, and its removal.
void RegisterReportSearchDialog();
void UnregisterReportSearchDialog();

}  // namespace backoffice
