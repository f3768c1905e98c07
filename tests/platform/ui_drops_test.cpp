// Links dropped on windows, headless: what a drop's data gives the handler
// (a uri-list's first address, a text without its surrounding blanks),
// which drops are refused (other types, nothing left, a window that takes
// none, a handler that says no, a drop from another thread), and the
// handler going with its window.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

struct Dropped {
  std::string text;
  gdi::Point at;
};

// A window taking drops that notes each one; takes them while `take` holds.
struct DropTarget {
  std::vector<Dropped> drops;
  bool take = true;
  WindowId w = createWindow("DropTest", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; },
                            WindowStyle{});
  DropTarget() {
    acceptDrops(w, [this](const std::string& text, const gdi::Point& at) {
      drops.push_back(Dropped{text, at});
      return take;
    });
  }
  ~DropTarget() { destroyWindow(w); }
};

TEST(UiDrops, TheHandlerGetsTheFirstAddressOrTheTrimmedText) {
  const struct {
    const char* type;
    std::string data;
    std::optional<std::string> given;  // nothing: refused, the handler not asked
  } cases[] = {
      {"text/uri-list", "# dragged from a page\r\nhttp://a.example/x?y=1\r\nhttp://b.example/\r\n", "http://a.example/x?y=1"},
      {"text/uri-list", "http://c.example/", "http://c.example/"},            // one line, no line end
      {"text/uri-list", "\n#one\n#two\nfile:///tmp/a%20b\n", "file:///tmp/a%20b"},  // bare LF, a blank line
      {"text/uri-list", "# only comments\r\n\r\n", std::nullopt},
      {"TEXT/URI-LIST", "http://d.example/\r\n", "http://d.example/"},       // types have no case
      {"text/plain", "  \t www.example.com/page two \r\n\n", "www.example.com/page two"},
      {"text/plain;charset=utf-8", "http://e.example/", "http://e.example/"},
      {"text/plain", "#not a comment here", "#not a comment here"},
      {"text/plain", " \r\n\t ", std::nullopt},
      {"text/plain", "", std::nullopt},
      {"text/html", "<a href=\"http://f.example/\">f</a>", std::nullopt},
      {"text/x-moz-url", "http://g.example/\ng", std::nullopt},
      {"", "http://h.example/", std::nullopt},
  };
  DropTarget t;
  for (const auto& c : cases) {
    t.drops.clear();
    const bool taken = deliverDrop(t.w, c.type, c.data, gdi::Point{5, 6});
    EXPECT_EQ(taken, c.given.has_value()) << c.type << " " << c.data;
    if (!c.given) {
      EXPECT_TRUE(t.drops.empty()) << c.type << " " << c.data;
      continue;
    }
    ASSERT_EQ(t.drops.size(), 1u) << c.type << " " << c.data;
    EXPECT_EQ(t.drops[0].text, *c.given);
    EXPECT_EQ(t.drops[0].at.x, 5);
    EXPECT_EQ(t.drops[0].at.y, 6);
  }
}

TEST(UiDrops, OnlyAWindowThatAcceptsDropsTakesThemAndItsHandlerDecides) {
  DropTarget t;
  EXPECT_TRUE(acceptsDrops(t.w));
  t.take = false;
  EXPECT_FALSE(deliverDrop(t.w, "text/plain", "refused", gdi::Point{}));
  EXPECT_EQ(t.drops.size(), 1u);  // asked, and said no

  // An empty handler stops the window accepting drops.
  acceptDrops(t.w, {});
  EXPECT_FALSE(acceptsDrops(t.w));
  t.take = true;
  EXPECT_FALSE(deliverDrop(t.w, "text/plain", "http://a.example/", gdi::Point{}));
  EXPECT_EQ(t.drops.size(), 1u);

  // A handler that throws refuses.
  acceptDrops(t.w, [](const std::string&, const gdi::Point&) -> bool { throw std::runtime_error("bad link"); });
  EXPECT_FALSE(deliverDrop(t.w, "text/plain", "http://a.example/", gdi::Point{}));

  // No window, no drops.
  acceptDrops(0, [](const std::string&, const gdi::Point&) { return true; });
  EXPECT_FALSE(acceptsDrops(0));
  EXPECT_FALSE(deliverDrop(0, "text/plain", "http://a.example/", gdi::Point{}));
}

// The handler runs on its window's thread only: a drop handed in on another
// thread is refused, not run there.
TEST(UiDrops, ADropFromAnotherThreadIsRefused) {
  DropTarget t;
  bool taken = true;
  std::thread([&] { taken = deliverDrop(t.w, "text/plain", "http://a.example/", gdi::Point{}); }).join();
  EXPECT_FALSE(taken);
  EXPECT_TRUE(t.drops.empty());
  EXPECT_TRUE(deliverDrop(t.w, "text/plain", "http://a.example/", gdi::Point{}));
}

TEST(UiDrops, TheHandlerGoesWithItsWindow) {
  WindowId w = 0;
  bool called = false;
  {
    DropTarget t;
    w = t.w;
    acceptDrops(w, [&called](const std::string&, const gdi::Point&) { return called = true; });
  }
  EXPECT_FALSE(acceptsDrops(w));
  EXPECT_FALSE(deliverDrop(w, "text/plain", "http://a.example/", gdi::Point{}));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace qv::ui
