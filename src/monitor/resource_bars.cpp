// The resource-bar window's refresh, drawing and input. Each refresh draws
// the whole window into its own image (the strip, the bars, the hints) and
// sizes the window to it; painting only shows that image.
#include "monitor/resource_bars.h"

#include <algorithm>
#include <cstring>

#include "common/string_format.h"
#include "monitor/bar_kinds.h"
#include "monitor/hints.h"
#include "monitor/stats_menu.h"
#include "platform/debug.h"
#include "platform/gdi_text.h"
#include "platform/ui_clipboard.h"
#include "proxy/engine.h"
#include "resources/bar_pictures.h"
#include "resources/resource_menu.h"
#include "resources/respopup.h"
#include "settings/settings.h"

namespace qv::monitor {
namespace {

using namespace resources;

// The tooltip thread's news for the window's thread.
constexpr uint32_t MSG_BAR_TIP = ui::kMsgUser + 0x1B0;
// The window's width is this text's measured width plus kWidthPadding, and at least
// kFloatMinWidth. A sample of 130 pixels gives 165.
constexpr char kWidthSample[] = "gPersistent Connects:  100%g";
constexpr int kWidthPadding = 35;
constexpr int kArrowWidth = 10;
constexpr int kHintMargin = 3;
constexpr gdi::Colour kBarLine = gdi::rgb(128, 128, 128);
constexpr gdi::Colour kSeparator = gdi::rgb(96, 96, 96);
constexpr gdi::Colour kHintBack = gdi::rgb(24, 32, 48);
constexpr gdi::Colour kHintFrame = gdi::rgb(255, 207, 0);
constexpr gdi::Colour kHintText = gdi::rgb(231, 243, 247);
constexpr int kImageRows = 200;  // the image holds the strip and this many rows

// A record's label and site, copied as their writers leave them.
std::string labelOf(proxy::ProgressTable& table, int i) {
  // A null pointer tells texts which of the two strings is not wanted. An empty label is replaced
  // by kEmptyBarLabel, so drawBar has something to show.
  std::string tag;
  table.texts(i, &tag, nullptr);
  return tag.empty() ? std::string(kEmptyBarLabel) : tag;
}

std::string siteOf(proxy::ProgressTable& table, int i) {
  std::string domain;
  table.texts(i, nullptr, &domain);
  return domain;
}

}  // namespace

ResourceBars::ResourceBars(settings::Settings& settings, proxy::Engine& engine, Statistics& statistics,
                           ResourceBarHooks hooks)
    : settings_(settings), engine_(engine), stats_(statistics), hooks_(std::move(hooks)) {}

// The thread must be joined before the members it uses go away. Destroying a std::thread that is
// still joinable would also end the program.
ResourceBars::~ResourceBars() { destroy(); }

void ResourceBars::makeResources() {
  font_ = gdi::Font::smallestWithLineHeight(kLabelFace, kLabelLineHeight);
  if (!font_) {
    // No size reaches the height: say so once (not at every refresh) and
    // draw with the default face.
    fontMissing_ = true;
    font_ = gdi::Font::open(gdi::FontDescription::named(kLabelFace, kLabelLineHeight));
    std::string text;
    appendFormat(text, kFontDebugText, kLabelLineHeight - 100, 0, font_ ? font_->lineHeight() : 0);
    ui::messageBox(text, kFontDebugTitle);
  }
  // The fallback font may be missing too, so the row height has a floor that needs no font. It
  // must stay above zero because barAtCursor divides by it.
  rowHeight_ = std::max(kMinRowHeight, font_ ? font_->lineHeight() : kMinRowHeight);
  width_ = std::max(kFloatMinWidth, (font_ ? gdi::textWidth(*font_, std::string_view(kWidthSample)) : 0) + kWidthPadding);
  // Made large once so that ordinary refreshes can reuse it. With 12-pixel rows it is 80 + 200 *
  // 12 = 2480 pixels high, and drawResourceBars replaces it only when a layout is taller.
  image_ = gdi::Surface::createRgb(width_, kStripHeight * 4 + kImageRows * rowHeight_);
}

ui::WindowId ResourceBars::create(ui::WindowId owner, const gdi::Point& anchor, std::unique_ptr<BarTooltip> tooltip) {
  // A second call keeps the existing window and its tooltip. The anchor and tooltip passed with it
  // are not used.
  if (window_) return window_;
  makeResources();
  if (!image_) return 0;
  tooltip_ = std::move(tooltip);
  anchor_ = anchor;
  const ui::WindowStyle style = ui::WindowStyle::floatingStrip(
      gdi::Rect{anchor.x, anchor.y, anchor.x + width_, anchor.y + kFloatStartHeight}, gdi::kBlack, owner,
      settings_.rec.alwaysontop != 0);
  window_ = ui::createWindow(kFloatClass, kFloatTitle,
                             [this](ui::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) { return windowProc(w, m, wp, lp); },
                             style);
  if (!window_) return 0;
  // Cleared here because destroy leaves it set, and a thread started after that would end at once.
  // The thread starts last, when window_ already has the value it posts to.
  stopTips_ = false;
  tipThread_ = std::thread([this] { tipLoop(); });
  sync::nameThread(tipThread_, "bar tips");
  return window_;
}

void ResourceBars::setTooltip(std::unique_ptr<BarTooltip> tooltip) {
  // The old tooltip is hidden and the pending tip cleared before the swap, so the new one stays
  // hidden until the thread asks for a tip.
  hideTip();
  tooltip_ = std::move(tooltip);
}

void ResourceBars::destroy() {
  // The flag is set before the event, so the thread finds it when it wakes. The join comes before
  // window_ is cleared because the thread posts to that window. A repeated call finds nothing left
  // to end.
  stopTips_ = true;
  mouseMoved_.set();
  if (tipThread_.joinable()) tipThread_.join();
  if (tooltip_) tooltip_->show(false);
  tooltip_.reset();
  if (window_) {
    const ui::WindowId w = window_;
    // Cleared before the window goes, so the destroy message no longer matches window_ and a
    // refresh from here on returns at once.
    window_ = 0;
    ui::destroyWindow(w);
  }
}

void ResourceBars::placeAt(const gdi::Point& anchor) {
  anchor_ = anchor;
  // Moves the window with the last refresh's layout and growth direction. The next refresh decides
  // afresh whether the bars grow upward. Before the first refresh the layout's height is 0 and
  // nothing moves.
  applyFrame(layout());
}

ResourceBars::Layout ResourceBars::layout() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return layout_;
}

