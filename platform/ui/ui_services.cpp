/*
 * Thin layers over Qt's timer, override cursor, event queue and session signal. A form message
 * travels as a custom event posted to each top-level widget, where a filter object belonging to
 * the form unpacks it and calls the handler. The end of the session can be reported by two
 * sources, which share one guarded callback. The registered names, the event type and the session
 * state are function statics, so they last as long as the program.
 */
#include "platform/ui/ui_services.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <map>

#include "platform/os/session_end.h"

namespace diridi {

// ---- Timer ----

TTimer::TTimer() {
  QObject::connect(&FTimer, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
}

void TTimer::SetEnabled(bool Value) {
  FEnabled = Value;
  Update();
}

void TTimer::SetInterval(Integer Milliseconds) {
  // A negative interval is stored as 0: after SetInterval(-5) the timer is silent though FEnabled
  // stays true, and a later positive interval starts it again.
  FInterval = Milliseconds < 0 ? 0 : Milliseconds;
  Update();
}

void TTimer::Update() {
  FTimer.stop();
  // The zero test matters because a QTimer with interval 0 would fire on every pass of the event
  // loop.
  if (FEnabled && FInterval > 0) FTimer.start(FInterval);
}

// ---- Hourglass ----

THourglass::THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }

THourglass::~THourglass() { QApplication::restoreOverrideCursor(); }

bool THourglass::Shown() {
  const QCursor* C = QApplication::overrideCursor();
  return C != nullptr && C->shape() == Qt::WaitCursor;
}

// ---- Form messages ----

namespace {

QEvent::Type FormMessageEventType() {
  // registerEventType hands out a new number on each call, so the static keeps one for both sender
  // and filter.
  static const QEvent::Type Type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return Type;
}

class TFormMessageEvent : public QEvent {
 public:
  TFormMessageEvent(Integer Message, std::intptr_t WParam, std::intptr_t LParam)
      : QEvent(FormMessageEventType()), FMessage(Message), FWParam(WParam), FLParam(LParam) {}
  Integer FMessage;
  std::intptr_t FWParam;
  std::intptr_t FLParam;
};

// Hands the form's messages to its handler; a child of the form, so it
// goes with it.
class TFormMessageFilter : public QObject {
 public:
  TFormMessageFilter(QWidget* Form, TFormMessageHandler Handler) : QObject(Form), FHandler(std::move(Handler)) {
    Form->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* Event) override {
    // The cast below relies on this test; other events return false and go on to the form.
    if (Event->type() != FormMessageEventType()) return false;
    const auto* M = static_cast<TFormMessageEvent*>(Event);
    if (FHandler) FHandler(M->FMessage, M->FWParam, M->FLParam);
    return true;
  }

 private:
  TFormMessageHandler FHandler;
};

}  // namespace

Integer RegisterFormMessage(const std::string& Name) {
  static std::map<std::string, Integer> Registered;
  const auto It = Registered.find(Name);
  if (It != Registered.end()) return It->second;
  // The map's size serves as the counter: the first name gets 0xC000, the second 0xC001. Removing
  // a name would make numbers repeat.
  const Integer Number = 0xC000 + static_cast<Integer>(Registered.size());
  Registered.emplace(Name, Number);
  return Number;
}

void PostMessageToAllForms(Integer Message, std::intptr_t WParam, std::intptr_t LParam) {
  for (QWidget* Form : QApplication::topLevelWidgets()) {
    // Each form needs its own event, since postEvent takes ownership and deletes it after
    // delivery.
    QCoreApplication::postEvent(Form, new TFormMessageEvent(Message, WParam, LParam));
  }
}

void SetFormMessageHandler(QWidget* Form, TFormMessageHandler Handler) {
  for (TFormMessageFilter* Old : Form->findChildren<TFormMessageFilter*>(QString(), Qt::FindDirectChildrenOnly)) {
    Form->removeEventFilter(Old);
    delete Old;
  }
  new TFormMessageFilter(Form, std::move(Handler));
}

// ---- End of session ----

void InstallEndOfSessionHandler(std::function<void()> Handler) {
  static std::function<void()> Installed;
  static bool Fired = false;
  Installed = std::move(Handler);
  // A new handler may run even if the previous one already has.
  Fired = false;
  const auto Once = [] {
    if (Fired || !Installed) return;
    // Set before the call, so a second report arriving while the handler runs is ignored.
    Fired = true;
    Installed();
  };
  InstallSessionEndHandler(Once);
  static bool Connected = false;
  // The signal is connected at most once. Once reads the statics, so that single connection
  // reaches whichever handler was installed last; without a GUI application the next call tries
  // again.
  if (!Connected && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    Connected = true;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [Once](QSessionManager&) { Once(); });
  }
}

}  // namespace diridi
