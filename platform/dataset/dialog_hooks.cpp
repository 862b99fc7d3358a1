/*
 * Keeps one program-wide slot per dialog; installing swaps the slot's function and returns the one
 * before, so a caller can put it back.
 */
#include "platform/dataset/dialog_hooks.h"

#include <utility>

namespace diridi {

namespace {

// Built on first use, so even a static initialiser can install a dialog.
TTablePasswordDialog& PasswordDialogSlot() {
  static TTablePasswordDialog Slot;
  return Slot;
}

TRemoteLoginDialog& LoginDialogSlot() {
  static TRemoteLoginDialog Slot;
  return Slot;
}

}  // namespace

TTablePasswordDialog InstallTablePasswordDialog(TTablePasswordDialog Dialog) {
  return std::exchange(PasswordDialogSlot(), std::move(Dialog));
}

TRemoteLoginDialog InstallRemoteLoginDialog(TRemoteLoginDialog Dialog) {
  return std::exchange(LoginDialogSlot(), std::move(Dialog));
}

const TTablePasswordDialog& TablePasswordDialog() { return PasswordDialogSlot(); }
const TRemoteLoginDialog& RemoteLoginDialog() { return LoginDialogSlot(); }

}  // namespace diridi