std::string ResourceBars::currentSite() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return currentSite_;
}

void ResourceBars::setCurrentSite(const std::string& site) {
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (currentSite_ == site) return;
    currentSite_ = site;
  }
  // Called after the lock is released, so the hook may call currentSite() without locking
  // stateMutex_ twice. Setting the same site again does not reach it.
  if (hooks_.currentSiteChanged) hooks_.currentSiteChanged(site);
}

int ResourceBars::hintsHeightFor(int width) const {
  if (!font_) return 0;
  // The side insets must match those in drawHints, or the text would wrap differently from what
  // was measured. At a width of 144 the text runs from 13 to 131. The height added below covers
  // the margins and the free rows above and below the frame.
  const gdi::Rect text{kArrowWidth + kHintMargin, 0, width - kArrowWidth - kHintMargin, 10000};
  return gdi::measureText(*font_, kHints[static_cast<size_t>(hint_)], text, gdi::kTextWordBreak).height +
         2 * kHintMargin + 2;
}

void ResourceBars::drawResourceBars() {
  if (!window_ || !image_) return;
  settings::SettingsRecord& rec = settings_.rec;
  proxy::ProgressTable& table = engine_.progress;

  // 1. The bars shown, and the sampling count-down.
  int shown = 0;
  for (int i = 0; i < proxy::kProgressRecords; ++i)
    if (barShown(table[i].status.load())) ++shown;
  stats_.countDownSample();
  // Hidden bars take no rows, but they still count in `shown`, so they keep the hold and the
  // toolbar's active state.
  const bool barsOff = rec.HideResBars != 0;
  const int bars = barsOff ? 0 : shown;

  // 2. The hold count: kept up while there are bars or the toolbar never idles.
  if (shown > 0 || rec.winkill == 0)
    hold_ = std::max(hold_.load(), kHoldWithBars);
  else if (hold_ > 0)
    hold_ -= 1;

  // 3-4. The hints panel, and the toolbar's state.
  const bool hints = rec.hidehints == 0 && hold_ > 0;
  // After the last bar the hold falls from 30 by one a refresh, so at 100 ms the toolbar may go
  // idle about three seconds later. An open menu puts off the idle state but does not stop the
  // count.
  if (rec.NoProgWin == 0 && hooks_.setToolbarState) {
    if (rec.winkill == 0 || shown > 0 || hold_ > 0)
      hooks_.setToolbarState(1);
    else if (!menuOpen_ && !(hooks_.otherMenuOpen && hooks_.otherMenuOpen()))
      hooks_.setToolbarState(0);
  }
  // Called at each idle refresh, not just at the change to idle. With winkill at 0 the hold is
  // kept at 30 or more, so this is not reached.
  if (shown == 0 && hold_ == 0 && hooks_.browserIdle) hooks_.browserIdle();

  // 5. The layout, growing upward when the bottom would reach the screen's.
  Layout l;
  l.bars = bars;
  l.stripHeight = kStripHeight + stats_.extraHeight();
  l.hintsHeight = hints ? hintsHeightFor(width_) : 0;
  const int barsHeight = bars * rowHeight_;
  // The extra 1 is the separator line between strip and bars. A 20-pixel strip, three 12-pixel
  // bars and no hints give 20 + 1 + 36 = 57.
  l.height = l.stripHeight + 1 + barsHeight + l.hintsHeight;
  const gdi::Rect screen = ui::screenRect();
  // The anchor is the strip's top in both directions. On a screen ending at 600 the limit is 595,
  // so a height of 57 at anchor 540 reaches 597 and the bars grow upward.
  up_ = anchor_.y + l.height > screen.bottom - kGrowthMargin;
  if (!up_) {
    l.stripTop = 0;
    l.barsTop = l.stripHeight + 1;
    l.hintsTop = l.barsTop + barsHeight;
  } else {
    // Growing upward reverses the order to hints, bars, line, strip. In the example of three bars
    // and no hints, the bars start at 0 and the strip at 37.
    l.hintsTop = 0;
    l.barsTop = l.hintsHeight;
    l.stripTop = l.barsTop + barsHeight + 1;
  }
  // The image only ever grows. The part below l.height is neither cleared nor shown, since the
  // window is cut to the layout.
  if (image_->height() < l.height) image_ = gdi::Surface::createRgb(width_, l.height);
  if (!image_) return;
  gdi::Surface& s = *image_;
  s.fillRect(gdi::Rect{0, 0, width_, l.height}, gdi::Brush(gdi::kBlack));

  // 6. The strip: the statistics area, a line under (or over) it, and the
  // activity indicator.
  // The statistics area right of the indicator, its delay box (when shown)
  // just below it.
  const int indicatorLeft = width_ / 20;
  const gdi::Rect area{indicatorLeft + kIndicatorSize + 2, l.stripTop, width_, l.stripTop + kStripHeight};
  stats_.drawStatisticsArea(s, area);
  // This is the single row that the layout left free between strip and bars.
  const int lineY = up_ ? l.stripTop - 1 : l.stripTop + l.stripHeight;
  s.line(gdi::Pen{kSeparator}, {0, lineY}, {width_, lineY});
  const int browser = browserActivity_.load(), receiving = engine_.receivingActivity.load();
  Activity a = Activity::None;
  if (browser > 0 && receiving > 0)
    a = Activity::Both;
  else if (browser > 0)
    a = Activity::Browser;
  else if (receiving > 0)
    a = Activity::Receiving;
  drawActivity(s, {indicatorLeft, l.stripTop + (kStripHeight - kIndicatorSize) / 2}, a);
  // Each refresh uses up one count, so a browser mark of 3 lights the indicator for three
  // refreshes unless it is renewed.
  if (browser > 0) browserActivity_ = browser - 1;
  if (receiving > 0) engine_.receivingActivity = receiving - 1;

  // 7. The bars, in table order, with the rate window told of the receiving ones.
  int inUse = 0;
  {
    // Held across the drawing, the rate window and the sampling, so all three run in one section
    // of bytesCS.
    std::lock_guard<sync::CriticalSection> g(engine_.bytesCS);
    int row = 0, receivingBars = 0;
    for (int i = 0; i < proxy::kProgressRecords; ++i) {
      proxy::PROGRESS& p = table[i];
      const int32_t status = p.status.load();
      // Counts every record that is not free, including those without a bar, so the current site
      // is kept until the whole table is free.
      if (status != proxy::PROGRESS_FREE) ++inUse;
      if (!barShown(status)) continue;
      // Counted before the check for hidden bars, so the rate window gets the right number even
      // when none is drawn.
      if (barReceiving(status)) ++receivingBars;
      if (barsOff) continue;
      const gdi::Rect r{0, l.barsTop + row * rowHeight_, width_, l.barsTop + (row + 1) * rowHeight_};
      drawBar(p, r);
      if (barShape(status) == BarShape::Progress) {
        p.uptodate = 1;
        p.slot = row;
      }
      // Rows are numbered over the shown records alone, in table order. barAtCursor repeats this
      // count to turn a row back into a record, so both must use the same test and order.
      ++row;
    }
    stats_.updateRateWindow(receivingBars);
    // 10. The sampling, in the same section.
    stats_.sampleStatistics();
  }
  // 8. No transfer at all: no current site.
  if (inUse == 0) setCurrentSite("");

  // 9. The hints.
  if (l.hintsHeight > 0) {
    const gdi::Rect hr{0, l.hintsTop, width_, l.hintsTop + l.hintsHeight};
    drawHints(hr);
    const int mid = (hr.top + hr.bottom) / 2;
    // The arrows' click areas repeat the rectangles used in drawHints, and the two must change
    // together. Without a hints panel both keep their default value.
    l.nextArrow = gdi::Rect{hr.right - kArrowWidth - 1, mid - 5, hr.right - 1, mid + 5};
    if (hint_ > 0) l.previousArrow = gdi::Rect{hr.left + 1, mid - 5, hr.left + 1 + kArrowWidth, mid + 5};
  }

  // 11. The new size and place; the image shown.
  {
    // Published once the image is complete, so clicks and the tooltip thread work with the
    // positions just drawn.
    std::lock_guard<std::mutex> g(stateMutex_);
    layout_ = l;
  }
  applyFrame(l);
  ui::invalidate(window_);
}

