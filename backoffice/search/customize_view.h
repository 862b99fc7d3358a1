// TformCustomizeView ("Customize List View"): the column chooser of the
// table list. The user moves the table's "DataField" columns between
// "Available Fields" (sorted) and "Selected Fields"; OK rebuilds the grid's
// column list in the selected order, each column from its "DataField" row
// (field name, "Width Default", "Field Alias" or the name when the alias is
// empty). A current column without a row offered here keeps its place and
// comes back with width 1 and its name as title.
//
// Only rows that are Sortable ("T") and not Hidden are offered. The lists
// hold the field names (Qt::UserRole) and show the aliases.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "backoffice/search/table_list_sql.h"

class QListWidget;
class QPushButton;

namespace backoffice {

inline constexpr diridi::Integer kCustomizeViewHelpContext = 55;

// One "DataField" row of a table.
struct TDataFieldRow {
  diridi::AnsiString Name;
  diridi::AnsiString Alias;
  TListFieldType Type = lftUnknown;
  diridi::Integer Width = 0;  // "Width Default" as stored
  bool Sortable = false;      // "Sortable" = "T"
  bool ViewDefault = false;
  bool QueryRequires = false;
  bool Hidden = false;
};

class TformCustomizeView : public QDialog {
 public:
  // Columns: the grid's column list ("field<TAB>width<TAB>title" lines).
  TformCustomizeView(QWidget* Owner, const diridi::AnsiString& TableName, const std::vector<diridi::WideString>& Columns,
                     const std::vector<TDataFieldRow>& Fields);

  QListWidget* AvailableFields() const { return lbAvailable; }
  QListWidget* SelectedFields() const { return lbSelected; }
  bool OKPressed() const { return FOKPressed; }
  const diridi::AnsiString& TableName() const { return FTableName; }

  void IncludeField();
  void IncludeAllFields();
  void ExcludeField();
  void ExcludeAllFields();
  void MoveFieldUp();
  void MoveFieldDown();
  void OK();

  // The column list as OK leaves it.
  std::vector<diridi::WideString> ColumnLines() const;

 private:
  void MoveMarked(QListWidget* From, QListWidget* To);
  void MoveAll(QListWidget* From, QListWidget* To);
  void MoveCurrent(int Step);
  void UpdateButtons();

  diridi::AnsiString FTableName;
  bool FOKPressed = false;
  std::vector<TDataFieldRow> FFields;
  QListWidget* lbAvailable;
  QListWidget* lbSelected;
  QPushButton* btnInclude;
  QPushButton* btnIncludeAll;
  QPushButton* btnExclude;
  QPushButton* btnExcludeAll;
  QPushButton* btnMoveUp;
  QPushButton* btnMoveDown;
};

// Shows the chooser modally; on OK Columns is replaced and the answer is
// true (the caller then runs its query again).
bool ShowCustomizeView(QWidget* Owner, const diridi::AnsiString& TableName, std::vector<diridi::WideString>& Columns,
                       const std::vector<TDataFieldRow>& Fields);

}  // namespace backoffice
