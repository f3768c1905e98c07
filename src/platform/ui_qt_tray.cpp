// The tray on the desktop: one QSystemTrayIcon per icon (StatusNotifier on
// today's desktops, the older tray protocol elsewhere), its picture made
// from the icon's surface; a click posts the icon's callback message to its
// window with the mouse message the click stands for.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <utility>

#include "platform/ui_backend_internal.h"

namespace qv::ui::detail {
namespace {

// Lives on the UI thread, with the back end.
std::map<std::pair<WindowId, uint32_t>, std::unique_ptr<QSystemTrayIcon>>& trayIcons() {
  static auto* icons = new std::map<std::pair<WindowId, uint32_t>, std::unique_ptr<QSystemTrayIcon>>;
  return *icons;
}

QIcon pictureOf(const TrayIcon& icon) {
  if (!icon.picture) return QIcon();
  const gdi::Surface& s = *icon.picture;
  QImage image(s.width(), s.height(), QImage::Format_ARGB32);
  for (int y = 0; y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const gdi::Colour c = s.pixel(x, y);
      const int alpha = icon.transparent && *icon.transparent == c ? 0 : 255;
      image.setPixel(x, y, qRgba(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c), alpha));
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

uint32_t trayClickMessage(int reason) {
  switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::Trigger: return kMsgLButtonDown;
    case QSystemTrayIcon::DoubleClick: return kMsgLButtonDblClk;
    case QSystemTrayIcon::Context: return kMsgRButtonDown;
    default: return 0;
  }
}

bool desktopTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void showDesktopTrayIcon(const TrayIcon& icon) {
  std::unique_ptr<QSystemTrayIcon>& q = trayIcons()[{icon.owner, icon.id}];
  if (!q) {
    q = std::make_unique<QSystemTrayIcon>();
    const WindowId owner = icon.owner;
    const uint32_t id = icon.id;
    QObject::connect(q.get(), &QSystemTrayIcon::activated, [owner, id](QSystemTrayIcon::ActivationReason r) {
      // The callback as it stands now: a later change may have moved it.
      const std::optional<TrayIcon> now = trayIconOf(owner, id);
      const uint32_t mouse = trayClickMessage(r);
      if (now && mouse) post(owner, now->callbackMessage, id, static_cast<intptr_t>(mouse));
    });
  }
  q->setIcon(pictureOf(icon));
  q->setToolTip(QString::fromStdString(icon.tip));
  q->show();
}

void hideDesktopTrayIcon(WindowId owner, uint32_t id) { trayIcons().erase({owner, id}); }

void hideAllDesktopTrayIcons() { trayIcons().clear(); }

}  // namespace qv::ui::detail
