// Drawing the statistics area: the background, then the route graph or the
// chosen panel: text centred in its row in the label font (a smaller size of
// it where the row or the width is too small), gauges as rows of segments,
// and the framed box of the delay gauges below the area.
#include "monitor/statistics_area.h"

#include <algorithm>
#include <string>

#include "monitor/statistics.h"
#include "platform/gdi_text.h"

namespace qv::monitor {
namespace {

constexpr int kTextMargin = 1;  // each side of a text line

// Unlit segments are painted too, in the track colour, so a gauge keeps its full length whatever
// `g.lit` is. With pitch 4 and width 3, segment 2 of a gauge starting at x 10 covers x 18 up to 21
// and leaves one pixel free.
void drawGauge(gdi::Surface& s, const Gauge& g, int left, int top, int height, gdi::Colour lit) {
  for (int i = 0; i < g.segments; ++i) {
    const int x = left + i * kSegmentPitch;
    s.fillRect(gdi::Rect{x, top, x + kSegmentWidth, top + height}, gdi::Brush(i < g.lit ? lit : kGaugeTrackColour));
  }
}

void drawLine(gdi::Surface& s, AreaFonts& fonts, const std::string& text, const gdi::Rect& row, int em,
              gdi::Colour c) {
  if (text.empty() || row.empty()) return;
  const int room = row.width() - 2 * kTextMargin;
  const gdi::Font* f = fonts.font(em);
  // Goes down one pixel size at a time until the text fits or kSmallestEm has been tried. A size
  // that does not open is passed over and the last usable font kept; at the smallest size the text
  // is drawn even if it is still too wide.
  for (int e = em - 1; e >= kSmallestEm && f && gdi::textWidth(*f, text) > room; --e)
    if (const gdi::Font* smaller = fonts.font(e)) f = smaller;
  if (!f) return;
  const gdi::Rect inside{row.left + kTextMargin, row.top, row.right - kTextMargin, row.bottom};
  gdi::drawText(s, *f, text, inside, gdi::kTextCenter | gdi::kTextVCenter | gdi::kTextSingleLine,
                gdi::TextColours{c, kStatsBackground, false});
}

}  // namespace

AreaLayout areaLayout(const gdi::Rect& area) {
  AreaLayout l;
  // An inverted rectangle counts as empty, so the segment counts below cannot become negative.
  const int height = std::max(area.height(), 0), width = std::max(area.width(), 0);
  const int rowHeight = height / 2;
  l.firstRow = gdi::Rect{area.left, area.top, area.right, area.top + rowHeight};
  // The second row takes the odd pixel: a height of 25 gives rows of 12 and 13.
  l.secondRow = gdi::Rect{area.left, area.top + rowHeight, area.right, area.top + height};
  l.segments = width / kSegmentPitch;
  // Pixels that do not make a whole segment are split between both sides: a width of 130 holds 32
  // segments (128 pixels), so the gauge starts 1 pixel in.
  l.gaugeLeft = area.left + (width - l.segments * kSegmentPitch) / 2;
  l.gaugeHeight = std::clamp(rowHeight - 4, 3, 8);
  l.delayBox = gdi::Rect{area.left, area.top + height, area.right, area.top + height + kDelayBoxHeight};
  const int inner = std::max(width - 2 * kDelayBoxInset, 0);
  l.delaySegments = inner / kSegmentPitch;
  l.delayGaugeLeft = area.left + kDelayBoxInset + (inner - l.delaySegments * kSegmentPitch) / 2;
  return l;
}

AreaFonts::AreaFonts() : label_(gdi::Font::smallestWithLineHeight(kLabelFace, kLabelLineHeight)) {}

// The map keeps the result of each open, so a size is opened at most once. Entries are never
// erased, which keeps the returned pointer good for as long as this object lives.
const gdi::Font* AreaFonts::font(int em) {
  if (label_ && em == label_->emPixels()) return label_.get();
  auto it = fonts_.find(em);
  if (it == fonts_.end()) it = fonts_.emplace(em, gdi::Font::open(gdi::FontDescription::named(kLabelFace, em))).first;
  return it->second.get();
}

// kSmallestEm is returned without being measured, so even a row too low for it gets a usable size.
int AreaFonts::rowEm(int height) {
  const int labelEm = label_ ? label_->emPixels() : kSmallestEm;
  for (int em = labelEm; em > kSmallestEm; --em) {
    const gdi::Font* f = font(em);
    if (f && f->lineHeight() <= height) return em;
  }
  return kSmallestEm;
}

AreaReport Statistics::drawStatisticsArea(gdi::Surface& s, const gdi::Rect& area) {
  AreaReport report;
  s.fillRect(area, gdi::Brush(kStatsBackground));
  // When the hook returns true the panels are not refreshed at all; otherwise they are drawn over
  // the same area.
  if (hooks_.drawRouteGraph && hooks_.drawRouteGraph(s, area)) {
    report.routeGraph = true;
    return report;
  }
  const AreaLayout l = areaLayout(area);
  // The layout has to come first, because the view is asked for with the segment counts that fit
  // this width.
  const AreaView v = refreshArea(l.segments, l.delaySegments);
  AreaFonts& fonts = *fonts_;
  // One size serves both rows: the first row is never the higher one, so what fits it fits the
  // second.
  const int em = fonts.rowEm(l.firstRow.height());
  report.ratePanel = v.panel == Panel::TransferRate;

  drawLine(s, fonts, v.firstLine, l.firstRow, em, v.firstLineIsTitle ? kRateTitleColour : kFirstLineColour);
  if (v.gauge) {
    // The rate panel's gauge takes the first row, the others' the second.
    const bool first = v.panel == Panel::TransferRate;
    const gdi::Rect& row = first ? l.firstRow : l.secondRow;
    drawGauge(s, *v.gauge, l.gaugeLeft, l.gaugeTop(row), l.gaugeHeight, first ? kFirstLineColour : kSecondLineColour);
  }
  drawLine(s, fonts, v.secondLine, l.secondRow, em, kSecondLineColour);
  if (!v.avgText.empty() || !v.peakText.empty()) {
    const int middle = area.left + area.width() / 2;
    drawLine(s, fonts, v.avgText, gdi::Rect{area.left, l.secondRow.top, middle, l.secondRow.bottom}, em,
             kSecondLineColour);
    drawLine(s, fonts, v.peakText, gdi::Rect{middle, l.secondRow.top, area.right, l.secondRow.bottom}, em,
             kSecondLineColour);
  }
  if (v.delayBox) {
    s.fillRect(l.delayBox, gdi::Brush(kStatsBackground));
    s.frameRect(l.delayBox, gdi::Pen{kDelayFrameColour});
    // The box is 28 high and the gauges 5: their tops lie 4, 12 and 20 pixels below its top.
    for (int k = 0; k < 3; ++k)
      drawGauge(s, v.delays[static_cast<size_t>(k)], l.delayGaugeLeft, l.delayGaugeTop(k), kDelayGaugeHeight,
                kSecondLineColour);
    report.extraHeight = kDelayBoxHeight;
  }
  return report;
}

}  // namespace qv::monitor
