// Fuzz target for the link and form rules on their own, driven the way the
// page scanner drives them: every tag, from "<" to ">", goes to the rule its
// name selects (anchors, images in links, frames, image maps, the base tag,
// and the fields of the next-page form), every text character to the open
// link's text and a collected textarea. After each step the page record
// keeps its invariants; at the end every link is closed and recorded.
//
// Input: a control byte, then the page's text.
//   control bits 0-1: the page URL the record starts from
//   control bit 2: the text buffer may not grow past 1 KB
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "filter/link_records.h"
#include "filter/next_page_form.h"
#include "filter/page_state.h"
#include "filter/tag_table.h"
#include "fuzz_support.h"
#include "page_state_checks.h"

namespace {

using namespace qv::filter;

constexpr std::string_view kPageUrls[] = {
    "http://www.example.com:80/dir/page.html",
    "http://search.example.org:8080/cgi-bin/find?q=a/b",
    "http://host:80/",
    "http://h",
};
constexpr size_t kGrowthLimit = 1024;

void tag(PAGESTATE& st, std::string_view tv) {
  st.textSinceTag = false;
  switch (classifyTag(tagName(tv))) {
    case TagKind::Anchor: openLink(st, tv); break;
    case TagKind::CloseLink:
    case TagKind::EndAnchor: closeLink(st); break;
    case TagKind::Image: imageLinkText(st, tv); break;
    case TagKind::Frame: frameLink(st, tv); break;
    case TagKind::Map: mapStart(st, tv); break;
    case TagKind::Area: areaLink(st, tv); break;
    case TagKind::Base: setBase(st, tv); break;
    case TagKind::Form: formStart(st, tv); break;
    case TagKind::Textarea: textareaStart(st, tv); break;
    case TagKind::EndTextarea: textareaEnd(st); break;
    case TagKind::Select: selectStart(st, tv); break;
    case TagKind::Option: optionTag(st, tv); break;
    case TagKind::EndSelect: selectEnd(st); break;
    case TagKind::Input: inputTag(st, tv); break;
    case TagKind::EndForm: formEnd(st); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const std::string_view page = in.rest();

  auto st = std::make_unique<PAGESTATE>();
  QV_FUZZ_CHECK(initPageState(*st, kPageUrls[control & 3], "") == 1);
  const std::function<bool(size_t)> policy = [limit = (control & 4) != 0](size_t bytes) {
    return !limit || bytes <= kGrowthLimit;
  };
  st->text.setPolicy(&policy);

  int recorded = 0;
  for (size_t i = 0; i < page.size();) {
    if (page[i] == '<') {
      const size_t end = page.find('>', i);
      if (end == std::string_view::npos) break;  // an unfinished tag is held back
      const int before = st->linkCount;
      tag(*st, page.substr(i, end + 1 - i));
      recorded += st->linkCount - before;
      qv::fuzz::checkPageState(*st);
      i = end + 1;
      continue;
    }
    if (st->form.textareaCollecting) appendTextareaChar(*st, page[i]);
    appendLinkChar(*st, page[i]);
    ++i;
  }
  qv::fuzz::checkPageState(*st);
  QV_FUZZ_CHECK(recorded == st->linkCount);  // records are only ever added
  // The page ends: an open link is closed, and recorded while there is room.
  const bool open = st->linkOpen();
  const int before = st->linkCount;
  QV_FUZZ_CHECK(closeLink(*st) == (open ? 1 : 0));
  QV_FUZZ_CHECK(!st->linkOpen() && st->linkCount >= before && st->linkCount <= before + 1);
  if (st->linkCount > before) QV_FUZZ_CHECK(st->linkURL(before) == std::string_view(st->linkUrl));
  qv::fuzz::checkPageState(*st);
  return 0;
}
