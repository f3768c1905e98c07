// The "TracerouteWnd" windows: drawing, fitting to the text, the button
// strip with its hover tips, dragging, the site menu, and the tooltip
// variant's placing and showing by posted messages.
#include "tools/text_window.h"

#include <algorithm>
#include <thread>

#include "common/host_name.h"
#include "platform/gdi_font.h"
#include "platform/gdi_text.h"
#include "platform/ui_clipboard.h"
#include "platform/ui_window.h"
#include "resources/resource_menu.h"
#include "resources/respopup.h"
#include "resources/tool_pictures.h"

namespace qv::tools {
namespace {

// The tooltip's placing and showing, posted by TextTip.
constexpr uint32_t kMsgTipPlace = kMsgTextChanged + 1;  // wParam the anchor, lParam the point
constexpr uint32_t kMsgTipShow = kMsgTextChanged + 2;   // wParam 1 show, 0 hide

constexpr gdi::Colour kButtonFace = gdi::rgb(62, 88, 128);
constexpr gdi::Colour kButtonLight = gdi::rgb(126, 156, 200);
constexpr gdi::Colour kButtonDark = gdi::rgb(18, 28, 48);
constexpr int kTextPixels = 12;   // the fixed-pitch font's em height
constexpr int kFallbackLine = 14;  // a line when no font could be had

// The system's fixed-pitch font, and the tooltip's 6-point one.
std::shared_ptr<gdi::Font> fontFor(TextKind kind) {
  // Each font is opened on first use and then shared by all windows. The pointer may be null,
  // which the callers handle.
  static const std::shared_ptr<gdi::Font> fixed = gdi::Font::open(gdi::FontDescription::named("DejaVu Sans Mono", kTextPixels));
  static const std::shared_ptr<gdi::Font> small =
      gdi::Font::open(gdi::FontDescription::named("Arial", gdi::pointsToPixels(kTipPoints)));
  return kind == TextKind::Tip ? small : fixed;
}

// Traceroute has pin, copy, stop and close, ping just pin and close. The stop button is counted
// even while hidden, so the least width of the window does not change when it goes.
int stripButtons(TextKind kind) { return kind == TextKind::Traceroute ? 4 : kind == TextKind::Ping ? 2 : 0; }

bool startsWithStar(const std::string& text) { return !text.empty() && text[0] == '*'; }

// `r` moved (and shrunk) to lie on the screen.
gdi::Rect onScreen(gdi::Rect r) {
  const gdi::Rect screen = ui::screenRect();
  // The size is limited first, as the position depends on it. The inner max keeps at least one
  // pixel on a very small screen.
  const int width = std::min(r.width(), std::max(1, screen.width() - kScreenGap));
  const int height = std::min(r.height(), std::max(1, screen.height() - kScreenGap));
  int left = r.left, top = r.top;
  // On a screen whose right edge is 800, a window 200 wide at 700 moves to 600.
  if (left + width > screen.right) left = screen.right - width;
  if (top + height > screen.bottom) top = screen.bottom - height;
  // The left and top edges are settled last and so win: when not everything fits, the start of the
  // text stays in view.
  left = std::max(left, screen.left);
  top = std::max(top, screen.top);
  return gdi::Rect{left, top, left + width, top + height};
}

void drawButton(gdi::Surface& s, const gdi::Rect& r, resources::ToolPicture picture, bool pressed) {
  // textButtonRect gives an empty rectangle for a button the window does not have, so
  // drawTextWindow can ask for all four without tests of its own.
  if (r.empty()) return;
  s.fillRect(r, gdi::Brush(kButtonFace));
  // Swapping the light and dark edges makes a pressed button look sunken; the picture moves one
  // pixel down and right with it.
  const gdi::Pen topLeft{pressed ? kButtonDark : kButtonLight}, bottomRight{pressed ? kButtonLight : kButtonDark};
  s.line(topLeft, gdi::Point{r.left, r.bottom - 1}, gdi::Point{r.left, r.top});
  s.line(topLeft, gdi::Point{r.left, r.top}, gdi::Point{r.right, r.top});
  // The lower and right edges start one pixel in, which leaves the corners to the two edges drawn
  // before.
  s.line(bottomRight, gdi::Point{r.left + 1, r.bottom - 1}, gdi::Point{r.right, r.bottom - 1});
  s.line(bottomRight, gdi::Point{r.right - 1, r.top + 1}, gdi::Point{r.right - 1, r.bottom - 1});
  const int offset = (kTextButtonSide - resources::kToolPictureSide) / 2 + (pressed ? 1 : 0);
  resources::drawToolPicture(s, picture, r.left + offset, r.top + offset);
}

// The handler's state of one window; the record is shared with the worker.
class TextWindowState {
 public:
  TextWindowState(std::shared_ptr<TextRecord> record, TextWindowHooks hooks, TextTip::ClickHandler onClick)
      : record_(std::move(record)), hooks_(std::move(hooks)), onClick_(std::move(onClick)) {}

