// Rewrite points: the offsets in a page's buffer where texts are inserted
// once a chunk has been scanned (ad placeholders, page scripts, onload
// additions, the message-board link), the order in which pending points are
// applied, and the insertion that makes room for their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/inline_text.h"
#include "store/memfile.h"

namespace qv::filter {

inline constexpr int32_t POINT_NONE = -1;  // not recorded yet
inline constexpr int32_t POINT_USED = -2;  // already applied
inline constexpr int kAdSlots = 129;       // ad slots per scan
inline constexpr int kListPoints = 32;     // offsets per listed point
inline constexpr size_t kSlotTextSize = 129;  // slot name and alt text: up to 128 characters

// One ad image the rewriter removed, waiting for its placeholder markup.
struct AdSlot {
  int32_t offset = POINT_NONE;  // of the removed tag
  char name[kSlotTextSize] = {};
  char alt[kSlotTextSize] = {};
  int32_t width = -1, height = -1;  // as declared, -1 when absent
  InlineText<64> imageUrl;           // absolute, owned until the markup is written
  InlineText<64> link;               // empty when the image had none
  int32_t linkFlag = 0;              // non-zero when the image stood inside a link

  void releaseCopies() {
    imageUrl.clear();
    link.clear();
  }
};

// A listed point: up to 32 offsets, of which one at most is ever applied;
// applying it closes the list for the rest of the page.
struct PointList {
  int32_t at[kListPoints];
  int32_t count = 0;
  bool closed = false;

  PointList() {
    for (int32_t& a : at) a = POINT_NONE;
  }
  // Records an offset while the list is open and has room.
  void record(int32_t offset) {
    if (!closed && count < kListPoints) at[count++] = offset;
  }
};

// The points of one page, in the order that breaks ties between equal
// offsets (ad slots first, the page-scripts point last).
enum class PointKind : uint8_t { AdSlot, Popup, IgnoreLink, BodyTag, OnloadAttribute, OnloadCall, PageScripts };

struct PendingPoint {
  PointKind kind = PointKind::AdSlot;
  int index = 0;  // slot or list entry
  int32_t offset = POINT_NONE;
};

struct RewritePoints {
  AdSlot adSlots[kAdSlots];
  int32_t adCount = 0;                 // slots of the current scan
  int32_t popup = POINT_NONE;          // end of the page's prologue (past its doctype): pop-up suppression script
  int32_t pageScripts = POINT_NONE;    // before the first body or content tag
  PointList bodyTag;                   // "<body ...>" for a page without one
  PointList onloadAttribute;           // an ONLOAD attribute before a body tag's ">"
  PointList onloadCall;                // a call at the start of a body tag's onload value
  int32_t ignoreLink = POINT_NONE;     // after the first profile link of a board message
  int32_t firstContent = POINT_NONE;   // set once the first body or content tag was seen

  // A new scan begins: its slots start at 0 (every earlier slot has been
  // applied; copies left by a skipped insertion are freed here).
  void startScan();
  // Records an ad slot for the current scan: 1, or 0 when the scan has used
  // all 129 slots or a copy could not be made (the slot is then not used).
  int addAdSlot(int32_t offset, std::string_view name, std::string_view alt, int32_t width, int32_t height,
                std::string_view imageUrl, std::string_view link, int32_t linkFlag);
  // Adds `delta` to every recorded point (0 or more) at or after `from`.
  void shift(int32_t from, int32_t delta);

  // The pending point to apply next: the highest offset among those recorded,
  // not used and in an open list; equal offsets go in PointKind order and
  // then slot order. false when nothing is pending.
  bool nextPoint(PendingPoint& out) const;
  // Marks the point used; a listed point closes its list.
  void markUsed(const PendingPoint& p);
};

// One text to insert into a page's buffer.
struct Insertion {
  int32_t offset;
  std::string text;
};

// Inserts the texts into the entry's buffer in one move of the bytes behind
// them. `texts` is in the order the points were taken (offsets never
// rising); at equal offsets a later text ends up before an earlier one. Adds
// the inserted length to `siz`, to `dsize` when that holds a length, and to
// `siz_rdy` for texts at or before it. When the buffer cannot grow (or
// `mayGrow` refuses) nothing is inserted and 0 is returned.
int insertTexts(store::MEMFILE& m, const std::vector<Insertion>& texts,
                const std::function<bool(size_t)>& mayGrow);

}  // namespace qv::filter
