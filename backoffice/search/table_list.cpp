#include "backoffice/search/table_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/common/app_common.h"
#include "engine/components/query/query.h"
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

inline constexpr const char* kListRegistryBase = "\\Software\\Pellmore\\Norvale Remote";


std::function<void(TformPopupSearch&)>& PopupHook() {
  static std::function<void(TformPopupSearch&)> Hook;
  return Hook;
}

AnsiString JoinLines(const std::vector<AnsiString>& Lines) {
  AnsiString SQL;
  for (const auto& L : Lines) SQL += L + "\n";
  return SQL;
}

}  // namespace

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

TformChildList::TformChildList(QWidget* Owner, QWidget* Parent) : TChildForm(Owner, Parent) {
  setObjectName(QStringLiteral("formChildList"));
  setWindowTitle(QStringLiteral("Child List"));
  queryList = std::make_unique<diridi::TDIRIDIQuery>(nullptr);
  queryList->SetSessionName(u"RemoteSession");
  queryList->SetDatabaseName(u"AppDatabase");

  panelFind = new QFrame(this);
  panelFind->setObjectName(QStringLiteral("panelFind"));
  edFind = new QLineEdit(panelFind);
  edFind->setObjectName(QStringLiteral("edFind"));
  cbFields = new QComboBox(panelFind);
  cbFields->setObjectName(QStringLiteral("cbFields"));
  auto* btnFindNow = new QPushButton(QStringLiteral("Find &Now"), panelFind);
  btnFindNow->setObjectName(QStringLiteral("btnFindNow"));
  auto* btnCancel = new QPushButton(QStringLiteral("Cancel"), panelFind);
  btnCancel->setObjectName(QStringLiteral("btnCancelFind"));
  btnCancel->setToolTip(QStringLiteral("Cancel Find Results"));
  edSearchText = new QLineEdit(panelFind);
  edSearchText->setObjectName(QStringLiteral("edSearchText"));
  auto* btnSearchNow = new QPushButton(QStringLiteral("Search Now"), panelFind);
  btnSearchNow->setObjectName(QStringLiteral("btnSearchNow"));
  ckShowInactive = new QCheckBox(panelFind);
  ckShowInactive->setObjectName(QStringLiteral("ckShowInactive"));
  ckShowInactive->hide();
  auto* FindRow = new QHBoxLayout(panelFind);
  for (QWidget* W : std::initializer_list<QWidget*>{edFind, cbFields, btnFindNow, btnCancel, edSearchText,
                                                    btnSearchNow, ckShowInactive}) {
    FindRow->addWidget(W);
  }
  gridList = new diridi::TDataGrid(this);
  gridList->setObjectName(QStringLiteral("gridList"));
  gridList->SetDataSet(queryList.get());
  lblNoData = new QLabel(QString::fromLatin1(kNoDataFoundText), this);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->hide();
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(panelFind);
  Main->addWidget(lblNoData);
  Main->addWidget(gridList, 1);

  connect(btnFindNow, &QPushButton::clicked, this, [this] { FindNow(); });
  connect(edFind, &QLineEdit::returnPressed, this, [this] { FindNow(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    edFind->clear();
    FindNow();
  });
  connect(btnSearchNow, &QPushButton::clicked, this, [this] { RunQuery({}, true); });
  connect(ckShowInactive, &QCheckBox::toggled, this, [this] { RunQuery({}, !edSearchText->text().isEmpty()); });
  gridList->OnTitleClick = [this](const diridi::WideString& Field) { SortBy(diridi::ToAnsi(Field)); };
  gridList->OnDoubleClick = [this] {
    if (OnSelect) OnSelect();
  };
}

TformChildList::~TformChildList() {
  if (FSortLoaded) {
    try {
      SaveSortSettings();
    } catch (const diridi::EDIRIDIError&) {  // the registry is not writable: the sort is not kept
    }
  }
  queryList->Close();
}

void TformChildList::SetFieldTableName(const AnsiString& Table) {
  FFindTableName = Table;
  FFieldDefs.clear();
  FDictionary.clear();
  cbFields->clear();
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"SystemDatabase");
  Q.SetSQL(diridi::ToWide("SELECT * FROM DataField WHERE \"Table Name\" = '" + DoubleApostrophes(Table) + "'"));
  Q.Open();
  const QString Wanted = !FCenterNameField.empty() ? AnsiToQ(FCenterNameField) : AnsiToQ(FPrimaryKeyField);
  for (Q.First(); !Q.Eof(); Q.Next()) {
    TDictionaryRow Row;
    Row.Name = diridi::ToAnsi(Q.FieldByName(u"Field Name")->AsString());
    Row.Alias = diridi::ToAnsi(Q.FieldByName(u"Field Alias")->AsString());
    Row.Width = Q.FieldByName(u"Width Default")->AsInteger();
    if (Row.Width <= 0) Row.Width = 6;
    Row.ViewDefault = Q.FieldByName(u"View Default")->AsBoolean();
    Row.QueryRequires = Q.FieldByName(u"Query Requires")->AsBoolean();
    Row.Hidden = Q.FieldByName(u"Hidden")->AsBoolean();
    const TListFieldType Type = ListFieldTypeOf(diridi::ToAnsi(Q.FieldByName(u"Data Type")->AsString()));
    FFieldDefs.push_back({Row.Name, Type, Row.QueryRequires});
    if (Type != lftMemo && Type != lftBlob && Type != lftGraphic && !Row.Hidden) {
      cbFields->addItem(AnsiToQ(Row.Alias));
      if (AnsiToQ(Row.Alias) == Wanted) cbFields->setCurrentIndex(cbFields->count() - 1);
    }
    FDictionary.push_back(Row);
  }
  Q.Close();
  FHaveFieldInfo = !FDictionary.empty();
}

