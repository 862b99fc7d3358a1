// TformWarningTransferSettings ("Transfer Settings"): says that the
// transfer settings are incomplete and offers the settings dialog.
// ShowWarningTransferSettings answers true when the user asked for the
// settings (the caller then opens them).
//
// Object names for tests: lblWarning, btnGoToSettings, btnCancel.
//
// The user-interface thread only.
#pragma once

#include <QDialog>

class QPushButton;

namespace backoffice {

inline constexpr const char* kIncompleteTransferSettingsText =
    "Transfer settings are currently incomplete and need to be configured before data can be transferred.";

class TformWarningTransferSettings : public QDialog {
 public:
  explicit TformWarningTransferSettings(QWidget* Owner);
  bool GoToSettings() const { return FGoToSettings; }

 private:
  QPushButton* btnGoToSettings = nullptr;
  QPushButton* btnCancel = nullptr;
  bool FGoToSettings = false;
};

bool ShowWarningTransferSettings(QWidget* Owner);

}  // namespace backoffice
