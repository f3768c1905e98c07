// The standard choosers, headless: a responder chooses in the user's place
// and sees the request each shorthand makes; its "cancelled" is final; without
// one nothing is chosen (nobody is there to ask).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui_choosers.h"

namespace qv::ui {
namespace {

// Installs a responder for a scope and puts back the one it replaced, so a failed ASSERT that
// leaves a test early still restores it. Nested scopes unwind in reverse order, each restoring
// what it found.
class ResponderScope {
 public:
  explicit ResponderScope(ChooserResponder r) : previous_(setChooserResponder(std::move(r))) {}
  ~ResponderScope() { setChooserResponder(std::move(previous_)); }

 private:
  ChooserResponder previous_;
};

const std::vector<FileFilter> kFilters{{"Text Files (*.txt)", "*.txt"}, {"Logs", "*.log;*.txt"}};

// Compares label and patterns pair by pair, so the order of the filters counts too.
bool sameFilters(const std::vector<FileFilter>& a, const std::vector<FileFilter>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].label != b[i].label || a[i].patterns != b[i].patterns) return false;
  return true;
}

// Each shorthand once, returning whether it gave back what the responder
// chose (in its own field); nothing chosen when it gave nothing.
struct Shorthand {
  // Used in failure messages only.
  const char* name;
  // Expects the same answer the responder gives. Returns true when the shorthand gave the chosen
  // value, false when it gave another, and nullopt when it gave nothing.
  std::function<std::optional<bool>(const ChooserAnswer& chosen)> call;
  ChooserKind kind;
  std::string title;
  std::vector<FileFilter> filters;
  std::filesystem::path initial;
  WindowId owner;
};

// Keeps "nothing chosen" apart from "wrong value": no result gives nullopt, while a result of /a
// against a wanted /b gives false.
template <typename T>
std::optional<bool> gave(const std::optional<T>& got, const T& want) {
  if (!got) return std::nullopt;
  return *got == want;
}

// Differs from the responder's font in all four fields, so a chooseFont() that merely returned its
// starting font would be noticed.
const FontChoice kInitialFont{"Liberation Serif", 9, false, true};

// Each row pairs a call with the request it must produce. The owners differ, so a mixed-up one
// shows; the folder row passes none and expects 0. Colour and font take no title, filters or path,
// so those are expected empty.
std::vector<Shorthand> shorthands() {
  return {
      {"open", [](const ChooserAnswer& a) { return gave(chooseFileToOpen("Open a site list", kFilters, "/srv/lists", 7), a.path); },
       ChooserKind::OpenFile, "Open a site list", kFilters, "/srv/lists", 7},
      {"save", [](const ChooserAnswer& a) { return gave(chooseFileToSave("Save the log", kFilters, "log.txt", 8), a.path); },
       ChooserKind::SaveFile, "Save the log", kFilters, "log.txt", 8},
      {"folder", [](const ChooserAnswer& a) { return gave(chooseFolder("Cache folder", "/srv"), a.path); },
       ChooserKind::Folder, "Cache folder", {}, "/srv", 0},
      {"colour", [](const ChooserAnswer& a) { return gave(chooseColour(gdi::rgb(10, 20, 30), 10), a.colour); },
       ChooserKind::Colour, "", {}, "", 10},
      {"font",
       [](const ChooserAnswer& a) -> std::optional<bool> {
         const std::optional<FontChoice> f = chooseFont(kInitialFont, 11);
         if (!f) return std::nullopt;
         return f->family == a.font.family && f->pointSize == a.font.pointSize && f->bold == a.font.bold &&
                f->italic == a.font.italic;
       },
       ChooserKind::Font, "", {}, "", 11},
  };
}

