/*
 * Gives report search dialogs preset boxes for date fields and table lookups for fields that have
 * a lookup definition. Once registered, the factory makes a TmyAutoSearchDialog; its GetPanelClass
 * asks ChooseSearchPanel for the kind of a field and hands back a function that makes the matching
 * panel. A panel works on the caller's TReportSearchField: Init runs the base Init and then puts
 * its own box where the edit was, and Valid writes SearchExpression and ShowAllValues back. The
 * lookup panels share the code in TLookupControls, which owns the opened lookup table and reaches
 * ShowPopupSearch through the button and F6.
 */
#include "backoffice/search/report_search_dialog.h"

#include <QCheckBox>
#include <QIcon>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "backoffice/common/app_tables.h"
#include "backoffice/data/data_module.h"
#include "backoffice/search/search_bitmaps.h"
#include "backoffice/search/table_list.h"
#include "engine/components/table/table.h"
#include "backoffice/common/ansi_qt_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/report/data/search_criteria.h"
#include "platform/report/gui/report_forms.h"
#include "platform/ui/lookup_box.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::TReportSearchField;

namespace {


// The date panels' preset box, and the search button beside a lookup box.
constexpr int kPresetBoxWidth = 95;
constexpr int kSearchButtonSize = 22;

// Puts Widget in Edit's place in its row and hides Edit.
void ReplaceEdit(QLineEdit* Edit, QWidget* Widget, int Width) {
  // Row is null when the parent's layout is not a box layout; Widget then gets only the edit's
  // geometry. An edit that is not found in the row gives index -1, and Widget goes to the front.
  // The edit is hidden and not deleted, because it still belongs to the base panel. A Width of 0
  // means no fixed width, so the layout may stretch the widget.
  auto* Row = qobject_cast<QBoxLayout*>(Edit->parentWidget()->layout());
  const int Index = Row != nullptr ? Row->indexOf(Edit) : -1;
  if (Row != nullptr) Row->insertWidget(Index < 0 ? 0 : Index, Widget);
  Widget->setGeometry(Edit->x(), Edit->y(), Width > 0 ? Width : Edit->width(), Edit->height());
  if (Width > 0) Widget->setFixedWidth(Width);
  Edit->hide();
}

// With Presets the list positions are those of kDatePresets, which the simple date panel stores as
// its value. Without Presets the box starts empty. Each date panel's box gets the same object
// name.
QComboBox* NewPresetBox(QWidget* Parent, bool Presets, bool Editable) {
  auto* Box = new QComboBox(Parent);
  Box->setObjectName(QStringLiteral("FDateTimePicker1"));
  Box->setEditable(Editable);
  if (Presets) {
    for (const char* P : kDatePresets) Box->addItem(QString::fromLatin1(P));
  }
  return Box;
}

// An empty value on a field that is not mandatory shows all values.
void ShowAllWhenEmpty(TReportSearchField& Field) {
  if (Field.SearchExpression.empty() && !Field.Mandatory) Field.ShowAllValues = true;
}

// Joins the entries without quoting them: "A" and "B" give "A,B". An empty list gives an empty
// string, which ShowAllWhenEmpty then turns into show-all on a field that is not mandatory.
AnsiString ListValues(QListWidget* List) {
  AnsiString Values;
  for (int I = 0; I < List->count(); ++I) Values += (I > 0 ? "," : "") + QToAnsi(List->item(I)->text());
  return Values;
}

// Empty text and exact duplicates are dropped silently. A new entry becomes the current row.
void AddToList(QListWidget* List, const QString& Text) {
  if (!Text.isEmpty() && List->findItems(Text, Qt::MatchExactly).isEmpty()) {
    List->addItem(Text);
    List->setCurrentRow(List->count() - 1);
  }
}

QListWidget* ListOf(QWidget* Panel) { return Panel->findChild<QListWidget*>(); }

// Has the shape of a panel factory, which receives only the parent and the field. The definition
// found in GetPanelClass cannot be passed along, so it is read again from the dialog. A parent of
// another type, or a missing row, gives an empty TReportLookup, and the panel then works without a
// table.
template <typename TPanel>
diridi::TppAutoSearchPanel* CreateLookupPanel(QWidget* Parent, TReportSearchField& Field) {
  auto* Dialog = dynamic_cast<TmyAutoSearchDialog*>(Parent);
  TReportLookup Lookup;
  if (Dialog != nullptr) Lookup = Dialog->ReportLookup(Field).value_or(TReportLookup{});
  return new TPanel(Parent, Field, Lookup);
}

// F6 in a lookup box opens the search popup.
class TF6Filter : public QObject {
 public:
  // The parent passed in is the watched box itself, so the filter is deleted together with it.
  TF6Filter(QObject* Parent, std::function<void()> OnF6) : QObject(Parent), FOnF6(std::move(OnF6)) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_F6) {
      FOnF6();
      // True consumes the key press, so the box does not handle F6 as well.
      return true;
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  std::function<void()> FOnF6;
};

}  // namespace

