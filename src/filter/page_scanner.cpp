// The scanner's single pass. Text runs up to the next "<" are handled in a
// block (blanked with one memset, and walked byte by byte only while a title,
// link text or textarea is collected or a crawl reads the page); a tag is
// judged once it is complete, in place in the page's buffer. A tag that has
// not arrived completely is held back (up to kHeldTagMax bytes; a longer one
// passes on) and its end is searched on from where the last search stopped,
// so no byte is examined more than a few times however the page is split.
// The text of a script or style element is no markup: only its own end tag
// ends it.
#include "filter/page_scanner.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>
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
constexpr std::string_view kScript = "script";
constexpr std::string_view kEndScript = "/script";
constexpr std::string_view kStyle = "style";
constexpr std::string_view kEndStyle = "/style";
constexpr std::string_view kEndIframe = "/iframe";
constexpr std::string_view kFrameSrc = "src=";
constexpr std::string_view kBaseHref = "href=";
constexpr std::string_view kBackground = "BACKGROUND";
constexpr std::string_view kBgcolor = "BGCOLOR";
constexpr std::string_view kOnload = "onload";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Decision { Tag, Text, Hold };

// What may follow the "<" of a tag: a name's letter, the "/" of an end tag,
// or the "!" or "?" of a comment, doctype or declaration. A "<" before
// anything else is text.
bool startsTag(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?'; }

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
  // The page's prologue (a byte-order mark, white space, comments, the XML
  // declaration and the doctype) lasts until the first other text or tag;
  // the popup point is recorded there, so nothing inserted comes before the
  // doctype and a standards-mode page stays in standards mode.
  bool inPrologue() const { return pts_.popup == POINT_NONE; }
  void prologueEndsAt(int32_t k) {
    if (inPrologue()) pts_.popup = off_ + k;
  }
  int32_t leadingMark(int32_t at);
  void collect(char c);
  void text(int32_t from, int32_t to);
  void strayLt(int32_t at);
  Decision decide(int32_t at) const;
  int32_t tagEnd(int32_t start);
  int32_t giveUp(int32_t start);
  int32_t pass(int32_t from);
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
  // No ">" lies at or after this index of the data: a tag starting later is
  // known to be unfinished without searching again.
  int32_t noCloseFrom_ = std::numeric_limits<int32_t>::max();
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
  if (i >= n_) return 0;
  // Nothing of the body is judged, and no rewrite point recorded in it,
  // before it has passed the text check: a page found to be binary must
  // reach the browser as it came. Until then the body is held back.
  if (!store::ResponseHeaders::bodyChecked(m_)) return n_ - i;
  if (!st_.bodyBegun) {
    const int32_t mark = leadingMark(i);
    if (mark < 0) return n_ - i;  // the rest of a byte-order mark is still to come
    i += mark;
    st_.bodyBegun = true;
  }
  // A held-back tag resumes at its "<", which starts the data; anything else
  // (the tail was released unscanned) is read as text.
  if (st_.state == SCAN_TAG && (i >= n_ || d_[i] != '<')) st_.state = SCAN_TEXT;
  while (i < n_) {
    if (st_.passing != PASS_NONE) {
      i = pass(i);
      continue;
    }
    if (st_.state == SCAN_TAG) {
      const int32_t end = tagEnd(i);
      if (end < 0) {
        if (n_ - i <= kHeldTagMax) return n_ - i;  // held back from its "<"
        i = giveUp(i);
        continue;
      }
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
    strayLt(i);
    ++i;
  }
  return 0;
}

// The length of the UTF-8 byte-order mark that starts the body at `at`
// (0 when there is none), or -1 when the data ends inside one.
int32_t PageScanner::Pass::leadingMark(int32_t at) {
  const std::string_view lead(d_ + at, std::min(static_cast<size_t>(n_ - at), kByteOrderMark.size()));
  if (lead != kByteOrderMark.substr(0, lead.size())) return 0;
  return lead.size() == kByteOrderMark.size() ? static_cast<int32_t>(lead.size()) : -1;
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
  if (inPrologue()) {
    // White space keeps the prologue going; any other text ends it.
    int32_t k = from;
    while (k < to && isTagSpace(d_[k])) ++k;
    if (k < to) prologueEndsAt(k);
  }
  if (blanking()) blank(d_ + from, to - from);
  if (!feed_ && !collecting()) return;
  for (int32_t k = from; k < to; ++k) {
    feed(d_[k], 0);
    collect(d_[k]);
  }
}

// A "<" that starts no tag is text: blanked where text is, and like any
// text the end of the prologue.
void PageScanner::Pass::strayLt(int32_t at) {
  prologueEndsAt(at);
  if (blanking()) d_[at] = ' ';
}

Decision PageScanner::Pass::decide(int32_t at) const {
  const int32_t after = n_ - at - 1;
  const std::string_view rest(d_ + at + 1, static_cast<size_t>(after));
  // In a script or style element only its own end tag is a tag; a "<" that
  // may still become one is held back until that is known.
  auto endTag = [&rest](std::string_view name) {
    const int is = namesElementSoFar(rest, name);
    return is < 0 ? Decision::Hold : is ? Decision::Tag : Decision::Text;
  };
  if (st_.scriptDepth > 0) return endTag(kEndScript);
  if (st_.style) return endTag(kEndStyle);
  if (st_.blockedFrame) {
    // Held back like a script's end tag, so an end tag split by the chunk
    // boundary still ends the frame.
    if (after < static_cast<int32_t>(kEndIframe.size())) return Decision::Hold;
    return startsWithNoCase(rest, kEndIframe) ? Decision::Tag : Decision::Text;
  }
  if (after < 1) return Decision::Hold;
  return startsTag(rest[0]) ? Decision::Tag : Decision::Text;
}

// The index of the ">" that completes the tag starting at `start`, or -1
// when it has not arrived (the search goes on from there next time). A
// comment ends only at "-->", and not when that is the data's last byte.
int32_t PageScanner::Pass::tagEnd(int32_t start) {
  const bool isComment = n_ - start >= 4 && std::memcmp(d_ + start, kCommentOpen.data(), 4) == 0;
  int32_t from = start + (st_.tagScanned > 1 ? st_.tagScanned : 1);
  for (;;) {
    const void* gt = from < n_ && from < noCloseFrom_
                         ? std::memchr(d_ + from, '>', static_cast<size_t>(n_ - from))
                         : nullptr;
    if (!gt) {
      if (from < noCloseFrom_) noCloseFrom_ = from;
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

// A tag that is still unfinished after kHeldTagMax bytes is held back no
// longer. A comment or declaration stays one: it passes on as it arrives
// until its end, and nothing in it is read as markup. Of anything else the
// "<" is taken for text and what follows is read on as such.
int32_t PageScanner::Pass::giveUp(int32_t start) {
  st_.tagScanned = 0;
  st_.state = SCAN_TEXT;
  const char next = d_[start + 1];
  if (next == '!' || next == '?') {
    const bool isComment = std::memcmp(d_ + start, kCommentOpen.data(), kCommentOpen.size()) == 0;
    st_.passing = isComment ? PASS_COMMENT : PASS_DECLARATION;
    st_.passDashes = 0;
    return start;
  }
  strayLt(start);
  return start + 1;
}

// Passes the bytes of a passing comment or declaration from `from` up to its
// end (a ">", after "--" for a comment) or the end of the data; a cut
// region blanks them. Returns where the scan goes on.
int32_t PageScanner::Pass::pass(int32_t from) {
  int32_t k = from;
  bool ended = false;
  for (; k < n_ && !ended; ++k) {
    const char c = d_[k];
    if (c == '>' && (st_.passing == PASS_DECLARATION || st_.passDashes >= 2)) ended = true;
    st_.passDashes = c == '-' ? static_cast<uint8_t>(st_.passDashes < 2 ? st_.passDashes + 1 : 2) : 0;
  }
  if (feed_)
    for (int32_t j = from; j < k; ++j) feed(d_[j], 1);
  if (st_.cut) blank(d_ + from, k - from);
  if (ended) st_.passing = PASS_NONE;
  return k;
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
  // Comments, the doctype and the XML declaration belong to the prologue;
  // any other tag ends it.
  if (tv[1] != '!' && tv[1] != '?') prologueEndsAt(start);

  // 1. The end of a script or style element.
  if (kind == TagKind::EndScript) {
    st_.scriptDepth = 0;
    if (script_) blank(t, length);
  } else if (kind == TagKind::EndStyle) {
    st_.style = 0;
  }
  // 2. A cut region keeps only its comments (which may end it).
  if (st_.cut && !commentName) {
    blank(t, length);
    return;
  }
  // 3. The start of a script: its text is no markup up to its end tag (so
  // only the element itself opens one, not "scripts" and its like).
  if (kind == TagKind::Script) {
    if (namesElement(name, kScript) && st_.scriptDepth < 255) ++st_.scriptDepth;
    if (script_) blank(t, length);
  } else if (kind == TagKind::Style && namesElement(name, kStyle)) {
    st_.style = 1;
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
  storeHooks.scanPage = [this](store::MEMFILE& m) { return scanNewBytes(m); };
  storeHooks.pageScanned = [this](int index, store::MEMFILE& m, int32_t held) { pageScanned(index, m, held); };
  storeHooks.releasePageState = [this](PAGESTATE* H) { freePageState(H); };
}

PAGESTATE* PageScanner::makePageState(std::string_view key) {
  if (key.size() >= kScanKeyMax) return nullptr;
  PAGESTATE* st = new (std::nothrow) PAGESTATE;
  if (!st) return nullptr;
  std::string url(kPageUrlPrefix);
  url += key;
  const std::string words = hooks_.siteAdWords ? hooks_.siteAdWords(url) : settings_.text(settings_.AdList);
  if (!initPageState(*st, url, words)) {
    delete st;
    return nullptr;
  }
  st->text.setPolicy(&hooks_.mayGrow);
  st->createdAt = hooks_.creationTick ? hooks_.creationTick() : 0;
  return st;
}

void PageScanner::dropPageState(PAGESTATE* H) { delete H; }

void PageScanner::startPageScan(int, int, store::MEMFILE& m) {
  PAGESTATE* made = m.made ? std::exchange(m.made->page, nullptr) : nullptr;
  if (m.H || !m.buf) {
    dropPageState(made);
    return;
  }
  m.H = made ? made : makePageState(m.tag.view());
}

int32_t PageScanner::scanNewBytes(store::MEMFILE& m) {
  if (!m.H || !m.buf) return 0;
  const int32_t from = m.siz_rdy < 0 ? 0 : (m.siz_rdy > m.siz ? m.siz : m.siz_rdy);
  const int32_t held = scanPage(*m.H, m.buf.data() + from, m.siz - from, m.Options, m.H->points, from, m.ferret, m);
  buildPointTexts(m);
  return held;
}

void PageScanner::pageScanned(int index, store::MEMFILE& m, int32_t held) {
  if (!m.H || !m.buf) return;
  m.siz_rdy = m.siz - held;
  notifySiteMap(m);
  applyRewritePoints(index, m);
}

int32_t PageScanner::scanPage(PAGESTATE& st, char* data, int32_t length, uint32_t flags, RewritePoints& points,
                              int32_t offset, void* crawl, store::MEMFILE& m) {
  points.startScan();
  if (!data || length <= 0) return 0;
  if (!st.text.reserve(static_cast<size_t>(length) + 1)) {
    // Without room for its texts the chunk passes unscanned; the next one
    // starts afresh as text.
    st.state = SCAN_TEXT;
    st.passing = PASS_NONE;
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

void PageScanner::buildPointTexts(store::MEMFILE& m) {
  PAGESTATE* st = m.H;
  if (!st) return;
  PendingPoint p;
  while (st->points.nextPoint(p)) {
    std::string text = pointText(p, m, *st);
    st->points.markUsed(p);
    if (!text.empty()) st->pendingTexts.push_back({p.offset, std::move(text)});
  }
}

void PageScanner::applyRewritePoints(int, store::MEMFILE& m) {
  PAGESTATE* st = m.H;
  if (!st || !m.buf) return;
  std::vector<Insertion> texts;
  texts.swap(st->pendingTexts);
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
