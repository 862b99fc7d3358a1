#include "platform/ui/message_boxes.h"

#include <QAbstractButton>
#include <QPushButton>

#include "platform/ui/qt_text.h"

namespace diridi {

namespace {

struct TButtonInfo {
  QMessageBox::ButtonRole Role;
  const char* Caption;
};

TButtonInfo InfoOf(TMsgDlgBtn B) {
  switch (B) {
    case mbYes: return {QMessageBox::YesRole, "&Yes"};
    case mbNo: return {QMessageBox::NoRole, "&No"};
    case mbOK: return {QMessageBox::AcceptRole, "OK"};
    case mbCancel: return {QMessageBox::RejectRole, "Cancel"};
    case mbAbort: return {QMessageBox::RejectRole, "&Abort"};
    case mbRetry: return {QMessageBox::AcceptRole, "&Retry"};
    case mbIgnore: return {QMessageBox::AcceptRole, "&Ignore"};
  }
  return {QMessageBox::AcceptRole, "OK"};
}

std::unique_ptr<TMessageBoxes>& ProgramBoxes() {
  static std::unique_ptr<TMessageBoxes> Boxes = std::make_unique<TMessageBoxes>();
  return Boxes;
}

}  // namespace

TModalResult ResultOfButton(TMsgDlgBtn Button) {
  switch (Button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
  }
  return mrNone;
}

std::unique_ptr<QMessageBox> CreateMessageDialog(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons,
                                                 QWidget* Parent) {
  auto Box = std::make_unique<QMessageBox>(Parent);
  switch (Type) {
    case mtWarning:
      Box->setWindowTitle(QStringLiteral("Warning"));
      Box->setIcon(QMessageBox::Warning);
      break;
    case mtError:
      Box->setWindowTitle(QStringLiteral("Error"));
      Box->setIcon(QMessageBox::Critical);
      break;
    case mtInformation:
      Box->setWindowTitle(QStringLiteral("Information"));
      Box->setIcon(QMessageBox::Information);
      break;
    case mtConfirmation:
      Box->setWindowTitle(QStringLiteral("Confirm"));
      Box->setIcon(QMessageBox::Question);
      break;
    case mtCustom: Box->setIcon(QMessageBox::NoIcon); break;
  }
  Box->setTextFormat(Qt::PlainText);
  Box->setText(ToQString(Text));
  const TMsgDlgButtons Used = Buttons.empty() ? TMsgDlgButtons{mbOK} : Buttons;
  for (TMsgDlgBtn B : Used) {
    const TButtonInfo Info = InfoOf(B);
    QPushButton* Button = Box->addButton(QString::fromLatin1(Info.Caption), Info.Role);
    Button->setProperty("modalResult", static_cast<int>(ResultOfButton(B)));
    if (B == Used.front()) Box->setDefaultButton(Button);
    if (B == mbCancel || B == mbNo || (Used.size() == 1)) Box->setEscapeButton(Button);
  }
  return Box;
}

TMessageBoxes::~TMessageBoxes() = default;

TModalResult TMessageBoxes::Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent) {
  const std::unique_ptr<QMessageBox> Box = CreateMessageDialog(Text, Type, Buttons, Parent);
  Box->exec();
  QAbstractButton* Clicked = Box->clickedButton();
  if (Clicked == nullptr) return mrCancel;
  return static_cast<TModalResult>(Clicked->property("modalResult").toInt());
}

TModalResult TScriptedMessageBoxes::Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget*) {
  const bool PreAnswered = !FAnswers.empty();
  TModalResult Answer = Buttons.empty() ? mrOk : ResultOfButton(Buttons.front());
  if (PreAnswered) {
    Answer = FAnswers.front();
    FAnswers.pop_front();
  }
  FShown.push_back(TShown{Text, Type, Buttons, Answer, PreAnswered});
  return Answer;
}

TMessageBoxes& MessageBoxes() { return *ProgramBoxes(); }

void SetMessageBoxes(std::unique_ptr<TMessageBoxes> Boxes) {
  ProgramBoxes() = Boxes ? std::move(Boxes) : std::make_unique<TMessageBoxes>();
}

TModalResult MessageDlg(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent) {
  return MessageBoxes().Show(Text, Type, Buttons, Parent);
}

void ShowMessage(const WideString& Text, QWidget* Parent) { MessageDlg(Text, mtInformation, {mbOK}, Parent); }

}  // namespace diridi
