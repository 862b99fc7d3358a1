/*
 * Builds a small modal warning in code and reports which way the user left it. Both buttons set
 * FGoToSettings and close the dialog; ShowWarningTransferSettings reads that flag once exec()
 * returns.
 */
#include "backoffice/transfer/transfer_settings_warning.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace backoffice {

TformWarningTransferSettings::TformWarningTransferSettings(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formWarningTransferSettings"));
  setWindowTitle(QStringLiteral("Transfer Settings"));
  // Clears just the "?" title-bar hint and keeps the other window flags.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* Icon = new QLabel(this);
  Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  Icon->setAlignment(Qt::AlignTop);
  auto* Text = new QLabel(QString::fromLatin1(kIncompleteTransferSettingsText), this);
  Text->setObjectName(QStringLiteral("lblWarning"));
  Text->setWordWrap(true);
  btnGoToSettings = new QPushButton(QStringLiteral("Click For Transfer Settings "), this);
  btnGoToSettings->setObjectName(QStringLiteral("btnGoToSettings"));
  // Enter therefore chooses the settings, not Cancel.
  btnGoToSettings->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnGoToSettings, &QPushButton::clicked, this, [this] {
    FGoToSettings = true;
    accept();
  });
  // Escape and the title-bar close bypass this handler, but FGoToSettings starts false, so they
  // count as Cancel too.
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FGoToSettings = false;
    reject();
  });

  auto* Top = new QHBoxLayout;
  Top->addWidget(Icon);
  // Stretch 1 gives the wrapped text the spare width; the icon has stretch 0.
  Top->addWidget(Text, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnGoToSettings);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Top);
  Main->addLayout(Buttons);
  resize(420, 130);
}

bool ShowWarningTransferSettings(QWidget* Owner) {
  TformWarningTransferSettings Form(Owner);
  Form.exec();
  // Form is closed but still alive here, so its flag can be read; the result of exec() is not
  // needed.
  return Form.GoToSettings();
}

}  // namespace backoffice
