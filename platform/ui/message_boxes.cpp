/*
 * Turns a message into either a dialog or a line in a transcript, and the answer into a
 * TModalResult. MessageDlg and ShowMessage pass through the one installed TMessageBoxes object,
 * whose virtual Show decides what happens. The default Show tries the transcript first and builds
 * a dialog only when none is named; the scripted one takes its answer from a queue and records the
 * call. Where no button is pressed by a user, the first button listed stands for the answer, so
 * the order of the buttons matters to callers.
 */
#include "platform/ui/message_boxes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPushButton>
#include <cstdlib>
#include <fstream>

#include "platform/ui/qt_text.h"

namespace diridi {

namespace {

// What Qt needs to add a button: the role, by which it arranges the buttons for the platform, and
// the caption, where "&" marks the shortcut letter.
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
  // Reached only by a value outside the enumeration.
  return {QMessageBox::AcceptRole, "OK"};
}

// The transcript of messages a program run by a test writes instead of
// showing them; empty when none is named.
std::string TranscriptFile() {
  // Read anew at each call, so a change of the environment counts from the next message on.
  const char* Name = std::getenv("PELLMORE_MESSAGE_TRANSCRIPT");
  return Name != nullptr ? Name : "";
}

std::unique_ptr<TMessageBoxes>& ProgramBoxes() {
  // Made on first use, so it is ready even for a caller that runs during static initialisation.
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

WideString MessageCaption(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning: return u"Warning";
    case mtError: return u"Error";
    case mtInformation: return u"Information";
    case mtConfirmation: return u"Confirm";
    // A custom message has no title of its own and takes the application's name below.
    case mtCustom: break;
  }
  return FromQString(QCoreApplication::applicationName());
}

std::string MessageTranscriptLine(const WideString& Caption, const WideString& Text) {
  // The backslash is escaped first; done later, it would double the backslashes that the other
  // replacements put in. A text of "a\b", a line feed and "c" becomes "a\\b\nc" on one line.
  const QString Escaped = ToQString(Text)
                              .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                              .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
                              .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
                              .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  return (ToQString(Caption) + QLatin1Char('\t') + Escaped).toStdString();
}

bool AppendToMessageTranscript(const WideString& Caption, const WideString& Text) {
  const std::string Transcript = TranscriptFile();
  if (Transcript.empty()) return false;
  // Binary mode keeps the line end a bare LF on every platform, and append mode keeps the earlier
  // messages. The temporary stream closes at the end of the statement, so the line is handed over
  // before the caller goes on.
  std::ofstream(Transcript, std::ios::binary | std::ios::app) << MessageTranscriptLine(Caption, Text) << '\n';
  return true;
}

std::unique_ptr<QMessageBox> CreateMessageDialog(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons,
                                                 QWidget* Parent) {
  auto Box = std::make_unique<QMessageBox>(Parent);
  if (Type != mtCustom) Box->setWindowTitle(ToQString(MessageCaption(Type)));
  switch (Type) {
    case mtWarning: Box->setIcon(QMessageBox::Warning); break;
    case mtError: Box->setIcon(QMessageBox::Critical); break;
    case mtInformation: Box->setIcon(QMessageBox::Information); break;
    case mtConfirmation: Box->setIcon(QMessageBox::Question); break;
    case mtCustom: Box->setIcon(QMessageBox::NoIcon); break;
  }
  // Without this Qt guesses the format, and a text holding tags could be shown as rich text.
  Box->setTextFormat(Qt::PlainText);
  Box->setText(ToQString(Text));
  const TMsgDlgButtons Used = Buttons.empty() ? TMsgDlgButtons{mbOK} : Buttons;
  for (TMsgDlgBtn B : Used) {
    const TButtonInfo Info = InfoOf(B);
    QPushButton* Button = Box->addButton(QString::fromLatin1(Info.Caption), Info.Role);
    // The result travels with the button as a property, which Show reads back from the one
    // clicked.
    Button->setProperty("modalResult", static_cast<int>(ResultOfButton(B)));
    if (B == Used.front()) Box->setDefaultButton(Button);
    // A later match replaces an earlier one: with Yes, No, Cancel the Escape key ends up on
    // Cancel. A single button takes Escape whatever its kind.
    if (B == mbCancel || B == mbNo || (Used.size() == 1)) Box->setEscapeButton(Button);
  }
  return Box;
}

TMessageBoxes::~TMessageBoxes() = default;

TModalResult TMessageBoxes::Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent) {
  if (AppendToMessageTranscript(MessageCaption(Type), Text)) {
    // The same answer the default button would give, with OK standing in for an empty list as in
    // CreateMessageDialog.
    return Buttons.empty() ? mrOk : ResultOfButton(Buttons.front());
  }
  const std::unique_ptr<QMessageBox> Box = CreateMessageDialog(Text, Type, Buttons, Parent);
  Box->exec();
  // The button belongs to Box, so its property has to be read before Box goes out of scope.
  QAbstractButton* Clicked = Box->clickedButton();
  if (Clicked == nullptr) return mrCancel;
  return static_cast<TModalResult>(Clicked->property("modalResult").toInt());
}

TModalResult TScriptedMessageBoxes::Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget*) {
  const bool PreAnswered = !FAnswers.empty();
  // The fallback answer, replaced below when one was queued; queued answers are used in the order
  // they were set.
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
  // The former object is destroyed here, so a reference got from MessageBoxes earlier must not be
  // used afterwards.
  ProgramBoxes() = Boxes ? std::move(Boxes) : std::make_unique<TMessageBoxes>();
}

TModalResult MessageDlg(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent) {
  return MessageBoxes().Show(Text, Type, Buttons, Parent);
}

void ShowMessage(const WideString& Text, QWidget* Parent) { MessageDlg(Text, mtInformation, {mbOK}, Parent); }

}  // namespace diridi
