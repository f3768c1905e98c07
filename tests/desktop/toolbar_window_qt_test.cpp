// The toolbar window on Qt (offscreen): shown with its default tools, the
// grab equals its surface pixel for pixel, a real mouse press on a tool runs
// it, and the grab is saved beside the built program.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include <vector>

#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "qt_support.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/toolbar_window.h"

namespace qv::tools {
namespace {

TEST(ToolbarWindowQt, ShowsItsToolsAndAPressRunsOne) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  settings.rec.SearchAssist = 0;
  ToolbarModelHooks modelHooks;
  modelHooks.panelWidth = [] { return 150; };
  ToolbarModel model(reg, settings, modelHooks);
  model.loadToolbar();
  std::vector<int32_t> ran;
  ToolbarWindowHooks hooks;
  hooks.runTool = [&](int32_t k) { ran.push_back(k); };
  ToolbarWindow bar(model, settings, hooks);
  const ui::WindowId w = bar.create(0);
  ASSERT_NE(w, 0u);
  bar.makeActive();
  QWidget* widget = test::desktopWidgetOf(w, true);
  ASSERT_NE(widget, nullptr);
  const QImage shot = widget->grab().toImage();
  EXPECT_EQ(shot.width(), model.width());
  EXPECT_EQ(shot.height(), kToolbarHeight);
  EXPECT_EQ(test::differingPixels(shot, *ui::paintWindow(w)), 0);
  EXPECT_TRUE(test::saveArtefact(shot, "toolbar.png"));

  const ToolButton& help = model.buttons()[static_cast<size_t>(model.indexOf(resources::kToolHelp))];
  const QPointF at(help.x + 10, 12);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QCoreApplication::sendEvent(widget, &release);
  ui::dispatchPending();
  EXPECT_EQ(ran, std::vector<int32_t>{resources::kToolHelp});
  bar.destroy();
}

}  // namespace
}  // namespace qv::tools
