// Text kept in a fixed inline buffer while it fits and in an allocation
// beyond that, so the common short case costs no allocation while long texts
// are still held whole. Always NUL-terminated.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv {

template <size_t N>
class InlineText {
 public:
  InlineText() { inline_[0] = '\0'; }
  ~InlineText() { clear(); }
  InlineText(const InlineText& o) { assign(o.view()); }
  InlineText& operator=(const InlineText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }

  // Holds `s` whole; false (and empty) when a needed allocation failed.
  bool assign(std::string_view s) {
    clear();
    char* dst = inline_;
    if (s.size() >= N) {
      heap_ = static_cast<char*>(std::malloc(s.size() + 1));
      if (!heap_) return false;
      dst = heap_;
    }
    if (!s.empty()) std::memcpy(dst, s.data(), s.size());
    dst[s.size()] = '\0';
    size_ = s.size();
    return true;
  }
  // Shortens the text to n characters (n <= size()).
  void truncate(size_t n) {
    if (n >= size_) return;
    data()[n] = '\0';
    size_ = n;
  }
  void clear() {
    std::free(heap_);
    heap_ = nullptr;
    inline_[0] = '\0';
    size_ = 0;
  }

  const char* c_str() const { return heap_ ? heap_ : inline_; }
  char* data() { return heap_ ? heap_ : inline_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool allocated() const { return heap_ != nullptr; }
  std::string_view view() const { return std::string_view(c_str(), size_); }

 private:
  char inline_[N];
  char* heap_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qv