  intptr_t handle(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    const TextKind kind = record_->kind();
    // Unpacked for every message, but they mean a point just for the mouse messages and
    // kMsgTipPlace. For kMsgPaint lParam is a pointer.
    const int x = ui::xOf(lParam), y = ui::yOf(lParam);
    switch (msg) {
      case kMsgTextChanged: {
        // Cleared before the text is read. A change the worker makes after the reading can then
        // queue a new message; in the other order it might never be drawn.
        record_->redrawTaken();
        if (startsWithStar(record_->text())) {
          ui::destroyWindow(w);
          return 0;
        }
        fit(w);
        ui::invalidate(w);
        return 0;
      }
      case kMsgTipPlace:
        anchor_ = wParam == 1 ? TextTip::Anchor::BottomLeft : TextTip::Anchor::TopLeft;
        anchorAt_ = gdi::Point{x, y};
        // From now on fit() works from the anchor and no longer from the window's present corner,
        // so later changes of text keep the tooltip at its point.
        placed_ = true;
        fit(w);
        return 0;
      case kMsgTipShow:
        // Fitted before it is shown, so that it does not appear at an old size. Hiding needs no
        // fitting.
        if (wParam != 0) fit(w);
        ui::showWindow(w, wParam != 0);
        return 0;
      case ui::kMsgDisplayChange:
        // The screen may have become smaller, and fit() brings the window back onto it.
        fit(w);
        return 0;
      case ui::kMsgPaint: {
        auto* ctx = reinterpret_cast<ui::PaintContext*>(lParam);
        // One copy serves the whole painting, because the worker may change the text meanwhile.
        const std::string text = record_->text();
        // A window told to close goes once the painting is over.
        if (startsWithStar(text)) ui::post(w, ui::kMsgClose);
        // A text with "*" is an order to close and is never drawn. A button looks pressed only
        // while the pointer is over it.
        drawTextWindow(*ctx->surface, kind, startsWithStar(text) ? std::string() : text, ui::isTopmost(w),
                       record_->stopShown.load(), down_ != TextButton::None && over_ ? down_ : TextButton::None);
        return 0;
      }
      case ui::kMsgMouseMove:
        if (kind == TextKind::Tip) return 0;
        if (dragging_) {
          // By the pointer's place on the screen, which does not move with
          // the window as client coordinates do.
          const gdi::Point p = ui::cursorPos();
          const gdi::Rect r = ui::windowRect(w);
          // The window keeps its distance from the pointer. With the window at 100,50, the drag
          // begun at 120,60 and the pointer now at 150,80, it goes to 130,70.
          const int left = dragFrom_.x + p.x - grab_.x, top = dragFrom_.y + p.y - grab_.y;
          if (left != r.left || top != r.top)
            ui::moveWindow(w, gdi::Rect{left, top, left + r.width(), top + r.height()});
          return 0;
        }
        hover(w, x, y);
        return 0;
      case ui::kMsgMouseLeave:
        // Forgotten so that the tip shows again when the pointer comes back to the same button.
        // The tip window is shared, so it is hidden only if it belongs to this window.
        hovered_ = TextButton::None;
        if (ui::tipWindow() == w) ui::hideTip();
        return 0;
      case ui::kMsgLButtonDown:
      // The second press of a double click counts as an ordinary press, so quick clicks on a
      // button are not lost.
      case ui::kMsgLButtonDblClk:
        if (kind == TextKind::Tip) return passOn(w, msg, x, y);
        down_ = buttonAt(w, x, y);
        over_ = true;
        if (down_ != TextButton::None) {
          // With the capture the release reaches this window even if the pointer has left it;
          // otherwise down_ would stay set.
          ui::setCapture(w);
          ui::invalidate(w);
        } else {
          // A press anywhere outside the buttons moves the window, which has no title bar to take
          // hold of.
          dragging_ = true;
          grab_ = ui::cursorPos();
          const gdi::Rect r = ui::windowRect(w);
          dragFrom_ = gdi::Point{r.left, r.top};
          ui::setCapture(w);
        }
        return 0;
      case ui::kMsgLButtonUp: {
        if (kind == TextKind::Tip) return passOn(w, msg, x, y);
        // The pressed state is copied and cleared first, since act() may destroy the window and
        // nothing should be left to do after it.
        const TextButton was = down_;
        down_ = TextButton::None;
        dragging_ = false;
        if (ui::captureWindow() == w) ui::releaseCapture();
        if (was != TextButton::None) {
          ui::invalidate(w);
          // Letting go away from the button cancels the press.
          if (buttonAt(w, x, y) == was) act(w, was);
        }
        return 0;
      }
      case ui::kMsgRButtonDown:
        if (kind == TextKind::Tip) return passOn(w, msg, x, y);
        return 0;
      case ui::kMsgRButtonUp:
        if (kind == TextKind::Tip) return passOn(w, msg, x, y);
        siteMenu(w);
        return 0;
      case ui::kMsgCommand:
        command(static_cast<int>(wParam));
        return 0;
      case ui::kMsgKeyDown:
        // Escape closes ping and traceroute windows; the tooltip ignores it.
        if (kind != TextKind::Tip && wParam == ui::kVkEscape) ui::destroyWindow(w);
        return 0;
      case ui::kMsgClose:
        ui::destroyWindow(w);
        return 0;
      case ui::kMsgDestroy:
        if (ui::captureWindow() == w) ui::releaseCapture();
        // Wakes a worker waiting in pause() and tells it to end. The record itself lives on for as
        // long as the worker holds it.
        record_->markWindowGone();
        return 0;
      default:
        return 0;
    }
  }

