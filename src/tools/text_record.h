// The record a ping or traceroute window shares with its worker: the text shown, the host, the stop request, whether
// the stop button shows, whether the worker has finished. It is held by a
// std::shared_ptr on both sides, so whichever ends last frees it. The text
// is guarded: the worker appends while the window's thread reads it. The
// worker reaches the window only by posting kMsgTextChanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "platform/ui.h"

namespace qv::tools {

enum class TextKind { Ping, Traceroute, Tip };

// The longest text a window holds; what goes beyond is dropped.
inline constexpr size_t kTextMax = 10240;

// Posted to the window when its text (or the stop button) changed: the
// window fits itself to the text and repaints (or closes, for a text that
// starts with "*").
inline constexpr uint32_t kMsgTextChanged = ui::kMsgUser + 0x2A0;

class TextRecord {
 public:
  TextRecord(std::string host, TextKind kind) : host_(std::move(host)), kind_(kind) {}
  TextRecord(const TextRecord&) = delete;
  TextRecord& operator=(const TextRecord&) = delete;

  const std::string& host() const { return host_; }
  TextKind kind() const { return kind_; }

  // ---- the text (any thread) ----
  std::string text() const;
  void setText(std::string_view text);
  void append(std::string_view text);
  // Sets the text when it differs; whether it did.
  bool replaceIfDifferent(std::string_view text);
  // Changes the text in place under its lock.
  void modify(const std::function<void(std::string&)>& change);

  // ---- worker and window ----
  // The window shows this record (set by the window's maker).
  void attach(ui::WindowId w) { window_.store(w); }
  ui::WindowId window() const { return window_.load(); }
  // Asks the window to fit itself and repaint: posts kMsgTextChanged unless
  // one is still queued. Nothing once the window is gone.
  void redraw();
  // The window calls this when it handles kMsgTextChanged.
  void redrawTaken() { redrawQueued_.store(false); }

  // The window is gone (its handler's kMsgDestroy): the worker ends.
  void markWindowGone();
  bool windowGone() const { return gone_.load(); }
  // The owner shuts down: the worker ends.
  void shutDown();
  // The worker should end: the window is gone (also when its thread ended
  // and took it along without kMsgDestroy), or the owner shuts down.
  bool ending() const;
  // Waits `ms` (scaled) unless the window goes or the owner shuts down
  // first; false when the worker should end.
  bool pause(uint32_t ms);

  std::atomic<bool> stopPressed{false};  // the stop button was pressed
  std::atomic<bool> stopShown{true};     // the stop button shows (traceroute)
  std::atomic<bool> finished{false};     // the worker has finished

 private:
  const std::string host_;
  const TextKind kind_;
  mutable std::mutex m_;
  std::string text_;
  std::atomic<ui::WindowId> window_{0};
  std::atomic<bool> redrawQueued_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> shutdown_{false};
  sync::Event wake_{true, false};
};

// The lines of a text: its parts between line breaks ("\r", "\n" or "\r\n");
// a break at the very end starts no line of its own.
std::vector<std::string> textLines(std::string_view text);
// The text as the clipboard gets it: every line break ("\r", "\n" or
// "\r\n") a carriage return and line feed, and one more at the end; "" for
// a text starting with "*".
std::string clipboardForm(std::string_view text);

}  // namespace qv::tools
