// Windows that draw themselves: a style (tool window, topmost, frameless,
// owned), a place on the screen, and a 32-bit surface of the client area
// that the window's handler paints on kMsgPaint and the back end shows.
// Mouse and key input reach the handler as the standard messages with
// client coordinates. Call these on the window's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace qv::ui {

// Messages (the standard numbers).
inline constexpr uint32_t kMsgMove = 0x0003;
inline constexpr uint32_t kMsgSize = 0x0005;
inline constexpr uint32_t kMsgPaint = 0x000F;
inline constexpr uint32_t kMsgKeyDown = 0x0100;
inline constexpr uint32_t kMsgKeyUp = 0x0101;
inline constexpr uint32_t kMsgChar = 0x0102;
inline constexpr uint32_t kMsgMouseMove = 0x0200;
inline constexpr uint32_t kMsgLButtonDown = 0x0201;
inline constexpr uint32_t kMsgLButtonUp = 0x0202;
inline constexpr uint32_t kMsgLButtonDblClk = 0x0203;
inline constexpr uint32_t kMsgRButtonDown = 0x0204;
inline constexpr uint32_t kMsgRButtonUp = 0x0205;
inline constexpr uint32_t kMsgMouseWheel = 0x020A;
inline constexpr uint32_t kMsgMouseLeave = 0x02A3;
// The screen's size or its work area changed (posted to every window of the
// UI thread; wParam and lParam 0): windows kept inside the work area look
// again.
inline constexpr uint32_t kMsgDisplayChange = 0x007E;

// The wParam of a mouse message: the buttons and keys held.
inline constexpr uintptr_t kMkLButton = 0x01;
inline constexpr uintptr_t kMkRButton = 0x02;
inline constexpr uintptr_t kMkShift = 0x04;
inline constexpr uintptr_t kMkControl = 0x08;

// The lParam of a mouse message: x in the low 16 bits, y in the high ones,
// each signed. A wheel message has its delta (120 a notch) in wParam's high
// 16 bits and client coordinates too.
constexpr intptr_t mouseLParam(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}
constexpr int xOf(intptr_t l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF); }
constexpr int yOf(intptr_t l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

// The keys of kMsgKeyDown and kMsgKeyUp (wParam).
inline constexpr uintptr_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
                           kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23,
                           kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
                           kVkDelete = 0x2E, kVkF1 = 0x70;  // F2.. follow; '0'-'9' and 'A'-'Z' are themselves

struct WindowStyle {
  gdi::Rect frame{0, 0, 100, 100};  // where on the screen
  gdi::Colour background = gdi::kWhite;  // what a new or grown surface starts as
  WindowId owner = 0;   // stays above its owner and goes with it
  bool toolWindow = false;  // no taskbar entry, a small caption
  bool frameless = false;
  bool topmost = false;
  bool fixedSize = false;

  // A borderless tool window of a fixed size that floats over the others
  // (the toolbar's and the resource bars' kind).
  static WindowStyle floatingStrip(const gdi::Rect& frame, gdi::Colour background, WindowId owner, bool topmost) {
    WindowStyle s;
    s.frame = frame;
    s.background = background;
    s.owner = owner;
    s.toolWindow = true;
    s.frameless = true;
    s.fixedSize = true;
    s.topmost = topmost;
    return s;
  }
};

// What kMsgPaint's lParam points to: the surface to paint and the part of
// it that wants painting.
struct PaintContext {
  gdi::Surface* surface = nullptr;
  gdi::Rect dirty;
};

// A window that draws itself (hidden until shown); 0 when it cannot be made.
WindowId createWindow(const std::string& className, const std::string& title, WindowProc proc,
                      const WindowStyle& style);
void showWindow(WindowId w, bool visible);
bool isVisible(WindowId w);
void moveWindow(WindowId w, const gdi::Rect& frame);  // kMsgMove and kMsgSize follow as they change
gdi::Rect windowRect(WindowId w);
void setTopmost(WindowId w, bool topmost);
bool isTopmost(WindowId w);
// Asks for kMsgPaint over the whole client area (or `part`).
void invalidate(WindowId w);
void invalidate(WindowId w, const gdi::Rect& part);
// The client area's surface, for drawing outside kMsgPaint; present() then
// shows what was drawn.
gdi::Surface* windowSurface(WindowId w);
void present(WindowId w);
// Paints a window now (kMsgPaint if it wants painting) and returns its
// surface (tests, and the headless back end, which has no screen).
const gdi::Surface* paintWindow(WindowId w);

// The mouse's messages go to this window until released, wherever the
// pointer is.
void setCapture(WindowId w);
void releaseCapture();
WindowId captureWindow();

enum class Cursor { Arrow, Hand, Busy, Cross, IBeam, SizeWE, SizeNS };
void setCursor(WindowId w, Cursor c);
Cursor cursorOf(WindowId w);

// The screen and the part of it windows may use (without panels and docks).
gdi::Rect screenRect();
gdi::Rect workArea();
// For tests: the screen and work area as they now are; a change posts
// kMsgDisplayChange as the desktop's would.
void setScreenForTest(const gdi::Rect& screen, const gdi::Rect& work);

// The mouse pointer's place on the screen (headless: where a test put it,
// else the screen's origin).
gdi::Point cursorPos();
void setCursorPosForTest(const gdi::Point& p);

// Hover tips: a small text window near a point of the window's client area
// (lines separated by '\n'), shown until hidden or replaced; one at a time in
// the process. Hidden when its window goes.
void showTip(WindowId w, const gdi::Point& clientPoint, const std::string& text);
void hideTip();
// The tip shown ("" when none), and its window, for tests.
std::string tipText();
WindowId tipWindow();

// Links dropped on a window. `onDrop` runs on the window's thread with the
// dropped text (the first address of a uri-list drop, else the plain text)
// and the drop's point in client coordinates; it returns whether it took
// the drop. Only windows that accept drops take any; an empty handler stops
// accepting them.
using DropHandler = std::function<bool(const std::string& text, const gdi::Point& clientPoint)>;
void acceptDrops(WindowId w, DropHandler onDrop);
bool acceptsDrops(WindowId w);
// A drop as the desktop would deliver it (tests, and the back ends): the
// MIME type ("text/uri-list" or "text/plain") and its data. false when the
// window takes no drops, the type is neither, nothing is left of the data,
// the handler refused it, or the call came from another thread than the
// window's (drops are not carried across threads).
bool deliverDrop(WindowId w, const std::string& mimeType, const std::string& data, const gdi::Point& clientPoint);

}  // namespace qv::ui
