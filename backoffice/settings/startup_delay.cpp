/*
 * Turns a stored number of seconds into a modal countdown and a yes-or-no answer. ShowStartUpDelay
 * reads the delay, cuts it to whole seconds and, unless none are left, runs the dialog, whose
 * timer calls Tick until the count is used up. The expired count and both buttons end in Finish,
 * which sets the answer that ShowStartUpDelay returns.
 */
#include "backoffice/settings/startup_delay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "backoffice/common/ansi_qt_text.h"
#include "platform/settings/registry.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

double GetStartUpDelay() {
  diridi::TRegistry Registry;
  if (!Registry.OpenKeyReadOnly(kNorvaleRemoteKey)) return 0;
  if (!Registry.ValueExists(kStartupDelayValue)) return kDefaultStartupDelay;
  return Registry.ReadFloat(kStartupDelayValue);
}

Integer StartUpDelaySeconds(double Delay) {
  // The test is negated because a comparison with NaN is false: "Delay < 1" would let NaN through
  // to the cast. 0.9 ends here, while 3.99 goes on and is cut to 3.
  if (!(Delay >= 1)) return 0;  // also NaN
  // Converting a double beyond the integer's range is undefined, so a delay such as 1e12 is capped
  // before the cast.
  if (Delay >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(std::trunc(Delay));
}

AnsiString StartUpCountdownText(Integer Seconds) {
  return "Norvale Remote will start in " + std::to_string(Seconds) + " seconds.";
}

TformStartUpDelay::TformStartUpDelay(QWidget* Owner, Integer Seconds) : QDialog(Owner), FSeconds(Seconds) {
  setObjectName(QStringLiteral("formStartUpDelay"));
  setWindowTitle(QStringLiteral("Norvale Startup Delay"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  lblCountdown = new QLabel(this);
  lblCountdown->setObjectName(QStringLiteral("lblCountdown"));
  QFont Big = lblCountdown->font();
  Big.setPointSizeF(Big.pointSizeF() * 1.3);
  Big.setBold(true);
  lblCountdown->setFont(Big);
  lblNote = new QLabel(QStringLiteral("Note: The database server must be running first before the server can start.  "
                                      "This delay allows time for this to happen.  It is normally best to NOT click "
                                      "the Start Now button."),
                       this);
  lblNote->setObjectName(QStringLiteral("lblNote"));
  lblNote->setWordWrap(true);
  btnStartNow = new QPushButton(QStringLiteral("&Start Now"), this);
  btnStartNow->setObjectName(QStringLiteral("btnStartNow"));
  btnAbort = new QPushButton(QStringLiteral("&Abort"), this);
  btnAbort->setObjectName(QStringLiteral("btnAbort"));
  connect(btnStartNow, &QPushButton::clicked, this, [this] { Finish(true); });
  connect(btnAbort, &QPushButton::clicked, this, [this] { Finish(false); });

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnStartNow);
  Buttons->addWidget(btnAbort);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(lblCountdown);
  Main->addWidget(lblNote);
  Main->addLayout(Buttons);
  resize(440, 150);

  lblCountdown->setText(AnsiToQ(StartUpCountdownText(FSeconds)));
  // The timer is enabled last, when the label has its first text and the handler is set.
  FTimer.SetInterval(1000);
  FTimer.OnTimer = [this] { Tick(); };
  FTimer.SetEnabled(true);
}

// Zero stays on the label for one interval: a count of 3 shows 3, 2, 1, 0 and the fourth tick
// finishes.
void TformStartUpDelay::Tick() {
  if (FSeconds <= 0) {
    Finish(true);
    return;
  }
  --FSeconds;
  lblCountdown->setText(AnsiToQ(StartUpCountdownText(FSeconds)));
}

void TformStartUpDelay::Finish(bool StartProgram) {
  // The timer stops first so that no tick follows the decision, and FStart is set before done ends
  // the modal loop.
  FTimer.SetEnabled(false);
  FStart = StartProgram;
  done(StartProgram ? Accepted : Rejected);
}

bool ShowStartUpDelay(QWidget* Owner) {
  const Integer Seconds = StartUpDelaySeconds(GetStartUpDelay());
  if (Seconds == 0) return true;
  TformStartUpDelay Form(Owner, Seconds);
  // Escape or the window's close button rejects the dialog without Finish; FStart is then still
  // false, the same answer as Abort.
  Form.exec();
  return Form.Start();
}

}  // namespace backoffice
