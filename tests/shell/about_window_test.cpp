// The About window, headless: its picture (emblem, texts, the underlined
// link) follows what it is told of the program; one window at a time; the
// link opens the help and shows the hand; Esc and the close take it away.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "shell/about_window.h"
#include "shell/tray_pictures.h"

namespace qv::shell {
namespace {

std::unique_ptr<gdi::Surface> drawn(const AboutFacts& f) {
  auto s = gdi::Surface::createRgb(kAboutWidth, kAboutHeight);
  drawAbout(*s, f);
  return s;
}

bool samePixels(const gdi::Surface& a, const gdi::Surface& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

AboutFacts facts() { return AboutFacts{"8.65", "/home/user/.local/share/quorvanta", 8081, true}; }

TEST(AboutPicture, ShowsTheEmblemAndFollowsTheFacts) {
  auto s = drawn(facts());
  // The emblem, four times its size, at the top left (its centre pixel).
  EXPECT_EQ(s->pixel(20 + 8 * 4 + 1, 20 + 3 * 4 + 1), trayPicture(TrayPicture::Normal)->pixel(8, 3));
  // The link is underlined in its own colour.
  const gdi::Rect link = aboutLinkRect();
  int underline = 0;
  for (int y = link.top; y < link.bottom + 2; ++y)
    if (s->pixel(link.left + 1, y) == gdi::rgb(255, 236, 140)) ++underline;
  EXPECT_GE(underline, 1);
  AboutFacts other = facts();
  other.listening = false;
  EXPECT_FALSE(samePixels(*s, *drawn(other)));
  other = facts();
  other.port = 9090;
  EXPECT_FALSE(samePixels(*s, *drawn(other)));
  EXPECT_TRUE(samePixels(*s, *drawn(facts())));
  // A home far too long for its line still draws (shortened in the middle).
  other = facts();
  other.home = std::string(400, 'h');
  EXPECT_FALSE(samePixels(*s, *drawn(other)));
}

TEST(AboutWindow, OneAtATimeItsLinkOpensTheHelpAndEscCloses) {
  int helps = 0;
  AboutWindow about([&helps] { ++helps; });
  about.open(facts());
  const ui::WindowId w = about.window();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ui::windowClass(w), kAboutClass);
  EXPECT_EQ(ui::windowTitle(w), kAboutTitle);
  EXPECT_TRUE(ui::isVisible(w));
  EXPECT_EQ(ui::windowRect(w).width(), kAboutWidth);
  about.open(facts());
  EXPECT_EQ(about.window(), w);
  EXPECT_EQ(ui::foregroundWindow(), w);

  const gdi::Rect link = aboutLinkRect();
  const intptr_t onLink = ui::mouseLParam(link.left + 3, link.top + 3);
  ui::send(w, ui::kMsgMouseMove, 0, onLink);
  EXPECT_EQ(ui::cursorOf(w), ui::Cursor::Hand);
  ui::send(w, ui::kMsgMouseMove, 0, ui::mouseLParam(2, 2));
  EXPECT_EQ(ui::cursorOf(w), ui::Cursor::Arrow);
  ui::send(w, ui::kMsgLButtonUp, 0, ui::mouseLParam(2, 2));
  EXPECT_EQ(helps, 0);
  ui::send(w, ui::kMsgLButtonUp, 0, onLink);
  EXPECT_EQ(helps, 1);
  const gdi::Surface* s = ui::paintWindow(w);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(samePixels(*s, *drawn(facts())));

  ui::send(w, ui::kMsgKeyDown, ui::kVkEscape, 0);
  EXPECT_FALSE(ui::isWindow(w));
  EXPECT_EQ(about.window(), 0u);
  about.open(facts());
  EXPECT_NE(about.window(), 0u);
  ui::send(about.window(), ui::kMsgClose, 0, 0);
  EXPECT_EQ(about.window(), 0u);
}

}  // namespace
}  // namespace qv::shell
