// The progress table: taking and freeing records, and naming a transfer's
// resource for its bar.
#include "proxy/progress.h"

#include <cstring>
#include <mutex>

#include "common/fixed_text.h"
#include "common/text_search.h"

namespace qv::proxy {
namespace {

struct Extension {
  const char* ext;
  int32_t type;
};

// Compared as a prefix of the text from the last '.', ignoring case, so
// ".HTMLX" is HTML too.
constexpr Extension kExtensions[] = {
    {".class", TYPE_CLASS}, {".jpg", TYPE_IMAGE},   {".jpeg", TYPE_IMAGE}, {".gif", TYPE_IMAGE},
    {".html", TYPE_HTML},   {".htm", TYPE_HTML},    {".exe", TYPE_PROGRAM}, {".zip", TYPE_PROGRAM},
    {".au", TYPE_SOUND},    {".wav", TYPE_SOUND},   {".cgi", TYPE_CGI},    {".txt", TYPE_TEXT},
    {".doc", TYPE_DOC},
};

}  // namespace

ProgressTable::ProgressTable() {
  for (auto& r : records_) {
    r.status = PROGRESS_FREE;
    r.scrnPos = -100000;
  }
}

PROGRESS* ProgressTable::take(const char* host) {
  std::lock_guard<sync::CriticalSection> g(cs_);
  for (int i = 0; i < kProgressRecords; ++i) {
    PROGRESS& r = records_[i];
    if (r.status != PROGRESS_FREE) continue;
    r.type = TYPE_OTHER;
    r.reconnect = 0;
    r.reserved = 0;
    r.qv_status = 0;
    r.uptodate = 0;
    r.slot = -1;
    r.nbytTotal = -1;
    r.nbytSent = -1;
    r.scrnPos = i;
    r.idx = IDX_NONE;
    r.reason = 0;
    r.tag[0] = '\0';
    copyText(r.domain, host ? host : "");
    count_ += 1;
    r.status = PROGRESS_TAKEN;
    return &r;
  }
  return nullptr;
}

void ProgressTable::release(PROGRESS* p) {
  if (!p) return;
  // Freed under the table's lock, as it is taken: the next transfer to take
  // this record then sees every write of the last one (its tag, its domain)
  // as done before its own, instead of racing with them.
  std::lock_guard<sync::CriticalSection> g(cs_);
  count_ -= 1;
  p->uptodate = 0;
  p->status = PROGRESS_FREE;
}

void ProgressTable::texts(int i, std::string* tag, std::string* domain) {
  if (i < 0 || i >= kProgressRecords) return;
  std::lock_guard<sync::CriticalSection> g(cs_);
  const PROGRESS& r = records_[i];
  if (tag) tag->assign(r.tag, strnlen(r.tag, sizeof r.tag));
  if (domain) domain->assign(r.domain, strnlen(r.domain, sizeof r.domain));
}

void ProgressTable::classify(PROGRESS* p, const char* path) {
  std::lock_guard<sync::CriticalSection> g(cs_);
  std::string_view full = path ? path : "";
  size_t slash = full.rfind('/');
  std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
  if (full.empty()) {
    copyText(p->tag, "default page");
  } else if (full.back() == '/') {
    copyText(p->tag, full);
  } else {
    copyText(p->tag, last);
  }
  int32_t type = TYPE_OTHER;
  if (full.empty() || full.back() == '/') {
    type = TYPE_HTML;
  } else if (size_t dot = last.rfind('.'); dot != std::string_view::npos) {
    std::string_view ext = last.substr(dot);
    for (const auto& e : kExtensions)
      if (startsWithNoCase(ext, e.ext)) {
        type = e.type;
        break;
      }
  }
  p->type = type;
  p->uptodate = 0;
}

}  // namespace qv::proxy
