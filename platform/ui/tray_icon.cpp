#include "platform/ui/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include "platform/ui/qt_text.h"

namespace diridi {

TTrayIcon::~TTrayIcon() = default;

TSystemTrayIcon::TSystemTrayIcon() = default;

TSystemTrayIcon::~TSystemTrayIcon() = default;

bool TSystemTrayIcon::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TSystemTrayIcon::EnsureIcon() {
  if (FIcon) return true;
  if (!TrayAvailable()) return false;
  QIcon Image = QApplication::windowIcon();
  if (Image.isNull()) Image = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  FIcon = std::make_unique<QSystemTrayIcon>(Image);
  FIcon->setToolTip(ToQString(FHint));
  // Capturing this is sound because the icon belongs to this object and goes with it.
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    if ((Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick) && OnRestore) OnRestore();
  });
  // Must come after FIcon is set, since SetMenu stops early without an icon. The items are passed
  // by value, so moving them back into FItems does no harm.
  SetMenu(FItems);
  return true;
}

void TSystemTrayIcon::SetHint(const WideString& Hint) {
  FHint = Hint;
  if (FIcon) FIcon->setToolTip(ToQString(Hint));
}

void TSystemTrayIcon::SetMenu(std::vector<TTrayMenuItem> Items) {
  FItems = std::move(Items);
  if (!FIcon) return;
  // QSystemTrayIcon does not take ownership of its menu, so FMenu keeps it alive.
  FMenu = std::make_unique<QMenu>();
  for (const TTrayMenuItem& Item : FItems) {
    if (Item.Caption == u"-") {
      FMenu->addSeparator();
      continue;
    }
    // A copy, so the action does not depend on FItems, which the next SetMenu replaces.
    const std::function<void()> Click = Item.OnClick;
    QObject::connect(FMenu->addAction(ToQString(Item.Caption)), &QAction::triggered, [Click] {
      if (Click) Click();
    });
  }
  FIcon->setContextMenu(FMenu.get());
}

void TSystemTrayIcon::ShowBalloon(const WideString& Title, const WideString& Text, TBalloonIcon Icon, Integer TimeoutMs) {
  if (!EnsureIcon() || !QSystemTrayIcon::supportsMessages()) return;
  QSystemTrayIcon::MessageIcon Kind = QSystemTrayIcon::NoIcon;
  switch (Icon) {
    case biInfo: Kind = QSystemTrayIcon::Information; break;
    case biWarning: Kind = QSystemTrayIcon::Warning; break;
    case biError: Kind = QSystemTrayIcon::Critical; break;
    case biNone: break;
  }
  FIcon->showMessage(ToQString(Title), ToQString(Text), Kind, TimeoutMs);
}

void TSystemTrayIcon::SetVisible(bool Visible) {
  FVisible = Visible;
  if (EnsureIcon()) FIcon->setVisible(Visible);
}

// The first item with this caption wins. A match without a handler still returns true.
bool TRecordingTrayIcon::ChooseMenuItem(const WideString& Caption) {
  for (const TTrayMenuItem& Item : FItems) {
    if (Item.Caption == Caption) {
      if (Item.OnClick) Item.OnClick();
      return true;
    }
  }
  return false;
}

}  // namespace diridi