 private:
  TextButton buttonAt(ui::WindowId w, int x, int y) const {
    // The windows are made frameless, so the window's width serves as the client width. Passing
    // stopShown keeps a hidden stop button from being hit.
    return textButtonAt(record_->kind(), x, y, ui::windowRect(w).width(), record_->stopShown.load());
  }

  void hover(ui::WindowId w, int x, int y) {
    const TextButton b = buttonAt(w, x, y);
    // While a button is held, moves arrive through the capture from outside as well. Repainting
    // happens only when the pointer crosses the button's edge.
    if (down_ != TextButton::None) {
      const bool over = b == down_;
      if (over != over_) {
        over_ = over;
        ui::invalidate(w);
      }
    }
    // Without this the tip would be shown anew at every move within one button.
    if (b == hovered_) return;
    hovered_ = b;
    if (b != TextButton::None)
      ui::showTip(w, gdi::Point{x, kTextButtonSide + 4}, textButtonTip(b));
    else if (ui::tipWindow() == w)
      ui::hideTip();
  }

  intptr_t passOn(ui::WindowId w, uint32_t msg, int x, int y) {
    if (!onClick_) return 0;
    const gdi::Rect r = ui::windowRect(w);
    // The handler gets screen coordinates: a click at 5,4 in a tooltip at 300,200 is passed on as
    // 305,204.
    onClick_(msg, gdi::Point{r.left + x, r.top + y});
    return 0;
  }

  void act(ui::WindowId w, TextButton b) {
    switch (b) {
      case TextButton::Pin:
        ui::setTopmost(w, !ui::isTopmost(w));
        // The pin's picture depends on the topmost state and has to be drawn again.
        ui::invalidate(w);
        break;
      case TextButton::Close:
        ui::destroyWindow(w);
        break;
      case TextButton::Copy: {
        const std::string text = clipboardForm(record_->text());
        // clipboardForm gives an empty string for a text with "*"; the clipboard then keeps what
        // it had.
        if (!text.empty()) ui::setClipboardText(text);
        break;
      }
      case TextButton::Stop:
        // Nothing is ended here. The press is noted in the shared record, where the worker can see
        // it.
        if (record_->stopShown.load()) record_->stopPressed.store(true);
        break;
      case TextButton::None:
        break;
    }
  }