void ResourceBars::applyFrame(const Layout& l) {
  if (!window_ || l.height == 0) return;
  // Growing upward lifts the window's top by all that lies above the strip. With anchor 540,
  // height 57 and a 20-pixel strip the top is 503, and the strip at 37 inside it lands on 540
  // again.
  const int top = up_ ? anchor_.y - (l.height - l.stripHeight) : anchor_.y;
  const gdi::Rect frame{anchor_.x, top, anchor_.x + width_, top + l.height};
  // An unchanged frame is left alone, so a steady display does not move the window at each
  // refresh.
  if (ui::windowRect(window_) != frame) ui::moveWindow(window_, frame);
}

void ResourceBars::drawBar(const proxy::PROGRESS& p, const gdi::Rect& r) {
  gdi::Surface& s = *image_;
  const int32_t status = p.status.load();
  // A phase bar is complete with its picture and line. It has no label or byte counts, so the rest
  // is for progress bars.
  if (barShape(status) == BarShape::Phase) {
    drawPhasePicture(s, gdi::Rect{r.left, r.top, r.right, r.bottom - 1}, status - 2);
    s.line(gdi::Pen{kBarLine}, {r.left, r.bottom - 1}, {r.right, r.bottom - 1});
    return;
  }
  const BarKind& kind = barKind(p.type.load());
  const int64_t total = p.nbytTotal.load(), sent = p.nbytSent.load();
  s.fillRect(r, gdi::Brush(kind.first));
  // A total of 0 or -1, or a sent count of -1, gives no usable share, and the bar keeps its first
  // colour throughout. The test also keeps 0 out of the division.
  if (total != 0 && total != -1 && sent != -1) {
    // Multiplied before dividing, in 64 bits, so the fraction is not lost. The share is capped at
    // the full width. With 2500 of 10000 bytes and a width of 144 it is 36, which fills the right
    // end from 108 to 144.
    const int64_t part = std::min(sent, total) * r.width() / total;
    s.fillRect(gdi::Rect{r.right - static_cast<int>(part), r.top, r.right, r.bottom}, gdi::Brush(kind.second));
  }
  s.line(gdi::Pen{gdi::kBlack}, {r.left, r.bottom - 1}, {r.right, r.bottom - 1});
  if (!font_) return;
  // The label, centred; shortened from its end to fit, but not below 15
  // characters.
  std::string label = labelOf(engine_.progress, engine_.progress.indexOf(&p));
  // Counts UTF-8 characters, not bytes: bytes of the form 10xxxxxx continue a character and are
  // skipped.
  const auto characters = [](const std::string& t) {
    return std::count_if(t.begin(), t.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  while (characters(label) > kMinLabelChars && gdi::textWidth(*font_, std::string_view(label)) > r.width() - 2) {
    while (!label.empty() && (static_cast<unsigned char>(label.back()) & 0xC0) == 0x80) label.pop_back();
    // The loop above has dropped the continuation bytes, so this removes the lead byte and each
    // round takes one whole character. A label down to 15 characters stays as it is even when
    // wider than the bar.
    if (!label.empty()) label.pop_back();
  }
  gdi::TextColours white;
  white.text = gdi::kWhite;
  gdi::drawText(s, *font_, label, gdi::Rect{r.left, r.top, r.right, r.bottom - 1},
                gdi::kTextCenter | gdi::kTextVCenter | gdi::kTextSingleLine, white);
}

void ResourceBars::drawHints(const gdi::Rect& r) {
  gdi::Surface& s = *image_;
  const gdi::Rect box{r.left, r.top + 1, r.right, r.bottom - 1};
  s.fillRect(box, gdi::Brush(kHintBack));
  s.frameRect(box, gdi::Pen{kHintFrame});
  if (font_) {
    gdi::TextColours c;
    c.text = kHintText;
    gdi::drawText(s, *font_, kHints[static_cast<size_t>(hint_)],
                  gdi::Rect{r.left + kArrowWidth + kHintMargin, r.top + kHintMargin, r.right - kArrowWidth - kHintMargin,
                            r.bottom - kHintMargin},
                  gdi::kTextWordBreak | gdi::kTextCenter, c);
  }
  const int mid = (r.top + r.bottom) / 2;
  // Drawn with the same formula as nextArrow and previousArrow in drawResourceBars, so a click
  // lands where the arrow is seen. The first hint has no arrow back.
  drawHintArrow(s, gdi::Rect{r.right - kArrowWidth - 1, mid - 5, r.right - 1, mid + 5}, true);
  if (hint_ > 0) drawHintArrow(s, gdi::Rect{r.left + 1, mid - 5, r.left + 1 + kArrowWidth, mid + 5}, false);
}

bool ResourceBars::onBarRows(const gdi::Point& p) const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return p.x >= 0 && p.x < width_ && p.y >= layout_.barsTop && p.y < layout_.barsTop + layout_.bars * rowHeight_;
}

int ResourceBars::barAtCursor(const gdi::Point& client) {
  if (!onBarRows(client) || settings_.rec.NoProgWin != 0) return -1;
  int row;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // With rows starting at 21 and 12 pixels high, y = 50 gives 29 / 12 = 2, the third shown
    // record. onBarRows has released stateMutex_ by now, which matters because it cannot be locked
    // twice.
    row = (client.y - layout_.barsTop) / rowHeight_;
  }
  proxy::ProgressTable& table = engine_.progress;
  // Held only for the search. The caller gets an index, not a locked record.
  std::lock_guard<sync::CriticalSection> g(table.csProgress());
  for (int i = 0, n = 0; i < proxy::kProgressRecords; ++i) {
    if (!barShown(table[i].status.load())) continue;
    if (n++ == row) return i;
  }
  return -1;
}

