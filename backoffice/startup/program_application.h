// The main program's application object: an error escaping a handler of the
// event loop (a button, a timer, a menu) is shown as an error message and
// the program runs on, as the platform's exception dialog does, instead of
// ending the process.
//
// The user-interface thread only.
#pragma once

#include <QApplication>
#include <functional>

namespace backoffice {

// Runs Deliver; an exception escaping it is shown in an error message and
// the answer is false.
bool ReportEscapedError(const std::function<bool()>& Deliver);

class TProgramApplication : public QApplication {
 public:
  TProgramApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* Receiver, QEvent* Event) override;
};

}  // namespace backoffice
