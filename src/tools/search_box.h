// The toolbar's Internet search box: a self-drawn component (a one-line
// text field with its text cursor and the drop-down arrow of the terms
// searched in this run, and the find button) that draws itself into a
// rectangle of its owner's surface and handles the mouse and key messages
// the owner forwards. It owns the field's text, the terms list and the
// current choice; searching runs through the hooks the owner gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_font.h"
#include "platform/ui.h"
#include "tools/search_services.h"

namespace qv::tools {

// What the field shows until the user types.
inline constexpr char kSearchPlaceholder[] = "[ Search the Internet ]";
inline constexpr char kSearchCaption[] = "Quorvanta Internet Search";

// The choice menu's commands: a service row is kServiceCommandBase plus its
// position; the program's own tools follow.
inline constexpr int kServiceCommandBase = 3000;
inline constexpr int kTracerouteCommand = 4001;
inline constexpr int kPingCommand = 4002;
inline constexpr int kWebsiteInfoCommand = 4003;
// The terms list's items: kTermCommandBase plus the term's place.
inline constexpr int kTermCommandBase = 5000;

// The current choice's values besides the service positions.
inline constexpr int kChoiceTraceroute = -1;
inline constexpr int kChoicePing = -2;
inline constexpr int kChoiceWebsiteInfo = -3;

// The terms list keeps the newest this many.
inline constexpr size_t kSearchTermsKept = 50;

// The box's layout: the find button and its gap take 30 pixels right of
// the field (the toolbar sizes the tool as the field's width plus 30).
inline constexpr int kSearchButtonSpace = 30;
inline constexpr int kSearchButtonWidth = 26;
inline constexpr int kSearchArrowWidth = 15;
inline constexpr int kSearchDefaultFieldWidth = 150;
inline constexpr int kSearchHeight = 23;

inline constexpr gdi::Colour kSearchFieldBackground = gdi::kWhite;
inline constexpr gdi::Colour kSearchText = gdi::kBlack;
inline constexpr gdi::Colour kSearchPlaceholderText = gdi::rgb(112, 112, 112);
inline constexpr gdi::Colour kSearchFace = gdi::rgb(212, 208, 200);
inline constexpr gdi::Colour kSearchHoverFace = gdi::rgb(232, 236, 246);
inline constexpr gdi::Colour kSearchLight = gdi::kWhite;
inline constexpr gdi::Colour kSearchShadow = gdi::rgb(128, 128, 128);
inline constexpr gdi::Colour kSearchDarkShadow = gdi::rgb(64, 64, 64);

// What a search starts in the program. Empty hooks do nothing.
struct SearchHooks {
  // Opens an address (in a new browser window when asked).
  std::function<int(std::string_view url, bool newWindow)> openUrl;
  // A traceroute or ping window for the host, with its worker.
  std::function<void(const std::string& host)> openTraceroute;
  std::function<void(const std::string& host)> openPing;
  // The website information of a host (the domain lookup).
  std::function<void(const std::string& host)> lookupDomain;
  // A menu of the box opens (true) or closes (false): the toolbar holds off
  // going idle meanwhile.
  std::function<void(bool open)> menuShowing;
};

class SearchBox {
 public:
  // `redraw` asks the owner to paint the box again (its rect()).
  SearchBox(std::vector<SearchService> services, SearchHooks hooks, std::function<void()> redraw);

  // Where the box lies in the owner's client area.
  void setRect(const gdi::Rect& r);
  const gdi::Rect& rect() const { return rect_; }
  // The parts: the field (with the arrow at its right end), the arrow, the
  // find button.
  gdi::Rect fieldRect() const;
  gdi::Rect arrowRect() const;
  gdi::Rect findRect() const;
  // The owner's width for a field of `fieldWidth`.
  static int widthFor(int fieldWidth) { return fieldWidth + kSearchButtonSpace; }

  // Draws the box into its rectangle of the owner's surface.
  void paint(gdi::Surface& s) const;

  // Handles a message the owner forwards (mouse messages in the owner's
  // client coordinates, keys and characters while the box has the focus);
  // true when the box took it. `owner` is the window menus belong to.
  bool handleMessage(ui::WindowId owner, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // The keyboard focus (the text cursor shows while the field has it; the
  // find button never takes it).
  void setFocus(bool focused);
  bool hasFocus() const { return focused_; }

  // The field's text (UTF-8) and the cursor's place in characters.
  std::string text() const;
  void setText(std::string_view utf8);
  size_t cursor() const { return cursor_; }
  bool showsPlaceholder() const { return text_.empty() && !typed_; }
  // The terms searched in this run, newest first.
  const std::vector<std::string>& terms() const { return terms_; }
  const std::vector<SearchService>& services() const { return services_; }

  // The current choice: a service position, or kChoiceTraceroute,
  // kChoicePing, kChoiceWebsiteInfo.
  int currentChoice() const { return choice_; }
  // The choice menu as it would open now (the current choice its default).
  ui::Menu choiceMenu() const;
  // The terms list as a menu (empty when no term was searched yet).
  ui::Menu termsMenu() const;

  // Opens the choice menu; a chosen item becomes the current choice and the
  // search runs. Returns the command chosen, 0 for none.
  int choose(ui::WindowId owner);
  // Makes a command of the choice menu the current choice and runs the
  // search; false for a command the menu does not have.
  bool runCommand(int command, ui::WindowId owner);
  // Runs the search with the field's text and the current choice.
  void runSearch(ui::WindowId owner);

  // A text dropped on the box: a Web link is not a term and is left to the
  // toolbar (false); other text becomes the field's text and the choice
  // menu opens (true, also when nothing is chosen). Empty text: false.
  bool dropText(ui::WindowId owner, std::string_view dropped);

 private:
  void insert(char32_t c);
  void eraseBefore();
  void eraseAt();
  void moveCursor(size_t to);
  bool stepTerm(int step);
  void openTerms(ui::WindowId owner);
  void keepCursorVisible();
  size_t cursorAt(int x) const;
  int textLeft() const;
  int textRight() const;
  size_t utf8Length(std::u32string_view s) const;
  void remember(const std::string& term);
  void changed() const;
  int trackMenu(const ui::Menu& menu, ui::WindowId owner);

  std::vector<SearchService> services_;
  SearchHooks hooks_;
  std::function<void()> redraw_;
  std::shared_ptr<gdi::Font> font_;
  gdi::Rect rect_{0, 0, widthFor(kSearchDefaultFieldWidth), kSearchHeight};
  std::u32string text_;
  size_t cursor_ = 0;
  size_t scroll_ = 0;  // the first character shown
  bool typed_ = false;
  bool focused_ = false;
  bool hover_ = false;    // the pointer rests on the find button
  bool pressed_ = false;  // the find button is held down
  int termStep_ = -1;     // the term Up and Down last put into the field
  std::vector<std::string> terms_;
  int choice_ = 0;
};

}  // namespace qv::tools
