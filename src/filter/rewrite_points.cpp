// Rewrite point bookkeeping and the insertion of their texts. All texts of
// one application go in with a single pass over the buffer from its end, so
// the cost is one move of the bytes behind the lowest point, however many
// points there are.
#include "filter/rewrite_points.h"

#include <cstring>
#include <limits>

#include "common/fixed_text.h"

namespace qv::filter {
namespace {

void shiftPoint(int32_t& p, int32_t from, int32_t delta) {
  if (p >= 0 && p >= from) p += delta;
}

// Offers a candidate: higher offsets win; at equal offsets the earlier kind
// (and within it the earlier index) stays.
void consider(PendingPoint& best, bool& found, PointKind kind, int index, int32_t offset) {
  if (offset < 0) return;
  if (!found || offset > best.offset) {
    best = {kind, index, offset};
    found = true;
  }
}

void considerList(PendingPoint& best, bool& found, PointKind kind, const PointList& list) {
  if (list.closed) return;
  for (int i = 0; i < list.count; ++i) consider(best, found, kind, i, list.at[i]);
}

}  // namespace

void RewritePoints::startScan() {
  for (int i = 0; i < adCount; ++i) adSlots[i].releaseCopies();
  adCount = 0;
}

int RewritePoints::addAdSlot(int32_t offset, std::string_view name, std::string_view alt, int32_t width,
                             int32_t height, std::string_view imageUrl, std::string_view link, int32_t linkFlag) {
  if (adCount >= kAdSlots) return 0;
  AdSlot& s = adSlots[adCount];
  if (!s.imageUrl.assign(imageUrl) || !s.link.assign(link)) {
    s.releaseCopies();
    return 0;
  }
  s.offset = offset;
  copyText(s.name, name);
  copyText(s.alt, alt);
  s.width = width;
  s.height = height;
  s.linkFlag = linkFlag;
  ++adCount;
  return 1;
}

void RewritePoints::shift(int32_t from, int32_t delta) {
  for (int i = 0; i < adCount; ++i) shiftPoint(adSlots[i].offset, from, delta);
  shiftPoint(popup, from, delta);
  shiftPoint(pageScripts, from, delta);
  shiftPoint(ignoreLink, from, delta);
  shiftPoint(firstContent, from, delta);
  for (PointList* l : {&bodyTag, &onloadAttribute, &onloadCall})
    for (int i = 0; i < l->count; ++i) shiftPoint(l->at[i], from, delta);
}

bool RewritePoints::nextPoint(PendingPoint& out) const {
  bool found = false;
  for (int i = 0; i < adCount; ++i) consider(out, found, PointKind::AdSlot, i, adSlots[i].offset);
  consider(out, found, PointKind::Popup, 0, popup);
  consider(out, found, PointKind::IgnoreLink, 0, ignoreLink);
  considerList(out, found, PointKind::BodyTag, bodyTag);
  considerList(out, found, PointKind::OnloadAttribute, onloadAttribute);
  considerList(out, found, PointKind::OnloadCall, onloadCall);
  consider(out, found, PointKind::PageScripts, 0, pageScripts);
  return found;
}

void RewritePoints::markUsed(const PendingPoint& p) {
  switch (p.kind) {
    case PointKind::AdSlot:
      adSlots[p.index].offset = POINT_USED;
      adSlots[p.index].releaseCopies();
      break;
    case PointKind::Popup: popup = POINT_USED; break;
    case PointKind::IgnoreLink: ignoreLink = POINT_USED; break;
    case PointKind::PageScripts: pageScripts = POINT_USED; break;
    case PointKind::BodyTag:
    case PointKind::OnloadAttribute:
    case PointKind::OnloadCall: {
      PointList& l = p.kind == PointKind::BodyTag ? bodyTag : p.kind == PointKind::OnloadAttribute ? onloadAttribute
                                                                                                 : onloadCall;
      l.at[p.index] = POINT_USED;
      l.closed = true;
      break;
    }
  }
}

int insertTexts(store::MEMFILE& m, const std::vector<Insertion>& texts, const std::function<bool(size_t)>& mayGrow) {
  int64_t total = 0;
  int64_t beforeReady = 0;
  int32_t previous = m.siz;
  for (const Insertion& ins : texts) {
    // Each offset must lie in the buffer, and none above the one before.
    if (ins.offset < 0 || ins.offset > previous) return 0;
    previous = ins.offset;
    total += static_cast<int64_t>(ins.text.size());
    if (ins.offset <= m.siz_rdy) beforeReady += static_cast<int64_t>(ins.text.size());
  }
  if (total == 0) return 1;
  const int64_t need = int64_t{m.siz} + total + 1;
  if (need > std::numeric_limits<int32_t>::max() - store::kBufStep) return 0;
  if (need > static_cast<int64_t>(m.buf.capacity())) {
    const size_t want = static_cast<size_t>(int64_t{m.siz} + total + store::kBufStep);
    if ((mayGrow && !mayGrow(want)) || !m.buf.tryGrow(want)) return 0;
    m.allcd = static_cast<int32_t>(m.buf.capacity());
  }
  // From the end down: the bytes behind each text move up by the length of
  // all texts at or below it, then the text goes into the gap.
  char* b = m.buf.data();
  int64_t end = m.siz + 1;  // the terminator moves along
  int64_t shift = total;
  for (const Insertion& ins : texts) {
    const int64_t at = ins.offset;
    if (end > at) std::memmove(b + at + shift, b + at, static_cast<size_t>(end - at));
    shift -= static_cast<int64_t>(ins.text.size());
    if (!ins.text.empty()) std::memcpy(b + at + shift, ins.text.data(), ins.text.size());
    end = at;
  }
  m.siz += static_cast<int32_t>(total);
  m.siz_rdy += static_cast<int32_t>(beforeReady);
  if (m.dsize >= 0) m.dsize += total;
  return 1;
}

}  // namespace qv::filter
