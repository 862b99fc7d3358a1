// Small services of the forms: timers, the hourglass cursor, numbered
// messages posted to every form, and the end of the user's session.
//
// TTimer fires OnTimer every Interval milliseconds while Enabled; changing
// the interval of a running timer starts its wait again, and an interval
// of 0 stops it firing. Ticks come from the Qt event loop, so a handler
// never runs inside another.
//
// THourglass shows the wait cursor for its lifetime (nested ones count).
//
// RegisterFormMessage gives a name its number (the same for the same name
// within the program, from 0xC000 up). PostMessageToAllForms posts a
// numbered message with two parameters to every top-level window; a form
// receives it through the handler SetFormMessageHandler gave it, later, in
// the event loop.
//
// InstallEndOfSessionHandler: SIGTERM and the desktop session's end both
// reach the program as one call of Handler, once, in the event loop (before
// any window is asked to close).
//
// Not thread-safe: the user-interface thread's.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/base_types.h"

class QWidget;

namespace diridi {

class TTimer {
 public:
  TTimer();
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  Integer Interval() const { return FInterval; }
  void SetInterval(Integer Milliseconds);
  std::function<void()> OnTimer;

 private:
  void Update();
  QTimer FTimer;
  bool FEnabled = false;
  Integer FInterval = 1000;
};

class THourglass {
 public:
  THourglass();
  ~THourglass();
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
  static bool Shown();
};

using TFormMessageHandler = std::function<void(Integer Message, std::intptr_t WParam, std::intptr_t LParam)>;

Integer RegisterFormMessage(const std::string& Name);
void PostMessageToAllForms(Integer Message, std::intptr_t WParam, std::intptr_t LParam);
void SetFormMessageHandler(QWidget* Form, TFormMessageHandler Handler);

void InstallEndOfSessionHandler(std::function<void()> Handler);

}  // namespace diridi