void ResourceBars::leftClick(const gdi::Point& p) {
  const int bar = barAtCursor(p);
  // A bar takes the click first, then the hint arrows, then the strip. The tip is hidden because
  // its transfer is being stopped.
  if (bar >= 0) {
    hideTip();
    proxy::PROGRESS& r = engine_.progress[bar];
    const int32_t idx = r.idx.load();
    // A transfer that is under way has its resource cancelled too; the
    // threads serving the record stop when they see the stop request.
    if (idx >= 0 && r.status.load() >= proxy::PROGRESS_SENDING) engine_.store.discardIndex(idx);
    // This overwrites the store index, which is why idx was read beforehand for discardIndex.
    r.idx = proxy::IDX_CANCEL_EARLY;
    r.uptodate = 0;
    return;
  }
  const Layout l = layout();
  if (l.nextArrow.contains(p.x, p.y)) {
    // Going past the last hint closes the panel for good: the setting is saved, and the index
    // returns to 0 for the next time hints are shown.
    if (++hint_ >= kHintCount) {
      hint_ = 0;
      settings_.rec.hidehints = 1;
      settings_.SaveSettings();
      if (hooks_.setToolbarState) hooks_.setToolbarState(1);
    }
    return;
  }
  if (l.previousArrow.contains(p.x, p.y)) {
    // The arrow exists only if the hint was above 0 at the last refresh, but the index may have
    // been reset since. Wrapping to the last hint keeps it in range.
    hint_ = hint_ == 0 ? kHintCount - 1 : hint_ - 1;
    return;
  }
  if (p.y >= l.stripTop && p.y < l.stripTop + l.stripHeight) stats_.advance();
}

