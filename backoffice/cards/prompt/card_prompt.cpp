/*
 * Shows the modal card prompt and runs the transaction from inside its event loop.
 * ShowCardPromptForm puts up the backdrop, builds the dialog and enters exec; the timer started by
 * the constructor then fires once, calls the step and closes the dialog. While the step runs, it
 * can switch the prompt to its processing look through the ShowProcessing callback, which is valid
 * only until exec returns.
 */
#include "backoffice/cards/prompt/card_prompt.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include "backoffice/cards/card_services.h"

namespace backoffice {

namespace {

QString PromptText(const diridi::AnsiString& Text) { return QString::fromLatin1(Text.data(), static_cast<int>(Text.size())); }

}  // namespace

TformProcessCard::TformProcessCard(const TCardPromptLayout& Layout, bool BigButtonMode, std::function<void()> OnStep,
                                   std::function<void()> OnCancel, std::function<void()> OnManual)
    : QDialog(nullptr), FOnStep(std::move(OnStep)) {
  setObjectName(QStringLiteral("formProcessCard"));
  // CustomizeWindowHint with no further hints drops the default title bar controls, among them the
  // close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  setModal(true);
  setFixedSize(420, 145);

  labInstruction = new QLabel(PromptText(Layout.Instruction), this);
  labInstruction->setObjectName(QStringLiteral("labInstruction"));
  labInstruction->setGeometry(5, 20, 410, 40);
  labInstruction->setAlignment(Qt::AlignCenter);
  QFont Bold = labInstruction->font();
  Bold.setBold(true);
  Bold.setPointSize(12);
  labInstruction->setFont(Bold);

  // The label ends at y = 60, so the tall buttons start right under it at 61 and end at 109; the
  // normal ones end at 108, on nearly the same line.
  const int Top = BigButtonMode ? 61 : 83;
  const int Height = BigButtonMode ? 48 : 25;
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(60, Top, 128, Height);
  btnManual = new QPushButton(QStringLiteral("Enter Card Number"), this);
  btnManual->setObjectName(QStringLiteral("btnManual"));
  btnManual->setGeometry(232, Top, 128, Height);
  btnCancel->setVisible(Layout.CancelVisible);
  btnManual->setVisible(Layout.ManualVisible);
  if (BigButtonMode) {
    QPalette Dark = palette();
    Dark.setColor(QPalette::Window, Qt::darkGray);
    Dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(Dark);
    setAutoFillBackground(true);
  }

  // Runs the callback before reject hides the dialog; the timer handler relies on that hiding to
  // see that the prompt was cancelled.
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this, OnCancel] {
    if (OnCancel) OnCancel();
    reject();
  });
  QObject::connect(btnManual, &QPushButton::clicked, this, [OnManual] {
    if (OnManual) OnManual();
  });

  TimerSend = new QTimer(this);
  TimerSend->setObjectName(QStringLiteral("TimerSend"));
  TimerSend->setInterval(50);
  QObject::connect(TimerSend, &QTimer::timeout, this, [this] {
    // Stopped first, because a step that processes events for longer than 50 ms would otherwise be
    // started again by the next tick.
    TimerSend->stop();
    if (FOnStep) FOnStep();
    // If Cancel already closed the dialog during the step, accept is skipped and the rejected
    // result stays.
    if (isVisible()) accept();
  });
  TimerSend->start();
}

void TformProcessCard::ShowProcessing() {
  labInstruction->setText(QString::fromLatin1(kProcessingText));
  btnCancel->hide();
  btnManual->hide();
}

void ShowCardPromptForm(const TCardPromptLayout& Layout, bool BigButtonMode, std::function<void()> OnStep,
                        std::function<void()> OnCancel, std::function<void()> OnManual,
                        std::function<void()>& ShowProcessing) {
  QWidget Backdrop(nullptr, Qt::FramelessWindowHint | Qt::Tool);
  Backdrop.setObjectName(QStringLiteral("formBackdrop"));
  QPalette Black = Backdrop.palette();
  Black.setColor(QPalette::Window, Qt::black);
  Backdrop.setPalette(Black);
  Backdrop.setAutoFillBackground(true);
  Backdrop.setWindowOpacity(60.0 / 255.0);
  Backdrop.showMaximized();
  TformProcessCard Form(Layout, BigButtonMode, std::move(OnStep), std::move(OnCancel), std::move(OnManual));
  // The lambda refers to the local Form, so it is emptied after exec; a later call through it
  // would reach a destroyed dialog.
  ShowProcessing = [&Form] { Form.ShowProcessing(); };
  Form.exec();
  ShowProcessing = nullptr;
}

}  // namespace backoffice