  void siteMenu(ui::WindowId w) {
    // Only a host the tools may use has a menu.
    if (!isPlainHost(record_->host())) return;
    resources::ResourceMenuFacts facts;
    facts.host = record_->host();
    facts.hideTip = [] { ui::hideTip(); };
    resources::ShowResourceMenu(w, facts);
  }

  void command(int id) {
    const std::string& host = record_->host();
    switch (id) {
      case resources::IDM_PING:
        // Each hook may be left out by the window's maker, and calling an empty std::function
        // would throw.
        if (hooks_.openTool) hooks_.openTool(host, TextKind::Ping);
        break;
      case resources::IDM_TRACEROUTE:
        if (hooks_.openTool) hooks_.openTool(host, TextKind::Traceroute);
        break;
      case resources::IDM_DOMAIN_REGISTRATION:
        if (hooks_.domainRegistration) hooks_.domainRegistration(host);
        break;
      case resources::IDM_COPY_URL:
        if (hooks_.copyUrl) hooks_.copyUrl(host);
        break;
      default:
        break;
    }
  }

  // Resizes the window to its text and keeps it on the screen.
  void fit(ui::WindowId w) {
    const gdi::Size size = textWindowSize(record_->kind(), record_->text());
    const gdi::Rect now = ui::windowRect(w);
    gdi::Rect r{now.left, now.top, now.left + size.width, now.top + size.height};
    if (placed_) {
      // With the anchor at the bottom left, the lower edge stays put and the tooltip grows
      // upwards: for y 300 and a height of 40 the top is 260.
      const int top = anchor_ == TextTip::Anchor::BottomLeft ? anchorAt_.y - size.height : anchorAt_.y;
      r = gdi::Rect{anchorAt_.x, top, anchorAt_.x + size.width, top + size.height};
    }
    r = onScreen(r);
    // Nothing is moved when the size and place are already right, as is usual when only a line's
    // wording changed.
    if (!(r == now)) ui::moveWindow(w, r);
  }

