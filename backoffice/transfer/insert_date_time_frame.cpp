/*
 * Makes date and time stamps from the regional short formats and puts them into an attached memo.
 * The buttons and the menu items both end in StampClicked, which calls InsertStamp and turns its
 * EDIRIDIError into a message box; a direct caller of InsertStamp gets the exception itself.
 * SetMemoControl has to attach a memo before a stamp can be inserted, and it lends the menu's
 * actions to that memo so that their keys work there. A hidden line edit carries the text to the
 * clipboard and to the memo.
 */
#include "backoffice/transfer/insert_date_time_frame.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

#include "backoffice/common/ansi_qt_text.h"
#include "engine/foundation/exceptions.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/os/clock.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;

AnsiString StampText(TStampKind Kind, diridi::TDateTime Moment) {
  const auto& Formats = diridi::RegionalSettings().Formats;
  const AnsiString Date = diridi::FormatDateTime(Formats.ShortDateFormat, Moment);
  const AnsiString Time = diridi::FormatDateTime(Formats.ShortTimeFormat, Moment);
  switch (Kind) {
    case skDate: return Date + " ";
    case skTime: return Time + " ";
    // skDateTime lands here. With "M/d/yyyy" and "h:mm am/pm", 1 March 2024 14:05 gives "3/1/2024
    // 2:05 pm ", with two spaces in the middle and one at the end.
    default: return Date + "  " + Time + " ";
  }
}

TframeInsertDateTime::TframeInsertDateTime(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frameInsertDateTime"));
  struct TStamp {
    TStampKind Kind;
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* MenuText;
    Qt::Key Key;
  };
  const TStamp Stamps[] = {
      {skDate, "btnInsertDate", "Date", "Insert today's date (Shortcut F7)", "Insert Date", Qt::Key_F7},
      {skTime, "btnInsertTime", "Time", "Insert the current time (Shortcut F8)", "Insert Time", Qt::Key_F8},
      {skDateTime, "btnInsertDateTime", "Date && Time", "Insert today's date and the current time (Shortcut F9)",
       "Insert Date and Time", Qt::Key_F9},
  };
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  FMenu = new QMenu(this);
  // Must keep the order of Stamps: the loop pairs the two arrays by index.
  QToolButton** Buttons[] = {&btnInsertDate, &btnInsertTime, &btnInsertDateTime};
  for (std::size_t I = 0; I < 3; ++I) {
    const TStamp& S = Stamps[I];
    auto* B = new QToolButton(this);
    B->setObjectName(QString::fromLatin1(S.Name));
    B->setText(QString::fromLatin1(S.Caption));
    B->setToolTip(QString::fromLatin1(S.Hint));
    B->setAutoRaise(true);
    connect(B, &QToolButton::clicked, this, [this, Kind = S.Kind] { StampClicked(Kind); });
    Layout->addWidget(B);
    *Buttons[I] = B;
    QAction* Item = FMenu->addAction(QString::fromLatin1(S.MenuText));
    Item->setShortcut(QKeySequence(S.Key));
    // The key fires only while a widget holding the action has the focus, so F7 to F9 do nothing
    // until SetMemoControl adds the actions to a memo.
    Item->setShortcutContext(Qt::WidgetShortcut);
    connect(Item, &QAction::triggered, this, [this, Kind = S.Kind] { StampClicked(Kind); });
  }
  Layout->addStretch();
  edBuffer = new QLineEdit(this);
  edBuffer->setObjectName(QStringLiteral("edBuffer"));
  edBuffer->hide();
}

void TframeInsertDateTime::SetMemoControl(QPlainTextEdit* Value) {
  // Undo the earlier attachment first. Otherwise the old memo would keep the keys and the pop-up,
  // and they would write into the new memo.
  if (FDBMemo != nullptr) {
    for (QAction* Item : FMenu->actions()) FDBMemo->removeAction(Item);
    FDBMemo->setContextMenuPolicy(Qt::DefaultContextMenu);
    disconnect(FDBMemo, &QWidget::customContextMenuRequested, this, nullptr);
  }
  FDBMemo = Value;
  if (FDBMemo == nullptr) return;
  FDBMemo->addActions(FMenu->actions());
  FDBMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  // The signal gives a position inside the memo, while popup expects screen coordinates.
  connect(FDBMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { FMenu->popup(FDBMemo->mapToGlobal(At)); });
}

void TframeInsertDateTime::InsertStamp(TStampKind Kind) {
  if (FDBMemo == nullptr) throw diridi::EDIRIDIError(kNoMemoControlText);
  edBuffer->setText(AnsiToQ(StampText(Kind, diridi::Now())));
  // QLineEdit copies only its selection, so the whole text has to be selected before copy.
  edBuffer->selectAll();
  edBuffer->copy();
  // The copy through the buffer box is how the stamp reaches the clipboard;
  // the memo gets the text itself, so a clipboard another program holds
  // cannot put something else at the caret.
  FDBMemo->insertPlainText(edBuffer->text());
}

void TframeInsertDateTime::StampClicked(TStampKind Kind) {
  try {
    InsertStamp(Kind);
  } catch (const diridi::EDIRIDIError& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, this);
  }
}

}  // namespace backoffice
