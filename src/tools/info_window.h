// The information window ("DOMREGDLG"): a small resizable modeless dialog
// with a status line, a read-only multi-line text box and a "Done" button,
// used by the domain lookup and by the resource bars' header views. Its
// texts are set through requests handled on the window's own (the UI)
// thread; a worker's request waits until the window has taken it. InfoWindows
// owns the windows it opened, their host copies and the client size
// remembered for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace qv::tools {

inline constexpr char kInfoDialogName[] = "DOMREGDLG";
inline constexpr char kInfoTitleFormat[] = "%s Domain Registration - Quorvanta";
inline constexpr char kInfoDoneText[] = "Done";
inline constexpr int kIdInfoStatus = 1001;
inline constexpr int kIdInfoText = 1002;
inline constexpr int kIdInfoDone = ui::kIdOk;
// Hosts of this many characters or more are kept without a copy.
inline constexpr size_t kInfoHostMax = 64;
inline constexpr int kInfoShift = 30;
// The client size of a window when none is remembered (or either measure
// of the remembered one is below kInfoMinSize).
inline constexpr int kInfoDefaultWidth = 350;
inline constexpr int kInfoDefaultHeight = 250;
inline constexpr int kInfoMinSize = 10;

// The requests (the program's own message numbers); lParam points to the
// text, which the caller keeps until the request returns.
inline constexpr uint32_t kMsgInfoTitle = ui::kMsgUser + 0x930;    // "%s Domain Registration - Quorvanta"
inline constexpr uint32_t kMsgInfoCaption = ui::kMsgUser + 0x931;  // the caption as given
inline constexpr uint32_t kMsgInfoStatus = ui::kMsgUser + 0x932;
inline constexpr uint32_t kMsgInfoText = ui::kMsgUser + 0x933;
inline constexpr uint32_t kMsgInfoHost = ui::kMsgUser + 0x934;  // lParam: std::string* that gets the host copy

// Requests to an information window, from any thread: on the window's own
// thread they run at once; from another the caller waits until the window
// has taken the text. Texts are shown as plain text (tools/plain_text.h).
// false when the window is gone (or is no information window).
bool setInfoTitle(ui::WindowId w, const std::string& host);
bool setInfoCaption(ui::WindowId w, const std::string& caption);
bool setInfoStatus(ui::WindowId w, const std::string& text);
bool setInfoText(ui::WindowId w, const std::string& text);
// The host copy of the window into *host; false when the window is gone or
// keeps none.
bool infoHost(ui::WindowId w, std::string* host);

class InfoWindows {
 public:
  InfoWindows() = default;
  // Closes the windows still open: on the thread that opened them.
  ~InfoWindows();
  InfoWindows(const InfoWindows&) = delete;
  InfoWindows& operator=(const InfoWindows&) = delete;

  // Opens a window (shown at once, owned by no other window, with the
  // remembered client size) for a host or any text, which it keeps as its
  // host copy when shorter than kInfoHostMax; 0 on failure. UI thread.
  // `shifted`: kInfoShift pixels right of and below where it would open.
  ui::WindowId openInfoWindow(const std::string& hostOrText, bool shifted = false);
  // Destroys one window (as "Done" does) or all of them. UI thread.
  void closeInfoWindow(ui::WindowId w);
  void closeAll();

  // The client size the next window gets.
  ui::Size rememberedSize() const;
  size_t openCount() const { return open_.size(); }

  // Sees every request a window takes, after it took it (tests).
  using Observer = std::function<void(ui::WindowId w, uint32_t request, const std::string& text)>;
  void setObserver(Observer o) { observer_ = std::move(o); }

 private:
  struct Window {
    bool hasHost = false;
    std::string host;
  };
  intptr_t handle(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  ui::Size remembered_{};
  std::map<ui::WindowId, std::unique_ptr<Window>> open_;  // UI thread only
  Observer observer_;
};

}  // namespace qv::tools
