// The scanner's single pass. Text runs up to the next "<" are handled in a
// block (blanked with one memset, and walked byte by byte only while a title,
// link text or textarea is collected or a crawl reads the page); a tag is
// judged once it is complete, in place in the page's buffer. A tag that has
// not arrived completely is held back and its end is searched on from where
// the last search stopped, so no byte is examined more than a few times
// however the page is split.
#include "filter/page_scanner.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/cut_regions.h"
#include "filter/link_records.h"
#include "filter/next_page_form.h"
#include "filter/tag_attributes.h"
#include "filter/tag_table.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "store/resource_store.h"
#include "store/response_headers.h"

namespace qv::filter {
namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentName = "!--";
constexpr std::string_view kEndScript = "/script";
constexpr std::string_view kEndIframe = "/iframe";
constexpr std::string_view kFrameSrc = "src=";
constexpr std::string_view kBaseHref = "href=";
constexpr std::string_view kBackground = "BACKGROUND";
constexpr std::string_view kBgcolor = "BGCOLOR";
constexpr std::string_view kOnload = "onload";

enum class Decision { Tag, Text, Hold };

}  // namespace

// One run of scanPage over one chunk.
class PageScanner::Pass {
 public:
  Pass(PageScanner& s, PAGESTATE& st, char* data, int32_t length, uint32_t flags, RewritePoints& points,
       int32_t offset, void* crawl, store::MEMFILE& m)
      : s_(s), st_(st), d_(data), n_(length), flags_(flags), pts_(points), off_(offset), crawl_(crawl), m_(m),
        script_((flags & settings::FILTER_SCRIPT) != 0),
        ads_((flags & settings::FILTER_ADS) != 0 || s.settings_.rec.block_images != 0),
        feed_(crawl != nullptr && s.hooks_.ferretMatchChar) {}

  int32_t run();

 private:
  // Text is blanked inside a cut region, a blocked frame, and a script
  // while scripts are filtered.
  bool blanking() const { return st_.cut || st_.blockedFrame || (st_.scriptDepth && script_); }
  bool collecting() const {
    return st_.form.textareaCollecting || st_.linkOpen() ||
           (st_.titleCollecting && st_.titleLength < static_cast<int32_t>(kTitleSize) - 1);
  }
  void feed(char c, int tag) {
    if (feed_) s_.hooks_.ferretMatchChar(st_, m_, c, tag, crawl_);
  }
  void collect(char c);
  void text(int32_t from, int32_t to);
  Decision decide(int32_t at) const;
  int32_t tagEnd(int32_t start);
  void tag(int32_t start, int32_t length);
  void comment(char* t, int32_t length);
  void body(char* t, int32_t length, int32_t at);
  int judge(char* t, int32_t length, int mode, RewritePoints* slots, int32_t at) {
    return s_.hooks_.rewriteAdTag ? s_.hooks_.rewriteAdTag(st_, t, length, mode, slots, at) : 0;
  }

  PageScanner& s_;
  PAGESTATE& st_;
  char* d_;
  int32_t n_;
  uint32_t flags_;
  RewritePoints& pts_;
  int32_t off_;
  void* crawl_;
  store::MEMFILE& m_;
  const bool script_;
  const bool ads_;
  const bool feed_;
};

