// The About window ("Quorvanta_About", "About Quorvanta"): our emblem and
// name over a gradient, the version, the home the program keeps its state
// in, the port it listens on, and a link that opens the help. One at a time:
// opening it again brings the same window to the front.
#pragma once

#include <functional>
#include <string>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace qv::shell {

inline constexpr char kAboutClass[] = "Quorvanta_About";
inline constexpr char kAboutTitle[] = "About Quorvanta";
inline constexpr int kAboutWidth = 380;
inline constexpr int kAboutHeight = 240;
inline constexpr char kAboutLinkText[] = "Open the help pages";

struct AboutFacts {
  std::string version;
  std::string home;
  int port = 0;
  bool listening = false;
};

// The window's picture, drawn on a surface of kAboutWidth x kAboutHeight.
void drawAbout(gdi::Surface& s, const AboutFacts& facts);
// Where the help link is on it.
gdi::Rect aboutLinkRect();

class AboutWindow {
 public:
  // `openHelp` runs when the link is clicked.
  explicit AboutWindow(std::function<void()> openHelp) : openHelp_(std::move(openHelp)) {}
  ~AboutWindow() { close(); }
  AboutWindow(const AboutWindow&) = delete;
  AboutWindow& operator=(const AboutWindow&) = delete;

  void open(const AboutFacts& facts);
  void close();
  ui::WindowId window() const { return window_; }

 private:
  intptr_t handle(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  std::function<void()> openHelp_;
  AboutFacts facts_;
  ui::WindowId window_ = 0;
};

}  // namespace qv::shell
