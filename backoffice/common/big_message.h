// The big message box: a large modal message with big touch-friendly
// buttons, used by the login dialog and the data module's warnings.
//
// ShowBigMessage(Owner, Text, MessageType) shows TformBigMessage modally
// and answers whether "OK" (or "Yes") was pressed. By type:
//   0 "Error!"   1 "Confirmation" with "Yes" and "No"   2 "Information"
//   3 "Warning!" 4 "Information", closing itself after 55 s (answer false)
// any other type keeps the form's own caption ("Message"). The space bar
// acts as "OK". The form is freed before the answer returns.
//
// Seams: SetBigMessageHandler replaces the box (tests record the caption,
// text and type and answer); a program run with PELLMORE_MESSAGE_TRANSCRIPT
// writes the box to that transcript (message_boxes.h) and answers at once
// with "OK", its default button.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

#include "engine/foundation/base_types.h"

class QLabel;
class QPushButton;

namespace backoffice {

inline constexpr int kBigMessageCloseMilliseconds = 55000;

// The caption a type gives; "Message" for a type without one.
diridi::WideString BigMessageCaption(diridi::Integer MessageType);

class TformBigMessage : public QDialog {
 public:
  explicit TformBigMessage(QWidget* Owner);
  void Prepare(const diridi::WideString& Text, diridi::Integer MessageType);
  bool OkPressed() const { return FOkPressed; }

  QLabel* MessageLabel() const { return FLabel; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* NoButton() const { return FNo; }
  QTimer& CloseTimer() { return FCloseTimer; }

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void Finish(bool Ok);

  QLabel* FLabel = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FNo = nullptr;
  QTimer FCloseTimer;
  bool FOkPressed = false;
};

bool ShowBigMessage(QWidget* Owner, const diridi::WideString& Text, diridi::Integer MessageType);

using TBigMessageHandler =
    std::function<bool(const diridi::WideString& Caption, const diridi::WideString& Text, diridi::Integer MessageType)>;
// An empty handler puts the box back.
void SetBigMessageHandler(TBigMessageHandler Handler);

}  // namespace backoffice
