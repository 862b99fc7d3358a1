// TformProcessCard: the card prompt. Over a dark backdrop that covers the
// screen, a small dialog tells the user what to do ("Swipe the card
// now...", "Processing... please wait.", ...) with "Cancel" and "Enter Card
// Number" buttons as the transaction allows. Its timer's first tick runs
// the transaction (OnStep); the dialog closes when the step ends.
//
// "Cancel" runs OnCancel and closes; "Enter Card Number" runs OnManual (the
// device's pending request is cancelled, the step sends again). Object names
// for tests: labInstruction, btnCancel, btnManual, TimerSend.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "engine/foundation/base_types.h"

class QLabel;
class QPushButton;
class QTimer;

namespace backoffice {

struct TCardPromptLayout;

class TformProcessCard : public QDialog {
 public:
  TformProcessCard(const TCardPromptLayout& Layout, bool BigButtonMode, std::function<void()> OnStep,
                   std::function<void()> OnCancel, std::function<void()> OnManual);
  // "Processing... please wait." with both buttons hidden.
  void ShowProcessing();

 private:
  QLabel* labInstruction = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnManual = nullptr;
  QTimer* TimerSend = nullptr;
  std::function<void()> FOnStep;
};

// The backdrop and the prompt, shown modally; both freed on return.
// ShowProcessing (set while the prompt is up) lets the step change it.
void ShowCardPromptForm(const TCardPromptLayout& Layout, bool BigButtonMode, std::function<void()> OnStep,
                        std::function<void()> OnCancel, std::function<void()> OnManual,
                        std::function<void()>& ShowProcessing);

}  // namespace backoffice