void TformChildList::SetListRegistryPath(const AnsiString& Path) {
  FRegistryPath = Path + "\\ListWindows\\" + FListCaption + "\\";
}

void TformChildList::SetInactiveFilter(const AnsiString& Label, const AnsiString& SQLFilter) {
  ckShowInactive->setText(AnsiToQ(Label));
  ckShowInactive->setVisible(!Label.empty());
  FInactiveFilter = SQLFilter;
}

void TformChildList::SetPopupSearchMode() {
  gridList->setAlternatingRowColors(false);
  panelFind->show();
}

void TformChildList::LoadSortSettings() {
  FSortLoaded = true;
  if (FRegistryPath.empty()) return;
  diridi::TRegistry Reg;
  if (!Reg.OpenKeyReadOnly(FRegistryPath)) return;
  const AnsiString Stored = Reg.ValueExists("SortField") ? Reg.ReadString("SortField") : AnsiString();
  // A stored column the table does not have is not used.
  FSortField = TableColumn(Stored, FFieldDefs).value_or(AnsiString());
  FAscendingSort = Reg.ValueExists("SortDirection") ? Reg.ReadBool("SortDirection") : true;
}

void TformChildList::SaveSortSettings() {
  if (FRegistryPath.empty()) return;
  diridi::TRegistry Reg;
  if (!Reg.OpenKey(FRegistryPath, true)) return;
  Reg.WriteString("SortField", FSortField);
  Reg.WriteBool("SortDirection", FAscendingSort);
  gridList->SaveLayout(FRegistryPath);
}

std::vector<AnsiString> TformChildList::BaseLines() {
  std::vector<AnsiString> Columns;
  for (const auto& Row : FDictionary) {
    if (Row.ViewDefault || Row.QueryRequires) Columns.push_back(Row.Name);
  }
  if (!FPrimaryKeyField.empty() && !Columns.empty() &&
      std::find(Columns.begin(), Columns.end(), FPrimaryKeyField) == Columns.end() &&
      TableColumn(FPrimaryKeyField, FFieldDefs)) {
    Columns.push_back(FPrimaryKeyField);
  }
  return BaseSQLLines(Columns, FFindTableName);
}

void TformChildList::RunQuery(const AnsiString& FindValue, bool Search) {
  if (!FSortLoaded) LoadSortSettings();
  const AnsiString ReturnTo = !FindValue.empty() ? FindValue : (queryList->Active() ? GetKeyValue() : AnsiString());
  FSQLLines = BaseLines();
  const bool ShowInactive = ckShowInactive->isChecked();
  if (Search) {
    auto S = SearchTextLines(QToAnsi(edSearchText->text()), FFieldDefs, false, ShowInactive, FInactiveFilter);
    if (!S.Added) edSearchText->clear();
    FSQLLines.insert(FSQLLines.end(), S.Lines.begin(), S.Lines.end());
  } else {
    auto F = FindFilterLines(QToAnsi(edFind->text()), QToAnsi(cbFields->currentText()), FFieldDefs, false,
                             ShowInactive, FInactiveFilter);
    if (F.CannotSearch) {
      diridi::MessageDlg(diridi::ToWide(kCannotSearchOnFieldText + QToAnsi(cbFields->currentText())),
                         diridi::mtWarning, {diridi::mbOK}, this);
    }
    if (!F.Added) edFind->clear();
    FSQLLines.insert(FSQLLines.end(), F.Lines.begin(), F.Lines.end());
  }
  const AnsiString Sort = ColumnOrKey(FSortField, FFieldDefs, FCenterNameField, FPrimaryKeyField);
  if (!Sort.empty()) FSQLLines.push_back(OrderByLine(Sort, FAscendingSort));
  queryList->Close();
  queryList->SetSQL(diridi::ToWide(JoinLines(FSQLLines)));
  try {
    queryList->Open();
  } catch (const diridi::EDIRIDIError&) {  // the list stays empty
  }
  const bool Open = queryList->Active();
  if (Open && !ReturnTo.empty() && !FPrimaryKeyField.empty()) {
    queryList->Locate(diridi::ToWide(FPrimaryKeyField), diridi::Variant(diridi::ToWide(ReturnTo)),
                      diridi::TLocateOptions{diridi::loCaseInsensitive});
  }
  std::vector<diridi::TGridColumn> Columns;
  for (const auto& Row : FDictionary) {
    if (Row.ViewDefault) {
      Columns.push_back({diridi::ToWide(Row.Name), Row.Width, diridi::ToWide(Row.Alias.empty() ? Row.Name : Row.Alias)});
    }
  }
  if (!Columns.empty()) gridList->SetColumns(Columns);
  gridList->SetSortMarker(diridi::ToWide(Sort), FAscendingSort);
  lblNoData->setVisible(!Open || queryList->IsEmpty());
}