TEST(UiChoosers, EachShorthandAsksForItsKindAndGivesTheChosenField) {
  ChooserAnswer chosen;
  chosen.path = "/srv/lists/sites.txt";
  chosen.colour = gdi::rgb(1, 2, 3);
  chosen.font = FontChoice{"DejaVu Sans", 13, true, false};
  std::vector<ChooserRequest> asked;
  // Captures `asked` and `chosen` by reference; both are declared earlier, so they outlive the
  // scope that keeps this responder installed.
  ResponderScope scope([&](const ChooserRequest& req) -> std::optional<ChooserAnswer> {
    asked.push_back(req);
    return chosen;
  });
  for (const Shorthand& s : shorthands()) {
    // Emptied for each shorthand, so the size check below means exactly one request per call, and
    // asked[0] belongs to this row.
    asked.clear();
    // Comparing with an engaged true rules out both a wrong value and no value.
    EXPECT_EQ(s.call(chosen), std::optional<bool>(true)) << s.name;
    ASSERT_EQ(asked.size(), 1u) << s.name;
    const ChooserRequest& req = asked[0];
    EXPECT_EQ(req.kind, s.kind) << s.name;
    EXPECT_EQ(req.title, s.title) << s.name;
    EXPECT_TRUE(sameFilters(req.filters, s.filters)) << s.name;
    EXPECT_EQ(req.initial, s.initial) << s.name;
    EXPECT_EQ(req.owner, s.owner) << s.name;
    if (s.kind == ChooserKind::Colour) {
      EXPECT_EQ(req.initialColour, gdi::rgb(10, 20, 30));
    }
    if (s.kind == ChooserKind::Font) {
      EXPECT_EQ(req.initialFont.family, kInitialFont.family);
      EXPECT_EQ(req.initialFont.pointSize, kInitialFont.pointSize);
      EXPECT_TRUE(req.initialFont.italic);
    }
  }
}

// Cancelling (the responder's nothing, or a responder that fails) is final:
// the back end is not asked instead, and every shorthand gives nothing.
TEST(UiChoosers, AResponderThatCancelsOrFailsChoosesNothing) {
  // The second responder throws, and the exception must not escape from the shorthand: it has to
  // end as nullopt, just like a cancel.
  const std::vector<std::pair<const char*, ChooserResponder>> responders{
      {"cancels", [](const ChooserRequest&) -> std::optional<ChooserAnswer> { return std::nullopt; }},
      {"throws", [](const ChooserRequest&) -> std::optional<ChooserAnswer> { throw std::runtime_error("no"); }},
  };
  for (const auto& [how, responder] : responders) {
    ResponderScope scope(responder);
    // The answer passed in doesn't matter: any value given back would turn into true or false, and
    // neither equals nullopt.
    for (const Shorthand& s : shorthands()) EXPECT_EQ(s.call(ChooserAnswer{}), std::nullopt) << how << " " << s.name;
  }
}

TEST(UiChoosers, WithoutAResponderHeadlessChoosesNothing) {
  // Clears the responder explicitly instead of relying on none being installed, and restores
  // whatever was there at the end.
  ResponderScope none(nullptr);
  for (const Shorthand& s : shorthands()) EXPECT_EQ(s.call(ChooserAnswer{}), std::nullopt) << s.name;
}

TEST(UiChoosers, InstallingAResponderGivesBackThePreviousOne) {
  ChooserAnswer first;
  first.path = "/first";
  ResponderScope outer([first](const ChooserRequest&) -> std::optional<ChooserAnswer> { return first; });
  // Removes the responder that `outer` installed and must hand that very one back, which the path
  // /first confirms.
  ChooserResponder previous = setChooserResponder(nullptr);
  // Stops the test here if nothing came back, since the next line calls it and dereferences its
  // answer.
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(ChooserRequest{})->path, "/first");
  EXPECT_EQ(chooseFolder("Nobody answers"), std::nullopt);
  // Puts it back by hand, to show that a returned responder works again once reinstalled. `outer`
  // later restores what was there before this test.
  setChooserResponder(previous);
  EXPECT_EQ(chooseFolder("The first answers"), std::filesystem::path("/first"));
}

}  // namespace
}  // namespace qv::ui