// The date types are decided first, so a lookup definition has no effect on them. Date and
// date-time differ only for the between operators. For example, sdDateTime with soNotBetween gives
// spkDateTimeBetween, while a text field with soInList gives spkLookupList with a lookup and
// spkPlatform without one.
TSearchPanelKind ChooseSearchPanel(diridi::TSearchDataType DataType, diridi::TSearchOperator Operator,
                                   bool HasLookup) {
  const bool Between = Operator == diridi::soBetween || Operator == diridi::soNotBetween;
  const bool InList = Operator == diridi::soInList || Operator == diridi::soNotInList;
  if (DataType == diridi::sdDate || DataType == diridi::sdDateTime) {
    if (Between) return DataType == diridi::sdDate ? spkDateBetween : spkDateTimeBetween;
    return InList ? spkDateList : spkDateSimple;
  }
  if (!HasLookup) return spkPlatform;
  if (Between) return spkLookupBetween;
  return InList ? spkLookupList : spkLookupSimple;
}

// Splits at ";" and then at the first "," of each entry. "Code,10;Last Name,20" gives Code with
// width 10 and Last Name with width 20; "Code" alone keeps the column's default width. Empty
// entries, as after a trailing ";", are skipped. The last entry sets End to the text's size, so
// Start becomes size + 1 and the loop ends.
std::vector<diridi::TGridColumn> LookupColumns(const AnsiString& SelectedFields) {
  std::vector<diridi::TGridColumn> Columns;
  std::size_t Start = 0;
  while (Start <= SelectedFields.size()) {
    auto End = SelectedFields.find(';', Start);
    if (End == AnsiString::npos) End = SelectedFields.size();
    const AnsiString Entry = SelectedFields.substr(Start, End - Start);
    if (!Entry.empty()) {
      const auto Comma = Entry.find(',');
      diridi::TGridColumn C;
      const AnsiString Name = Entry.substr(0, Comma);
      C.FieldName = diridi::ToWide(Name);
      C.Title = C.FieldName;
      if (Comma != AnsiString::npos) {
        try {
          C.Width = std::stoi(Entry.substr(Comma + 1));
        } catch (const std::exception&) {  // not a number: the default width
        }
      }
      Columns.push_back(C);
    }
    Start = End + 1;
  }
  return Columns;
}

// ---- date panels ----

TmyDateSimpleSearchPanel::TmyDateSimpleSearchPanel(QWidget* Parent, TReportSearchField& Field)
    : TppSimpleSearchPanel(Parent, Field), FDateTimePicker1(NewPresetBox(Row(), true, false)) {}

// The stored value is the list position as text: "5" selects "Yesterday". Text that is not a
// number, or a position outside 0 to 13, falls back to 0, "All".
void TmyDateSimpleSearchPanel::Init() {
  TppSimpleSearchPanel::Init();
  ReplaceEdit(EditBox(), FDateTimePicker1, kPresetBoxWidth);
  int Index = 0;
  const AnsiString& Value = Field().SearchExpression;
  if (!Value.empty()) {
    try {
      Index = std::stoi(Value);
    } catch (const std::exception&) {
      Index = 0;
    }
  }
  FDateTimePicker1->setCurrentIndex(Index >= 0 && Index < kDatePresetCount ? Index : 0);
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
}

