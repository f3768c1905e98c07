// The Internet search box, headless: the addresses a term makes with each
// service, the service settings over the built-in defaults, the message box
// for a missing term, the host rules of traceroute, ping and website
// information, the terms list, the choice menu's default, editing with keys
// and the mouse, drops, and what the box draws.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "resources/search_pictures.h"
#include "settings/settings.h"
#include "support/responders.h"
#include "support/temp_home.h"
#include "tools/search_box.h"
#include "tools/search_services.h"

namespace qv::tools {
namespace {

// ---- the service table -------------------------------------------------------

int positionOf(const std::string& text) {
  // Finds a row by its exact text, ampersand included, and gives -1 when there is none. Check the
  // result before using it as an index, since -1 cast to size_t lies far outside the table.
  const auto& table = builtInSearchServices();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].text == text) return static_cast<int>(i);
  return -1;
}

TEST(SearchServices, TheBuiltInTableHoldsValidTemplatesAndEndsWithASeparator) {
  const auto& table = builtInSearchServices();
  ASSERT_GE(table.size(), 5u);
  EXPECT_TRUE(table.back().separator());
  EXPECT_FALSE(table.front().separator());
  std::vector<std::string> settingNames;
  for (const SearchService& row : table) {
    // The comparison is strict: a text exactly as long as kServiceTextSize is already too long.
    EXPECT_LT(row.text.size(), kServiceTextSize) << row.text;
    // A separator has neither a template nor a setting, so the checks below apply to services
    // alone.
    if (row.separator()) continue;
    EXPECT_TRUE(isValidSearchTemplate(row.address)) << row.address;
    EXPECT_FALSE(row.setting.empty()) << row.text;
    // Two rows with the same setting name would both be replaced by one value, so each name is
    // compared with those collected before it.
    for (const std::string& n : settingNames) EXPECT_NE(n, row.setting);
    settingNames.push_back(row.setting);
  }
  // A general search engine, an encyclopedia, a dictionary and maps.
  for (const char* text : {"&Google", "&Wikipedia", "&Dictionary", "&Maps"}) EXPECT_GE(positionOf(text), 0) << text;
}

struct AddressCase {
  const char* service;
  const char* term;
  const char* address;
};

TEST(SearchServices, TermsAreFormEncodedIntoTheTemplate) {
  // A blank becomes a plus, so a typed plus must become %2B to stay distinct. Letters outside
  // ASCII are encoded byte by byte in UTF-8, and a term of %s turns into %25s, so it can't pass
  // for the template's own mark.
  const AddressCase cases[] = {
      {"&Google", "two words", "https://www.google.com/search?q=two+words"},
      {"&Google", "C++ & Qt", "https://www.google.com/search?q=C%2B%2B+%26+Qt"},
      {"&Wikipedia", "a/b?c=d#e", "https://en.wikipedia.org/w/index.php?search=a%2Fb%3Fc%3Dd%23e"},
      {"&Dictionary", "%s", "https://en.wiktionary.org/w/index.php?search=%25s"},
      {"&Maps", "Z\xC3\xBCrich", "https://www.openstreetmap.org/search?query=Z%C3%BCrich"},
      {"&DuckDuckGo", "\"quoted\" <tag>", "https://duckduckgo.com/?q=%22quoted%22+%3Ctag%3E"},
  };
  for (const AddressCase& c : cases) {
    const int i = positionOf(c.service);
    ASSERT_GE(i, 0) << c.service;
    EXPECT_EQ(searchAddress(builtInSearchServices()[static_cast<size_t>(i)], c.term), std::optional<std::string>(c.address))
        << c.service << " " << c.term;
  }
}

TEST(SearchServices, ALongTermIsEncodedWholeAndSeparatorsMakeNoAddress) {
  // A slash grows from one byte to three, so the result is three times the longest term. It shows
  // that the encoder has no shorter buffer that would cut it.
  const std::string term(kSearchTermMax, '/');
  std::string expected;
  for (size_t i = 0; i < kSearchTermMax; ++i) expected += "%2F";
  EXPECT_EQ(encodeSearchTerm(term), expected);
  const SearchService separator{kSeparatorRow, "", ""};
  EXPECT_EQ(searchAddress(separator, "x"), std::nullopt);
  // A template without a place for the term gives no address at all, instead of opening a page
  // that ignores what was typed.
  const SearchService broken{"&Broken", "SearchBroken", "https://no.term.example/"};
  EXPECT_EQ(searchAddress(broken, "x"), std::nullopt);
}

