// TframeInsertDateTime: date and time stamps for a memo. Three flat buttons
// (today's date, the current time, both) and the memo's pop-up menu
// ("Insert Date" F7, "Insert Time" F8, "Insert Date and Time" F9) put the
// stamp at the memo's caret, replacing a selection; the stamp also stays on
// the clipboard. Stamps read the program's clock (platform/os/clock.h):
//   date:  the regional short date + " "
//   time:  the short time + " "
//   both:  the short date + "  " + the short time + " "
// Without a memo a stamp raises EDIRIDIError "Memo Control has not been
// assigend"; the buttons and the menu show it as an error message.
//
// Object names for tests: btnInsertDate, btnInsertTime, btnInsertDateTime,
// edBuffer (hidden).
//
// The user-interface thread only.
#pragma once

#include <QWidget>

#include "engine/foundation/base_types.h"

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace backoffice {

inline constexpr const char* kNoMemoControlText = "Memo Control has not been assigend";

enum TStampKind { skDate, skTime, skDateTime };

// The stamp text for a moment.
diridi::AnsiString StampText(TStampKind Kind, diridi::TDateTime Moment);

class TframeInsertDateTime : public QWidget {
 public:
  explicit TframeInsertDateTime(QWidget* Parent);

  // The memo to write into; the frame's menu becomes its pop-up menu and
  // its shortcuts work there.
  void SetMemoControl(QPlainTextEdit* Value);
  QPlainTextEdit* MemoControl() const { return FDBMemo; }
  QMenu* PopupMenu() const { return FMenu; }

  // Raises EDIRIDIError without a memo.
  void InsertStamp(TStampKind Kind);

 private:
  void StampClicked(TStampKind Kind);

  QToolButton* btnInsertDate = nullptr;
  QToolButton* btnInsertTime = nullptr;
  QToolButton* btnInsertDateTime = nullptr;
  QLineEdit* edBuffer = nullptr;
  QMenu* FMenu = nullptr;
  QPlainTextEdit* FDBMemo = nullptr;
};

}  // namespace backoffice