void ResourceBars::rightClick(const gdi::Point& p) {
  const int bar = barAtCursor(p);
  const std::string site = bar >= 0 ? siteOf(engine_.progress, bar) : std::string();
  // A click off the bars, or on a bar whose site is still empty, goes on to the general menus
  // below.
  if (!site.empty()) {
    proxy::PROGRESS& r = engine_.progress[bar];
    ResourceMenuFacts facts;
    facts.host = site;
    facts.hideTip = [this] { hideTip(); };
    // The menu works on copies, since the transfer may end while it is open and command reads them
    // afterwards. Clearing the other three first keeps an earlier bar's URL and headers out of
    // this menu.
    menuSite_ = facts.host;
    menuUrl_.clear();
    menuRequest_.clear();
    menuResponse_.clear();
    const int32_t idx = r.idx.load();
    store::ByteBuffer buf;
    size_t len = 0;
    if (idx >= 0 && engine_.store.copyTagByIndex(idx, buf, &len) && len > 0) {
      // The tag ends at its first NUL or at len, whichever comes first, so it need not be
      // terminated. If the tag cannot be copied, the headers are not asked for and all three menu
      // facts stay false.
      menuUrl_ = "http://" + std::string(buf.data(), strnlen(buf.data(), len));
      if (engine_.store.copyRequestHeaders(idx, buf, &len) && len > 0) menuRequest_.assign(buf.data(), len);
      if (engine_.store.copyResponseHeaders(idx, buf, &len) && len > 0) menuResponse_.assign(buf.data(), len);
    }
    facts.url = !menuUrl_.empty();
    facts.requestHeaders = !menuRequest_.empty();
    facts.responseHeaders = !menuResponse_.empty();
    // While this is set, the tooltip stays hidden, the toolbar does not go idle and the hints
    // panel shows no hand cursor.
    menuOpen_ = true;
    ShowResourceMenu(window_, facts);
    menuOpen_ = false;
    return;
  }
  if (ui::shiftHeld() && ui::ctrlHeld())
    serviceMenu();
  else
    statsMenu();
}

