// The search box's editing, drawing and searching. The field keeps its text
// as characters so that the cursor, Backspace and Delete move over whole
// characters; the search itself uses the UTF-8 bytes, at most 127 of them.
#include "tools/search_box.h"

#include <algorithm>

#include "common/host_name.h"
#include "common/text_search.h"
#include "platform/gdi_text.h"
#include "platform/ui_window.h"
#include "resources/search_pictures.h"

namespace qv::tools {

namespace {

constexpr char kNoTermText[] = "Enter a search term into the Search window, then click the Find icon";
// Put around the term that cannot be used as a host.
constexpr char kNotHostHead[] = "\"";
constexpr char kNotHostTail[] =
    "\" is not a host name or address.\n\nEnter a name such as www.example.com, then click the Find icon";
constexpr char kTracerouteText[] = "&Traceroute";
constexpr char kPingText[] = "&Ping";
constexpr char kWebsiteInfoText[] = "&Website Information";

constexpr char kTextFace[] = "Arial";
constexpr int kTextPixels = 12;
constexpr int kTextInset = 3;  // between the field's frame and its text

// These thresholds must match the branches of appendUtf8, because the term limit is checked with
// this count before anything is encoded.
size_t utf8Size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Puts the top bits in a lead byte and six bits in each byte after it. U+00E9 gives 0xC0 | 3 and
// 0x80 | 0x29, the bytes C3 A9. Callers pass characters that typeable accepted, so surrogates are
// not checked here.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string toUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// A character the field takes: printable, and a real Unicode scalar value.
bool typeable(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

// A menu text shows "&" as an access key; a term's own "&" is doubled.
std::string menuText(const std::string& term) {
  // A term "R&D" becomes "R&&D". Only the menu's copy is changed; openTerms takes the term itself
  // from terms_.
  std::string out;
  for (char c : term) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

// True for an empty string too, as find_first_not_of finds nothing there.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

void hLine(gdi::Surface& s, int x0, int x1, int y, gdi::Colour c) { s.line(gdi::Pen{c}, {x0, y}, {x1, y}); }
void vLine(gdi::Surface& s, int x, int y0, int y1, gdi::Colour c) { s.line(gdi::Pen{c}, {x, y0}, {x, y1}); }

// A one-pixel edge: `topLeft` along the top and left, `bottomRight` along
// the bottom and right.
void edge(gdi::Surface& s, const gdi::Rect& r, gdi::Colour topLeft, gdi::Colour bottomRight) {
  // The top right and bottom left corners end in the bottomRight colour, since its two lines start
  // on them and are drawn last.
  hLine(s, r.left, r.right - 1, r.top, topLeft);
  vLine(s, r.left, r.top, r.bottom - 1, topLeft);
  hLine(s, r.left, r.right, r.bottom - 1, bottomRight);
  vLine(s, r.right - 1, r.top, r.bottom - 1, bottomRight);
}

}  // namespace

SearchBox::SearchBox(std::vector<SearchService> services, SearchHooks hooks, std::function<void()> redraw)
    : services_(std::move(services)), hooks_(std::move(hooks)), redraw_(std::move(redraw)) {
  // The font is opened once and shared by every box. It can be null, so the measuring and drawing
  // code tests font_ before using it.
  static const std::shared_ptr<gdi::Font> font = gdi::Font::open(gdi::FontDescription::named(kTextFace, kTextPixels));
  font_ = font;
}

void SearchBox::setRect(const gdi::Rect& r) {
  // A new width changes the room for text, so the scroll position is worked out again. No redraw
  // is asked for here.
  rect_ = r;
  keepCursorVisible();
}

gdi::Rect SearchBox::fieldRect() const {
  // The max keeps the field from getting a negative width when the box is narrower than the button
  // space. At the default width of 180 the field spans 0 to 150 and the find button 154 to 180.
  return gdi::Rect{rect_.left, rect_.top, std::max(rect_.left, rect_.right - kSearchButtonSpace), rect_.bottom};
}

gdi::Rect SearchBox::arrowRect() const {
  const gdi::Rect f = fieldRect();
  // The arrow sits inside the field's one-pixel frame. With a field from 0 to 150 it spans 134 to
  // 149, which leaves the text the columns from 3 to 133.
  return gdi::Rect{std::max(f.left + 1, f.right - 1 - kSearchArrowWidth), f.top + 1, f.right - 1, f.bottom - 1};
}

gdi::Rect SearchBox::findRect() const {
  return gdi::Rect{std::max(rect_.left, rect_.right - kSearchButtonWidth), rect_.top, rect_.right, rect_.bottom};
}

int SearchBox::textLeft() const { return fieldRect().left + kTextInset; }
int SearchBox::textRight() const { return arrowRect().left - 1; }

size_t SearchBox::utf8Length(std::u32string_view s) const {
  size_t n = 0;
  for (char32_t c : s) n += utf8Size(c);
  return n;
}

void SearchBox::changed() const {
  if (redraw_) redraw_();
}

std::string SearchBox::text() const { return toUtf8(text_); }

void SearchBox::setText(std::string_view utf8) {
  // The old text is replaced even if nothing in the new one can be used. Characters the field does
  // not take are skipped, while the first one that would pass the byte limit ends the copy, so no
  // character is cut in half.
  text_.clear();
  size_t bytes = 0;
  for (char32_t c : gdi::decodeText(utf8)) {
    if (!typeable(c)) continue;
    if (bytes + utf8Size(c) > kSearchTermMax) break;
    bytes += utf8Size(c);
    text_ += c;
  }
  // typed_ is never cleared, so the placeholder does not come back when the user later deletes all
  // the text. Setting an empty text leaves it as it was.
  if (!text_.empty()) typed_ = true;
  cursor_ = text_.size();
  keepCursorVisible();
  changed();
}

void SearchBox::setFocus(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  changed();
}

// ---- editing -----------------------------------------------------------------

void SearchBox::insert(char32_t c) {
  // The limit counts UTF-8 bytes, not characters: at 126 bytes a one-byte letter still fits and a
  // two-byte one is refused. The caller has already checked the character with typeable.
  if (utf8Length(text_) + utf8Size(c) > kSearchTermMax) {
    ui::beep();
    return;
  }
  text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
  ++cursor_;
  typed_ = true;
  keepCursorVisible();
  changed();
}

void SearchBox::eraseBefore() {
  if (cursor_ == 0) return;
  // The cursor steps back first, so it names the character to remove and is already in its new
  // place afterwards.
  text_.erase(--cursor_, 1);
  keepCursorVisible();
  changed();
}

void SearchBox::eraseAt() {
  if (cursor_ >= text_.size()) return;
  text_.erase(cursor_, 1);
  keepCursorVisible();
  changed();
}

void SearchBox::moveCursor(size_t to) {
  // Clamping here lets the Right key pass cursor_ + 1 without checking for the end of the text.
  to = std::min(to, text_.size());
  if (to == cursor_) return;
  cursor_ = to;
  keepCursorVisible();
  changed();
}

bool SearchBox::stepTerm(int step) {
  if (terms_.empty()) return false;
  // From the start value -1 both directions land on 0, the newest term. Further Down steps go to
  // older terms and stop at the last; with three terms the index stays within 0 to 2.
  termStep_ = std::clamp(termStep_ + step, 0, static_cast<int>(terms_.size()) - 1);
  setText(terms_[static_cast<size_t>(termStep_)]);
  return true;
}

void SearchBox::keepCursorVisible() {
  // Keeps scroll_ <= cursor_ <= text_.size(), which the substr calls here and in paint rely on. It
  // has to run after each change of the text, the cursor or the rectangle.
  cursor_ = std::min(cursor_, text_.size());
  if (!font_) {
    scroll_ = 0;
    return;
  }
  // One pixel is held back for the cursor line, so a cursor after text that just fits is still
  // drawn inside the text box.
  const int room = std::max(0, textRight() - textLeft() - 1);
  const auto width = [&](size_t from, size_t to) {
    return gdi::textWidth(*font_, std::u32string_view(text_).substr(from, to - from));
  };
  // The first loop moves the start right until the cursor fits, the second moves it back while the
  // whole tail fits. With 10-pixel characters, room 50 and the cursor after 8 characters, scroll_
  // becomes 3; deleting the last one brings it to 2.
  scroll_ = std::min(scroll_, cursor_);
  while (scroll_ < cursor_ && width(scroll_, cursor_) > room) ++scroll_;
  // Show as much before the cursor as fits (after deleting at the end).
  while (scroll_ > 0 && width(scroll_ - 1, text_.size()) <= room) --scroll_;
}

size_t SearchBox::cursorAt(int x) const {
  if (!font_) return text_.size();
  int left = textLeft();
  for (size_t i = scroll_; i < text_.size(); ++i) {
    const int advance = font_->advance(text_[i]);
    // A click on the left half of a character puts the cursor before it, one on the right half
    // after it. Counting starts at scroll_, the first character shown.
    if (x < left + advance / 2) return i;
    left += advance;
  }
  return text_.size();
}

// ---- menus -------------------------------------------------------------------

ui::Menu SearchBox::choiceMenu() const {
  ui::Menu m;
  for (size_t i = 0; i < services_.size(); ++i) {
    ui::MenuItem item;
    if (services_[i].separator()) {
      item.separator = true;
    } else {
      // The id counts separators as well, so runCommand can subtract the base and index services_
      // directly.
      item.id = kServiceCommandBase + static_cast<int>(i);
      item.text = services_[i].text;
      item.isDefault = choice_ == static_cast<int>(i);
    }
    m.items.push_back(item);
  }
  const struct {
    int id;
    const char* text;
    int choice;
  } tools[] = {{kTracerouteCommand, kTracerouteText, kChoiceTraceroute},
               {kPingCommand, kPingText, kChoicePing},
               {kWebsiteInfoCommand, kWebsiteInfoText, kChoiceWebsiteInfo}};
  for (const auto& t : tools) {
    ui::MenuItem item;
    item.id = t.id;
    item.text = t.text;
    item.isDefault = choice_ == t.choice;
    m.items.push_back(item);
  }
  return m;
}

ui::Menu SearchBox::termsMenu() const {
  ui::Menu m;
  for (size_t i = 0; i < terms_.size(); ++i) {
    ui::MenuItem item;
    item.id = kTermCommandBase + static_cast<int>(i);
    item.text = menuText(terms_[i]);
    m.items.push_back(item);
  }
  return m;
}

int SearchBox::trackMenu(const ui::Menu& menu, ui::WindowId owner) {
  // The two hook calls must stay paired around the popup; without the second, the owner would go
  // on believing that a menu is open.
  if (hooks_.menuShowing) hooks_.menuShowing(true);
  const int id = ui::trackPopup(menu, owner);
  if (hooks_.menuShowing) hooks_.menuShowing(false);
  return id;
}

void SearchBox::openTerms(ui::WindowId owner) {
  if (terms_.empty()) return;
  const int id = trackMenu(termsMenu(), owner);
  const int i = id - kTermCommandBase;
  // An id of 0 means that nothing was chosen. Storing the place in termStep_ makes the next Up or
  // Down continue from the chosen term.
  if (id != 0 && i >= 0 && i < static_cast<int>(terms_.size())) {
    termStep_ = i;
    setText(terms_[static_cast<size_t>(i)]);
  }
  focused_ = true;
  changed();
}

int SearchBox::choose(ui::WindowId owner) {
  const int id = trackMenu(choiceMenu(), owner);
  // A dismissed menu leaves the current choice as it was and starts no search.
  if (id != 0) runCommand(id, owner);
  return id;
}

bool SearchBox::runCommand(int command, ui::WindowId owner) {
  int choice;
  // Command 3002 is position 2 in services_. Positions are tested before the tools' ids, so the
  // list must stay at 1001 rows or fewer: position 1001 would be 4001, the traceroute command.
  const int position = command - kServiceCommandBase;
  if (position >= 0 && position < static_cast<int>(services_.size()) && !services_[static_cast<size_t>(position)].separator())
    choice = position;
  else if (command == kTracerouteCommand)
    choice = kChoiceTraceroute;
  else if (command == kPingCommand)
    choice = kChoicePing;
  else if (command == kWebsiteInfoCommand)
    choice = kChoiceWebsiteInfo;
  else
    return false;
  // The choice is stored before the search, so it remains the menu's default even when the search
  // then refuses the term.
  choice_ = choice;
  runSearch(owner);
  return true;
}

// ---- searching ---------------------------------------------------------------

void SearchBox::remember(const std::string& term) {
  // A term already listed keeps its place, and the match is exact, so a different case makes a new
  // entry. For a new term the oldest entry beyond the limit drops off and termStep_ restarts.
  if (std::find(terms_.begin(), terms_.end(), term) != terms_.end()) return;
  terms_.insert(terms_.begin(), term);
  if (terms_.size() > kSearchTermsKept) terms_.resize(kSearchTermsKept);
  termStep_ = -1;
}

void SearchBox::runSearch(ui::WindowId) {
  const std::string term = text();
  // The placeholder is also refused as real text, in any case, since it could be dropped or set
  // into the field.
  if (showsPlaceholder() || blank(term) || equalsNoCase(term, kSearchPlaceholder)) {
    ui::messageBox(kNoTermText, kSearchCaption, ui::Buttons::Ok, ui::Icon::Information);
    focused_ = true;
    changed();
    return;
  }
  // The term is remembered before it is tested as a host, so one that is refused below can still
  // be recalled and corrected.
  remember(term);
  // Zero and up is a position in services_; the tools have negative values and so take the other
  // branch.
  if (choice_ >= 0 && choice_ < static_cast<int>(services_.size())) {
    const std::optional<std::string> address = searchAddress(services_[static_cast<size_t>(choice_)], term);
    if (address && hooks_.openUrl) hooks_.openUrl(*address, true);
  } else {
    // Website information uses the term as entered, while ping and traceroute use the host
    // pingHostFor returns. Either way the result must pass isPlainHost before a hook receives it.
    const std::string host = choice_ == kChoiceWebsiteInfo ? term : pingHostFor(term);
    if (!isPlainHost(host)) {
      ui::messageBox(std::string(kNotHostHead) + term + kNotHostTail, kSearchCaption, ui::Buttons::Ok,
                     ui::Icon::Exclamation);
    } else if (choice_ == kChoiceTraceroute) {
      if (hooks_.openTraceroute) hooks_.openTraceroute(host);
    } else if (choice_ == kChoicePing) {
      if (hooks_.openPing) hooks_.openPing(host);
    } else if (hooks_.lookupDomain) {
      hooks_.lookupDomain(host);
    }
  }
  focused_ = true;
  changed();
}

bool SearchBox::dropText(ui::WindowId owner, std::string_view dropped) {
  // Both refusals come before setText, so a drop that is not taken leaves the field unchanged.
  if (isWebLink(dropped)) return false;
  const std::string term = searchTermFromDrop(dropped);
  if (term.empty()) return false;
  setText(term);
  focused_ = true;
  changed();
  choose(owner);
  return true;
}

// ---- messages ----------------------------------------------------------------

bool SearchBox::handleMessage(ui::WindowId owner, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case ui::kMsgLButtonDown:
    // A double click counts as a second press, so quick clicks on the find button or the arrow are
    // not lost.
    case ui::kMsgLButtonDblClk: {
      const int x = ui::xOf(lParam), y = ui::yOf(lParam);
      if (!rect_.contains(x, y)) {
        // A click elsewhere takes the focus away but returns false, so the owner can still use it.
        setFocus(false);
        return false;
      }
      if (findRect().contains(x, y)) {
        pressed_ = true;
        // Capture brings the release here even if the pointer has left the window; otherwise the
        // button could stay drawn as held down.
        if (owner) ui::setCapture(owner);
        changed();
      } else if (arrowRect().contains(x, y)) {
        openTerms(owner);
      } else if (fieldRect().contains(x, y)) {
        focused_ = true;
        cursor_ = cursorAt(x);
        keepCursorVisible();
        changed();
      }
      return true;
    }
    case ui::kMsgLButtonUp: {
      const int x = ui::xOf(lParam), y = ui::yOf(lParam);
      if (!pressed_) return rect_.contains(x, y);
      // The pressed state and the capture are cleared before choose opens its menu, so the button
      // is not left sunken behind it. Letting go outside the button cancels the press.
      pressed_ = false;
      if (owner && ui::captureWindow() == owner) ui::releaseCapture();
      changed();
      if (findRect().contains(x, y)) choose(owner);
      return true;
    }
    case ui::kMsgMouseMove: {
      const int x = ui::xOf(lParam), y = ui::yOf(lParam);
      const bool over = findRect().contains(x, y);
      if (over != hover_) {
        hover_ = over;
        changed();
      }
      // While the button is held, moves outside the box still count as taken.
      if (!rect_.contains(x, y)) return pressed_;
      if (owner) {
        const bool inText = fieldRect().contains(x, y) && !arrowRect().contains(x, y);
        ui::setCursor(owner, inText ? ui::Cursor::IBeam : ui::Cursor::Arrow);
      }
      return true;
    }
    case ui::kMsgMouseLeave:
      if (hover_) {
        hover_ = false;
        changed();
      }
      return false;
    case ui::kMsgKeyDown:
      if (!focused_) return false;
      switch (wParam) {
        // Enter opens the choice menu instead of repeating the last kind of search; the current
        // choice is the default item there.
        case ui::kVkReturn: choose(owner); return true;
        case ui::kVkBack: eraseBefore(); return true;
        case ui::kVkDelete: eraseAt(); return true;
        case ui::kVkLeft: moveCursor(cursor_ > 0 ? cursor_ - 1 : 0); return true;
        case ui::kVkRight: moveCursor(cursor_ + 1); return true;
        case ui::kVkHome: moveCursor(0); return true;
        case ui::kVkEnd: moveCursor(text_.size()); return true;
        case ui::kVkDown: return stepTerm(+1);
        case ui::kVkUp: return stepTerm(-1);
        default: return false;
      }
    case ui::kMsgChar: {
      if (!focused_) return false;
      const auto c = static_cast<char32_t>(wParam);
      // Control characters such as Backspace (8) and Enter (13) are refused here, as those keys
      // act through the key-down case.
      if (!typeable(c)) return false;
      insert(c);
      return true;
    }
    default: return false;
  }
}

// ---- drawing -----------------------------------------------------------------

void SearchBox::paint(gdi::Surface& s) const {
  const gdi::Rect f = fieldRect();
  if (!f.empty()) {
    s.fillRect(f, gdi::Brush(kSearchFieldBackground));
    edge(s, f, kSearchShadow, kSearchLight);
    // The drop-down arrow: a raised button with a small black triangle.
    const gdi::Rect a = arrowRect();
    s.fillRect(a, gdi::Brush(kSearchFace));
    edge(s, a, kSearchLight, kSearchDarkShadow);
    const int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2 - 1;
    // Each row starts one pixel further right and ends one further left, so the rows are 7, 5, 3
    // and 1 pixels wide and form a triangle pointing down.
    for (int row = 0; row < 4; ++row) hLine(s, cx - 3 + row, cx + 4 - row, cy + row, gdi::kBlack);

    const gdi::Rect textBox{textLeft(), f.top + 1, textRight(), f.bottom - 1};
    if (font_) {
      gdi::TextColours colours;
      if (showsPlaceholder()) {
        colours.text = kSearchPlaceholderText;
        gdi::drawText(s, *font_, kSearchPlaceholder, textBox, gdi::kTextSingleLine | gdi::kTextVCenter, colours);
      } else {
        colours.text = kSearchText;
        // Drawing starts at scroll_, and the cursor's x below is measured from the same character,
        // so the two stay aligned.
        gdi::drawText(s, *font_, toUtf8(std::u32string_view(text_).substr(scroll_)), textBox,
                      gdi::kTextSingleLine | gdi::kTextVCenter, colours);
      }
      if (focused_) {
        const int x =
            textBox.left + gdi::textWidth(*font_, std::u32string_view(text_).substr(scroll_, cursor_ - scroll_));
        if (x < textBox.right) vLine(s, x, f.top + 4, f.bottom - 4, kSearchText);
      }
    }
  }

  // The find button: flat on the toolbar, raised under the pointer, sunken
  // while held down.
  const gdi::Rect b = findRect();
  if (b.empty()) return;
  // Pressed comes before hover in choosing the edge, but both use the lighter face, so the button
  // keeps its colour if the pointer slides off while it is held.
  s.fillRect(b, gdi::Brush(hover_ || pressed_ ? kSearchHoverFace : kSearchFace));
  if (pressed_)
    edge(s, b, kSearchShadow, kSearchLight);
  else if (hover_)
    edge(s, b, kSearchLight, kSearchShadow);
  const int side = resources::kSearchPictureSide;
  // The picture moves one pixel right and down with the sunken edge, so that it appears to be
  // pushed in.
  const int shift = pressed_ ? 1 : 0;
  resources::drawSearchPicture(s, b.left + (b.width() - side) / 2 + shift, b.top + (b.height() - side) / 2 + shift);
}

}  // namespace qv::tools
