/*
 * Wraps Qt's event delivery: notify passes it as a lambda to ReportEscapedError, which hands its
 * answer through or turns a std::exception into a message box.
 */
#include "backoffice/startup/program_application.h"

#include "platform/dataset/dataset_text.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

bool ReportEscapedError(const std::function<bool()>& Deliver) {
  try {
    return Deliver();
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(diridi::AnsiString(E.what())), diridi::mtError, {diridi::mbOK});
  }
  return false;
}

bool TProgramApplication::notify(QObject* Receiver, QEvent* Event) {
  return ReportEscapedError([&] { return QApplication::notify(Receiver, Event); });
}

}  // namespace backoffice