void ResourceBars::serviceMenu() {
  ui::Menu m = respopup(Popup::Service);
  // The ids used here must exist in the Service popup, since each find result is dereferenced
  // directly.
  m.find(IDM_SHOW_WEB_DELAYS)->checked = stats_.showWebDelays();
  m.find(IDM_ENABLE_FERRET)->checked = hooks_.ferretOn && hooks_.ferretOn();
  m.find(IDM_ENABLE_FERRET)->grayed = !hooks_.toggleFerret;
  m.find(IDM_OPEN_SITE_LIST)->grayed = !hooks_.openSiteList;
  m.find(IDM_GENERATE_DUMPFILE)->grayed = !hooks_.generateDump;
  menuOpen_ = true;
  const int chosen = ui::trackPopup(m, window_);
  menuOpen_ = false;
  // The choice goes through the window's command message, so it ends in command() like any other.
  // 0 means the menu was closed without a choice.
  if (chosen != 0) ui::send(window_, ui::kMsgCommand, static_cast<uintptr_t>(chosen), 0);
}

void ResourceBars::statsMenu() {
  menuOpen_ = true;
  // The qualifier is needed: inside the class, plain statsMenu names this method and hides the
  // free function that builds the menu.
  const int chosen = ui::trackPopup(monitor::statsMenu(settings_), window_);
  menuOpen_ = false;
  if (chosen != 0) ui::send(window_, ui::kMsgCommand, static_cast<uintptr_t>(chosen), 0);
}