  std::shared_ptr<TextRecord> record_;
  TextWindowHooks hooks_;
  TextTip::ClickHandler onClick_;
  TextButton down_ = TextButton::None;  // pressed with the left button
  bool over_ = false;                    // the pointer is still over it
  TextButton hovered_ = TextButton::None;
  bool dragging_ = false;
  gdi::Point grab_;      // the pointer on the screen when the drag began
  gdi::Point dragFrom_;  // the window's top left then
  bool placed_ = false;
  TextTip::Anchor anchor_ = TextTip::Anchor::TopLeft;
  gdi::Point anchorAt_;
};

ui::WindowId makeWindow(const std::shared_ptr<TextRecord>& record, TextWindowHooks hooks, TextTip::ClickHandler onClick,
                        const ui::WindowStyle& style, const std::string& title) {
  // The handler holds the state through a shared pointer, so the state lives as long as the
  // handler, and the handler stays copyable as std::function requires.
  auto state = std::make_shared<TextWindowState>(record, std::move(hooks), std::move(onClick));
  const ui::WindowId w = ui::createWindow(
      kTextWindowClass, title,
      [state](ui::WindowId id, uint32_t msg, uintptr_t wParam, intptr_t lParam) { return state->handle(id, msg, wParam, lParam); },
      style);
  // Until this call the record's window is 0 and redraw() does nothing.
  if (w != 0) record->attach(w);
  return w;
}

}  // namespace

// The one source of the button layout, used for both drawing and hit testing so that the two
// agree. An empty rectangle means that this kind of window lacks the button or that it is hidden
// now.
gdi::Rect textButtonRect(TextKind kind, TextButton button, int clientWidth, bool stopShown) {
  const int side = kTextButtonSide;
  switch (button) {
    case TextButton::Pin:
      if (kind == TextKind::Tip) return {};
      return gdi::Rect{0, 0, side, side};
    case TextButton::Close:
      if (kind == TextKind::Tip) return {};
      // Close keeps to the right edge and moves with the width; the others are counted from the
      // left.
      return gdi::Rect{clientWidth - side, 0, clientWidth, side};
    case TextButton::Copy:
      if (kind != TextKind::Traceroute) return {};
      return gdi::Rect{side, 0, 2 * side, side};
    case TextButton::Stop:
      if (kind != TextKind::Traceroute || !stopShown) return {};
      return gdi::Rect{2 * side, 0, 3 * side, side};
    case TextButton::None:
      break;
  }
  return {};
}

TextButton textButtonAt(TextKind kind, int x, int y, int clientWidth, bool stopShown) {
  // Close first: on a narrow window it lies over the others.
  for (TextButton b : {TextButton::Close, TextButton::Pin, TextButton::Copy, TextButton::Stop})
    if (textButtonRect(kind, b, clientWidth, stopShown).contains(x, y)) return b;
  return TextButton::None;
}

const char* textButtonTip(TextButton button) {
  switch (button) {
    case TextButton::Pin: return kTipAlwaysOnTop;
    case TextButton::Close: return kTipClose;
    case TextButton::Copy: return kTipCopy;
    case TextButton::Stop: return kTipStop;
    case TextButton::None: break;
  }
  return "";
}

gdi::Point textOrigin(TextKind kind) {
  if (kind == TextKind::Tip) return gdi::Point{kTipMargin, kTipMargin - 1};
  // The extra pixel is the white line that drawTextWindow puts under the strip.
  return gdi::Point{kTextMargin, kTextButtonSide + 1 + kTextMargin};
}

int textLineHeight(TextKind kind) {
  const auto font = fontFor(kind);
  // At least 1, so that the drawing loop always moves down.
  return font ? std::max(1, font->lineHeight()) : kFallbackLine;
}

gdi::Size textWindowSize(TextKind kind, const std::string& text) {
  const auto font = fontFor(kind);
  const std::vector<std::string> lines = textLines(text);
  int widest = 0;
  if (font)
    for (const std::string& line : lines) widest = std::max(widest, gdi::textWidth(*font, line));
  const int margin = kind == TextKind::Tip ? kTipMargin : kTextMargin;
  // With its four buttons a traceroute window is at least five button sides wide, a ping window
  // three.
  const int buttons = stripButtons(kind);
  // Room for the buttons and one button's width between them.
  const int least = buttons > 0 ? (buttons + 1) * kTextButtonSide : 2 * margin + 1;
  const gdi::Point origin = textOrigin(kind);
  // An empty text still gets the height of one line, which is the size a new window opens with.
  const int count = std::max<int>(1, static_cast<int>(lines.size()));
  // origin.y already holds the strip and the upper margin, so only the lower margin is added.
  return gdi::Size{std::max(least, widest + 2 * margin), origin.y + count * textLineHeight(kind) + margin};
}

void drawTextWindow(gdi::Surface& s, TextKind kind, const std::string& text, bool topmost, bool stopShown,
                    TextButton pressed) {
  const bool tip = kind == TextKind::Tip;
  s.fill(tip ? kTipBackground : kTextWindowBackground);
  const int width = s.width();
  if (!tip) {
    using resources::ToolPicture;
    auto button = [&](TextButton b, ToolPicture picture) {
      drawButton(s, textButtonRect(kind, b, width, stopShown), picture, pressed == b);
    };
    button(TextButton::Pin, topmost ? ToolPicture::PinDown : ToolPicture::PinUp);
    button(TextButton::Copy, ToolPicture::Copy);
    button(TextButton::Stop, ToolPicture::Break);
    // Drawn last so that on a narrow window it covers the others, matching textButtonAt, which
    // tests it first.
    button(TextButton::Close, ToolPicture::Close);
    s.line(gdi::kWhitePen, gdi::Point{0, kTextButtonSide}, gdi::Point{width, kTextButtonSide});
  }
  const auto font = fontFor(kind);
  // Without a font the background and the buttons are still drawn, so the window can be closed.
  if (!font) return;
  const gdi::Point origin = textOrigin(kind);
  const int lineHeight = textLineHeight(kind);
  const int margin = tip ? kTipMargin : kTextMargin;
  const gdi::TextColours colours{tip ? kTipText : kTextWindowText, tip ? kTipBackground : kTextWindowBackground, false};
  int y = origin.y;
  for (const std::string& line : textLines(text)) {
    // Lines wholly below the window are left out; this matters when onScreen() had to shorten it.
    if (y >= s.height()) break;
    gdi::drawText(s, *font, line, gdi::Rect{origin.x, y, std::max(origin.x + 1, width - margin), y + lineHeight},
                  gdi::kTextSingleLine, colours);
    y += lineHeight;
  }
}

TextWindow openTextWindow(const std::string& host, TextKind kind, TextWindowHooks hooks) {
  TextWindow out;
  // Tooltips are made by TextTip. Here the result stays without record and window.
  if (kind == TextKind::Tip) return out;
  out.record = std::make_shared<TextRecord>(host, kind);
  // A record starts with the stop button shown, so for ping it has to be turned off.
  out.record->stopShown.store(kind == TextKind::Traceroute);
  const gdi::Point at = ui::cursorPos();
  // Sized for no text yet; the window grows when the worker's text arrives with kMsgTextChanged.
  const gdi::Size size = textWindowSize(kind, "");
  ui::WindowStyle style;
  style.frame = onScreen(gdi::Rect{at.x + 8, at.y + 8, at.x + 8 + size.width, at.y + 8 + size.height});
  style.background = kTextWindowBackground;
  style.frameless = true;
  style.toolWindow = true;
  const std::string title = std::string(kind == TextKind::Ping ? "Ping " : "Traceroute ") +
                            (isPlainHost(host) ? host : std::string("(not a host)"));
  out.window = makeWindow(out.record, std::move(hooks), {}, style, title);
  if (out.window == 0) {
    // On failure the caller gets neither record nor window, so there is nothing to start a worker
    // with.
    out.record.reset();
    return out;
  }
  ui::showWindow(out.window, true);
  return out;
}

// ---- the tooltip ----

TextTip::~TextTip() {
  // Only the window's own thread may take it away; elsewhere it goes with
  // that thread.
  const ui::WindowId w = window_.exchange(0);
  if (w == 0 || !ui::isWindow(w)) return;
  if (std::this_thread::get_id() == thread_)
    ui::destroyWindow(w);
  else
    ui::post(w, ui::kMsgClose);
}

bool TextTip::create(ClickHandler onClick, ui::WindowId owner) {
  // A second call keeps the existing window, and its onClick is not used.
  if (window_.load() != 0) return true;
  record_ = std::make_shared<TextRecord>(std::string(), TextKind::Tip);
  record_->stopShown.store(false);
  const gdi::Size size = sizeFor("");
  ui::WindowStyle style;
  style.frame = gdi::Rect{0, 0, size.width, size.height};
  style.background = kTipBackground;
  style.owner = owner;
  style.frameless = true;
  style.toolWindow = true;
  style.topmost = true;
  const ui::WindowId w = makeWindow(record_, {}, std::move(onClick), style, "");
  // The destructor compares against this to choose between destroying the window and posting
  // kMsgClose. The window stays hidden until show(true).
  thread_ = std::this_thread::get_id();
  window_.store(w);
  return w != 0;
}

void TextTip::destroy() {
  // The exchange hands the id to one caller only, so the destructor later finds 0 and does not
  // destroy the window again. Unlike the destructor this does not compare threads, so call it on
  // the one that ran create().
  const ui::WindowId w = window_.exchange(0);
  shown_.store(false);
  if (w != 0) ui::destroyWindow(w);
}

void TextTip::setText(const std::string& text) {
  if (!record_) return;
  record_->setText(text);
  // The window is not touched here; it refits itself when it handles the message.
  record_->redraw();
}

std::string TextTip::text() const { return record_ ? record_->text() : std::string(); }

void TextTip::place(const gdi::Point& p, Anchor anchor) {
  const ui::WindowId w = window_.load();
  // Posted, so the caller need not be on the window's thread. The 1 and 0 must match what the
  // kMsgTipPlace case reads.
  if (w != 0) ui::post(w, kMsgTipPlace, anchor == Anchor::BottomLeft ? 1 : 0, ui::mouseLParam(p.x, p.y));
}

void TextTip::show(bool visible) {
  // Records what was asked for at once, before the window has acted on the message.
  shown_.store(visible);
  const ui::WindowId w = window_.load();
  if (w != 0) ui::post(w, kMsgTipShow, visible ? 1 : 0);
}

gdi::Size TextTip::sizeFor(const std::string& text) {
  const gdi::Size s = textWindowSize(TextKind::Tip, text);
  const gdi::Rect screen = ui::screenRect();
  // The same limits as in onScreen(), so the size a caller plans with is the one fit() will give.
  return gdi::Size{std::min(s.width, std::max(1, screen.width() - kScreenGap)),
                   std::min(s.height, std::max(1, screen.height() - kScreenGap))};
}

}  // namespace qv::tools
