/*
 * Shows a table's rows in a grid with a find bar, a text search and sorting, and wraps that list
 * in a modal popup that passes a key back to a lookup box. The setters supply table, key, caption
 * and registry path first. RunQuery then joins FBaseSQL with filter and order lines, and OpenQuery
 * opens the result, returns to the former row and supplies default columns. FFieldDefs and
 * FDictionary, filled by SetFieldTableName, tell the other methods which columns exist. Sort and
 * layout are read before the first statement is built and written back after a title click and on
 * destruction.
 */
#include "backoffice/search/table_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QAction>
#include <QShortcut>
#include <QSignalBlocker>
#include <algorithm>

#include "backoffice/common/app_common.h"
#include "backoffice/services/application_services.h"
#include "engine/components/query/query.h"
#include "engine/components/session/database.h"
#include "engine/foundation/text/ascii_text.h"
#include "platform/format/date_time_text.h"
#include "engine/components/table/table.h"
#include "backoffice/common/ansi_qt_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/settings/registry.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/lookup_box.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// The popup's root key for list settings. SetListRegistryPath adds "\ListWindows\", the caption
// and a closing "\" to it, so each caption has settings of its own.
inline constexpr const char* kListRegistryBase = "\\Software\\Pellmore\\Norvale Remote";


// The hook lives in a function-local static, so it is constructed on first use. An empty function
// means that no hook is set.
std::function<void(TformPopupSearch&)>& PopupHook() {
  static std::function<void(TformPopupSearch&)> Hook;
  return Hook;
}

// Each line, the last one included, ends in a newline, which keeps the words of neighbouring lines
// apart in the SQL.
AnsiString JoinLines(const std::vector<AnsiString>& Lines) {
  AnsiString SQL;
  for (const auto& L : Lines) SQL += L + "\n";
  return SQL;
}

}  // namespace

// With a Parent the form is embedded: it becomes a plain child widget and fills the parent's
// layout, which is created when there is none. Without one it only belongs to Owner, and FAsChild
// stays false.
TChildForm::TChildForm(QWidget* Owner, QWidget* Parent) : QWidget(Parent != nullptr ? Parent : Owner) {
  FAsChild = Parent != nullptr;
  FTempParent = Parent;
  if (FAsChild) {
    setWindowFlags(Qt::Widget);
    if (Parent->layout() == nullptr) new QVBoxLayout(Parent);
    Parent->layout()->setContentsMargins(0, 0, 0, 0);
    Parent->layout()->addWidget(this);
  }
}

namespace {

// The find bar while a find or search is in force (a light yellow).
const QColor kFindHighlight(255, 255, 159);
// A stored column is never wider than this many characters.
constexpr diridi::Integer kMaxColumnWidth = 200;

// The texts, object name and key of one list action.
struct TActionText {
  const char* Text;
  const char* Name;
  QKeySequence Shortcut;
};

// The rows must stand in the order of TListAction, because the constructor uses the same number as
// row index, as FActions index and as the enum value given to RunHook.
const TActionText kActionTexts[] = {
    {"&New", "actNew", QKeySequence(Qt::Key_F8)},
    {"C&opy", "actCopy", QKeySequence(Qt::Key_F7)},
    {"E&dit", "actEdit", QKeySequence(Qt::Key_F9)},
    {"Delete", "actDelete", QKeySequence(Qt::Key_Delete)},
    {"View", "actView", QKeySequence()},
    {"Print Report", "actPrint", QKeySequence()},
    {"Preview Report", "actPreview", QKeySequence()},
    {"Mark/Unmark As Favorite", "actFavorite", QKeySequence()},
    {"Change Report Password...", "actChangePassword", QKeySequence()},
    {"Select", "actSelect", QKeySequence()},
    {"Customize View...", "actCustomizeView", QKeySequence()},
};

// The dictionary's type of a query field (types up to auto-increment).
TListFieldType ListFieldTypeOfField(diridi::TFieldType Type) {
  // A type without a case here becomes lftUnknown.
  switch (Type) {
    case diridi::ftString:
    case diridi::ftFixedChar:
    case diridi::ftWideString: return lftString;
    case diridi::ftSmallint:
    case diridi::ftInteger:
    case diridi::ftWord:
    case diridi::ftLargeint: return lftInteger;
    case diridi::ftBoolean: return lftBoolean;
    case diridi::ftFloat: return lftFloat;
    case diridi::ftCurrency: return lftCurrency;
    case diridi::ftBCD: return lftBCD;
    case diridi::ftAutoInc: return lftAutoInc;
    case diridi::ftDate: return lftDate;
    case diridi::ftTime: return lftTime;
    case diridi::ftDateTime:
    case diridi::ftTimeStamp: return lftDateTime;
    case diridi::ftMemo:
    case diridi::ftFmtMemo: return lftMemo;
    case diridi::ftBlob: return lftBlob;
    case diridi::ftGraphic: return lftGraphic;
    default: return lftUnknown;
  }
}

}  // namespace