// Goes back to "All" whichever way the check box changed, so a preset chosen earlier does not
// return when show-all is switched off again.
void TmyDateSimpleSearchPanel::ShowAllValuesChanged() {
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
  FDateTimePicker1->setCurrentIndex(0);
  if (FDateTimePicker1->isEnabled()) FDateTimePicker1->setFocus();
}

// The position is stored even with show-all on. A mandatory field never stores show-all, whatever
// the check box says.
bool TmyDateSimpleSearchPanel::Valid() {
  Field().SearchExpression = std::to_string(FDateTimePicker1->currentIndex());
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  return true;
}

TmyDateBetweenSearchPanel::TmyDateBetweenSearchPanel(QWidget* Parent, TReportSearchField& Field, bool Presets)
    : TppBetweenSearchPanel(Parent, Field), FDateTimePicker1(NewPresetBox(Row(), Presets, false)), FPresets(Presets) {}

void TmyDateBetweenSearchPanel::Init() {
  TppBetweenSearchPanel::Init();
  ReplaceEdit(EditBox(), FDateTimePicker1, kPresetBoxWidth);
  // One preset box stands for both ends of the range, so the second edit is hidden as well.
  EditBox2()->hide();
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
}

void TmyDateBetweenSearchPanel::ShowAllValuesChanged() {
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
}

bool TmyDateBetweenSearchPanel::Valid() {
  Field().SearchExpression.clear();
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  if (!Field().ShowAllValues) Field().SearchExpression = "0";
  ShowAllWhenEmpty(Field());
  return true;
}

// The box is editable and has no presets: the user types each value and adds it to the list.
TmyDateListSearchPanel::TmyDateListSearchPanel(QWidget* Parent, TReportSearchField& Field)
    : TppInListSearchPanel(Parent, Field), FDateTimePicker1(NewPresetBox(Row(), false, true)) {}

void TmyDateListSearchPanel::Init() {
  TppInListSearchPanel::Init();
  ReplaceEdit(EditBox(), FDateTimePicker1, kPresetBoxWidth);
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
}

// The box is emptied and focused after each add, ready for the next value. AddToList ignores an
// empty or repeated one.
void TmyDateListSearchPanel::AddValue() {
  AddToList(ListBox(), FDateTimePicker1->currentText());
  FDateTimePicker1->setCurrentText(QString());
  FDateTimePicker1->setFocus();
}

void TmyDateListSearchPanel::ShowAllValuesChanged() {
  TppInListSearchPanel::ShowAllValuesChanged();
  FDateTimePicker1->setEnabled(!ShowAllValuesBox()->isChecked());
}

bool TmyDateListSearchPanel::Valid() {
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  if (!Field().ShowAllValues) Field().SearchExpression = ListValues(ListBox());
  ShowAllWhenEmpty(Field());
  return true;
}

// ---- lookup controls ----

TLookupControls::TLookupControls(QWidget* Panel, const TReportLookup& Lookup) : FPanel(Panel), FLookup(Lookup) {
  // Without a table name FTable stays null. AddBox then makes a box with no lookup data, and
  // PopupSearch returns at once.
  if (FLookup.LookupTable.empty()) return;
  try {
    // The index name is made from the field: a lookup field "Code" needs an index named "By Code"
    // in the table. If opening fails, the error is shown and the panel is still built, with FTable
    // null.
    FTable = OpenAppDatabaseTable(diridi::ToWide(FLookup.LookupTable), diridi::ToWide("By " + FLookup.LookupField));
  } catch (const diridi::EDIRIDIError& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, Panel);
  }
}

TLookupControls::~TLookupControls() {
  if (FTable != nullptr) FTable->Close();
}

