// Icons in the desktop's tray (its notification area): a picture, a tip and
// the window told of the user's clicks. A click on an icon posts the icon's
// callback message to its window, wParam the icon's id, lParam the mouse
// message of the click (kMsgLButtonDown, kMsgLButtonDblClk, kMsgRButtonDown).
// Without a tray on the desktop no icon can be added.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_window.h"

namespace qv::ui {

struct TrayIcon {
  WindowId owner = 0;
  uint32_t id = 0;
  uint32_t callbackMessage = 0;
  std::shared_ptr<const gdi::Surface> picture;  // 16x16 as a rule; larger ones are scaled
  std::optional<gdi::Colour> transparent;       // the picture's colour that shows the tray through it
  std::string tip;
};

// A tray to put icons in (headless: as a test sets it, there by default).
bool trayAvailable();
void setTrayAvailableForTest(bool available);

// Puts the icon in the tray: false without a tray, or when the owner already
// has an icon of that id. Call on the owner's thread.
bool addTrayIcon(const TrayIcon& icon);
// Changes the picture, tip and callback of an icon that is there; false when
// it is not.
bool modifyTrayIcon(const TrayIcon& icon);
// Takes the icon out of the tray; false when it was not there.
bool removeTrayIcon(WindowId owner, uint32_t id);
// The icon as it stands (for tests), nothing when it is not there.
std::optional<TrayIcon> trayIconOf(WindowId owner, uint32_t id);

}  // namespace qv::ui
