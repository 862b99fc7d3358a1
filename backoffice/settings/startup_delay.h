// The start-up delay: when the program is started with the desktop session
// ("-d") it waits before it connects to the database server, so that the
// server can start first.
//
// GetStartUpDelay reads the seconds from the registry value "Startup Delay"
// (floating point) of "\Software\Pellmore\Norvale Remote": 0 when the key
// does not exist, 50 when it exists without the value. A value of another
// type raises the registry's error.
//
// TformStartUpDelay ("Norvale Startup Delay") counts down once a second,
// showing "Norvale Remote will start in N seconds." (N, N-1, ... 0), and
// then starts the program; "&Start Now" starts at once, "&Abort" ends the
// program. ShowStartUpDelay answers whether the program is to start: at
// once, with nothing shown, when the delay (cut to whole seconds) is 0 or
// less, so that a negative value never counts on forever.
//
// Object names for tests: lblCountdown, lblNote, btnStartNow, btnAbort.
//
// The user-interface thread only.
#pragma once

#include <QDialog>

#include "engine/foundation/base_types.h"
#include "platform/ui/ui_services.h"

class QLabel;
class QPushButton;

namespace backoffice {

inline constexpr const char* kNorvaleRemoteKey = "\\Software\\Pellmore\\Norvale Remote";
inline constexpr const char* kStartupDelayValue = "Startup Delay";
// What a key without the value gives.
inline constexpr double kDefaultStartupDelay = 50;

double GetStartUpDelay();

// The whole seconds to count from a stored delay (0 for none, a negative
// value or one that is not a number).
diridi::Integer StartUpDelaySeconds(double Delay);

// "Norvale Remote will start in N seconds."
diridi::AnsiString StartUpCountdownText(diridi::Integer Seconds);

class TformStartUpDelay : public QDialog {
 public:
  TformStartUpDelay(QWidget* Owner, diridi::Integer Seconds);

  diridi::Integer SecondsLeft() const { return FSeconds; }
  bool Start() const { return FStart; }
  // One second of the countdown (the timer's handler).
  void Tick();
  diridi::TTimer& Timer() { return FTimer; }

 private:
  void Finish(bool StartProgram);

  QLabel* lblCountdown = nullptr;
  QLabel* lblNote = nullptr;
  QPushButton* btnStartNow = nullptr;
  QPushButton* btnAbort = nullptr;
  diridi::TTimer FTimer;
  diridi::Integer FSeconds = 0;
  bool FStart = false;
};

bool ShowStartUpDelay(QWidget* Owner);

}  // namespace backoffice