TEST(SearchServices, OnlyWebAddressesWithOneTermMarkAreTemplates) {
  // The mark may stand in the path or the query but not in the host, where the typed term would
  // decide which site is opened. An escape such as %20 is not a mark. The last case has 23 + 500 =
  // 523 characters, above the limit of 511.
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"https://search.example/?q=%s", true},
      {"HTTP://search.example:8080/find?w=%s&lang=en", true},
      {"http://search.example/%s/x%20y", true},
      {"https://search.example/", false},           // no term
      {"https://search.example/?a=%s&b=%s", false},  // two
      {"javascript:alert(%s)", false},
      {"file:///etc/%s", false},
      {"https:///?q=%s", false},                       // no host
      {"https://bad host/?q=%s", false},               // a blank
      {"https://a.example/?q=%s\nX-Other: 1", false},  // a control character
      {"https://%s.example/", false},                  // the term in the host
      {"https://a.example/?q=%s" + std::string(500, 'x'), false},  // longer than 511
  };
  for (const auto& c : cases) EXPECT_EQ(isValidSearchTemplate(c.address), c.valid) << c.address;
}

class SearchSettingsTest : public ::testing::Test {
 protected:
  // Writes straight to the registry after the settings object was built, so these tests rely on
  // loadSearchServices seeing the values present at the time of its call.
  void setValue(const std::string& name, const std::string& value) {
    reg.create(registry::Hive::CurrentUser, settings::kProgramKey).setString(name, value);
  }
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
};

TEST_F(SearchSettingsTest, WithoutAKeyTheBuiltInServicesStand) {
  std::vector<std::string> rejected;
  const auto table = loadSearchServices(settings, &rejected);
  ASSERT_EQ(table.size(), builtInSearchServices().size());
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].address, builtInSearchServices()[i].address);
  EXPECT_TRUE(rejected.empty());
}

TEST_F(SearchSettingsTest, ValidSettingsReplaceTheirDefaultsAndInvalidOnesAreRejected) {
  setValue("SearchGoogle", "https://search.example/find?w=%s");
  setValue("SearchMaps", "javascript:alert(%s)");
  // An empty value counts as present but invalid: the default stands, and the setting is reported
  // as rejected.
  setValue("SearchWikipedia", "");
  std::vector<std::string> rejected;
  const auto table = loadSearchServices(settings, &rejected);
  // Looks up the position in the built-in table and uses it in the loaded one, which works because
  // loading replaces addresses and keeps the rows in place.
  const auto at = [&](const char* text) { return table[static_cast<size_t>(positionOf(text))]; };
  EXPECT_EQ(at("&Google").address, "https://search.example/find?w=%s");
  EXPECT_EQ(searchAddress(at("&Google"), "two words"), "https://search.example/find?w=two+words");
  EXPECT_EQ(at("&Maps").address, builtInSearchServices()[static_cast<size_t>(positionOf("&Maps"))].address);
  EXPECT_EQ(at("&Wikipedia").address, builtInSearchServices()[static_cast<size_t>(positionOf("&Wikipedia"))].address);
  // The list holds setting names, not the refused addresses. Its order is not that of the writes
  // above, where Maps came before Wikipedia.
  EXPECT_EQ(rejected, (std::vector<std::string>{"SearchWikipedia", "SearchMaps"}));
  EXPECT_EQ(at("&Dictionary").address, builtInSearchServices()[static_cast<size_t>(positionOf("&Dictionary"))].address);
}

TEST(SearchHosts, ATermWithoutADotBecomesTheCommercialWebHost) {
  // A dot anywhere leaves the term as it is, even at its end. The blank in the last case passes
  // through, because this step doesn't check whether the result is a valid host.
  const struct {
    const char* term;
    const char* host;
  } cases[] = {{"example", "www.example.com"}, {"host.example.org", "host.example.org"}, {"10.0.0.1", "10.0.0.1"},
               {"trailing.", "trailing."}, {"two words", "www.two words.com"}};
  for (const auto& c : cases) EXPECT_EQ(pingHostFor(c.term), c.host) << c.term;
}

