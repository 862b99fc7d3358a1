/*
 * Shows one message modally and turns the way it was closed into a true or false answer.
 * ShowBigMessage first offers the message to an installed handler, then to the message transcript,
 * and builds a form only when neither takes it. Prepare must run before exec, since it sets
 * caption, text, buttons and timer for the type. The buttons, the space bar and the timer then end
 * in Finish, which stores the answer that OkPressed gives after exec returns.
 */
#include "backoffice/common/big_message.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <memory>

#include "backoffice/common/app_common.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::Integer;
using diridi::WideString;

namespace {

// The static is built on the first call, so a handler can be installed during static
// initialisation without depending on the order of files.
TBigMessageHandler& InstalledBigMessageHandler() {
  static TBigMessageHandler H;
  return H;
}

}  // namespace

WideString BigMessageCaption(Integer MessageType) {
  switch (MessageType) {
    case 0: return u"Error!";
    case 1: return u"Confirmation";
    case 2:
    case 4: return u"Information";
    case 3: return u"Warning!";
    default: return u"Message";
  }
}

TformBigMessage::TformBigMessage(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formBigMessage"));
  setProperty(kTagProperty, 1);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Message"));
  setModal(true);
  resize(520, 300);

  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("labMessage"));
  FLabel->setProperty(kTagProperty, 3);
  FLabel->setAlignment(Qt::AlignCenter);
  FLabel->setWordWrap(true);
  FLabel->setTextFormat(Qt::PlainText);
  QFont Big = FLabel->font();
  Big.setPointSize(14);
  FLabel->setFont(Big);

  FOk = new QPushButton(QStringLiteral("OK"), this);
  FOk->setObjectName(QStringLiteral("btnOK"));
  FNo = new QPushButton(QStringLiteral("No"), this);
  FNo->setObjectName(QStringLiteral("btnNo"));
  // An explicitly hidden child stays hidden when the form is shown; Prepare brings it back for
  // type 1.
  FNo->hide();
  for (QPushButton* B : {FOk, FNo}) {
    B->setMinimumSize(150, 60);
    B->setFont(Big);
  }

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(FOk);
  Buttons->addWidget(FNo);
  Buttons->addStretch();
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FLabel, 1);
  Layout->addLayout(Buttons);

  FCloseTimer.setInterval(kBigMessageCloseMilliseconds);
  FCloseTimer.setSingleShot(true);
  QObject::connect(&FCloseTimer, &QTimer::timeout, this, [this] { Finish(false); });
  QObject::connect(FOk, &QPushButton::clicked, this, [this] { Finish(true); });
  QObject::connect(FNo, &QPushButton::clicked, this, [this] { Finish(false); });

  // Comes last because the colouring works on the widgets and their Tag values, which must exist
  // by now.
  ApplyColorScheme(this);
}

void TformBigMessage::Prepare(const WideString& Text, Integer MessageType) {
  setWindowTitle(diridi::ToQString(BigMessageCaption(MessageType)));
  if (MessageType == 1) {
    FOk->setText(QStringLiteral("Yes"));
    FNo->show();
  }
  if (MessageType == 4) FCloseTimer.start();
  FLabel->setText(diridi::ToQString(Text));
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    // rect() starts at 0,0, so its centre is half the form's size: a 520 x 300 form on a 1920 x
    // 1080 screen at the origin moves to 700,390.
    move(Screen->geometry().center() - rect().center());
  }
}

// Other keys go to QDialog, where Escape rejects the box without passing through Finish.
// FOkPressed then still has its initial false, the same answer as "No".
void TformBigMessage::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Space) {
    Finish(true);
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TformBigMessage::Finish(bool Ok) {
  FCloseTimer.stop();
  FOkPressed = Ok;
  done(Ok ? QDialog::Accepted : QDialog::Rejected);
}

bool ShowBigMessage(QWidget* Owner, const WideString& Text, Integer MessageType) {
  if (InstalledBigMessageHandler()) return InstalledBigMessageHandler()(BigMessageCaption(MessageType), Text, MessageType);
  if (diridi::AppendToMessageTranscript(BigMessageCaption(MessageType), Text)) return true;
  auto Form = std::make_unique<TformBigMessage>(Owner);
  Form->Prepare(Text, MessageType);
  Form->exec();
  return Form->OkPressed();
}

void SetBigMessageHandler(TBigMessageHandler Handler) { InstalledBigMessageHandler() = std::move(Handler); }

}  // namespace backoffice
