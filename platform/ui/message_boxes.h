// Message dialogs: a text, a kind (warning, error, information,
// confirmation) and buttons, answered by the button pressed.
//
// MessageDlg goes through the program's TMessageBoxes: by default real
// dialogs (QMessageBox, modal, the kind's title and icon). Tests install
// TScriptedMessageBoxes, which shows nothing: it records each message and
// answers from the answers set beforehand (SetNextAnswer), or, when none is
// left, with the first button's result, recording that it was not
// pre-answered.
//
// Programs run by end-to-end tests show no dialog either: when the
// environment variable PELLMORE_MESSAGE_TRANSCRIPT names a file, the default
// TMessageBoxes appends each message there instead of showing it and
// answers at once with its default button (the first). One line a message,
// in UTF-8: the caption (the kind's title; for mtCustom the application's
// name), a TAB, and the text with "\", CR, LF and TAB written as "\\",
// "\r", "\n" and "\t". A file that cannot be written loses the line;
// the answer is the same.
//
// Not thread-safe: the user-interface thread's.
#pragma once

#include <QMessageBox>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

TModalResult ResultOfButton(TMsgDlgBtn Button);
// The title of a message of that kind.
WideString MessageCaption(TMsgDlgType Type);
// A message as one transcript line (without its line end).
std::string MessageTranscriptLine(const WideString& Caption, const WideString& Text);
// Appends a message's line to the transcript the environment names; false,
// with nothing written, when it names none. Other boxes of the programs (the
// big message box) use it to behave as these do.
bool AppendToMessageTranscript(const WideString& Caption, const WideString& Text);

// The dialog MessageDlg shows, made but not shown (the caller owns it).
std::unique_ptr<QMessageBox> CreateMessageDialog(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons,
                                                 QWidget* Parent = nullptr);

class TMessageBoxes {
 public:
  virtual ~TMessageBoxes();
  virtual TModalResult Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent);
};

class TScriptedMessageBoxes : public TMessageBoxes {
 public:
  struct TShown {
    WideString Text;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    TModalResult Answer;
    bool PreAnswered;
  };
  void SetNextAnswer(TModalResult Answer) { FAnswers.push_back(Answer); }
  const std::vector<TShown>& Shown() const { return FShown; }
  std::size_t AnswersLeft() const { return FAnswers.size(); }
  TModalResult Show(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent) override;

 private:
  std::deque<TModalResult> FAnswers;
  std::vector<TShown> FShown;
};

TMessageBoxes& MessageBoxes();
// nullptr puts the real dialogs back.
void SetMessageBoxes(std::unique_ptr<TMessageBoxes> Boxes);

TModalResult MessageDlg(const WideString& Text, TMsgDlgType Type, const TMsgDlgButtons& Buttons, QWidget* Parent = nullptr);
// An information box with an OK button.
void ShowMessage(const WideString& Text, QWidget* Parent = nullptr);

}  // namespace diridi
