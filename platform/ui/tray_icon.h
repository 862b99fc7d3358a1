// The notification-area (tray) icon: a hint, a menu, balloons, and the
// click that restores the program's window.
//
// TSystemTrayIcon uses the desktop's tray (QSystemTrayIcon), made only when
// first shown and only when the desktop has a tray: without one (a desktop
// without a notification area, the offscreen platform) every call is
// accepted and does nothing visible, so the program runs on unchanged.
// TRecordingTrayIcon shows nothing and records every call, for tests.
//
// A menu item captioned "-" is a separator. OnRestore runs when the icon
// is clicked or double-clicked. Balloon timeouts are in milliseconds.
// Not thread-safe: the user-interface thread's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

class QMenu;
class QSystemTrayIcon;

namespace diridi {

enum TBalloonIcon { biNone, biInfo, biWarning, biError };

struct TTrayMenuItem {
  WideString Caption;
  std::function<void()> OnClick;
};

class TTrayIcon {
 public:
  virtual ~TTrayIcon();
  virtual void SetHint(const WideString& Hint) = 0;
  virtual void SetMenu(std::vector<TTrayMenuItem> Items) = 0;
  virtual void ShowBalloon(const WideString& Title, const WideString& Text, TBalloonIcon Icon, Integer TimeoutMs) = 0;
  virtual void SetVisible(bool Visible) = 0;
  virtual bool Visible() const = 0;
  std::function<void()> OnRestore;
};

class TSystemTrayIcon : public TTrayIcon {
 public:
  TSystemTrayIcon();
  ~TSystemTrayIcon() override;
  void SetHint(const WideString& Hint) override;
  void SetMenu(std::vector<TTrayMenuItem> Items) override;
  void ShowBalloon(const WideString& Title, const WideString& Text, TBalloonIcon Icon, Integer TimeoutMs) override;
  void SetVisible(bool Visible) override;
  bool Visible() const override { return FVisible; }
  // Whether the desktop has a tray to show the icon in.
  static bool TrayAvailable();

 private:
  bool EnsureIcon();

  WideString FHint;
  std::vector<TTrayMenuItem> FItems;
  bool FVisible = false;
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
};

class TRecordingTrayIcon : public TTrayIcon {
 public:
  struct TBalloon {
    WideString Title;
    WideString Text;
    TBalloonIcon Icon;
    Integer TimeoutMs;
  };
  void SetHint(const WideString& Hint) override { FHint = Hint; }
  void SetMenu(std::vector<TTrayMenuItem> Items) override { FItems = std::move(Items); }
  void ShowBalloon(const WideString& Title, const WideString& Text, TBalloonIcon Icon, Integer TimeoutMs) override {
    FBalloons.push_back({Title, Text, Icon, TimeoutMs});
  }
  void SetVisible(bool Visible) override { FVisible = Visible; }
  bool Visible() const override { return FVisible; }

  const WideString& Hint() const { return FHint; }
  const std::vector<TTrayMenuItem>& Menu() const { return FItems; }
  const std::vector<TBalloon>& Balloons() const { return FBalloons; }
  // Chooses the menu item with this caption; false when there is none.
  bool ChooseMenuItem(const WideString& Caption);
  void Click() {
    if (OnRestore) OnRestore();
  }

 private:
  WideString FHint;
  std::vector<TTrayMenuItem> FItems;
  std::vector<TBalloon> FBalloons;
  bool FVisible = false;
};

}  // namespace diridi
