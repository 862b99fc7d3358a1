/*
 * Filters and escapes texts, colours forms by tag, and shows a failed command's exception in a
 * message box. ApplyColorScheme reads the tag property of a form and its descendants and chooses
 * by tag and widget kind. It changes the widgets it finds, so it must run after they have been
 * created.
 */
#include "backoffice/common/app_common.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVariant>
#include <QWidget>
#include <exception>

#include "platform/dataset/dataset_text.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Cardinal;
using diridi::Integer;

// N limits how many leading characters are filtered; the rest is kept as it is. "1-2-3" with N = 2
// gives "12-3". An N of zero, below zero or past the end filters the whole text and gives "123".
AnsiString DigitsOnly(const AnsiString& S, Integer N) {
  const std::size_t Examined = N <= 0 || static_cast<std::size_t>(N) >= S.size() ? S.size() : static_cast<std::size_t>(N);
  AnsiString Result;
  Result.reserve(S.size());
  for (std::size_t I = 0; I < Examined; ++I) {
    if (S[I] >= '0' && S[I] <= '9') Result += S[I];
  }
  Result.append(S, Examined, AnsiString::npos);
  return Result;
}

AnsiString DoubleApostrophes(const AnsiString& S) {
  AnsiString Result;
  Result.reserve(S.size());
  for (const char C : S) {
    Result += C;
    if (C == '\'') Result += '\'';
  }
  return Result;
}

namespace {

// Red is in the lowest byte, so 0x0000FF is red, not blue.
QColor SchemeColor(Cardinal Value) {
  return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF), static_cast<int>((Value >> 16) & 0xFF));
}

int TagOf(const QWidget* W) { return W->property(kTagProperty).toInt(); }

void SetBackground(QWidget* W, Cardinal Value) {
  QPalette P = W->palette();
  P.setColor(QPalette::Window, SchemeColor(Value));
  W->setPalette(P);
  W->setAutoFillBackground(true);
}

void SetTextColor(QWidget* W, Cardinal Value) {
  QPalette P = W->palette();
  P.setColor(QPalette::WindowText, SchemeColor(Value));
  P.setColor(QPalette::Text, SchemeColor(Value));
  W->setPalette(P);
}

}  // namespace

void ApplyColorScheme(QWidget* Form) {
  if (Form == nullptr) return;
  if (TagOf(Form) == 1) SetBackground(Form, kSchemeDarkGrey);
  if (TagOf(Form) == 2) SetBackground(Form, kSchemeLightGrey);
  for (QWidget* W : Form->findChildren<QWidget*>()) {
    const int Tag = TagOf(W);
    // Exempts this widget alone; its children are in the list too and are still coloured.
    if (Tag == 99) continue;
    if (auto* Button = qobject_cast<QAbstractButton*>(W)) {
      if (Tag == 1 || Tag == 2 || Tag == 3) continue;
      QPalette P = Button->palette();
      P.setColor(QPalette::Button, SchemeColor(kSchemeWhite));
      P.setColor(QPalette::Light, SchemeColor(kSchemeSilver));
      P.setColor(QPalette::Highlight, SchemeColor(kSchemeSilver));
      Button->setPalette(P);
      Button->setFocusPolicy(Qt::NoFocus);
    } else if (qobject_cast<QLabel*>(W) != nullptr) {
      // A QLabel is also a QFrame, so labels must be tested for first or they would get the
      // frames' backgrounds.
      if (Tag == 3) SetTextColor(W, kSchemeWhite);
    } else if (qobject_cast<QFrame*>(W) != nullptr) {
      if (Tag == 1) {
        SetBackground(W, kSchemeDarkGrey);
        SetTextColor(W, kSchemeWhite);
      } else if (Tag == 2) {
        SetBackground(W, kSchemeLightGrey);
      }
    }
  }
}

// Exceptions not derived from std::exception pass through to the caller.
void RunShowingErrors(QWidget* Parent, const std::function<void()>& Command) {
  try {
    Command();
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtError, {diridi::mbOK}, Parent);
  }
}

}  // namespace backoffice
