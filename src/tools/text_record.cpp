// The shared record of a text window and its worker.
#include "tools/text_record.h"

namespace qv::tools {
namespace {

// Callers hold m_ while they use this.
void cut(std::string& s) {
  if (s.size() > kTextMax) s.resize(kTextMax);
}

}  // namespace

std::string TextRecord::text() const {
  std::lock_guard<std::mutex> g(m_);
  return text_;
}

void TextRecord::setText(std::string_view text) {
  std::lock_guard<std::mutex> g(m_);
  text_.assign(text);
  cut(text_);
}

void TextRecord::append(std::string_view text) {
  std::lock_guard<std::mutex> g(m_);
  if (text_.size() >= kTextMax) return;
  text_.append(text.substr(0, kTextMax - text_.size()));
}

bool TextRecord::replaceIfDifferent(std::string_view text) {
  std::lock_guard<std::mutex> g(m_);
  // Compared with the shortened form; otherwise a text longer than kTextMax would count as
  // different every time.
  if (text_ == text.substr(0, kTextMax)) return false;
  text_.assign(text);
  cut(text_);
  return true;
}

void TextRecord::modify(const std::function<void(std::string&)>& change) {
  std::lock_guard<std::mutex> g(m_);
  // Runs with m_ held, so `change` must not call the text methods of this same record: the mutex
  // cannot be locked twice by one thread.
  change(text_);
  cut(text_);
}

void TextRecord::redraw() {
  const ui::WindowId w = window_.load();
  if (w == 0 || gone_.load()) return;
  // Many changes in a row cost one message, until the window calls redrawTaken().
  if (redrawQueued_.exchange(true)) return;
  // A failed post must clear the flag, or no later redraw would be posted.
  if (!ui::post(w, kMsgTextChanged)) redrawQueued_.store(false);
}

void TextRecord::markWindowGone() {
  // Set before the wake-up, so that a worker leaving its wait finds ending() true.
  gone_.store(true);
  wake_.set();
}

void TextRecord::shutDown() {
  shutdown_.store(true);
  wake_.set();
}

bool TextRecord::ending() const {
  if (gone_.load() || shutdown_.load()) return true;
  const ui::WindowId w = window_.load();
  // Zero means that no window is attached yet, which is no reason to end.
  return w != 0 && !ui::isWindow(w);
}

bool TextRecord::pause(uint32_t ms) {
  if (ending()) return false;
  wake_.wait(ms);
  return !ending();
}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // A "\r\n" pair is stepped over as one break. "a\r\n\r\nb" gives "a", an empty line and "b".
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string clipboardForm(std::string_view text) {
  if (!text.empty() && text[0] == '*') return "";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out + "\r\n";
}

}  // namespace qv::tools