// The lookup field serves as both the key and the shown field, so the text that BoxText reads is
// also what SetBoxText can find again.
diridi::TLookupComboBox* TLookupControls::AddBox(QLineEdit* Edit, const char* Name) {
  // The box (and its button) in a holder of their own in the edit's place.
  auto* Holder = new QWidget(Edit->parentWidget());
  Holder->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Holder"));
  auto* Row = new QHBoxLayout(Holder);
  Row->setContentsMargins(0, 0, 0, 0);
  Row->setSpacing(1);
  auto* Box = new diridi::TLookupComboBox(Holder);
  Box->setObjectName(QString::fromLatin1(Name));
  const diridi::WideString Field = diridi::ToWide(FLookup.LookupField);
  if (FTable != nullptr) Box->SetLookup(FTable.get(), Field, Field, LookupColumns(FLookup.SelectedFields));
  Box->SetPictureMask(diridi::ToWide(FLookup.Mask));
  Row->addWidget(Box, 1);
  // Width 0 lets the holder take the room the edit had, while the box inside it stretches and the
  // button keeps its fixed size.
  ReplaceEdit(Edit, Holder, 0);
  if (FLookup.ShowButton) {
    auto* Button = new QToolButton(Holder);
    Button->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Button"));
    Button->setAutoRaise(true);
    Button->setFixedSize(kSearchButtonSize, kSearchButtonSize);
    Button->setIcon(QIcon(SearchBitmapResource("MAGGLASS")));
    Button->setIconSize(QSize(16, 16));
    Button->setAccessibleName(QStringLiteral("Search"));
    Row->addWidget(Button);
    // The lambda holds this, a member of the panel. The panel is the connection's context object,
    // so the connection ends with it. The check box is searched for at the click and may be null,
    // which PopupSearch allows for.
    QObject::connect(Button, &QToolButton::clicked, FPanel, [this, Box] {
      PopupSearch(Box, FPanel->findChild<QCheckBox*>());
    });
  }
  Box->installEventFilter(new TF6Filter(Box, [this, Box] { PopupSearch(Box, FPanel->findChild<QCheckBox*>()); }));
  return Box;
}

// Text counts only while a row is selected; anything else reads as empty.
QString TLookupControls::BoxText(diridi::TLookupComboBox* Box) {
  return Box->currentIndex() >= 0 ? diridi::ToQString(Box->DisplayText()) : QString();
}

// A value that is not found clears the selection, so the box does not go on showing an earlier
// row.
void TLookupControls::SetBoxText(diridi::TLookupComboBox* Box, const AnsiString& Value) {
  if (!Box->SetValue(diridi::ToWide(Value))) Box->setCurrentIndex(-1);
}

// After a selection the show-all box is unchecked when the lookup box has a value and checked when
// it has none. A null or hidden check box is left alone. ShowPopupSearch throws for a table that
// has no popup list, and that message is shown here instead of leaving the event handler.
void TLookupControls::PopupSearch(diridi::TLookupComboBox* Box, QCheckBox* ShowAll) {
  if (FTable == nullptr) return;
  try {
    if (ShowPopupSearch(FPanel, Box, nullptr, FTable.get()) && ShowAll != nullptr && !ShowAll->isHidden()) {
      ShowAll->setChecked(BoxText(Box).isEmpty());
    }
  } catch (const diridi::EDIRIDIError& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, FPanel);
  }
}

// ---- lookup panels ----

TmyLUSimpleSearchPanel::TmyLUSimpleSearchPanel(QWidget* Parent, TReportSearchField& Field, const TReportLookup& Lookup)
    : TppSimpleSearchPanel(Parent, Field), FControls(this, Lookup) {}

// Only the first stored value is used, since this panel has one box. A value that is no longer in
// the lookup table leaves the box without a selection.
void TmyLUSimpleSearchPanel::Init() {
  TppSimpleSearchPanel::Init();
  FLookupCtrl = FControls.AddBox(EditBox(), "FLookupCtrl");
  const auto Values = diridi::SplitSearchValues(Field().SearchExpression);
  if (!Values.empty()) TLookupControls::SetBoxText(FLookupCtrl, Values[0]);
  if (!Field().Mandatory) FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
}

void TmyLUSimpleSearchPanel::ShowAllValuesChanged() {
  TppSimpleSearchPanel::ShowAllValuesChanged();
  // FLookupCtrl is null until Init has made the box, so a change reported before that is ignored.
  if (FLookupCtrl == nullptr || ShowAllValuesBox()->isHidden()) return;
  FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
  if (FLookupCtrl->isEnabled()) FLookupCtrl->setFocus();
}

