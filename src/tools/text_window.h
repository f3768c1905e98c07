// The text window (class "TracerouteWnd") of ping and traceroute, and its
// tooltip variant that the resource-bar window shows. A ping or
// traceroute window is dark blue with light fixed-pitch text under a strip
// of 21-pixel buttons ("Always On Top", "Close", and for traceroute "Copy to
// Clipboard" and "Stop Trace and Resolve Names"); the left button drags it,
// the right one opens the site menu for its host. The tooltip is light
// yellow with black 6-point text and passes its clicks on. Both fit
// themselves to their text and stay on the screen; a text that starts with
// "*" closes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "tools/text_record.h"

namespace qv::tools {

inline constexpr char kTextWindowClass[] = "TracerouteWnd";

inline constexpr gdi::Colour kTextWindowBackground = gdi::rgb(41, 60, 90);
inline constexpr gdi::Colour kTextWindowText = gdi::rgb(231, 243, 247);
inline constexpr gdi::Colour kTipBackground = gdi::rgb(255, 255, 128);
inline constexpr gdi::Colour kTipText = gdi::rgb(0, 0, 0);

inline constexpr int kTextButtonSide = 21;  // the strip's buttons, and the strip's height
inline constexpr int kTextMargin = 4;
inline constexpr int kTipMargin = 3;
inline constexpr int kTipPoints = 6;
inline constexpr int kScreenGap = 5;  // a window is never larger than the screen minus this

inline constexpr char kTipAlwaysOnTop[] = "Always On Top";
inline constexpr char kTipClose[] = "Close";
inline constexpr char kTipCopy[] = "Copy to Clipboard";
inline constexpr char kTipStop[] = "Stop Trace and Resolve Names";

enum class TextButton { None, Pin, Close, Copy, Stop };

// Where a button is in a window of this kind and client width: pin at the
// left, copy and stop after it (traceroute; stop only while it shows), close
// at the right. Empty for a button the window does not have.
gdi::Rect textButtonRect(TextKind kind, TextButton button, int clientWidth, bool stopShown = true);
// The button at a client point, or None.
TextButton textButtonAt(TextKind kind, int x, int y, int clientWidth, bool stopShown = true);
// The tip text of a button ("" for None).
const char* textButtonTip(TextButton button);
// Where the first line of text starts, and the height of a line.
gdi::Point textOrigin(TextKind kind);
int textLineHeight(TextKind kind);
// The client size a text needs: its widest line plus the margins (at least
// the buttons' width), one line height per line plus the margins.
gdi::Size textWindowSize(TextKind kind, const std::string& text);
// The picture of a window: background, buttons and white line, the text's
// lines. `pressed` is drawn pushed in.
void drawTextWindow(gdi::Surface& s, TextKind kind, const std::string& text, bool topmost, bool stopShown,
                    TextButton pressed = TextButton::None);

// What the site menu's commands do for a ping or traceroute window.
struct TextWindowHooks {
  // "&Ping" and "&Traceroute": a new window for the host.
  std::function<void(const std::string& host, TextKind kind)> openTool;
  std::function<void(const std::string& host)> domainRegistration;
  std::function<void(const std::string& host)> copyUrl;
};

struct TextWindow {
  ui::WindowId window = 0;
  std::shared_ptr<TextRecord> record;
};

// A ping or traceroute window for `host`, near the mouse, shown, not on top,
// with a fresh record attached to it. On the UI thread; the caller then
// starts pingThread or traceThread with the record. window 0 when none could
// be made.
TextWindow openTextWindow(const std::string& host, TextKind kind, TextWindowHooks hooks = {});

// The tooltip variant. Made once on the UI thread (create); setText, place,
// show and isShown may be called from any thread (the resource bars'
// tooltip thread): they take effect when the window's thread handles its messages.
class TextTip {
 public:
  // A click on the tooltip (a left or right button message) with the point
  // on the screen, for the window under it.
  using ClickHandler = std::function<void(uint32_t msg, const gdi::Point& screenPoint)>;
  enum class Anchor { TopLeft, BottomLeft };

  TextTip() = default;
  ~TextTip();
  TextTip(const TextTip&) = delete;
  TextTip& operator=(const TextTip&) = delete;

  // Makes the hidden, top-most window (owned by `owner` when given).
  bool create(ClickHandler onClick, ui::WindowId owner = 0);
  // On the window's thread.
  void destroy();
  ui::WindowId window() const { return window_.load(); }

  void setText(const std::string& text);
  std::string text() const;
  // The tooltip's corner `anchor` at `p` (screen), kept on the screen.
  void place(const gdi::Point& p, Anchor anchor = Anchor::TopLeft);
  void show(bool visible);
  bool isShown() const { return shown_.load(); }
  // The size the tooltip takes for a text (any thread).
  static gdi::Size sizeFor(const std::string& text);

 private:
  std::shared_ptr<TextRecord> record_;
  std::atomic<ui::WindowId> window_{0};
  std::atomic<bool> shown_{false};
  std::thread::id thread_;  // the window's
};

}  // namespace qv::tools
