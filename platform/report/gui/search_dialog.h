// The report's search dialog: one panel per search field, each asking for
// the field's value under its operator, with a "Show all values" box that
// lets the field leave the report unrestricted.
//
// Panels: TppAutoSearchPanel is the base (the field's caption and the
// show-all box); TppSimpleSearchPanel adds one edit box; TppBetweenSearchPanel
// two boxes joined by an "and" label; TppInListSearchPanel an edit box, an
// add button and the list of values. A panel's Init fills its controls from
// the field, Valid writes the field's show-all flag and value back (false
// keeps the dialog open), and ShowAllValuesChanged follows the box. A
// program may derive panels of its own and override all three.
//
// Dialogs: TppCustomAutoSearchDialog is the abstract dialog a report asks
// for; TppAutoSearchDialog the standard one, which builds a panel for each
// field of the class GetPanelClass picks (the standard choice: between for
// the between operators, in list for the list operators, simple for the
// rest; a program overrides it to choose its own). The form registry
// (report_forms.h) says which class is made when the abstract dialog is
// asked for.
//
// Values: a between panel writes its two ends joined by ",", a list panel
// its entries joined by ",". A mandatory field has no show-all box and
// needs a value. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "platform/report/template/report_template.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace diridi {

class TReport;

class TppAutoSearchPanel : public QWidget {
 public:
  TppAutoSearchPanel(QWidget* Parent, TReportSearchField& Field);

  TReportSearchField& Field() const { return FField; }
  QCheckBox* ShowAllValuesBox() const { return FShowAll; }
  QLabel* CaptionLabel() const { return FCaption; }

  virtual void ShowAllValuesChanged();
  virtual void Init();
  virtual bool Valid();

 protected:
  // The row of controls the subclasses fill.
  QWidget* Row() const { return FRow; }
  // Whether the field may be left to show all values and the box says so.
  bool ShowingAll() const;

 private:
  TReportSearchField& FField;
  QLabel* FCaption;
  QCheckBox* FShowAll;
  QWidget* FRow;
};

class TppSimpleSearchPanel : public TppAutoSearchPanel {
 public:
  TppSimpleSearchPanel(QWidget* Parent, TReportSearchField& Field);
  QLineEdit* EditBox() const { return FEdit; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QLineEdit* FEdit;
};

class TppBetweenSearchPanel : public TppSimpleSearchPanel {
 public:
  TppBetweenSearchPanel(QWidget* Parent, TReportSearchField& Field);
  QLineEdit* EditBox2() const { return FEdit2; }
  QLabel* AndLabel() const { return FAnd; }
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QLabel* FAnd;
  QLineEdit* FEdit2;
};

class TppInListSearchPanel : public TppSimpleSearchPanel {
 public:
  TppInListSearchPanel(QWidget* Parent, TReportSearchField& Field);
  QPushButton* AddButton() const { return FAdd; }
  QListWidget* ListBox() const { return FList; }
  // The add button: the edit box's text into the list.
  virtual void AddValue();
  void ShowAllValuesChanged() override;
  void Init() override;
  bool Valid() override;

 private:
  QPushButton* FAdd;
  QListWidget* FList;
};

// A panel class: makes a panel of its class for a field.
using TppAutoSearchPanelClass = TppAutoSearchPanel* (*)(QWidget* Parent, TReportSearchField& Field);

template <typename TPanel>
TppAutoSearchPanel* CreateSearchPanel(QWidget* Parent, TReportSearchField& Field) {
  return new TPanel(Parent, Field);
}

class TppCustomAutoSearchDialog : public QDialog {
 public:
  explicit TppCustomAutoSearchDialog(QWidget* Parent = nullptr) : QDialog(Parent) {}
  // Builds the dialog for Report's search fields.
  virtual void Init(TReport& Report) = 0;
  // Runs the dialog; true when the user accepted it.
  virtual bool Execute() { return exec() == QDialog::Accepted; }
};

class TppAutoSearchDialog : public TppCustomAutoSearchDialog {
 public:
  explicit TppAutoSearchDialog(QWidget* Parent = nullptr);

  void Init(TReport& Report) override;
  const std::vector<TppAutoSearchPanel*>& Panels() const { return FPanels; }
  // Every panel's Valid; accepts the dialog when all are valid.
  bool AcceptValues();

 protected:
  virtual void GetPanelClass(TReportSearchField& Field, TppAutoSearchPanelClass& PanelClass);

 private:
  QVBoxLayout* FPanelLayout;
  std::vector<TppAutoSearchPanel*> FPanels;
};

}  // namespace diridi