int32_t PageScanner::Pass::run() {
  int32_t i = 0;
  // The response headers are only counted through: two line feeds in a row
  // (carriage returns between them aside) end them.
  while (i < n_ && !st_.inBody()) {
    const char c = d_[i++];
    if (c == '\n') ++st_.headerLines;
    else if (c != '\r') st_.headerLines = 0;
  }
  // A held-back tag resumes at its "<", which starts the data; anything else
  // (the tail was released unscanned) is read as text.
  if (st_.state == SCAN_TAG && (i >= n_ || d_[i] != '<')) st_.state = SCAN_TEXT;
  while (i < n_) {
    if (st_.state == SCAN_TAG) {
      const int32_t end = tagEnd(i);
      if (end < 0) return n_ - i;  // held back from its "<"
      st_.state = SCAN_TEXT;
      tag(i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (d_[i] != '<') {
      const void* lt = std::memchr(d_ + i, '<', static_cast<size_t>(n_ - i));
      const int32_t to = lt ? static_cast<int32_t>(static_cast<const char*>(lt) - d_) : n_;
      text(i, to);
      i = to;
      continue;
    }
    const Decision dec = decide(i);
    if (dec == Decision::Hold) return n_ - i;
    feed('<', 0);
    if (dec == Decision::Tag) {
      st_.state = SCAN_TAG;
      st_.tagScanned = 0;
      continue;  // the "<" is read again as the tag's first character
    }
    if (script_ || st_.blockedFrame) d_[i] = ' ';
    ++i;
  }
  return 0;
}

void PageScanner::Pass::collect(char c) {
  if (st_.form.textareaCollecting) appendTextareaChar(st_, c);
  if (st_.titleCollecting && st_.titleLength < static_cast<int32_t>(kTitleSize) - 1) {
    st_.title[st_.titleLength++] = c;
    st_.title[st_.titleLength] = '\0';
  }
  appendLinkChar(st_, c);
}

void PageScanner::Pass::text(int32_t from, int32_t to) {
  if (blanking()) blank(d_ + from, to - from);
  if (!feed_ && !collecting()) return;
  for (int32_t k = from; k < to; ++k) {
    feed(d_[k], 0);
    collect(d_[k]);
  }
}

Decision PageScanner::Pass::decide(int32_t at) const {
  const int32_t after = n_ - at - 1;
  const std::string_view rest(d_ + at + 1, static_cast<size_t>(after));
  if (st_.scriptDepth > 0) {
    // Only a comment or the script's end tag starts a tag in a script.
    if (after < 3) return Decision::Hold;
    if (rest.substr(0, 3) == kCommentName) return Decision::Tag;
    if (after < static_cast<int32_t>(kEndScript.size())) return Decision::Hold;
    return startsWithNoCase(rest, kEndScript) ? Decision::Tag : Decision::Text;
  }
  if (st_.blockedFrame) {
    // Held back like a script's end tag, so an end tag split by the chunk
    // boundary still ends the frame.
    if (after < static_cast<int32_t>(kEndIframe.size())) return Decision::Hold;
    return startsWithNoCase(rest, kEndIframe) ? Decision::Tag : Decision::Text;
  }
  return Decision::Tag;
}

// The index of the ">" that completes the tag starting at `start`, or -1
// when it has not arrived (the search goes on from there next time). A
// comment ends only at "-->", and not when that is the data's last byte.
int32_t PageScanner::Pass::tagEnd(int32_t start) {
  const bool isComment = n_ - start >= 4 && std::memcmp(d_ + start, kCommentOpen.data(), 4) == 0;
  int32_t from = start + (st_.tagScanned > 1 ? st_.tagScanned : 1);
  for (;;) {
    const void* gt = from < n_ ? std::memchr(d_ + from, '>', static_cast<size_t>(n_ - from)) : nullptr;
    if (!gt) {
      st_.tagScanned = n_ - start;
      return -1;
    }
    const int32_t p = static_cast<int32_t>(static_cast<const char*>(gt) - d_);
    if (!isComment) return p;
    if (p - start >= 4 && d_[p - 1] == '-' && d_[p - 2] == '-') {
      if (p == n_ - 1) {
        st_.tagScanned = p - start;
        return -1;
      }
      return p;
    }
    from = p + 1;
  }
}

void PageScanner::Pass::tag(int32_t start, int32_t length) {
  char* t = d_ + start;
  const std::string_view tv(t, static_cast<size_t>(length));
  const int32_t at = off_ + start;
  if (feed_)
    for (char c : tv) feed(c, 1);
  st_.textSinceTag = false;
  // What the name decides is taken before any step blanks the tag in place.
  const std::string_view name = tagName(tv);
  const TagKind kind = classifyTag(name);
  const bool isComment = tv.substr(0, kCommentOpen.size()) == kCommentOpen;
  const bool commentName = name.substr(0, kCommentName.size()) == kCommentName;
  // (Only a page whose first content is still to come needs the last test.)
  const bool content = pts_.firstContent == POINT_NONE && isContentTag(name);

  // 1. The end of a script.
  if (kind == TagKind::EndScript) {
    st_.scriptDepth = 0;
    if (script_) blank(t, length);
  }
  // 2. A cut region keeps only its comments (which may end it).
  if (st_.cut && !commentName) {
    blank(t, length);
    return;
  }
  // 3. The start of a script.
  if (kind == TagKind::Script) {
    if (st_.scriptDepth < 255) ++st_.scriptDepth;
    if (script_) blank(t, length);
  }
  // 4. The first title element.
  if (kind == TagKind::Title && !st_.titleTaken) {
    st_.titleTaken = st_.titleCollecting = true;
  } else if (kind == TagKind::EndTitle && st_.titleCollecting) {
    st_.titleCollecting = false;
  }
  // 5. The page's first content tag, for a page that has no body tag before it.
  if (pts_.firstContent == POINT_NONE && content) {
    pts_.firstContent = at;
    pts_.bodyTag.record(at);
    if (pts_.pageScripts == POINT_NONE) pts_.pageScripts = at;
  }
  // 6. An anchor.
  if (kind == TagKind::Anchor) {
    st_.state = SCAN_ANCHOR;
    openLink(st_, tv);
    st_.state = SCAN_TEXT;
    return;
  }
  // 7. A comment.
  if (isComment) {
    st_.state = SCAN_COMMENT;
    comment(t, length);
    st_.state = SCAN_TEXT;
    return;
  }
  switch (kind) {
    // 8. The end of a link; after "</a" the message-board rule.
    case TagKind::CloseLink: closeLink(st_); break;
    case TagKind::EndAnchor:
      if (closeLink(st_) && pts_.ignoreLink == POINT_NONE && st_.linkUrl[0] && s_.hooks_.ignoreLinkUser) {
        const std::string user = s_.hooks_.ignoreLinkUser(m_.tag.view(), textOf(st_.linkUrl));
        if (!user.empty()) {
          copyText(st_.ignoreUser, user);
          pts_.ignoreLink = at + length;
        }
      }
      break;
    // 9. Frames, forms and image maps.
    case TagKind::Frame:
      if (findNoCase(tv, kFrameSrc) != npos) frameLink(st_, tv);
      break;
    case TagKind::Form: formStart(st_, tv); break;
    case TagKind::Textarea: textareaStart(st_, tv); break;
    case TagKind::EndTextarea: textareaEnd(st_); break;
    case TagKind::EndForm: formEnd(st_); break;
    case TagKind::Select: selectStart(st_, tv); break;
    case TagKind::Option: optionTag(st_, tv); break;
    case TagKind::EndSelect: selectEnd(st_); break;
    case TagKind::Input: inputTag(st_, tv); break;
    case TagKind::Area: areaLink(st_, tv); break;
    case TagKind::Map: mapStart(st_, tv); break;
    // 10., 11. Background sounds and blinking text.
    case TagKind::Sound:
      if (flags_ & settings::FILTER_SOUND) blank(t, length);
      break;
    case TagKind::Blink:
      if (flags_ & settings::FILTER_BLINK) blank(t, length);
      break;
    // 12. A layer may be an ad.
    case TagKind::Layer:
      if (ads_) judge(t, length, 1, nullptr, at);
      break;
    // 13. The base URL.
    case TagKind::Base:
      if (findNoCase(tv, kBaseHref) != npos) setBase(st_, tv);
      break;
    // 14. The body tag.
    case TagKind::Body:
      if (st_.scriptDepth == 0) body(t, length, at);
      break;
    // 15. An ad frame is removed with everything up to its end tag.
    case TagKind::Iframe:
      if (ads_ && judge(t, length, 1, nullptr, at) == 1) st_.blockedFrame = 1;
      break;
    case TagKind::EndIframe:
      if (st_.blockedFrame) {
        blank(t, length);
        st_.blockedFrame = 0;
      }
      break;
    // 16. An image: link text material, then maybe an ad.
    case TagKind::Image:
      imageLinkText(st_, tv);
      if (ads_) judge(t, length, st_.linkOpen() ? 1 : 0, &pts_, at);
      break;
    default: break;
  }
}

void PageScanner::Pass::comment(char* t, int32_t length) {
  if (st_.scriptDepth > 0 && script_) blank(t, length);
  const std::string_view words = textOf(st_.siteAdWords);
  if (!st_.cut) {
    if (isCutBegin(words, t, static_cast<size_t>(length))) {
      st_.cut = 1;
      blank(t, length);
    }
  } else {
    if (isCutEnd(words, t, static_cast<size_t>(length))) st_.cut = 0;
    blank(t, length);
  }
}

void PageScanner::Pass::body(char* t, int32_t length, int32_t at) {
  if (flags_ & settings::FILTER_IMAGES) {
    if (blankAttribute(t, static_cast<size_t>(length), kBackground))
      blankAttribute(t, static_cast<size_t>(length), kBgcolor);
  }
  if (pts_.pageScripts == POINT_NONE) pts_.pageScripts = at;
  if (pts_.firstContent == POINT_NONE) pts_.firstContent = at;
  // An onload handler gets the call at the start of its value; a body tag
  // without one gets the attribute before its ">".
  const std::string_view tv(t, static_cast<size_t>(length));
  const int32_t close = length - 1;
  size_t p = findNoCase(tv, kOnload);
  if (p != npos) {
    p = skipTagSpace(tv, p + kOnload.size());
    if (p < tv.size() && tv[p] == '=') {
      p = skipTagSpace(tv, p + 1);
      char quote = 0;
      if (p < tv.size() && isQuote(tv[p])) quote = tv[p++];
      const bool empty = p >= static_cast<size_t>(close) || tv[p] == '>' || (quote && tv[p] == quote) ||
                         (!quote && isTagSpace(tv[p]));
      if (!empty) {
        pts_.onloadCall.record(at + static_cast<int32_t>(p));
        return;
      }
    }
  }
  pts_.onloadAttribute.record(at + close);
}

// ---- PageScanner ------------------------------------------------------------

PageScanner::PageScanner(settings::Settings& settings, PageScannerHooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {}

void PageScanner::attach(store::ResponseHeaderHooks& headerHooks, store::StoreHooks& storeHooks) {
  headerHooks.startPageScan = [this](int handle, int index, store::MEMFILE& m) { startPageScan(handle, index, m); };
  headerHooks.continuePageScan = [this](int handle, int index, store::MEMFILE& m) {
    continuePageScan(handle, index, m);
  };
  headerHooks.applyRewritePoints = [this](int index, store::MEMFILE& m) { applyRewritePoints(index, m); };
  storeHooks.releasePageState = [this](PAGESTATE* H) { freePageState(H); };
}

void PageScanner::startPageScan(int, int, store::MEMFILE& m) {
  if (m.H || !m.buf || m.tag.size() >= kScanKeyMax) return;
  PAGESTATE* st = new (std::nothrow) PAGESTATE;
  if (!st) return;
  std::string url(kPageUrlPrefix);
  url += m.tag.view();
  const std::string words = hooks_.siteAdWords ? hooks_.siteAdWords(url) : settings_.text(settings_.AdList);
  if (!initPageState(*st, url, words)) {
    delete st;
    return;
  }
  st->text.setPolicy(&hooks_.mayGrow);
  st->createdAt = hooks_.creationTick ? hooks_.creationTick() : 0;
  m.H = st;
  const int32_t held = scanPage(*st, m.buf.data(), m.siz, m.Options, st->points, 0, m.ferret, m);
  m.siz_rdy = m.siz - held;
  notifySiteMap(m);
}

void PageScanner::continuePageScan(int, int, store::MEMFILE& m) {
  if (!m.H || !m.buf) return;
  const int32_t from = m.siz_rdy < 0 ? 0 : (m.siz_rdy > m.siz ? m.siz : m.siz_rdy);
  const int32_t held = scanPage(*m.H, m.buf.data() + from, m.siz - from, m.Options, m.H->points, from, m.ferret, m);
  m.siz_rdy = m.siz - held;
  notifySiteMap(m);
}

int32_t PageScanner::scanPage(PAGESTATE& st, char* data, int32_t length, uint32_t flags, RewritePoints& points,
                              int32_t offset, void* crawl, store::MEMFILE& m) {
  points.startScan();
  if (points.popup == POINT_NONE) points.popup = m.hsize;
  if (!data || length <= 0) return 0;
  if (!st.text.reserve(static_cast<size_t>(length) + 1)) {
    // Without room for its texts the chunk passes unscanned; the next one
    // starts afresh as text.
    st.state = SCAN_TEXT;
    return 0;
  }
  Pass pass(*this, st, data, length, flags, points, offset, crawl, m);
  return pass.run();
}

std::string PageScanner::pointText(const PendingPoint& p, const store::MEMFILE& m, const PAGESTATE& st) const {
  auto ask = [&m](const std::function<std::string(const store::MEMFILE&)>& f) { return f ? f(m) : std::string(); };
  switch (p.kind) {
    case PointKind::AdSlot:
      return hooks_.adMarkup ? hooks_.adMarkup(m, st.points.adSlots[p.index]) : std::string();
    case PointKind::Popup: return ask(hooks_.popupScriptText);
    case PointKind::IgnoreLink: return ask(hooks_.ignoreLinkText);
    case PointKind::BodyTag: return ask(hooks_.bodyTagText);
    case PointKind::OnloadAttribute: return ask(hooks_.onloadAttributeText);
    case PointKind::OnloadCall: return ask(hooks_.onloadCallText);
    case PointKind::PageScripts: return ask(hooks_.pageScriptsText);
  }
  return std::string();
}

void PageScanner::applyRewritePoints(int, store::MEMFILE& m) {
  PAGESTATE* st = m.H;
  if (!st || !m.buf) return;
  std::vector<Insertion> texts;
  PendingPoint p;
  while (st->points.nextPoint(p)) {
    std::string text = pointText(p, m, *st);
    st->points.markUsed(p);
    if (!text.empty()) texts.push_back({p.offset, std::move(text)});
  }
  if (texts.empty() || insertTexts(m, texts, hooks_.mayGrow)) return;
  // Not all at once: each text on its own, so only those that cannot get
  // room are skipped (still from the highest offset down).
  for (const Insertion& one : texts) insertTexts(m, {one}, hooks_.mayGrow);
}

void PageScanner::freePageState(PAGESTATE* H) {
  if (!H) return;
  if (hooks_.pageGone) hooks_.pageGone(*H, H->url.view());
  delete H;
}

void PageScanner::notifySiteMap(store::MEMFILE& m) {
  if (!m.H || !hooks_.mapPage) return;
  if (m.prefetch != 0 && !m.ownedByCrawl()) return;
  hooks_.mapPage(m, *m.H, m.tag.view());
}

void PageScanner::shiftRewritePoints(store::MEMFILE& m, int32_t delta) { shiftRewritePoints(m.H, 0, delta); }

void PageScanner::shiftRewritePoints(PAGESTATE* H, int32_t from, int32_t delta) {
  if (H) H->points.shift(from, delta);
}

}  // namespace qv::filter