void ResourceBars::command(uintptr_t id) {
  const auto call = [](const std::function<void(const std::string&)>& f, const std::string& host) {
    if (f && !host.empty()) f(host);
  };
  switch (id) {
    case IDM_COPY_URL:
      if (!menuUrl_.empty()) ui::setClipboardText(menuUrl_);
      return;
    case IDM_DOMAIN_REGISTRATION: call(hooks_.lookupDomain, menuSite_); return;
    case IDM_TRACEROUTE: call(hooks_.traceroute, menuSite_); return;
    case IDM_PING: call(hooks_.ping, menuSite_); return;
    case IDM_SHOW_REQUEST:
      if (hooks_.showInfo && !menuRequest_.empty()) hooks_.showInfo(kRequestHeaderTitle, menuUrl_, menuRequest_, false);
      return;
    case IDM_SHOW_RESPONSE:
      if (hooks_.showInfo && !menuResponse_.empty()) hooks_.showInfo(kResponseHeaderTitle, menuUrl_, menuResponse_, false);
      return;
    case IDM_SHOW_BOTH:
      // Needs both headers, so neither window opens alone. The second is shifted so that it does
      // not cover the first.
      if (!hooks_.showInfo || menuRequest_.empty() || menuResponse_.empty()) return;
      hooks_.showInfo(kRequestHeaderTitle, menuUrl_, menuRequest_, false);
      hooks_.showInfo(kResponseHeaderTitle, menuUrl_, menuResponse_, true);
      return;
    case IDM_SHOW_WEB_DELAYS: stats_.toggleWebDelays(); return;
    case IDM_ENABLE_FERRET:
      if (hooks_.toggleFerret) hooks_.toggleFerret();
      return;
    case IDM_OPEN_SITE_LIST:
      if (hooks_.openSiteList) hooks_.openSiteList();
      return;
    case IDM_GENERATE_DUMPFILE:
      if (hooks_.generateDump) hooks_.generateDump();
      return;
    default:
      // Ids not handled above are left to the statistics commands, so an item added to the service
      // or site menu needs its own case here.
      statsCommand(stats_, static_cast<int>(id));
      return;
  }
}

void ResourceBars::updateCursor(const gdi::Point& p) {
  const Layout l = layout();
  ui::Cursor c = ui::Cursor::Arrow;
  // The arrows are tested first because they lie inside the hints panel, whose hand cursor would
  // otherwise win.
  if (l.nextArrow.contains(p.x, p.y) || l.previousArrow.contains(p.x, p.y))
    c = ui::Cursor::Cross;
  else if (l.hintsHeight > 0 && p.y >= l.hintsTop && p.y < l.hintsTop + l.hintsHeight && !menuOpen_)
    c = ui::Cursor::Hand;
  else if (p.y >= l.stripTop && p.y < l.stripTop + l.stripHeight)
    c = ui::Cursor::SizeWE;
  if (ui::cursorOf(window_) != c) ui::setCursor(window_, c);
}

intptr_t ResourceBars::windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Meaningful for the mouse messages only. For a paint message lParam is a pointer to the paint
  // context.
  const gdi::Point p{ui::xOf(lParam), ui::yOf(lParam)};
  switch (msg) {
    case ui::kMsgPaint: {
      auto* ctx = reinterpret_cast<ui::PaintContext*>(lParam);
      if (ctx && ctx->surface && image_) {
        // The image is usually much taller than the window, so only the part common to both is
        // copied.
        const gdi::Rect all = ctx->surface->bounds().intersect(image_->bounds());
        ctx->surface->copyRect(*image_, all, {0, 0});
      }
      return 0;
    }
    case ui::kMsgMouseMove:
      // Raises the hold to 50 refreshes, about five seconds at 100 ms, without shortening a longer
      // one.
      hold_ = std::max(hold_.load(), kHoldAfterMouse);
      mouseX_ = p.x;
      mouseY_ = p.y;
      mouseInside_ = true;
      // Set after the position and the inside flag, so the woken tooltip thread reads the new
      // values.
      mouseMoved_.set();
      updateCursor(p);
      return 0;
    case ui::kMsgMouseLeave:
      mouseInside_ = false;
      mouseMoved_.set();
      return 0;
    case ui::kMsgLButtonDown:
      leftClick(p);
      return 0;
    case ui::kMsgRButtonDown:
      rightClick(p);
      return 0;
    case ui::kMsgCommand:
      command(wParam);
      return 0;
    case MSG_BAR_TIP:
      applyTip();
      return 0;
    case ui::kMsgDestroy:
      if (w == window_) window_ = 0;
      return 0;
    default:
      return 0;
  }
}

