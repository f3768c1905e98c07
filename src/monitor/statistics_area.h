// How the statistics area looks: its colours, the layout of its two rows,
// segment gauges and the delay box below it, and the fonts it draws with.
// The drawing itself is Statistics::drawStatisticsArea (statistics_area.cpp).
#pragma once

#include <map>
#include <memory>

#include "platform/gdi.h"
#include "platform/gdi_font.h"

namespace qv::monitor {

inline constexpr gdi::Colour kStatsBackground = gdi::kBlack;            // the float window's
inline constexpr gdi::Colour kFirstLineColour = gdi::rgb(255, 207, 0);  // golden yellow
inline constexpr gdi::Colour kSecondLineColour = gdi::rgb(255, 130, 16);  // orange
inline constexpr gdi::Colour kRateTitleColour = gdi::kWhite;
inline constexpr gdi::Colour kGaugeTrackColour = gdi::rgb(64, 52, 24);  // a segment not lit
inline constexpr gdi::Colour kDelayFrameColour = gdi::kGray;

inline constexpr int kSegmentPitch = 4;  // a segment and the gap after it
inline constexpr int kSegmentWidth = 3;
inline constexpr int kDelayBoxHeight = 28;
inline constexpr int kDelayBoxInset = 3;  // frame and padding on each side of the gauges
inline constexpr int kDelayRowPitch = 8;
inline constexpr int kDelayGaugeHeight = 5;

// The label font: "Arial" at the smallest size whose line reaches 11 pixels;
// smaller sizes of the face, down to kSmallestEm, where rows are lower or a
// text is wider than its row.
inline constexpr char kLabelFace[] = "Arial";
inline constexpr int kLabelLineHeight = 11;
inline constexpr int kSmallestEm = 7;

// What the drawing tells the window about its size.
struct AreaReport {
  int extraHeight = 0;      // the delay box below the area; 0 when not shown
  bool ratePanel = false;   // the transfer-rate panel occupies the area
  bool routeGraph = false;  // the route graph was drawn instead of the panels
};

// Where the parts of an area go: two rows of half its height each, gauges a
// quarter of the width in segments and centred in it, the delay box just
// below the area.
struct AreaLayout {
  gdi::Rect firstRow;
  gdi::Rect secondRow;
  int segments = 0;
  int gaugeLeft = 0;  // x of the first segment
  int gaugeHeight = 0;
  gdi::Rect delayBox;
  int delaySegments = 0;
  int delayGaugeLeft = 0;

  // The top of a gauge in a row, and of delay gauge k (0 DNS, 1 connect, 2 server).
  int gaugeTop(const gdi::Rect& row) const { return row.top + (row.height() - gaugeHeight) / 2; }
  int delayGaugeTop(int k) const {
    return delayBox.top + kDelayBoxInset + k * kDelayRowPitch + (kDelayRowPitch - kDelayGaugeHeight) / 2;
  }
};
AreaLayout areaLayout(const gdi::Rect& area);

// The label face at the sizes the area uses, opened once each.
class AreaFonts {
 public:
  AreaFonts();
  // The face at `em` pixels; nullptr when no font file can be loaded.
  const gdi::Font* font(int em);
  // The largest size, from the label font's down, whose line fits `height`.
  int rowEm(int height);

 private:
  std::shared_ptr<gdi::Font> label_;
  std::map<int, std::shared_ptr<gdi::Font>> fonts_;
};

}  // namespace qv::monitor
