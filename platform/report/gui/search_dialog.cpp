/*
 * Builds the search dialog's panels and moves values between their controls and the report's
 * search fields. Init makes one panel per field and lets it load the field; OK runs each panel's
 * Valid in turn, which writes the answer straight into the field and closes the dialog only if
 * none refuses. Panels hold references to the fields, so the report and its field list must stay
 * in place while the dialog is in use. Derived panels extend the base step by step, except where a
 * base step would write the wrong value.
 */
#include "platform/report/gui/search_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/foundation/text/win1252.h"
#include "platform/report/data/search_criteria.h"
#include "platform/report/report.h"

namespace diridi {

namespace {

// Field text is held in Windows-1252 and Qt's in Unicode, so text crosses between them through
// this pair, with UTF-8 as the step between.
QString FromAnsi(const AnsiString& S) { return QString::fromStdString(Win1252ToUtf8(S)); }
AnsiString ToAnsi8(const QString& S) { return Utf8ToWin1252(S.toStdString()); }

}  // namespace

// ---- TppAutoSearchPanel ----

TppAutoSearchPanel::TppAutoSearchPanel(QWidget* Parent, TReportSearchField& Field) : QWidget(Parent), FField(Field) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(6, 4, 6, 4);
  auto* Top = new QHBoxLayout;
  FCaption = new QLabel(FromAnsi(Field.FieldName) + QStringLiteral(" ") + QString::fromLatin1(SearchOperatorText(Field.Operator)), this);
  FShowAll = new QCheckBox(QStringLiteral("Show all values"), this);
  Top->addWidget(FCaption, 1);
  Top->addWidget(FShowAll);
  Layout->addLayout(Top);
  FRow = new QWidget(this);
  auto* RowLayout = new QHBoxLayout(FRow);
  RowLayout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FRow);
  // The lambda makes a virtual call when the box is toggled, so a derived panel's override runs
  // although the connection is made in the base constructor.
  connect(FShowAll, &QCheckBox::toggled, this, [this] { ShowAllValuesChanged(); });
}

// A mandatory field never counts as showing all, whatever its hidden box or stored flag says.
bool TppAutoSearchPanel::ShowingAll() const { return !FField.Mandatory && FShowAll->isChecked(); }

void TppAutoSearchPanel::ShowAllValuesChanged() {}

void TppAutoSearchPanel::Init() {
  FShowAll->setVisible(!FField.Mandatory);
  // Without the blocker, setting the box would run ShowAllValuesChanged in the middle of loading
  // and could move the focus; derived Init methods set the enabled state themselves.
  const QSignalBlocker Quiet(FShowAll);
  FShowAll->setChecked(!FField.Mandatory && FField.ShowAllValues);
}

bool TppAutoSearchPanel::Valid() {
  // Derived panels call this first and then test the stored flag to decide whether a value is
  // needed at all.
  FField.ShowAllValues = ShowingAll();
  return true;
}

// ---- TppSimpleSearchPanel ----

TppSimpleSearchPanel::TppSimpleSearchPanel(QWidget* Parent, TReportSearchField& Field)
    : TppAutoSearchPanel(Parent, Field), FEdit(new QLineEdit(Row())) {
  Row()->layout()->addWidget(FEdit);
}

void TppSimpleSearchPanel::ShowAllValuesChanged() {
  FEdit->setEnabled(!ShowingAll());
  if (FEdit->isEnabled()) FEdit->setFocus();
}

void TppSimpleSearchPanel::Init() {
  TppAutoSearchPanel::Init();
  FEdit->setText(FromAnsi(Field().SearchExpression));
  // Blank and not blank ask for no value.
  FEdit->setVisible(Field().Operator != soBlank && Field().Operator != soNotBlank);
  // Needed here because the base Init sets the box with its signal blocked.
  FEdit->setEnabled(!ShowingAll());
}

bool TppSimpleSearchPanel::Valid() {
  TppAutoSearchPanel::Valid();
  // The old search expression stays in the field when all values are shown; only the flag changes.
  if (Field().ShowAllValues) return true;
  Field().SearchExpression = ToAnsi8(FEdit->text());
  // An empty mandatory value is refused only while the edit box is visible, so blank and not
  // blank, which hide it, pass. isVisible is also false until the dialog itself is shown.
  return !(Field().Mandatory && Field().SearchExpression.empty() && FEdit->isVisible());
}

// ---- TppBetweenSearchPanel ----

TppBetweenSearchPanel::TppBetweenSearchPanel(QWidget* Parent, TReportSearchField& Field)
    : TppSimpleSearchPanel(Parent, Field), FAnd(new QLabel(QStringLiteral("and"), Row())), FEdit2(new QLineEdit(Row())) {
  // The base constructor has already placed the first edit box, so the row reads: box, "and", box.
  Row()->layout()->addWidget(FAnd);
  Row()->layout()->addWidget(FEdit2);
}

void TppBetweenSearchPanel::ShowAllValuesChanged() {
  TppSimpleSearchPanel::ShowAllValuesChanged();
  FEdit2->setEnabled(!ShowingAll());
}

void TppBetweenSearchPanel::Init() {
  TppSimpleSearchPanel::Init();
  const std::vector<AnsiString> Ends = SplitSearchValues(Field().SearchExpression);
  // The simple Init has put the whole expression, such as "10,20", in the first box; this replaces
  // it with "10" and the second box gets "20". A missing end leaves its box empty.
  EditBox()->setText(Ends.empty() ? QString() : FromAnsi(Ends[0]));
  FEdit2->setText(Ends.size() < 2 ? QString() : FromAnsi(Ends[1]));
  FEdit2->setEnabled(!ShowingAll());
}

