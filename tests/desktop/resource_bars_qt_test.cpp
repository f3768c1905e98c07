// The resource-bar window on Qt (offscreen): a whole program in a temporary
// home whose float window, grabbed while curl downloads a slow 5 MB file
// through it, shows a bar for that transfer. The grab is saved as a PNG in
// the build folder's test-artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "browsers/recording_desktop.h"
#include "monitor/bar_kinds.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "qt_support.h"
#include "shell/program.h"
#include "support/child_process.h"
#include "support/executables.h"
#include "support/ports.h"
#include "support/pump.h"
#include "support/responders.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr uint64_t kFileBytes = 5 * 1024 * 1024;

TEST(ResourceBarsQt, TheFloatWindowShowsABarForADownloadInProgress) {
  test::TempHome tmp;
  test::RecordingDesktop desktop;
  test::MessageBoxRecorder boxes(ui::Answer::Ok);
  test::DialogResponderScope dialogs([](ui::Dialog&) { return std::optional<int>(ui::kIdOk); });
  test::OriginScript script;
  script.response = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(kFileBytes) +
                    "\r\n\r\n";
  script.streamBytes = kFileBytes;
  script.streamPauseMs = 40;  // about 1.6 MB a second: three seconds in all
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());

  ProgramOptions o;
  o.port = std::to_string(test::freePort());
  auto p = std::make_unique<Program>(tmp.home(), o);
  ASSERT_EQ(p->startUp(), -1);
  ASSERT_TRUE(test::pumpUntil([&] { return test::desktopWidgetOf(p->floatWindow, true) != nullptr; }));

  test::ChildProcess curl({test::findExecutable("curl"), "-sS", "--noproxy", "", "-x",
                           "http://127.0.0.1:" + *o.port, "-o", "/dev/null",
                           "http://127.0.0.1:" + std::to_string(origin.port()) + "/files/big.zip"});
  ASSERT_TRUE(test::pumpUntil([&] { return p->bars.layout().bars == 1; }, 20000));
  // Once some of it has arrived, the bar is a progress bar in the program
  // kind's colours with its label.
  ASSERT_TRUE(test::pumpUntil([&] {
    for (int i = 0; i < proxy::kProgressRecords; ++i)
      if (p->engine.progress[i].nbytSent.load() > 1024 * 1024) return true;
    return false;
  }, 20000));
  test::pumpUntil([] { return false; }, 300);  // a few refreshes
  QWidget* widget = test::desktopWidgetOf(p->floatWindow, true);
  ASSERT_NE(widget, nullptr);
  const QImage shot = widget->grab().toImage();
  EXPECT_TRUE(test::saveArtefact(shot, "resource_bars_download.png"));

  const monitor::ResourceBars::Layout l = p->bars.layout();
  ASSERT_EQ(l.bars, 1);
  EXPECT_EQ(shot.width(), p->bars.width());
  EXPECT_EQ(shot.height(), l.height);
  const monitor::BarKind& program = monitor::barKind(proxy::TYPE_PROGRAM);
  int first = 0, second = 0, white = 0;
  for (int y = l.barsTop; y < l.barsTop + p->bars.rowHeight() - 1; ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb q = shot.pixel(x, y);
      const gdi::Colour c = gdi::rgb(qRed(q), qGreen(q), qBlue(q));
      first += c == program.first;
      second += c == program.second;
      white += c == gdi::kWhite;
    }
  EXPECT_GT(first, 0);   // what is still to come
  EXPECT_GT(second, 0);  // what has arrived
  EXPECT_GT(white, 0);   // the label "big.zip"

  EXPECT_EQ(curl.wait(60000), 0) << curl.output();
  EXPECT_TRUE(test::pumpUntil([&] { return p->bars.layout().bars == 0; }));
  EXPECT_EQ(p->shutDown(), 0);
}

}  // namespace
}  // namespace qv
