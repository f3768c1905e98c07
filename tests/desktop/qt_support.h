// What the desktop back end's tests share: the Qt widget showing a window
// of ours, how many pixels of a grab differ from a surface, and the build
// folder's test-artefacts where grabs are saved for a person to look at.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace qv::test {

// The top-level widget of a self-drawn window (only a visible one when asked).
inline QWidget* desktopWidgetOf(ui::WindowId w, bool visibleOnly = false) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QStringLiteral("window-%1").arg(w) && (!visibleOnly || top->isVisible())) return top;
  return nullptr;
}

inline int differingPixels(const QImage& shown, const gdi::Surface& s) {
  int differing = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const QRgb q = shown.pixel(x, y);
      const gdi::Colour c = s.pixel(x, y);
      if (qRed(q) != gdi::redOf(c) || qGreen(q) != gdi::greenOf(c) || qBlue(q) != gdi::blueOf(c)) ++differing;
    }
  return differing;
}

// The folder beside the built program, made when missing.
inline std::filesystem::path artefactsFolder() {
  const std::filesystem::path dir = std::filesystem::path(QV_BINARY).parent_path() / "test-artefacts";
  std::filesystem::create_directories(dir);
  return dir;
}

inline bool saveArtefact(const QImage& image, const std::string& name) {
  return image.save(QString::fromStdString((artefactsFolder() / name).string()));
}

}  // namespace qv::test
