// The clipboard's plain text: the desktop's own (Qt's) where the calling
// thread's back end has one, else a copy the process keeps. Headless every
// thread shares that copy; with the desktop back end its UI thread uses
// Qt's clipboard and other threads, which may not touch Qt's, the copy.
#include "platform/ui_clipboard.h"

#include <mutex>
#include <optional>

#include "platform/ui_backend_internal.h"

namespace qv::ui {
namespace {

struct Kept {
  std::mutex m;
  std::string text;
};

Kept& kept() {
  static Kept* k = new Kept;  // reached by late threads at exit: never destroyed
  return *k;
}

}  // namespace

bool setClipboardText(const std::string& text) {
  if (const std::optional<bool> taken = detail::backend().setClipboardText(text)) return *taken;
  std::lock_guard<std::mutex> g(kept().m);
  kept().text = text;
  return true;
}

std::string clipboardText() {
  if (std::optional<std::string> held = detail::backend().clipboardText()) return std::move(*held);
  std::lock_guard<std::mutex> g(kept().m);
  return kept().text;
}

}  // namespace qv::ui