TEST(SearchDrops, LinksAreNotTermsAndTextBecomesOneCleanTerm) {
  EXPECT_TRUE(isWebLink("http://a.example/"));
  EXPECT_TRUE(isWebLink("HTTPS://a.example/"));
  EXPECT_FALSE(isWebLink("a.example"));
  EXPECT_FALSE(isWebLink("ftp://a.example/"));
  // The first line alone counts, its outer blanks go, and the tab inside is removed without
  // leaving a blank, which joins the two words.
  EXPECT_EQ(searchTermFromDrop("  hello\tworld  \r\nsecond line"), "helloworld");
  EXPECT_EQ(searchTermFromDrop(" \n"), "");
  // Cut at 127 bytes, never inside a character: 63 two-byte letters fit, the
  // 64th would end at byte 128.
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";
  // The x takes one byte, so the letters start at odd offsets: 1 + 63 * 2 = 127 fits exactly. A
  // cut by bytes alone would look the same here only because the limit falls between two letters.
  const std::string cut = searchTermFromDrop("x" + umlauts);
  EXPECT_EQ(cut.size(), 127u);
  EXPECT_EQ(cut, "x" + umlauts.substr(0, 126));
}

// ---- the box -----------------------------------------------------------------

// A box with recording hooks and a menu responder that records each menu
// and picks `pick` (nothing when 0).
class SearchBoxTest : public ::testing::Test {
 protected:
  // The hooks capture this fixture and are handed over while the members are still being built.
  // They run later, when the box gets its messages.
  SearchBoxTest()
      : box(builtInSearchServices(), hooks(), [this] { ++redraws; }) {
    // The box starts at 10, 3 and not at the origin, so code that forgets to add its position
    // misses in the mouse and drawing tests.
    box.setRect(gdi::Rect{10, 3, 10 + SearchBox::widthFor(kSearchDefaultFieldWidth), 3 + kSearchHeight});
    // Takes the place of a real menu, which would wait for a user. An empty result stands for a
    // menu closed without a choice.
    previous = ui::setMenuResponder([this](const ui::Menu& m) -> std::optional<int> {
      menus.push_back(m);
      if (pick == 0) return std::nullopt;
      return pick;
    });
  }
  ~SearchBoxTest() override { ui::setMenuResponder(previous); }

  SearchHooks hooks() {
    SearchHooks h;
    h.openUrl = [this](std::string_view url, bool newWindow) {
      urls.emplace_back(url);
      // Checked within the hook, so each search in these tests must ask for a new window without
      // having to say so.
      EXPECT_TRUE(newWindow);
      return 1;
    };
    h.openTraceroute = [this](const std::string& host) { traced.push_back(host); };
    h.openPing = [this](const std::string& host) { pinged.push_back(host); };
    h.lookupDomain = [this](const std::string& host) { looked.push_back(host); };
    h.menuShowing = [this](bool open) { menuOpen.push_back(open); };
    return h;
  }
  bool send(uint32_t msg, uintptr_t w = 0, intptr_t l = 0) { return box.handleMessage(0, msg, w, l); }
  // Presses and releases dx pixels from the left edge at half height. The release is sent even
  // when the press was refused, so no button stays down, and the result is true when the box took
  // both.
  bool click(const gdi::Rect& r, int dx = 2) {
    const intptr_t at = ui::mouseLParam(r.left + dx, (r.top + r.bottom) / 2);
    const bool down = send(ui::kMsgLButtonDown, ui::kMkLButton, at);
    return send(ui::kMsgLButtonUp, 0, at) && down;
  }
  void type(const std::string& ascii) {
    // Each byte is sent as one character, so this suits ASCII alone. The cast keeps a negative
    // char from widening to a huge value.
    for (char c : ascii) send(ui::kMsgChar, static_cast<unsigned char>(c));
  }
  // Types the term into the focused field and presses Enter with `command`
  // picked from the menu.
  void search(const std::string& term, int command) {
    box.setFocus(true);
    // Backspace removes what is before the cursor, so the cursor must first go to the end. From
    // the start of the text the loop below would never empty the field.
    send(ui::kMsgKeyDown, ui::kVkEnd);
    while (!box.text().empty()) send(ui::kMsgKeyDown, ui::kVkBack);
    type(term);
    pick = command;
    // Enter opens the choice menu, and the responder answers it with pick before send returns, so
    // the results can be checked right after.
    EXPECT_TRUE(send(ui::kMsgKeyDown, ui::kVkReturn));
  }
  // Looks at the four hooks that start something. Message boxes and the terms list are left out,
  // as a refused term may still change those.
  bool nothingRan() const { return urls.empty() && traced.empty() && pinged.empty() && looked.empty(); }