// ---- the tooltip ----------------------------------------------------------

void ResourceBars::tipLoop() {
  // The thread has two paces. With no tip it waits for a mouse event, waking at least every 250 ms
  // to look for the stop flag. With a tip up it polls every kTipStepMs, so the byte counts stay
  // current while the mouse rests.
  while (!stopTips_) {
    if (!tipShown_) {
      mouseMoved_.wait(250);
      if (!mouseMoved_.isSet()) continue;
    } else {
      sync::sleep(kTipStepMs);
    }
    if (stopTips_) return;
    mouseMoved_.reset();
    if (menuOpen_) continue;
    const gdi::Point at{mouseX_.load(), mouseY_.load()};
    // Left as it is, this state means hide, which is what a cursor off the bars or outside the
    // window leads to.
    TipState next;
    const int bar = mouseInside_ ? barAtCursor(at) : -1;
    if (bar >= 0) {
      const proxy::PROGRESS& r = engine_.progress[bar];
      next.wanted = true;
      next.site = siteOf(engine_.progress, bar);
      next.text = barTipText(r.type.load(), next.site.c_str(), r.nbytSent.load(), r.nbytTotal.load());
      next.cursorY = at.y;
    }
    {
      std::lock_guard<std::mutex> g(tipMutex_);
      if (!next.wanted && !tipShown_ && !tipPending_.wanted) continue;
      // The same text and site post nothing, so moving the mouse within one bar does not move its
      // tip.
      if (next.wanted && tipShown_ && tipPending_.wanted && next.text == tipPending_.text && next.site == tipPending_.site)
        continue;
      // There is one slot and the message carries no data. If several are posted before the
      // window's thread runs, it applies the newest state.
      tipPending_ = next;
    }
    // While it shows, the tooltip is looked at every step.
    tipShown_ = next.wanted;
    if (const ui::WindowId w = window_) ui::post(w, MSG_BAR_TIP);
  }
}

void ResourceBars::applyTip() {
  TipState t;
  {
    std::lock_guard<std::mutex> g(tipMutex_);
    t = tipPending_;
  }
  if (!tooltip_) return;
  // A menu may have opened after the message was posted, so it is checked again here.
  if (!t.wanted || menuOpen_) {
    tooltip_->show(false);
    return;
  }
  bool changedSite;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    changedSite = t.site != currentSite_;
    // Stored before either hook runs, so barRestedOn already finds the new site in currentSite().
    // Both hooks are called after the lock is released.
    if (changedSite) currentSite_ = t.site;
  }
  tooltip_->setText(t.text);
  // Under the window (or over it when the bars grow upward), its left edge
  // at the window's; below the cursor when that is near the bottom, and
  // inside the screen.
  const gdi::Rect frame = ui::windowRect(window_);
  // Read after setText, because the tooltip sizes itself to its text.
  const gdi::Size size = tooltip_->size();
  int y;
  if (up_) {
    y = frame.top - size.height;
  } else {
    y = frame.bottom;
    // With a frame from 100 to 157 the limit is 125. A cursor at client 40 is at 140 on screen, so
    // the tip moves to 172, clear of the pointer. At client 20 it stays at 157.
    if (frame.top + t.cursorY > frame.bottom - 32) y = frame.top + t.cursorY + 32;
    y = std::min(y, ui::screenRect().bottom - 3 - size.height);
  }
  tooltip_->moveTo({frame.left, y});
  tooltip_->show(true);
  if (hooks_.barRestedOn) hooks_.barRestedOn();
  if (changedSite && hooks_.currentSiteChanged) hooks_.currentSiteChanged(t.site);
}

void ResourceBars::hideTip() {
  {
    std::lock_guard<std::mutex> g(tipMutex_);
    // A tip message already in the queue will now find a state that hides.
    tipPending_ = TipState{};
  }
  // Returns the thread to waiting for a mouse event instead of polling.
  tipShown_ = false;
  if (tooltip_) tooltip_->show(false);
}

}  // namespace qv::monitor