// This is the one panel here that can refuse: a mandatory field without a selected row returns
// false. On an optional field the same state passes and turns show-all on.
bool TmyLUSimpleSearchPanel::Valid() {
  Field().SearchExpression.clear();
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  if (!Field().ShowAllValues) {
    Field().SearchExpression = QToAnsi(TLookupControls::BoxText(FLookupCtrl));
    if (Field().Mandatory && Field().SearchExpression.empty()) return false;
  }
  ShowAllWhenEmpty(Field());
  return true;
}

TmyLookupSearchBetweenSearchPanel::TmyLookupSearchBetweenSearchPanel(QWidget* Parent, TReportSearchField& Field,
                                                                     const TReportLookup& Lookup)
    : TppBetweenSearchPanel(Parent, Field), FControls(this, Lookup) {}

// The stored pair is read back by position: "A,F" puts A in the first box and F in the second. A
// single value fills only the first.
void TmyLookupSearchBetweenSearchPanel::Init() {
  TppBetweenSearchPanel::Init();
  FLookupCtrl = FControls.AddBox(EditBox(), "begin");
  FLookupCtrl2 = FControls.AddBox(EditBox2(), "end");
  const auto Values = diridi::SplitSearchValues(Field().SearchExpression);
  if (!Values.empty()) TLookupControls::SetBoxText(FLookupCtrl, Values[0]);
  if (Values.size() > 1) TLookupControls::SetBoxText(FLookupCtrl2, Values[1]);
  if (!Field().Mandatory) {
    FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
    FLookupCtrl2->setEnabled(!ShowAllValuesBox()->isChecked());
  }
}

void TmyLookupSearchBetweenSearchPanel::ShowAllValuesChanged() {
  TppBetweenSearchPanel::ShowAllValuesChanged();
  if (FLookupCtrl == nullptr) return;
  FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
  FLookupCtrl2->setEnabled(!ShowAllValuesBox()->isChecked());
  if (FLookupCtrl->isEnabled()) FLookupCtrl->setFocus();
}

// The begin value comes first, because Init restores the boxes in that order.
bool TmyLookupSearchBetweenSearchPanel::Valid() {
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  Field().SearchExpression.clear();
  if (!Field().ShowAllValues) {
    Field().SearchExpression =
        QToAnsi(TLookupControls::BoxText(FLookupCtrl)) + "," + QToAnsi(TLookupControls::BoxText(FLookupCtrl2));
  }
  ShowAllWhenEmpty(Field());
  return true;
}

TmyLookupListSearchPanel::TmyLookupListSearchPanel(QWidget* Parent, TReportSearchField& Field,
                                                   const TReportLookup& Lookup)
    : TppInListSearchPanel(Parent, Field), FControls(this, Lookup) {}

void TmyLookupListSearchPanel::Init() {
  TppInListSearchPanel::Init();
  FLookupCtrl = FControls.AddBox(EditBox(), "FLookupCtrl");
  if (!Field().Mandatory) FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
}

// BoxText is empty unless a row is selected, so only values of the lookup table reach the list.
// Clearing the selection gets the box ready for the next one.
void TmyLookupListSearchPanel::AddValue() {
  AddToList(ListBox(), TLookupControls::BoxText(FLookupCtrl));
  FLookupCtrl->setCurrentIndex(-1);
  FLookupCtrl->setFocus();
}

void TmyLookupListSearchPanel::ShowAllValuesChanged() {
  TppInListSearchPanel::ShowAllValuesChanged();
  if (FLookupCtrl == nullptr) return;
  FLookupCtrl->setEnabled(!ShowAllValuesBox()->isChecked());
  if (FLookupCtrl->isEnabled()) FLookupCtrl->setFocus();
}

bool TmyLookupListSearchPanel::Valid() {
  Field().ShowAllValues = !Field().Mandatory && ShowAllValuesBox()->isChecked();
  if (!Field().ShowAllValues) Field().SearchExpression = ListValues(ListBox());
  ShowAllWhenEmpty(Field());
  return true;
}

// ---- the dialog ----

