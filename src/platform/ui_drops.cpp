// Links dropped on windows: which windows take drops and their handlers,
// the dropped data turned into the one link (or text) a handler is given,
// and the handler run on the window's thread. The desktop back end lets a
// window's widget take drops while the model says it does.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_internal.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

struct Drops {
  std::mutex m;
  // Shared, so a handler runs on even when it is replaced meanwhile.
  std::map<WindowId, std::shared_ptr<const DropHandler>> handlers;
};

Drops& drops() {
  static Drops* d = new Drops;  // reached by late threads at exit: never destroyed
  return *d;
}

std::shared_ptr<const DropHandler> handlerOf(WindowId w) {
  std::lock_guard<std::mutex> g(drops().m);
  auto it = drops().handlers.find(w);
  return it == drops().handlers.end() ? nullptr : it->second;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

// The media type without its parameters ("text/plain;charset=utf-8"), in
// lower case: types are matched whatever their case.
std::string baseType(const std::string& mimeType) {
  std::string t(trimmed(std::string_view(mimeType).substr(0, mimeType.find(';')), isSpace));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// What a handler is given of a drop: a uri-list's first address (its lines
// end in CR LF; those starting with '#' are comments), a text's text without
// the blanks around it; "" for any other type.
std::string droppedText(const std::string& mimeType, const std::string& data) {
  const std::string type = baseType(mimeType);
  if (type == "text/plain") return std::string(trimmed(data, isSpace));
  if (type != "text/uri-list") return {};
  std::string_view rest = data;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end), [](char c) { return c == '\r' || c == '\n'; });
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.front() != '#') return std::string(line);
  }
  return {};
}

}  // namespace

void acceptDrops(WindowId w, DropHandler onDrop) {
  if ((w & kRemoteWindow) != 0 || !isWindow(w)) return;
  std::shared_ptr<const DropHandler> before;  // freed outside the lock: it may hold anything
  {
    std::lock_guard<std::mutex> g(drops().m);
    auto it = drops().handlers.find(w);
    if (it != drops().handlers.end()) {
      before = std::move(it->second);
      drops().handlers.erase(it);
    }
    if (onDrop) drops().handlers[w] = std::make_shared<const DropHandler>(std::move(onDrop));
  }
  // The desktop's widget takes drops, or stops taking them.
  if (detail::onDesktopThread()) detail::backend().windowChanged(w);
}

bool acceptsDrops(WindowId w) { return handlerOf(w) != nullptr; }

bool deliverDrop(WindowId w, const std::string& mimeType, const std::string& data, const gdi::Point& clientPoint) {
  const std::shared_ptr<const DropHandler> handler = handlerOf(w);
  if (!handler) return false;
  // Handlers run on their window's thread only; the desktop delivers drops
  // on the UI thread, where its windows live.
  if (!detail::ownedByCallingThread(w)) {
    debug::out("ui: a drop on window %u from another thread refused\n", w);
    return false;
  }
  const std::string text = droppedText(mimeType, data);
  if (text.empty()) return false;
  try {
    return (*handler)(text, clientPoint);
  } catch (...) {
    debug::out("ui: the drop handler of window %u threw\n", w);
    return false;
  }
}

namespace detail {

void forgetDropsOf(WindowId w) {
  std::shared_ptr<const DropHandler> gone;  // freed outside the lock: it may hold anything
  std::lock_guard<std::mutex> g(drops().m);
  auto it = drops().handlers.find(w);
  if (it == drops().handlers.end()) return;
  gone = std::move(it->second);
  drops().handlers.erase(it);
}

}  // namespace detail
}  // namespace qv::ui