  test::MessageBoxRecorder boxes;
  std::vector<std::string> urls, traced, pinged, looked;
  std::vector<bool> menuOpen;
  std::vector<ui::Menu> menus;
  int pick = 0;
  int redraws = 0;
  // Comes after the vectors and counters that its hooks and redraw callback write to, so those
  // exist before the box and outlive it.
  SearchBox box;
  ui::MenuResponder previous;
};

TEST_F(SearchBoxTest, FindingWithThePlaceholderShowsTheBoxAndOpensNothing) {
  EXPECT_TRUE(box.showsPlaceholder());
  // Two services and the three tools: a missing term must stop each kind of command, not just the
  // searches.
  for (int command : {3000, 3004, kTracerouteCommand, kPingCommand, kWebsiteInfoCommand}) {
    pick = command;
    EXPECT_TRUE(click(box.findRect(), 8));
  }
  // The menu opens before the term is checked, so each of the five clicks gives one menu and one
  // message box.
  ASSERT_EQ(menus.size(), 5u);
  ASSERT_EQ(boxes.calls().size(), 5u);
  for (const auto& call : boxes.calls()) {
    EXPECT_EQ(call.text, "Enter a search term into the Search window, then click the Find icon");
    EXPECT_EQ(call.caption, "Quorvanta Internet Search");
  }
  EXPECT_TRUE(nothingRan());
  EXPECT_TRUE(box.terms().empty());
  EXPECT_TRUE(box.hasFocus());  // the focus goes back to the field
  // Each menu is announced with true and withdrawn with false, also when the chosen command ends
  // in a message.
  EXPECT_EQ(menuOpen, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
}

TEST_F(SearchBoxTest, ThePlaceholderTypedInAnyCaseOrOnlyBlanksIsNoTerm) {
  // Typing the placeholder must not search for it, whatever the case of its letters. Blanks alone
  // count as empty too.
  for (const char* term : {"[ search THE internet ]", "[ Search the Internet ]", "   "}) search(term, 3000);
  EXPECT_EQ(boxes.calls().size(), 3u);
  EXPECT_TRUE(nothingRan());
}

TEST_F(SearchBoxTest, TwoWordsWithTheFirstServiceAreJoinedByPlus) {
  search("two words", kServiceCommandBase + 0);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://www.google.com/search?q=two+words"}));
  EXPECT_TRUE(boxes.calls().empty());
  // The current choice of a service is its row in the table, not its menu command: command base
  // plus 0 is stored as 0.
  EXPECT_EQ(box.currentChoice(), 0);
}

TEST_F(SearchBoxTest, PingAndTracerouteUseTheCommercialHostForAWordAndTheTermOtherwise) {
  search("example", kPingCommand);
  search("host.example.org", kPingCommand);
  search("example", kTracerouteCommand);
  search("10.0.0.1", kTracerouteCommand);
  EXPECT_EQ(pinged, (std::vector<std::string>{"www.example.com", "host.example.org"}));
  EXPECT_EQ(traced, (std::vector<std::string>{"www.example.com", "10.0.0.1"}));
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_TRUE(urls.empty());
}

TEST_F(SearchBoxTest, WebsiteInformationTakesTheTermUnchanged) {
  search("example", kWebsiteInfoCommand);
  search("site.example", kWebsiteInfoCommand);
  EXPECT_EQ(looked, (std::vector<std::string>{"example", "site.example"}));
}

TEST_F(SearchBoxTest, ATermThatIsNoHostGetsAMessageAndRunsNoTool) {
  search("two words", kPingCommand);
  search("-rf.example", kTracerouteCommand);
  search("a/b", kWebsiteInfoCommand);
  ASSERT_EQ(boxes.calls().size(), 3u);
  EXPECT_EQ(boxes.calls()[0].caption, "Quorvanta Internet Search");
  EXPECT_NE(boxes.calls()[0].text.find("\"two words\" is not a host name"), std::string::npos);
  EXPECT_NE(boxes.calls()[2].text.find("\"a/b\""), std::string::npos);
  EXPECT_TRUE(nothingRan());
  // It was still searched for: the list has it.
  EXPECT_EQ(box.terms().size(), 3u);
}

TEST_F(SearchBoxTest, SearchingTheSameTermTwiceKeepsOneCopyNewestFirst) {
  search("alpha", 3000);
  search("beta", 3000);
  search("alpha", 3004);
  // Searching alpha again neither adds a copy nor moves it to the front, so beta stays first. The
  // search itself still runs, which makes three addresses.
  EXPECT_EQ(box.terms(), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(urls.size(), 3u);
  const ui::Menu m = box.termsMenu();
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.items[0].text, "beta");
  // Commands count up from the base in the order of the list, so the first entry has the base
  // itself.
  EXPECT_EQ(m.items[0].id, kTermCommandBase);
}

TEST_F(SearchBoxTest, TheListKeepsTheNewestTermsAndShowsAmpersandsAsThemselves) {
  // Five more than fit: t0 to t4 drop out, which leaves t5 as the oldest at the end and the last
  // one typed at the front.
  for (size_t i = 0; i < kSearchTermsKept + 5; ++i) search("t" + std::to_string(i), 3000);
  ASSERT_EQ(box.terms().size(), kSearchTermsKept);
  EXPECT_EQ(box.terms().front(), "t" + std::to_string(kSearchTermsKept + 4));
  EXPECT_EQ(box.terms().back(), "t5");
  search("R&D", 3000);
  // A menu takes a single ampersand as the mark of a shortcut letter, so it is doubled to show as
  // one.
  EXPECT_EQ(box.termsMenu().items[0].text, "R&&D");
}

// Gives the command of the single default item. With none it gives 0 and with several a negative
// count, so neither can match a real command.
int defaultOf(const ui::Menu& m) {
  int found = 0, count = 0;
  for (const ui::MenuItem& i : m.items)
    if (i.isDefault) {
      found = i.id;
      ++count;
    }
  return count == 1 ? found : -count;
}

TEST_F(SearchBoxTest, TheChoiceMenuHasTheServicesThenTheToolsAndItsDefaultFollowsTheLastChoice) {
  const ui::Menu first = box.choiceMenu();
  const auto& table = builtInSearchServices();
  ASSERT_EQ(first.items.size(), table.size() + 3);
  // A command is the base plus the row, and separators use up a number as well. A new row in the
  // middle of the table therefore shifts the commands of all the services after it.
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(first.items[i].separator, table[i].separator());
    if (!table[i].separator()) {
      EXPECT_EQ(first.items[i].id, kServiceCommandBase + static_cast<int>(i));
      EXPECT_EQ(first.items[i].text, table[i].text);
    }
  }
  EXPECT_EQ(first.items[table.size()].text, "&Traceroute");
  EXPECT_EQ(first.items[table.size()].id, 4001);
  EXPECT_EQ(first.items[table.size() + 1].text, "&Ping");
  EXPECT_EQ(first.items[table.size() + 1].id, 4002);
  EXPECT_EQ(first.items[table.size() + 2].text, "&Website Information");
  EXPECT_EQ(first.items[table.size() + 2].id, 4003);
  // Before a choice has been made, the first service is the default.
  EXPECT_EQ(defaultOf(first), 3000);

  for (int command : {kPingCommand, 3004, kWebsiteInfoCommand, kTracerouteCommand}) {
    // The first search makes the choice; the second opens another menu and closes it unanswered.
    // That later menu must carry the new default, and closing it must not reset the choice.
    search("example", command);
    search("example", 0);  // the next menu, nothing chosen
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(defaultOf(menus.back()), command);
  }
  // A command the menu does not have changes nothing.
  EXPECT_FALSE(box.runCommand(3003, 0));  // a separator's position
  // One past the last tool. Both refused commands must leave the traceroute from the end of the
  // loop as the choice.
  EXPECT_FALSE(box.runCommand(4004, 0));
  EXPECT_EQ(box.currentChoice(), kChoiceTraceroute);
}

