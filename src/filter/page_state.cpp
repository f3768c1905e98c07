// The page record's text buffer and its set-up from the page URL.
#include "filter/page_state.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/fixed_text.h"
#include "common/text_search.h"

namespace qv::filter {
namespace {

constexpr std::string_view kHttp = "http://";

}  // namespace

bool TextBuffer::reserve(size_t extra) {
  const size_t need = static_cast<size_t>(pos_) + extra;
  if (data_ && need <= cap_) return true;
  if (need > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  // Doubling keeps the copies of a growing buffer linear in what it holds.
  size_t want = data_ ? cap_ * 2 : need;
  if (want < need) want = need;
  if (want == 0) want = 1;
  if (want > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    want = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (mayGrow_ && *mayGrow_ && !(*mayGrow_)(want)) return false;
  void* p = std::realloc(data_, want);
  if (!p) return false;
  data_ = static_cast<char*>(p);
  std::memset(data_ + cap_, 0, want - cap_);
  cap_ = want;
  return true;
}

bool TextBuffer::append(std::string_view s) {
  if (!reserve(s.size())) return false;
  if (!s.empty()) std::memcpy(data_ + pos_, s.data(), s.size());
  pos_ += static_cast<int32_t>(s.size());
  return true;
}

int32_t TextBuffer::appendString(std::string_view s) {
  if (!reserve(s.size() + 1)) return -1;
  const int32_t at = pos_;
  append(s);
  data_[pos_++] = '\0';
  return at;
}

std::string_view TextBuffer::string(int32_t offset) const {
  if (!data_ || offset < 0 || offset >= pos_) return {};
  return textOf(data_ + offset, static_cast<size_t>(pos_ - offset));
}

std::string_view TextBuffer::since(int32_t offset) const {
  if (!data_ || offset < 0 || offset > pos_) return {};
  return std::string_view(data_ + offset, static_cast<size_t>(pos_ - offset));
}

void TextBuffer::reset() {
  std::free(data_);
  data_ = nullptr;
  cap_ = 0;
  pos_ = 0;
}

int initPageState(PAGESTATE& st, std::string_view url, std::string_view siteAdWords) {
  if (!st.url.assign(url)) return 0;
  copyText(st.siteAdWords, siteAdWords);
  // Base host: "http://" and the host, up to the port separator or path.
  std::string_view rest = url;
  if (startsWithNoCase(rest, kHttp)) rest.remove_prefix(kHttp.size());
  size_t hostEnd = rest.find_first_of(":/");
  if (hostEnd == std::string_view::npos) hostEnd = rest.size();
  copyText(st.baseHost, kHttp);
  appendText(st.baseHost, rest.substr(0, hostEnd));
  // Base path: from the separator up to and including the last "/" of the
  // path; a "/" inside the query does not count.
  std::string_view path = rest.substr(hostEnd);
  const size_t query = path.find('?');
  const size_t slash = path.substr(0, query).rfind('/');
  if (slash == std::string_view::npos) {
    copyText(st.basePath, path.substr(0, query));
    appendText(st.basePath, "/");
  } else {
    copyText(st.basePath, path.substr(0, slash + 1));
  }
  return 1;
}

}  // namespace qv::filter