bool TppBetweenSearchPanel::Valid() {
  // Calls the base panel's Valid and passes over the simple one, which would store the first box
  // alone as the expression.
  TppAutoSearchPanel::Valid();
  if (Field().ShowAllValues) return true;
  Field().SearchExpression = ToAnsi8(EditBox()->text()) + "," + ToAnsi8(FEdit2->text());
  // A mandatory range needs both ends; the joined expression cannot be tested for empty, since it
  // holds at least the comma.
  return !(Field().Mandatory && (EditBox()->text().isEmpty() || FEdit2->text().isEmpty()));
}

// ---- TppInListSearchPanel ----

TppInListSearchPanel::TppInListSearchPanel(QWidget* Parent, TReportSearchField& Field)
    : TppSimpleSearchPanel(Parent, Field),
      FAdd(new QPushButton(QStringLiteral("Add"), Row())),
      FList(new QListWidget(this)) {
  Row()->layout()->addWidget(FAdd);
  FList->setMaximumHeight(90);
  layout()->addWidget(FList);
  connect(FAdd, &QPushButton::clicked, this, [this] { AddValue(); });
}

void TppInListSearchPanel::AddValue() {
  const QString Text = EditBox()->text();
  // A value already in the list is not added twice, but the edit box is still cleared and focused
  // for the next one.
  if (!Text.isEmpty() && FList->findItems(Text, Qt::MatchExactly).isEmpty()) {
    FList->addItem(Text);
    FList->setCurrentRow(FList->count() - 1);
  }
  EditBox()->clear();
  EditBox()->setFocus();
}

void TppInListSearchPanel::ShowAllValuesChanged() {
  TppSimpleSearchPanel::ShowAllValuesChanged();
  FAdd->setEnabled(!ShowingAll());
  FList->setEnabled(!ShowingAll());
}

void TppInListSearchPanel::Init() {
  TppSimpleSearchPanel::Init();
  // The simple Init left the whole joined expression in the edit box; here the values belong in
  // the list, and the box is only for new ones.
  EditBox()->clear();
  FList->clear();
  for (const AnsiString& V : SplitSearchValues(Field().SearchExpression)) {
    if (!V.empty()) FList->addItem(FromAnsi(V));
  }
  FAdd->setEnabled(!ShowingAll());
  FList->setEnabled(!ShowingAll());
}

bool TppInListSearchPanel::Valid() {
  TppAutoSearchPanel::Valid();
  if (Field().ShowAllValues) return true;
  AnsiString Values;
  // The comma goes before every entry but the first: Open, Closed and Void give
  // "Open,Closed,Void", and an empty list gives an empty string.
  for (int I = 0; I < FList->count(); ++I) Values += (I > 0 ? "," : "") + ToAnsi8(FList->item(I)->text());
  Field().SearchExpression = Values;
  return !(Field().Mandatory && Values.empty());
}

// ---- TppAutoSearchDialog ----

TppAutoSearchDialog::TppAutoSearchDialog(QWidget* Parent) : TppCustomAutoSearchDialog(Parent) {
  setWindowTitle(QStringLiteral("Search"));
  auto* Layout = new QVBoxLayout(this);
  // Panels get a layout of their own, so those added later by Init stay above the stretch and the
  // buttons.
  FPanelLayout = new QVBoxLayout;
  Layout->addLayout(FPanelLayout);
  Layout->addStretch(1);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Layout->addWidget(Buttons);
  // OK goes through AcceptValues and not directly to accept, so a refusing panel can keep the
  // dialog open.
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] { AcceptValues(); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TppAutoSearchDialog::GetPanelClass(TReportSearchField& Field, TppAutoSearchPanelClass& PanelClass) {
  switch (Field.Operator) {
    case soBetween:
    case soNotBetween: PanelClass = CreateSearchPanel<TppBetweenSearchPanel>; break;
    case soInList:
    case soNotInList: PanelClass = CreateSearchPanel<TppInListSearchPanel>; break;
    default: PanelClass = CreateSearchPanel<TppSimpleSearchPanel>; break;
  }
}

void TppAutoSearchDialog::Init(TReport& Report) {
  // Init may run again for another report; deleting a panel also takes it out of the layout.
  for (TppAutoSearchPanel* P : FPanels) delete P;
  FPanels.clear();
  for (Integer I = 0; I < Report.AutoSearchFieldCount(); ++I) {
    TReportSearchField& Field = Report.AutoSearchFields(I);
    TppAutoSearchPanelClass PanelClass = nullptr;
    // The qualified call fills in the standard choice first, without virtual dispatch. The virtual
    // call after it may replace that choice, so an override that leaves PanelClass alone keeps the
    // standard panel.
    TppAutoSearchDialog::GetPanelClass(Field, PanelClass);
    GetPanelClass(Field, PanelClass);
    TppAutoSearchPanel* Panel = PanelClass(this, Field);
    FPanelLayout->addWidget(Panel);
    FPanels.push_back(Panel);
    // Loading is a separate step after construction because a virtual call inside a base
    // constructor would not reach the derived Init.
    Panel->Init();
  }
}

bool TppAutoSearchDialog::AcceptValues() {
  for (TppAutoSearchPanel* P : FPanels) {
    // Stops at the first refusal: panels before it have already written their fields, those after
    // it have not been asked.
    if (!P->Valid()) return false;
  }
  accept();
  return true;
}

}  // namespace diridi