TmyAutoSearchDialog::TmyAutoSearchDialog(QWidget* Parent) : TppAutoSearchDialog(Parent) {
  setObjectName(QStringLiteral("myAutoSearchDialog"));
  // The table stays open for the dialog's lifetime, because GetPanelClass and CreateLookupPanel
  // both search it for a field. The index chosen here sets the key order that ReportLookup has to
  // follow.
  auto T = std::make_unique<diridi::TDIRIDITable>(nullptr);
  T->SetSessionName(u"RemoteSession");
  T->SetDatabaseName(u"SystemDatabase");
  T->SetTableName(u"ReportLookup");
  T->SetIndexName(u"By Table Field");
  T->Open();
  tblLookupList = std::move(T);
}

TmyAutoSearchDialog::~TmyAutoSearchDialog() {
  if (tblLookupList != nullptr) tblLookupList->Close();
}

// The key values are the table name and then the field name, as the index expects. FindKey moves
// the table to the row, and the reads below take their values from that position.
std::optional<TReportLookup> TmyAutoSearchDialog::ReportLookup(const TReportSearchField& Field) {
  if (!tblLookupList->FindKey({diridi::Variant(diridi::ToWide(Field.DataPipeline)),
                               diridi::Variant(diridi::ToWide(Field.FieldName))})) {
    return std::nullopt;
  }
  TReportLookup L;
  L.LookupTable = diridi::ToAnsi(tblLookupList->FieldByName(u"Lookup Table")->AsString());
  L.LookupField = diridi::ToAnsi(tblLookupList->FieldByName(u"Lookup Field")->AsString());
  L.SelectedFields = diridi::ToAnsi(tblLookupList->FieldByName(u"Selected Fields")->AsString());
  L.Mask = diridi::ToAnsi(tblLookupList->FieldByName(u"Mask")->AsString());
  L.ShowButton = tblLookupList->FieldByName(u"Show Button")->AsBoolean();
  return L;
}

// Date fields skip the lookup search, since ChooseSearchPanel would not use its result. A row with
// an empty "Lookup Table" counts as no lookup.
void TmyAutoSearchDialog::GetPanelClass(TReportSearchField& Field, diridi::TppAutoSearchPanelClass& PanelClass) {
  bool HasLookup = false;
  if (Field.DataType != diridi::sdDate && Field.DataType != diridi::sdDateTime) {
    const auto Lookup = ReportLookup(Field);
    HasLookup = Lookup.has_value() && !Lookup->LookupTable.empty();
  }
  switch (ChooseSearchPanel(Field.DataType, Field.Operator, HasLookup)) {
    // PanelClass keeps the value it came with, so the report layer's own panel is used.
    case spkPlatform: break;
    case spkDateSimple: PanelClass = diridi::CreateSearchPanel<TmyDateSimpleSearchPanel>; break;
    case spkDateBetween: PanelClass = diridi::CreateSearchPanel<TmyDateBetweenSearchPanel>; break;
    case spkDateTimeBetween: PanelClass = diridi::CreateSearchPanel<TmyDateTimeBetweenSearchPanel>; break;
    case spkDateList: PanelClass = diridi::CreateSearchPanel<TmyDateListSearchPanel>; break;
    case spkLookupSimple: PanelClass = CreateLookupPanel<TmyLUSimpleSearchPanel>; break;
    case spkLookupBetween: PanelClass = CreateLookupPanel<TmyLookupSearchBetweenSearchPanel>; break;
    case spkLookupList: PanelClass = CreateLookupPanel<TmyLookupListSearchPanel>; break;
  }
}

// Each call of the factory makes a new dialog owned by the caller. UnregisterReportSearchDialog is
// the counterpart that takes the factory out again.
void RegisterReportSearchDialog() {
  diridi::RegisterAutoSearchDialogClass(
      [](QWidget* Parent) -> std::unique_ptr<diridi::TppCustomAutoSearchDialog> {
        return std::make_unique<TmyAutoSearchDialog>(Parent);
      });
}

void UnregisterReportSearchDialog() { diridi::UnregisterAutoSearchDialogClass(); }

}  // namespace backoffice