// Builds the find bar, the "no data" label and the grid, then the actions and signal connections.
// No query runs here: the table name, key and registry path are set afterwards, and the first
// RunQuery uses them. The session and database names are defaults that SetDataConnection can
// replace.
TformChildList::TformChildList(QWidget* Owner, QWidget* Parent) : TChildForm(Owner, Parent) {
  setObjectName(QStringLiteral("formChildList"));
  setWindowTitle(QStringLiteral("Child List"));
  queryList = std::make_unique<diridi::TDIRIDIQuery>(nullptr);
  queryList->SetSessionName(u"RemoteSession");
  queryList->SetDatabaseName(u"AppDatabase");

  panelFind = new QFrame(this);
  panelFind->setObjectName(QStringLiteral("panelFind"));
  panelFind->setAutoFillBackground(true);
  edFind = new QLineEdit(panelFind);
  edFind->setObjectName(QStringLiteral("edFind"));
  cbFields = new QComboBox(panelFind);
  cbFields->setObjectName(QStringLiteral("cbFields"));
  auto* btnFindNow = new QPushButton(QStringLiteral("Find &Now"), panelFind);
  btnFindNow->setObjectName(QStringLiteral("btnFindNow"));
  auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), panelFind);
  btnCancel->setObjectName(QStringLiteral("btnCancelFind"));
  btnCancel->setToolTip(QStringLiteral("Cancel Find Results"));
  btnClose = new QPushButton(QStringLiteral("Cl&ose"), panelFind);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  edSearchText = new QLineEdit(panelFind);
  edSearchText->setObjectName(QStringLiteral("edSearchText"));
  auto* btnSearchNow = new QPushButton(QStringLiteral("Search Now"), panelFind);
  btnSearchNow->setObjectName(QStringLiteral("btnSearchNow"));
  ckShowInactive = new QCheckBox(panelFind);
  ckShowInactive->setObjectName(QStringLiteral("ckShowInactive"));
  ckShowInactive->hide();
  auto* FindRow = new QHBoxLayout(panelFind);
  FindRow->setContentsMargins(4, 2, 4, 2);
  for (QWidget* W : std::initializer_list<QWidget*>{edFind, cbFields, btnFindNow, btnCancel, btnClose, edSearchText,
                                                    btnSearchNow, ckShowInactive}) {
    FindRow->addWidget(W);
  }
  FindRow->addStretch();
  gridList = new diridi::TDataGrid(this);
  gridList->setObjectName(QStringLiteral("gridList"));
  gridList->setAlternatingRowColors(true);
  gridList->SetDataSet(queryList.get());
  // Only date-time and timestamp columns are formatted here. For other columns, or a field that is
  // not in the query, nullopt leaves the text to the grid. A null date shows as empty text instead
  // of a formatted zero date. The format is asked for with the current FFindTableName at each
  // call.
  gridList->GridModel().CellText = [this](diridi::TDataSet* DataSet,
                                          const diridi::TGridColumn& Column) -> std::optional<QString> {
    diridi::TField* F = DataSet->FindField(Column.FieldName);
    if (F == nullptr || (F->DataType() != diridi::ftDateTime && F->DataType() != diridi::ftTimeStamp)) {
      return std::nullopt;
    }
    if (F->IsNull()) return QString();
    return AnsiToQ(diridi::FormatDateTime(ListDateTimeFormat(FFindTableName), F->AsDateTime()));
  };
  lblNoData = new QLabel(QString::fromLatin1(kNoDataFoundText), this);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setAlignment(Qt::AlignCenter);
  lblNoData->hide();
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->addWidget(panelFind);
  Main->addWidget(lblNoData);
  Main->addWidget(gridList, 1);

  // The actions: a menu on the grid; their keys work anywhere in the list
  // except Del, which stays the edit boxes' own outside the grid.
  gridList->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (int I = 0; I <= laCustomizeView; ++I) {
    const TActionText& T = kActionTexts[I];
    auto* A = new QAction(QString::fromLatin1(T.Text), this);
    A->setObjectName(QString::fromLatin1(T.Name));
    A->setShortcut(T.Shortcut);
    gridList->addAction(A);
    // Del is added to the grid alone with a widget-only context, so pressing it in a find box
    // deletes text and no row. The other actions are also added to the form, which makes their
    // keys work in its child widgets too.
    if (I == laDelete) {
      A->setShortcutContext(Qt::WidgetShortcut);
    } else {
      A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(A);
    }
    // The other actions stay hidden until SetAction gives them a hook. Customize View needs none,
    // because RunHook handles it directly.
    A->setVisible(I == laCustomizeView);
    FActions[I] = A;
    const auto Which = static_cast<TListAction>(I);
    connect(A, &QAction::triggered, this, [this, Which] { RunHook(Which); });
  }

  connect(btnFindNow, &QPushButton::clicked, this, [this] { FindNow(); });
  connect(edFind, &QLineEdit::returnPressed, this, [this] { FindNow(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelFind(); });
  auto* Esc = new QShortcut(QKeySequence(Qt::Key_Escape), panelFind);
  Esc->setContext(Qt::WidgetWithChildrenShortcut);
  connect(Esc, &QShortcut::activated, this, [this] { CancelFind(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { SetFindActive(false); });
  connect(btnSearchNow, &QPushButton::clicked, this, [this] { RunQuery({}, true); });
  connect(edSearchText, &QLineEdit::returnPressed, this, [this] { RunQuery({}, true); });
  // Emptying the search box drops the search at once by running the query along the find path.
  connect(edSearchText, &QLineEdit::textChanged, this, [this](const QString& Text) {
    if (Text.isEmpty()) RunQuery({}, false);
  });
  // The query runs again in the mode that fits the boxes: as a search while the search box has
  // text, otherwise as a find.
  connect(ckShowInactive, &QCheckBox::toggled, this, [this] { RunQuery({}, !edSearchText->text().isEmpty()); });
  gridList->OnTitleClick = [this](const diridi::WideString& Field) { SortBy(diridi::ToAnsi(Field)); };
  gridList->OnDoubleClick = [this] { DoubleClick(); };
}

TformChildList::~TformChildList() {
  // Settings are saved only if they were loaded before. Otherwise a list that never ran a query
  // would overwrite the stored sort with its initial values. A destructor must not let an
  // exception out, so registry errors end here.
  if (FSortLoaded) {
    try {
      SaveSortSettings();
    } catch (const diridi::EDIRIDIError&) {  // the registry is not writable: the sort is not kept
    }
  }
  // The grid is a child widget and is deleted by the QWidget destructor, after this object's own
  // members are gone. The callback holds this and uses FFindTableName, so it is removed first.
  gridList->GridModel().CellText = nullptr;
  queryList->Close();
}

// Reads the table's "DataField" rows from the system database and replaces both field lists. Call
// it after SetCenterNameField and SetPrimaryKeyField, because those names pick the preselected
// find field.
void TformChildList::SetFieldTableName(const AnsiString& Table) {
  FFindTableName = Table;
  FFieldDefs.clear();
  FDictionary.clear();
  // The text is taken before clear(), so loading again keeps the chosen find field if it is still
  // offered. Without a choice the name field is looked for among the aliases, or the key field
  // when no name field is set.
  const QString WantedText = cbFields->currentText();
  cbFields->clear();
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(diridi::ToWide(FSystemSession));
  Q.SetDatabaseName(diridi::ToWide(FSystemDatabase));
  Q.SetSQL(diridi::ToWide("SELECT * FROM DataField WHERE \"Table Name\" = '" + DoubleApostrophes(Table) + "'"));
  Q.Open();
  const QString Wanted = !WantedText.isEmpty()        ? WantedText
                         : !FCenterNameField.empty() ? AnsiToQ(FCenterNameField)
                                                      : AnsiToQ(FPrimaryKeyField);
  for (Q.First(); !Q.Eof(); Q.Next()) {
    TDataFieldRow Row;
    Row.Name = diridi::ToAnsi(Q.FieldByName(u"Field Name")->AsString());
    Row.Alias = diridi::ToAnsi(Q.FieldByName(u"Field Alias")->AsString());
    Row.Width = Q.FieldByName(u"Width Default")->AsInteger();
    Row.Sortable = diridi::ToAnsi(Q.FieldByName(u"Sortable")->AsString()) == "T";
    Row.ViewDefault = Q.FieldByName(u"View Default")->AsBoolean();
    Row.QueryRequires = Q.FieldByName(u"Query Requires")->AsBoolean();
    Row.Hidden = Q.FieldByName(u"Hidden")->AsBoolean();
    Row.Type = ListFieldTypeOf(diridi::ToAnsi(Q.FieldByName(u"Data Type")->AsString()));
    FFieldDefs.push_back({Row.Name, Row.Type, Row.QueryRequires});
    // Memo, blob, graphic and hidden fields cannot be chosen for a find. They still enter
    // FFieldDefs and FDictionary, so the list can use them as columns.
    if (Row.Type != lftMemo && Row.Type != lftBlob && Row.Type != lftGraphic && !Row.Hidden) {
      cbFields->addItem(AnsiToQ(Row.Alias));
      if (AnsiToQ(Row.Alias) == Wanted) cbFields->setCurrentIndex(cbFields->count() - 1);
    }
    FDictionary.push_back(Row);
  }
  Q.Close();
  if (cbFields->currentIndex() < 0 && cbFields->count() > 0) cbFields->setCurrentIndex(0);
  // False tells SetFieldList that the dictionary has no rows for this table, so the query's own
  // fields are to be used instead.
  FHaveFieldInfo = !FDictionary.empty();
}

// The caption is part of the registry path, so a path that was set earlier is built again from the
// stored base.
void TformChildList::SetListCaption(const AnsiString& Value) {
  FListCaption = Value;
  setWindowTitle(AnsiToQ(Value));
  if (!FRegistryBase.empty()) SetListRegistryPath(FRegistryBase);
}

// A base "B" with the caption "Customers" gives "B\ListWindows\Customers\". The base is kept so
// that SetListCaption can repeat this step.
void TformChildList::SetListRegistryPath(const AnsiString& Path) {
  FRegistryBase = Path;
  FRegistryPath = Path + "\\ListWindows\\" + FListCaption + "\\";
}

// Null keeps the names set so far. The query is closed before it is pointed elsewhere, so call
// RunQuery afterwards to see rows again.
void TformChildList::SetDataConnection(diridi::TDIRIDIDatabase* Database) {
  if (Database == nullptr) return;
  queryList->Close();
  queryList->SetSessionName(Database->SessionName());
  queryList->SetDatabaseName(Database->DatabaseName());
}

void TformChildList::SetSystemDataConnection(diridi::TDIRIDIDatabase* Database) {
  if (Database == nullptr) return;
  FSystemSession = diridi::ToAnsi(Database->SessionName());
  FSystemDatabase = diridi::ToAnsi(Database->DatabaseName());
}

// An empty label hides the check box. The filter text is only stored; RunQuery hands it to the
// filter builders together with the state of the box.
void TformChildList::SetInactiveFilter(const AnsiString& Label, const AnsiString& SQLFilter) {
  ckShowInactive->setText(AnsiToQ(Label));
  ckShowInactive->setVisible(!Label.empty());
  FInactiveFilter = SQLFilter;
}

// The find bar stays up for the popup, so its Close button is taken away.
void TformChildList::SetPopupSearchMode() {
  gridList->setAlternatingRowColors(false);
  panelFind->show();
  btnClose->hide();
}

void TformChildList::SetCustomPanel(QWidget* Panel) {
  if (Panel == nullptr) return;
  // In the find bar's row, after its own controls.
  Panel->setParent(panelFind);
  panelFind->layout()->addWidget(Panel);
  // QWidget::setParent hides the widget it moves, so it has to be shown again.
  Panel->show();
}

void TformChildList::SetNoDataText(const AnsiString& Text) { lblNoData->setText(AnsiToQ(Text)); }

// An empty hook hides the action again, except for Customize View, which stays visible. The hook
// is stored first because the visibility is worked out from the stored value.
void TformChildList::SetAction(TListAction Action, THook Hook) {
  FHooks[Action] = std::move(Hook);
  FActions[Action]->setVisible(Action == laCustomizeView || FHooks[Action] != nullptr);
}

void TformChildList::RunHook(TListAction Action) {
  if (Action == laCustomizeView) {
    CustomizeView();
  } else if (FHooks[Action]) {
    FHooks[Action]();
  }
}

// Runs the first hook that is set, in the order preview, edit, view. With none of them set the
// double click does nothing.
void TformChildList::DoubleClick() {
  for (TListAction A : {laPreview, laEdit, laView}) {
    if (FHooks[A]) {
      FHooks[A]();
      return;
    }
  }
}

// If no path is set or nothing is stored, the grid's columns stay as they are.
void TformChildList::LoadLayout() {
  if (FRegistryPath.empty() || !gridList->LoadLayout(FRegistryPath)) return;
  // Only columns of the table, under the dictionary's spelling: a stored
  // name goes into the SELECT.
  std::vector<diridi::TGridColumn> Known;
  for (diridi::TGridColumn C : gridList->GridModel().Columns()) {
    const auto Column = TableColumn(diridi::ToAnsi(C.FieldName), FFieldDefs);
    // A column the table no longer has is dropped. If none is left the grid ends up without
    // columns, and QueryColumns and SetFieldList fall back to the "View Default" fields.
    if (!Column) continue;
    C.FieldName = diridi::ToWide(*Column);
    // A stored width of 0 becomes 1 and one of 500 becomes 200, so a column can neither vanish nor
    // fill the list.
    C.Width = std::clamp<diridi::Integer>(C.Width, 1, kMaxColumnWidth);
    Known.push_back(C);
  }
  gridList->SetColumns(Known);
}

void TformChildList::LoadSortSettings() {
  // Set before the early returns, so the load is tried once even when there is no path or key. A
  // later load would replace a sort the user has chosen since.
  FSortLoaded = true;
  if (FRegistryPath.empty()) return;
  diridi::TRegistry Reg;
  if (!Reg.OpenKeyReadOnly(FRegistryPath)) return;
  // The type is checked before reading, so a value of another type counts as missing.
  const AnsiString Stored =
      Reg.GetDataType("SortField") == diridi::rdString ? Reg.ReadString("SortField") : AnsiString();
  // A stored column the table does not have is not used: the key column
  // sorts instead.
  FSortField = Stored.empty() ? AnsiString()
                              : TableColumn(Stored, FFieldDefs)
                                    .value_or(TableColumn(FPrimaryKeyField, FFieldDefs).value_or(AnsiString()));
  // The direction is ascending unless an integer value is stored that says otherwise.
  FAscendingSort = Reg.GetDataType("SortDirection") == diridi::rdInteger ? Reg.ReadBool("SortDirection") : true;
}

// Writes sort field, direction and the grid's layout under one key, which is created when it is
// missing. Without a path nothing is kept.
void TformChildList::SaveSortSettings() {
  if (FRegistryPath.empty()) return;
  diridi::TRegistry Reg;
  if (!Reg.OpenKey(FRegistryPath, true)) return;
  Reg.WriteString("SortField", FSortField);
  Reg.WriteBool("SortDirection", FAscendingSort);
  gridList->SaveLayout(FRegistryPath);
}

// Collects the SELECT columns: the grid's in their order, then the fields marked "Query Requires",
// then the key. While the grid has no columns the "View Default" fields stand in for them. Names
// are compared without regard to case: a grid with Name and City, a required "name" and the key ID
// give Name, City, ID.
std::vector<AnsiString> TformChildList::QueryColumns() const {
  std::vector<AnsiString> Columns;
  const auto Add = [&Columns](const AnsiString& Name) {
    for (const auto& C : Columns) {
      if (diridi::SameTextAscii(C, Name)) return;
    }
    Columns.push_back(Name);
  };
  const auto& Grid = gridList->GridModel().Columns();
  for (const auto& C : Grid) Add(diridi::ToAnsi(C.FieldName));
  for (const auto& Row : FDictionary) {
    if (Row.QueryRequires || (Grid.empty() && Row.ViewDefault)) Add(Row.Name);
  }
  // The key identifies the row the list returns to and passes back.
  if (!Columns.empty()) {
    if (const auto Key = TableColumn(FPrimaryKeyField, FFieldDefs)) Add(*Key);
  }
  return Columns;
}

// The first call loads layout and sort before it asks for QueryColumns, because the stored columns
// belong in the statement. Later calls keep the lines and pass them with the current columns to
// CompleteSelectLines, as needed after CustomizeView has changed the grid.
void TformChildList::BuildBaseSQL() {
  if (FBaseSQL.empty()) {
    if (gridList->GridModel().Columns().empty()) LoadLayout();
    if (!FSortLoaded) LoadSortSettings();
    FBaseSQL = BaseSQLLines(QueryColumns(), FFindTableName);
  } else {
    CompleteSelectLines(FBaseSQL, QueryColumns());
  }
}

// Switching off takes the window colour from the form's palette, not from the find bar's own,
// which may still hold the highlight.
void TformChildList::SetFindHighlight(bool On) {
  QPalette P = panelFind->palette();
  P.setColor(QPalette::Window, On ? kFindHighlight : palette().color(QPalette::Window));
  panelFind->setPalette(P);
}

// Builds the whole statement and opens it. Search selects which input filters the rows: the search
// box, or the find box with its field. The other one has no part in this run. A FindValue names
// the key to go to; an empty one means the row that is current now.
void TformChildList::RunQuery(const AnsiString& FindValue, bool Search) {
  BuildBaseSQL();
  // The current key has to be read here, because GetKeyValue returns nothing once the query is
  // closed.
  const AnsiString ReturnTo = !FindValue.empty() ? FindValue : (queryList->Active() ? GetKeyValue() : AnsiString());
  // Works on a copy, so filters and order of an earlier run do not pile up in FBaseSQL.
  FSQLLines = FBaseSQL;
  const bool ShowInactive = ckShowInactive->isChecked();
  // The filter builders are told whether the base statement already has a condition. The test
  // looks for upper-case "WHERE " with its space in each line.
  const bool HasWhere =
      std::any_of(FSQLLines.begin(), FSQLLines.end(), [](const AnsiString& L) { return L.find("WHERE ") != AnsiString::npos; });
  if (Search) {
    const AnsiString Text = QToAnsi(edSearchText->text());
    auto S = SearchTextLines(Text, FFieldDefs, HasWhere, ShowInactive, FInactiveFilter);
    SetFindHighlight(!Text.empty());
    FFindApplied = S.Added;
    if (!S.Added) {
      // Clearing the box would fire textChanged with empty text, and that handler calls RunQuery.
      // Without the blocker a second query would run inside this one.
      const QSignalBlocker Quiet(edSearchText);
      edSearchText->clear();
    }
    FSQLLines.insert(FSQLLines.end(), S.Lines.begin(), S.Lines.end());
  } else {
    const AnsiString Text = QToAnsi(edFind->text());
    const AnsiString Field = QToAnsi(cbFields->currentText());
    auto F = FindFilterLines(Text, Field, FFieldDefs, HasWhere, ShowInactive, FInactiveFilter);
    SetFindHighlight(!Text.empty() && !Field.empty());
    if (F.CannotSearch) {
      diridi::MessageDlg(diridi::ToWide(kCannotSearchOnFieldText + Field), diridi::mtWarning, {diridi::mbOK}, this);
    }
    FFindApplied = F.Added;
    // Text that led to no filter is removed, so the box does not suggest that the rows are
    // filtered by it. No signal blocker is needed, since only returnPressed of this box is
    // connected.
    if (!F.Added) edFind->clear();
    FSQLLines.insert(FSQLLines.end(), F.Lines.begin(), F.Lines.end());
  }
  // The stored sort field is resolved on every run, with the name and key fields as alternatives.
  // An empty result leaves out the ORDER BY line.
  const AnsiString Sort = ColumnOrKey(FSortField, FFieldDefs, FCenterNameField, FPrimaryKeyField);
  // A selection of several rows does not survive a change of order.
  if (Sort != FLastSortField && gridList->selectionModel()->selectedRows().size() > 1) gridList->clearSelection();
  FLastSortField = Sort;
  // The order line is added last because SQL requires ORDER BY after the WHERE conditions.
  if (!Sort.empty()) FSQLLines.push_back(OrderByLine(Sort, FAscendingSort));
  queryList->Close();
  queryList->SetSQL(diridi::ToWide(JoinLines(FSQLLines)));
  OpenQuery(ReturnTo);
  // The marker is set after opening, because SetFieldList may have given the grid its columns only
  // then.
  gridList->SetSortMarker(diridi::ToWide(Sort), FAscendingSort);
}

// A failed open is not reported: the query stays inactive and the "no data" label appears, just as
// for an empty result. Going back to a row needs a key value and the key field in the result, and
// letter case is ignored there.
void TformChildList::OpenQuery(const AnsiString& ReturnTo) {
  try {
    queryList->Open();
  } catch (const diridi::EDIRIDIError&) {  // the list stays empty
  }
  const bool Open = queryList->Active();
  if (Open && !ReturnTo.empty() && !FPrimaryKeyField.empty() && queryList->FindField(diridi::ToWide(FPrimaryKeyField))) {
    queryList->Locate(diridi::ToWide(FPrimaryKeyField), diridi::Variant(diridi::ToWide(ReturnTo)),
                      diridi::TLocateOptions{diridi::loCaseInsensitive});
  }
  if (Open) SetFieldList();
  lblNoData->setVisible(!Open || queryList->IsEmpty());
}

// Opens the last statement again without building it anew, so text typed in the find bar since
// then has no effect. Before the first run there is no statement, and RunQuery does the work.
void TformChildList::RefreshTheQuery(const AnsiString& FindValue) {
  if (FSQLLines.empty()) {
    RunQuery(FindValue, false);
    return;
  }
  // As in RunQuery, the key is read while the query is still open.
  const AnsiString ReturnTo = !FindValue.empty() ? FindValue : (queryList->Active() ? GetKeyValue() : AnsiString());
  queryList->Close();
  OpenQuery(ReturnTo);
}

// Called after each successful open. Its first part fills the find fields when the dictionary had
// no rows, its second the grid columns when there are none. Both test for existing entries, so
// later opens do not add anything twice.
void TformChildList::SetFieldList() {
  if (!FHaveFieldInfo && FFieldDefs.empty() && queryList->Active()) {
    // No dictionary rows: the query's own fields.
    const QString Wanted = !FCenterNameField.empty() ? AnsiToQ(FCenterNameField) : AnsiToQ(FPrimaryKeyField);
    for (diridi::TField* F : queryList->Fields()) {
      // Depends on the order of the TFieldType values: types after ftAutoInc are not offered.
      if (F->DataType() > diridi::ftAutoInc) continue;
      const TListFieldDef Def{diridi::ToAnsi(F->FieldName()), ListFieldTypeOfField(F->DataType()), false};
      FFieldDefs.push_back(Def);
      cbFields->addItem(AnsiToQ(Def.Name));
      if (AnsiToQ(Def.Name) == Wanted) cbFields->setCurrentIndex(cbFields->count() - 1);
    }
    if (cbFields->currentIndex() < 0 && cbFields->count() > 0) cbFields->setCurrentIndex(0);
  }
  // Columns from the stored layout or from the chooser take precedence over the defaults below.
  if (!gridList->GridModel().Columns().empty()) return;
  std::vector<diridi::TGridColumn> Columns;
  for (const auto& Row : FDictionary) {
    if (!Row.ViewDefault) continue;
    // A default width of 0 or less becomes 6, and an empty alias is replaced by the field name as
    // title.
    Columns.push_back({diridi::ToWide(Row.Name), Row.Width > 0 ? Row.Width : 6,
                       diridi::ToWide(Row.Alias.empty() ? Row.Name : Row.Alias), {}});
  }
  if (!Columns.empty()) gridList->SetColumns(Columns);
}

void TformChildList::FindNow() {
  RunQuery({}, false);
  gridList->setFocus();
}

AnsiString TformChildList::FindText() const { return QToAnsi(edFind->text()); }
void TformChildList::SetFindText(const AnsiString& Value) { edFind->setText(AnsiToQ(Value)); }
AnsiString TformChildList::FindField() const { return QToAnsi(cbFields->currentText()); }

// A text that is not in the list leaves the choice as it was.
void TformChildList::SetFindField(const AnsiString& Value) {
  const int Index = cbFields->findText(AnsiToQ(Value));
  if (Index >= 0) cbFields->setCurrentIndex(Index);
}

// isHidden tells whether the bar itself was hidden. isVisible would also be false while the window
// around it is not shown yet.
bool TformChildList::FindActive() const { return !panelFind->isHidden(); }

// Closing the bar also drops the filter: the text is cleared and FindNow runs the query again and
// moves the focus to the grid.
void TformChildList::SetFindActive(bool Value) {
  panelFind->setVisible(Value);
  if (Value) {
    edFind->setFocus();
  } else {
    edFind->clear();
    FindNow();
  }
}

// The query runs again only if the last run added a filter, so Esc on an unfiltered list costs no
// reload. The highlight is reset separately for that case.
void TformChildList::CancelFind() {
  if (panelFind->isHidden()) return;
  edFind->clear();
  if (FFindApplied) RunQuery({}, false);
  SetFindHighlight(false);
  edFind->setFocus();
}

// Only fills the find bar; the caller runs the query. With an empty value nothing changes, the
// bar's visibility included.
void TformChildList::PassFindInfo(const AnsiString& FindValue, const AnsiString& FindField, bool ShowPanel) {
  if (FindValue.empty()) return;
  panelFind->setVisible(ShowPanel);
  edFind->setText(AnsiToQ(FindValue));
  SetFindField(FindField);
}

AnsiString TformChildList::GetKeyValue() { return GetFieldValue(FPrimaryKeyField); }

// Gives an empty string for an empty name, a closed or empty query, or a field the query lacks.
// Callers therefore cannot tell these cases from an empty value.
AnsiString TformChildList::GetFieldValue(const AnsiString& Name) {
  if (Name.empty() || !queryList->Active() || queryList->IsEmpty()) return {};
  auto* F = queryList->FindField(diridi::ToWide(Name));
  return F != nullptr ? diridi::ToAnsi(F->AsString()) : AnsiString();
}

// Keys are read by moving the query through the selected bookmarks. Controls and painting are off
// meanwhile, so the grid does not follow each move, and the bookmark taken first brings the
// current row back.
void TformChildList::GetSelectedList(std::vector<AnsiString>& List) {
  List.clear();
  if (!queryList->Active() || queryList->IsEmpty()) return;
  gridList->setUpdatesEnabled(false);
  queryList->DisableControls();
  const diridi::TBookmark Current = queryList->GetBookmark();
  for (const diridi::TBookmark& Mark : gridList->SelectedBookmarks()) {
    queryList->GotoBookmark(Mark);
    List.push_back(GetKeyValue());
  }
  queryList->GotoBookmark(Current);
  queryList->EnableControls();
  gridList->setUpdatesEnabled(true);
}

void TformChildList::GoToLast() {
  if (queryList->Active()) queryList->Last();
}

// Load the settings first: RunQuery would otherwise load them through BuildBaseSQL and overwrite
// the field set here.
void TformChildList::SortBy(const AnsiString& Field) {
  if (!FSortLoaded) LoadSortSettings();
  const AnsiString Current = ColumnOrKey(FSortField, FFieldDefs, FCenterNameField, FPrimaryKeyField);
  // The comparison uses the column that really sorts now, found by the same call as in RunQuery. A
  // click on it reverses the direction even if it sorts only as the fallback; a click on another
  // column starts ascending.
  FAscendingSort = Current == Field ? !FAscendingSort : true;
  FSortField = Field;
  // The find field follows the sorted column unless a find text has been entered.
  if (edFind->text().isEmpty()) SetFindField(Field);
  RunQuery({}, false);
  SaveSortSettings();
}

void TformChildList::CustomizeView() {
  std::vector<diridi::WideString> Lines = diridi::GridColumnLines(gridList->GridModel().Columns());
  if (!ShowCustomizeView(this, FFindTableName, Lines, FDictionary)) return;
  gridList->SetColumns(diridi::GridColumnsFromLines(Lines));
  // The query is built again because a newly chosen column may not be in the current SELECT.
  RunQuery({}, false);
}

// ---- the popup ----

TformPopupSearch::TformPopupSearch(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formPopupSearch"));
  setWindowTitle(QStringLiteral("Search..."));
  auto* ListHolder = new QWidget(this);
  FListForm = new TformChildList(this, ListHolder);
  // The list's New and Edit (F8, F9, a double click) are the popup's.
  FListForm->SetNewAction([this] { New(); });
  FListForm->SetEditAction([this] { Edit(); });
  auto* btnNew = new QPushButton(QStringLiteral("Ne&w"), this);
  btnNew->setObjectName(QStringLiteral("btnNew"));
  btnNew->setToolTip(QStringLiteral("F8"));
  auto* btnEdit = new QPushButton(QStringLiteral("E&dit"), this);
  btnEdit->setObjectName(QStringLiteral("btnEdit"));
  btnEdit->setToolTip(QStringLiteral("F9"));
  auto* btnCustomize = new QPushButton(QStringLiteral("Customize &View..."), this);
  btnCustomize->setObjectName(QStringLiteral("btnCustomizeView"));
  auto* btnSelect = new QPushButton(QStringLiteral("&Select"), this);
  btnSelect->setObjectName(QStringLiteral("btnSelect"));
  btnSelect->setDefault(true);
  auto* btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnNew, &QPushButton::clicked, this, [this] { FListForm->Action(laNew)->trigger(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { FListForm->Action(laEdit)->trigger(); });
  connect(btnCustomize, &QPushButton::clicked, this, [this] { FListForm->CustomizeView(); });
  connect(btnSelect, &QPushButton::clicked, this, [this] { Select(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btnNew);
  Buttons->addWidget(btnEdit);
  Buttons->addWidget(btnCustomize);
  Buttons->addStretch();
  Buttons->addWidget(btnSelect);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(ListHolder, 1);
  Main->addLayout(Buttons);
  resize(720, 420);
}

// Passes back the key of the current row, which is empty for an empty list. FSelectPressed is what
// ShowPopupSearch tests, so Cancel leaves the box untouched.
void TformPopupSearch::Select() {
  FPassBackValue = FListForm->GetKeyValue();
  FSelectPressed = true;
  accept();
}

// Closes the popup as a selection only if a value to pass back is already set; otherwise the popup
// stays open.
void TformPopupSearch::New() {
  if (FPassBackValue.empty()) return;
  FSelectPressed = true;
  accept();
}

// Replaces the hook that ShowPopupSearch calls with the prepared popup before it is shown. An
// empty function removes it.
void SetPopupSearchHook(std::function<void(TformPopupSearch&)> Hook) { PopupHook() = std::move(Hook); }

// Returns false without touching the box when an argument is missing or the user cancels. On a
// selection it sets the box and, if DataSet is given, the field named like the box's object name.
// A table without a popup list raises EDIRIDIError, which the caller has to handle.
bool ShowPopupSearch(QWidget* Owner, diridi::TLookupComboBox* LookupCombo, diridi::TDataSet* DataSet,
                     diridi::TDIRIDITable* Table) {
  if (Table == nullptr || LookupCombo == nullptr) return false;
  const AnsiString TableName = diridi::ToAnsi(Table->TableName());
  const auto List = PopupSearchListFor(TableName);
  if (!List) throw diridi::EDIRIDIError(NotSupportedTableMessage(TableName));
  // The box's value, or its data field's when that differs.
  AnsiString Shown = diridi::ToAnsi(LookupCombo->Value());
  if (DataSet != nullptr && DataSet->Active()) {
    if (auto* F = DataSet->FindField(LookupCombo->objectName().toStdU16String())) Shown = diridi::ToAnsi(F->AsString());
  }

  TformPopupSearch Popup(Owner);
  Popup.SetEntryID(List->EntryID);
  Popup.setWindowTitle(AnsiToQ(List->Caption));
  TformChildList& L = *Popup.ListForm();
  // The order matters: SetFieldTableName reads from the system connection and uses the key and
  // name fields, and RunQuery needs the table name and the registry path. Shown goes in as
  // FindValue, so the popup opens on the box's present row.
  L.SetDataConnection(ApplicationServices().DataConnection());
  L.SetSystemDataConnection(ApplicationServices().SystemDataConnection());
  L.SetListCaption(List->Caption);
  L.SetPrimaryKeyField(List->KeyField);
  L.SetCenterNameField(List->NameField);
  L.SetFieldTableName(List->TableName);
  L.SetListRegistryPath(kListRegistryBase);
  L.SetPopupSearchMode();
  L.RunQuery(Shown, false);
  L.Grid()->setFocus();
  // A hook that closes the popup (either way) answers for the user.
  constexpr int kNotClosed = -1;
  Popup.setResult(kNotClosed);
  if (PopupHook()) PopupHook()(Popup);
  if (Popup.result() == kNotClosed) Popup.exec();
  if (!Popup.SelectPressed()) return false;

  const AnsiString Key = Popup.PassBackValue();
  // The table is refreshed before the value is set, so that a row added meanwhile can be found by
  // the box.
  Table->Refresh();
  LookupCombo->GridModel().SetDataSet(Table);
  LookupCombo->SetValue(diridi::ToWide(Key));
  if (DataSet != nullptr) {
    if (auto* F = DataSet->FindField(LookupCombo->objectName().toStdU16String())) {
      // The data set has to be in edit or insert state before a field is written. A record already
      // being edited is left in its state, and posting is up to the caller.
      if (DataSet->State() != diridi::dsEdit && DataSet->State() != diridi::dsInsert) DataSet->Edit();
      F->SetAsString(diridi::ToWide(Key));
    }
  }
  return true;
}

}  // namespace backoffice