TEST_F(SearchBoxTest, TypingAndEditingKeysChangeTheTextAtTheCursor) {
  EXPECT_FALSE(send(ui::kMsgChar, 'a'));  // no focus yet: not the box's
  box.setFocus(true);
  type("abcd");
  EXPECT_EQ(box.text(), "abcd");
  EXPECT_FALSE(box.showsPlaceholder());
  // Each step goes on from the state the one before it left, so their order matters. The cursor
  // counts characters, not bytes: after the two-byte letter the text has 5 bytes and the cursor is
  // at 4, and one Delete removes both bytes.
  const struct {
    uint32_t msg;
    uintptr_t key;
    const char* text;
    size_t cursor;
  } steps[] = {
      {ui::kMsgKeyDown, ui::kVkLeft, "abcd", 3}, {ui::kMsgKeyDown, ui::kVkLeft, "abcd", 2},
      {ui::kMsgKeyDown, ui::kVkBack, "acd", 1},  {ui::kMsgKeyDown, ui::kVkDelete, "ad", 1},
      {ui::kMsgKeyDown, ui::kVkHome, "ad", 0},   {ui::kMsgKeyDown, ui::kVkBack, "ad", 0},
      {ui::kMsgChar, 'X', "Xad", 1},             {ui::kMsgKeyDown, ui::kVkEnd, "Xad", 3},
      {ui::kMsgKeyDown, ui::kVkDelete, "Xad", 3}, {ui::kMsgKeyDown, ui::kVkRight, "Xad", 3},
      {ui::kMsgChar, 0xFC, "Xad\xC3\xBC", 4},    {ui::kMsgKeyDown, ui::kVkLeft, "Xad\xC3\xBC", 3},
      {ui::kMsgKeyDown, ui::kVkDelete, "Xad", 3},
  };
  for (const auto& s : steps) {
    // A key with nothing to do, such as Backspace at the start, is still taken by the box, so it
    // is not passed on.
    EXPECT_TRUE(send(s.msg, s.key));
    EXPECT_EQ(box.text(), s.text);
    EXPECT_EQ(box.cursor(), s.cursor);
  }
  // Control characters arrive as keys, not as text.
  for (uintptr_t c : {0x08, 0x0D, 0x1B, 0x7F}) EXPECT_FALSE(send(ui::kMsgChar, c));
  EXPECT_EQ(box.text(), "Xad");
  EXPECT_FALSE(send(ui::kMsgKeyDown, ui::kVkF1));
}

