// The About window, drawn in code.
#include "shell/about_window.h"

#include <memory>

#include "platform/gdi_font.h"
#include "platform/gdi_text.h"
#include "platform/ui_window.h"
#include "shell/tray_pictures.h"

namespace qv::shell {
namespace {

// The two ends of the gradient. kTop is also the window's background and the back colour passed
// with each text.
constexpr gdi::Colour kTop = gdi::rgb(20, 52, 120);
constexpr gdi::Colour kBottom = gdi::rgb(96, 150, 230);
constexpr gdi::Colour kText = gdi::rgb(255, 255, 255);
constexpr gdi::Colour kLink = gdi::rgb(255, 236, 140);
constexpr int kMargin = 20;
constexpr int kEmblemScale = 4;

// The result can be null, so callers test it before drawing.
std::shared_ptr<gdi::Font> font(int pixels, int weight = 400) {
  return gdi::Font::open(gdi::FontDescription::named("DejaVu Sans", pixels, weight));
}

// The home shortened in its middle until it fits `width`.
std::string fitted(const gdi::Font& f, const std::string& text, int width) {
  if (gdi::textWidth(f, text) <= width) return text;
  // The cut grows one byte at a time, so the first result that fits keeps the most text. An odd
  // byte goes to the tail: ten letters abcdefghij with a cut of 3 keep 3 and 4, giving abc...ghij.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    const size_t keep = text.size() - cut;
    const std::string s = text.substr(0, keep / 2) + "..." + text.substr(text.size() - (keep - keep / 2));
    if (gdi::textWidth(f, s) <= width) return s;
  }
  // Returned even when the dots alone are wider than `width`.
  return "...";
}

}  // namespace

// Drawing and the mouse test both use this rectangle, so the visible link and the area that reacts
// stay together.
gdi::Rect aboutLinkRect() { return gdi::Rect{kMargin, kAboutHeight - 44, kAboutWidth - kMargin, kAboutHeight - 22}; }

void drawAbout(gdi::Surface& s, const AboutFacts& facts) {
  // A vertical gradient from deep to light blue.
  for (int y = 0; y < s.height(); ++y) {
    // `t` runs from 0 in the first row to 255 in the last; the test avoids a division by zero on a
    // surface one row high. For red, going from 20 to 96, a `t` of 127 gives 20 + 76 * 127 / 255 =
    // 57.
    const int t = s.height() > 1 ? y * 255 / (s.height() - 1) : 0;
    auto mix = [t](int a, int b) { return a + (b - a) * t / 255; };
    s.fillRect(gdi::Rect{0, y, s.width(), y + 1},
               gdi::Brush(gdi::rgb(mix(gdi::redOf(kTop), gdi::redOf(kBottom)), mix(gdi::greenOf(kTop), gdi::greenOf(kBottom)),
                                   mix(gdi::blueOf(kTop), gdi::blueOf(kBottom)))));
  }
  // The tray emblem, four times larger, its transparent pixels left out.
  if (auto emblem = trayPicture(TrayPicture::Normal)) {
    for (int y = 0; y < emblem->height(); ++y)
      for (int x = 0; x < emblem->width(); ++x) {
        const gdi::Colour c = emblem->pixel(x, y);
        // Skipping these pixels lets the gradient drawn before show through.
        if (c == kTrayTransparent) continue;
        // Each pixel becomes a 4 by 4 block: pixel (1, 0) fills x 24 to 27 and y 20 to 23.
        s.fillRect(gdi::Rect{kMargin + x * kEmblemScale, kMargin + y * kEmblemScale, kMargin + (x + 1) * kEmblemScale,
                             kMargin + (y + 1) * kEmblemScale},
                   gdi::Brush(c));
      }
  }
  // The column is placed by the nominal picture size, so the text stays where it is when no emblem
  // could be loaded.
  const int textLeft = kMargin + kTrayPictureSide * kEmblemScale + 16;
  const gdi::TextColours white{kText, kTop, false};
  if (auto big = font(26, 700)) drawText(s, *big, "Quorvanta", gdi::Rect{textLeft, kMargin + 6, s.width() - kMargin, kMargin + 40}, gdi::kTextSingleLine, white);
  auto body = font(13);
  // Without the body font the window shows just the background, the emblem and perhaps the title.
  if (!body) return;
  drawText(s, *body, "Version " + facts.version, gdi::Rect{textLeft, kMargin + 42, s.width() - kMargin, kMargin + 60},
           gdi::kTextSingleLine, white);
  drawText(s, *body, "A Web accelerator and content filter",
           gdi::Rect{textLeft, kMargin + 60, s.width() - kMargin, kMargin + 78}, gdi::kTextSingleLine, white);
  const int width = s.width() - 2 * kMargin;
  // The label's width is taken off first, so label and shortened home together fit between the
  // margins.
  drawText(s, *body, "Home: " + fitted(*body, facts.home, width - gdi::textWidth(*body, "Home: ")),
           gdi::Rect{kMargin, 118, s.width() - kMargin, 136}, gdi::kTextSingleLine, white);
  drawText(s, *body, facts.listening ? "Listening on port " + std::to_string(facts.port) : std::string("Not listening"),
           gdi::Rect{kMargin, 138, s.width() - kMargin, 156}, gdi::kTextSingleLine, white);
  const gdi::Rect link = aboutLinkRect();
  const int drawn = drawText(s, *body, kAboutLinkText, link, gdi::kTextSingleLine, gdi::TextColours{kLink, kTop, false});
  // The underline sits at least 14 pixels below the top of the link, even when drawText returns
  // less.
  const int underline = link.top + std::max(drawn, 14);
  s.line(gdi::Pen{kLink}, gdi::Point{link.left, underline}, gdi::Point{link.left + gdi::textWidth(*body, kAboutLinkText), underline});
}