void TformChildList::FindNow() {
  RunQuery({}, false);
  gridList->setFocus();
}

void TformChildList::PassFindInfo(const AnsiString& FindValue, const AnsiString& FindField, bool ShowPanel) {
  if (FindValue.empty()) return;
  panelFind->setVisible(ShowPanel);
  edFind->setText(AnsiToQ(FindValue));
  const int Index = cbFields->findText(AnsiToQ(FindField));
  if (Index >= 0) cbFields->setCurrentIndex(Index);
}

AnsiString TformChildList::GetKeyValue() { return GetFieldValue(FPrimaryKeyField); }

AnsiString TformChildList::GetFieldValue(const AnsiString& Name) {
  if (Name.empty() || !queryList->Active() || queryList->IsEmpty()) return {};
  auto* F = queryList->FindField(diridi::ToWide(Name));
  return F != nullptr ? diridi::ToAnsi(F->AsString()) : AnsiString();
}

void TformChildList::SortBy(const AnsiString& Field) {
  if (!FSortLoaded) LoadSortSettings();
  const AnsiString Current = ColumnOrKey(FSortField, FFieldDefs, FCenterNameField, FPrimaryKeyField);
  FAscendingSort = Current == Field ? !FAscendingSort : true;
  FSortField = Field;
  if (edFind->text().isEmpty()) {
    const int Index = cbFields->findText(AnsiToQ(Field));
    if (Index >= 0) cbFields->setCurrentIndex(Index);
  }
  RunQuery({}, false);
  SaveSortSettings();
}

// ---- the popup ----

TformPopupSearch::TformPopupSearch(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formPopupSearch"));
  setWindowTitle(QStringLiteral("Search..."));
  auto* ListHolder = new QWidget(this);
  FListForm = new TformChildList(this, ListHolder);
  FListForm->OnSelect = [this] { Select(); };
  auto* btnSelect = new QPushButton(QStringLiteral("&Select"), this);
  btnSelect->setObjectName(QStringLiteral("btnSelect"));
  btnSelect->setDefault(true);
  auto* btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnSelect, &QPushButton::clicked, this, [this] { Select(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnSelect);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(ListHolder, 1);
  Main->addLayout(Buttons);
  resize(640, 420);
}

void TformPopupSearch::Select() {
  FPassBackValue = FListForm->GetKeyValue();
  FSelectPressed = true;
  accept();
}

void SetPopupSearchHook(std::function<void(TformPopupSearch&)> Hook) { PopupHook() = std::move(Hook); }

bool ShowPopupSearch(QWidget* Owner, diridi::TLookupComboBox* LookupCombo, diridi::TDataSet* DataSet,
                     diridi::TDIRIDITable* Table) {
  if (Table == nullptr || LookupCombo == nullptr) return false;
  const AnsiString TableName = diridi::ToAnsi(Table->TableName());
  const auto List = PopupSearchListFor(TableName);
  if (!List) throw diridi::EDIRIDIError(NotSupportedTableMessage(TableName));
  const AnsiString Shown = diridi::ToAnsi(LookupCombo->Value());

  TformPopupSearch Popup(Owner);
  Popup.SetEntryID(List->EntryID);
  Popup.setWindowTitle(AnsiToQ(List->Caption));
  TformChildList& L = *Popup.ListForm();
  L.SetListCaption(List->Caption);
  L.SetPrimaryKeyField(List->KeyField);
  L.SetCenterNameField(List->NameField);
  L.SetFieldTableName(List->TableName);
  L.SetListRegistryPath(kListRegistryBase);
  L.SetPopupSearchMode();
  L.RunQuery(Shown, false);
  L.Grid()->setFocus();
  if (PopupHook()) PopupHook()(Popup);
  if (Popup.result() != QDialog::Accepted && !Popup.SelectPressed()) Popup.exec();
  if (!Popup.SelectPressed()) return false;

  const AnsiString Key = Popup.PassBackValue();
  Table->Refresh();
  LookupCombo->GridModel().SetDataSet(Table);
  LookupCombo->SetValue(diridi::ToWide(Key));
  if (DataSet != nullptr) {
    if (auto* F = DataSet->FindField(LookupCombo->objectName().toStdU16String())) {
      if (DataSet->State() != diridi::dsEdit && DataSet->State() != diridi::dsInsert) DataSet->Edit();
      F->SetAsString(diridi::ToWide(Key));
    }
  }
  return true;
}

}  // namespace backoffice