TEST_F(SearchBoxTest, TheFieldTakesAtMost127Bytes) {
  box.setFocus(true);
  // The counter runs on through the whole process, so the difference counts: 130 letters against
  // 127 places give 3 beeps.
  const unsigned beeps = ui::beepCount();
  type(std::string(130, 'q'));
  EXPECT_EQ(box.text(), std::string(127, 'q'));
  EXPECT_EQ(ui::beepCount() - beeps, 3u);
  send(ui::kMsgKeyDown, ui::kVkBack);
  // A letter that doesn't fit whole is refused whole. Taking its first byte would fill the field
  // to 127 but leave broken UTF-8.
  send(ui::kMsgChar, 0xFC);  // two bytes: 126 + 2 is too many
  EXPECT_EQ(box.text().size(), 126u);
  // A term of full length reaches the address uncut.
  search(std::string(127, 'q'), 3000);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], "https://www.google.com/search?q=" + std::string(127, 'q'));
}

TEST_F(SearchBoxTest, ClicksPlaceTheCursorAndUpAndDownStepThroughTheTerms) {
  search("first", 3000);
  search("second", 3000);
  // Takes the focus away first, so that the click below has to bring it back.
  box.setFocus(false);
  const gdi::Rect field = box.fieldRect();
  EXPECT_TRUE(click(field, 1));
  EXPECT_TRUE(box.hasFocus());
  EXPECT_EQ(box.cursor(), 0u);
  // The strip of three pixels before the arrow lies behind the short text, and a click past the
  // last letter puts the cursor at the end.
  EXPECT_TRUE(click(gdi::Rect{box.arrowRect().left - 3, field.top, box.arrowRect().left, field.bottom}, 0));
  EXPECT_EQ(box.cursor(), box.text().size());
  // Clicking outside the box takes the focus away.
  EXPECT_FALSE(send(ui::kMsgLButtonDown, ui::kMkLButton, ui::mouseLParam(1, 1)));
  EXPECT_FALSE(box.hasFocus());
  box.setFocus(true);
  // The first Down gives the newest term and further ones go to older terms. At the oldest it
  // stays put instead of starting over, so one Up is enough to return to the newer one.
  EXPECT_TRUE(send(ui::kMsgKeyDown, ui::kVkDown));
  EXPECT_EQ(box.text(), "second");
  EXPECT_TRUE(send(ui::kMsgKeyDown, ui::kVkDown));
  EXPECT_EQ(box.text(), "first");
  EXPECT_TRUE(send(ui::kMsgKeyDown, ui::kVkDown));
  EXPECT_EQ(box.text(), "first");
  EXPECT_TRUE(send(ui::kMsgKeyDown, ui::kVkUp));
  EXPECT_EQ(box.text(), "second");
}

