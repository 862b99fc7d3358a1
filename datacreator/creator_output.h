// Where the data creator's steps report: lines of the run's log, and
// messages for the user, which the dialog run shows in boxes and the silent
// run writes to the log (no box may wait for anyone there).
//
// The user-interface thread's.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"
#include "platform/ui/message_boxes.h"

namespace datacreator {

using diridi::WideString;

// One line of the run's log.
using TCreatorLog = std::function<void(const WideString& Line)>;

struct TCreatorOutput {
  TCreatorLog Log;
  // Unset: a message box (MessageDlg with an OK button).
  std::function<void(const WideString& Text, diridi::TMsgDlgType Type)> Message;

  void AddLogLine(const WideString& Line) const {
    if (Log) Log(Line);
  }
  void ShowMessage(const WideString& Text, diridi::TMsgDlgType Type) const {
    if (Message) {
      Message(Text, Type);
    } else {
      diridi::MessageDlg(Text, Type, {diridi::mbOK});
    }
  }
};

}  // namespace datacreator
