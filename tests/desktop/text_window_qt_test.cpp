// The ping and traceroute window and its tooltip variant on the desktop
// back end (Qt's offscreen platform): frameless tool windows whose shown
// pictures are their surfaces, fitted to their texts; each is saved as a PNG
// artefact (test-artefacts/ beside the built program).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>

#include "platform/gdi.h"
#include "platform/gdi_png.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "qt_support.h"
#include "tools/text_window.h"

namespace qv::tools {
namespace {

// Checks both text windows by setting a text, running the pending window messages, and then
// comparing three things: the size computed from the text, the window's own surface, and what the
// Qt widget grabs. The traceroute window is driven through the record it shares with the test, the
// tooltip through its own methods. In both tests the messages must be dispatched before any
// surface is read, and the window is destroyed last because the surface and widget pointers belong
// to it.
void saveArtefact(const gdi::Surface& s, const char* name) {
  EXPECT_TRUE(gdi::writePng(s, test::artefactsFolder() / name));
}

TEST(TextWindowOnQt, ATracerouteWindowShowsItsTextFittedAndFrameless) {
  TextWindow tw = openTextWindow("site.example", TextKind::Traceroute);
  ASSERT_NE(tw.window, 0u);
  const std::string text =
      "Tracing route to site.example [10.0.0.99]\r"
      "[ 1] ( 10.0.0.1        ) [    4ms] gw1.example \r"
      "[ 2] ( 10.0.0.99       ) [   12ms] site.example \r"
      "-- Traceroute complete --";
  // While it traces: the stop button shows.
  tw.record->setText("Tracing route to site.example [10.0.0.99]\r[ 1] ");
  tw.record->redraw();
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  ASSERT_NE(test::desktopWidgetOf(tw.window), nullptr);
  // The button's place depends on the window's width, so it is worked out only after the dispatch
  // above. The probe 10 pixels inside its corner accepts any colour but the background.
  const gdi::Rect stop = textButtonRect(TextKind::Traceroute, TextButton::Stop, ui::windowRect(tw.window).width());
  EXPECT_NE(ui::windowSurface(tw.window)->pixel(stop.left + 10, stop.top + 10), kTextWindowBackground);
  saveArtefact(*ui::windowSurface(tw.window), "text_window_tracing.png");

  tw.record->setText(text);
  // Cleared before the redraw, so that one repaint both fits the full text and drops the button.
  tw.record->stopShown.store(false);
  tw.record->redraw();
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  QWidget* widget = test::desktopWidgetOf(tw.window);
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
  const gdi::Size want = textWindowSize(TextKind::Traceroute, text);
  EXPECT_EQ(ui::windowRect(tw.window).width(), want.width);
  EXPECT_EQ(ui::windowRect(tw.window).height(), want.height);
  const QImage shown = widget->grab().toImage();
  const gdi::Surface* s = ui::windowSurface(tw.window);
  ASSERT_NE(s, nullptr);
  // A wrong size ends the test here, before the pixel comparison, which needs two pictures of
  // equal extent.
  ASSERT_EQ(shown.width(), want.width);
  ASSERT_EQ(shown.height(), want.height);
  EXPECT_EQ(test::differingPixels(shown, *s), 0);
  EXPECT_EQ(s->pixel(s->width() / 2, s->height() - 1), kTextWindowBackground);
  saveArtefact(*s, "text_window_traceroute.png");
  ui::destroyWindow(tw.window);
  // The record outlives its window and can still be asked after the destruction.
  EXPECT_TRUE(tw.record->windowGone());
}

TEST(TextWindowOnQt, TheTooltipIsShownWherePlaced) {
  TextTip tip;
  ASSERT_TRUE(tip.create({}));
  const std::string text = "Receiving an image from\rsite.example\r12k of 40k Received (30%)";
  tip.setText(text);
  tip.place(gdi::Point{40, 60});
  tip.show(true);
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
  QWidget* widget = test::desktopWidgetOf(tip.window());
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  // The placed point is the window's top left corner, not its centre.
  EXPECT_EQ(ui::windowRect(tip.window()).left, 40);
  EXPECT_EQ(ui::windowRect(tip.window()).top, 60);
  const gdi::Surface* s = ui::windowSurface(tip.window());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width(), TextTip::sizeFor(text).width);
  const QImage shown = widget->grab().toImage();
  ASSERT_EQ(shown.width(), s->width());
  EXPECT_EQ(test::differingPixels(shown, *s), 0);
  EXPECT_EQ(s->pixel(0, 0), kTipBackground);
  saveArtefact(*s, "text_window_tooltip.png");
  tip.show(false);
  ui::dispatchPending();
  // Hiding keeps the widget alive, so the pointer is still valid here; it must not be used after
  // destroy.
  EXPECT_FALSE(widget->isVisible());
  tip.destroy();
}

}  // namespace
}  // namespace qv::tools