TEST_F(SearchBoxTest, TheArrowOpensTheTermsListAndAPickedTermFillsTheField) {
  const size_t before = menus.size();
  EXPECT_TRUE(click(box.arrowRect()));
  EXPECT_EQ(menus.size(), before);  // nothing searched yet: no list
  search("alpha", 3000);
  search("beta", 3000);
  box.setText("");
  // The list is newest first, so the base is beta and the base plus 1 is alpha.
  pick = kTermCommandBase + 1;
  EXPECT_TRUE(click(box.arrowRect()));
  ASSERT_EQ(menus.back().items.size(), 2u);
  EXPECT_EQ(box.text(), "alpha");
  EXPECT_EQ(urls.size(), 2u);  // picking a term does not search
}

TEST_F(SearchBoxTest, ADroppedLinkIsLeftToTheToolbarAndDroppedTextIsSearched) {
  // The result false leaves the drop to the caller. A link and a blank text are both turned away
  // before a menu opens.
  EXPECT_FALSE(box.dropText(0, "http://site.example/page"));
  EXPECT_FALSE(box.dropText(0, "  \r\n"));
  EXPECT_TRUE(menus.empty());
  pick = 3000;
  // A drop sets the field to its first line and then goes through the same menu as a typed term,
  // so the picked service runs at once.
  EXPECT_TRUE(box.dropText(0, "fish & chips\nrecipes"));
  EXPECT_EQ(box.text(), "fish & chips");
  EXPECT_EQ(urls, (std::vector<std::string>{"https://www.google.com/search?q=fish+%26+chips"}));
}

// ---- drawing -----------------------------------------------------------------

TEST(SearchPicture, AGlassAtBothSizesOverTheTransparentColour) {
  const auto normal = resources::searchPicture(1);
  const auto twice = resources::searchPicture(2);
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(twice, nullptr);
  // A size without a picture gives null, so a caller must check the result before drawing.
  EXPECT_EQ(resources::searchPicture(3), nullptr);
  EXPECT_EQ(normal->width(), resources::kSearchPictureSide);
  EXPECT_EQ(normal->height(), resources::kSearchPictureSide);
  EXPECT_EQ(twice->width(), 2 * resources::kSearchPictureSide);
  // The corners away from the handle are see-through; the lens's centre,
  // the rim left of it and the handle's end are drawn.
  EXPECT_EQ(normal->pixel(0, 0), resources::kSearchTransparent);
  EXPECT_EQ(normal->pixel(15, 0), resources::kSearchTransparent);
  EXPECT_EQ(normal->pixel(0, 15), resources::kSearchTransparent);
  EXPECT_EQ(normal->pixel(7, 7), resources::kSearchLens);
  EXPECT_EQ(normal->pixel(1, 6), resources::kSearchRim);
  EXPECT_EQ(normal->pixel(13, 13), resources::kSearchHandle);
  // Twice the size is the same drawing: most pixels agree with the small one.
  int same = 0;
  // Compares each pixel of the large picture with the one at half its coordinates in the small
  // one. Edges are drawn finer at twice the size, so 85 of 100 must agree and not all.
  for (int y = 0; y < twice->height(); ++y)
    for (int x = 0; x < twice->width(); ++x) same += twice->pixel(x, y) == normal->pixel(x / 2, y / 2);
  EXPECT_GT(same, twice->width() * twice->height() * 85 / 100);
  // Drawn onto a surface, the transparent pixels leave it alone.
  auto s = gdi::Surface::createRgb(20, 20);
  ASSERT_NE(s, nullptr);
  s->fill(gdi::kWhite);
  resources::drawSearchPicture(*s, 2, 2);
  // The picture starts at 2, 2, so its clear corner falls on 2, 2 and its lens centre 7, 7 on 9,
  // 9.
  EXPECT_EQ(s->pixel(2, 2), gdi::kWhite);
  EXPECT_EQ(s->pixel(9, 9), resources::kSearchLens);
}


// Left and top belong to the rectangle, right and bottom do not, so neighbouring rectangles share
// no pixel.
int countColour(const gdi::Surface& s, const gdi::Rect& r, gdi::Colour c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += s.pixel(x, y) == c;
  return n;
}

// Counts whatever differs from the field's background, so letters in other shades, such as
// softened edges, count too.
int countInk(const gdi::Surface& s, const gdi::Rect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += s.pixel(x, y) != kSearchFieldBackground;
  return n;
}