void AboutWindow::open(const AboutFacts& facts) {
  // Stored before the test for an open window, so the repaint asked for below shows the new facts
  // there too.
  facts_ = facts;
  if (window_) {
    ui::showWindow(window_, true);
    ui::setForeground(window_);
    ui::invalidate(window_);
    return;
  }
  const gdi::Rect work = ui::workArea();
  ui::WindowStyle style;
  // Centred in the work area, counted from its own left and top, which need not be zero.
  const int left = work.left + (work.width() - kAboutWidth) / 2, top = work.top + (work.height() - kAboutHeight) / 2;
  style.frame = gdi::Rect{left, top, left + kAboutWidth, top + kAboutHeight};
  style.fixedSize = true;
  style.background = kTop;
  // The handler captures `this`, so the object must stay at its address as long as the window can
  // send messages. During creation window_ is still 0, and the handler has to cope with that.
  window_ = ui::createWindow(kAboutClass, kAboutTitle, [this](ui::WindowId, uint32_t m, uintptr_t w, intptr_t l) { return handle(m, w, l); }, style);
  if (!window_) return;
  ui::showWindow(window_, true);
  ui::setForeground(window_);
}

void AboutWindow::close() {
  const ui::WindowId w = window_;
  // Cleared before the window is destroyed, so a message arriving meanwhile finds no window and a
  // nested close() does nothing.
  window_ = 0;
  if (w) ui::destroyWindow(w);
}

intptr_t AboutWindow::handle(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Reads lParam as a mouse position, so it may be called only for mouse messages; for a paint
  // message lParam is a pointer. The right and bottom edges lie outside the link.
  auto onLink = [lParam] {
    const gdi::Rect r = aboutLinkRect();
    const int x = ui::xOf(lParam), y = ui::yOf(lParam);
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  switch (msg) {
    case ui::kMsgPaint:
      drawAbout(*reinterpret_cast<ui::PaintContext*>(lParam)->surface, facts_);
      return 0;
    case ui::kMsgMouseMove:
      if (window_) ui::setCursor(window_, onLink() ? ui::Cursor::Hand : ui::Cursor::Arrow);
      return 0;
    case ui::kMsgLButtonUp:
      // The link acts when the button is released over it, and openHelp_ may be unset.
      if (onLink() && openHelp_) openHelp_();
      return 0;
    case ui::kMsgKeyDown:
      if (wParam == ui::kVkEscape) close();
      return 0;
    case ui::kMsgClose:
      close();
      return 0;
    default:
      return 0;
  }
}

}  // namespace qv::shell