TEST_F(SearchBoxTest, TheBoxDrawsItsFieldTextCursorArrowAndFindPicture) {
  // Leaves a margin to the right and below, so that there are pixels outside the box to test.
  auto s = gdi::Surface::createRgb(box.rect().right + 10, box.rect().bottom + 3);
  ASSERT_NE(s, nullptr);
  s->fill(gdi::rgb(1, 2, 3));
  box.paint(*s);
  // Nothing outside its rectangle.
  EXPECT_EQ(s->pixel(box.rect().left - 1, box.rect().top), gdi::rgb(1, 2, 3));
  EXPECT_EQ(s->pixel(box.rect().right, box.rect().bottom - 1), gdi::rgb(1, 2, 3));
  const gdi::Rect field = box.fieldRect();
  // Leaves out the field's border and the arrow, which would otherwise count as ink.
  const gdi::Rect inside{field.left + 2, field.top + 2, box.arrowRect().left - 1, field.bottom - 2};
  const int placeholderInk = countInk(*s, inside);
  EXPECT_GT(placeholderInk, 40);  // the placeholder's letters
  EXPECT_GT(countColour(*s, box.findRect(), resources::kSearchRim), 20);
  EXPECT_GT(countColour(*s, box.findRect(), resources::kSearchLens), 10);
  EXPECT_GT(countColour(*s, box.arrowRect(), gdi::kBlack), 8);  // the arrow's triangle

  // Focused and emptied after typing: no text, only the cursor's column.
  box.setFocus(true);
  // Typing and deleting a letter is what gets rid of the placeholder and leaves a field that is
  // really empty.
  type("w");
  send(ui::kMsgKeyDown, ui::kVkBack);
  box.paint(*s);
  const int cursorX = field.left + 3;
  // Equal counts mean that all the ink in the field lies in the cursor's column. The next check
  // makes sure that this is not zero against zero.
  EXPECT_EQ(countInk(*s, inside), countColour(*s, gdi::Rect{cursorX, inside.top, cursorX + 1, inside.bottom}, kSearchText));
  EXPECT_GT(countColour(*s, gdi::Rect{cursorX, inside.top, cursorX + 1, inside.bottom}, kSearchText), 8);
  box.setFocus(false);
  box.paint(*s);
  // Without the focus the cursor goes, and the placeholder doesn't come back by itself.
  EXPECT_EQ(countInk(*s, inside), 0);

  // A long text scrolls so that the cursor at its end stays in view.
  box.setFocus(true);
  type(std::string(60, 'm'));
  EXPECT_GT(redraws, 0);
  box.paint(*s);
  // The cursor (a line taller than any letter) ends the text within one
  // letter's width of the arrow.
  int cursorColumn = -1;
  // Keeps the last column with at least 13 pixels in the text colour. The start value of -1 fails
  // the check below when the cursor was not drawn at all.
  for (int x = inside.left; x < inside.right; ++x)
    if (countColour(*s, gdi::Rect{x, inside.top, x + 1, inside.bottom}, kSearchText) >= 13) cursorColumn = x;
  EXPECT_GT(cursorColumn, inside.right - 12);
  EXPECT_LT(cursorColumn, inside.right);
}

TEST_F(SearchBoxTest, TheFindButtonRisesUnderThePointer) {
  auto s = gdi::Surface::createRgb(box.rect().right, box.rect().bottom);
  ASSERT_NE(s, nullptr);
  const gdi::Rect b = box.findRect();
  box.paint(*s);
  EXPECT_EQ(s->pixel(b.left + 1, b.top + 1), kSearchFace);
  // Moving onto the button must ask for a redraw through the callback, since the box doesn't paint
  // by itself.
  const int before = redraws;
  EXPECT_TRUE(send(ui::kMsgMouseMove, 0, ui::mouseLParam(b.left + 3, b.top + 3)));
  EXPECT_GT(redraws, before);
  box.paint(*s);
  EXPECT_EQ(s->pixel(b.left + 1, b.top + 1), kSearchHoverFace);
  // Light on the left edge and shadow on the right make the button look raised.
  EXPECT_EQ(s->pixel(b.left, b.top + 5), kSearchLight);
  EXPECT_EQ(s->pixel(b.right - 1, b.top + 5), kSearchShadow);
  // The box resets the button but reports the message as not taken, so the result must not be read
  // as a sign that nothing changed.
  EXPECT_FALSE(send(ui::kMsgMouseLeave));
  box.paint(*s);
  EXPECT_EQ(s->pixel(b.left + 1, b.top + 1), kSearchFace);
}

}  // namespace
}  // namespace qv::tools
