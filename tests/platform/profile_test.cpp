// Unit tests of profile (ini) files: lookups, in-place edits that leave the
// rest of the file as it was, deleting keys and sections, and keeping the
// file's own line endings. Every test works in a temporary folder of its own.

#include "platform/profile.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv::profile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
const auto readText = test::readFile;
const auto writeText = test::writeFile;

// Joins lines with the given line ending after each.
std::string lines(std::initializer_list<const char*> ls, const std::string& eol = "\r\n") {
  std::string out;
  for (const char* l : ls) out += std::string(l) + eol;
  return out;
}

// Counts the direct entries only, temporary files included. The folder must exist, or the iterator
// throws.
size_t entriesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ProfileRead, MissingFileGivesTheDefaultAndIsNotCreated) {
  TempDir tmp;
  const fs::path file = tmp.path() / "missing" / "win.ini";
  EXPECT_EQ(getString(file, "Sect", "Key", "fallback"), "fallback");
  // The default is cut like a stored value: a length of 4 leaves room for 3 characters and a
  // terminator.
  EXPECT_EQ(getString(file, "Sect", "Key", "fallback", 4), "fal");
  EXPECT_TRUE(sectionKeys(file, "Sect").empty());
  EXPECT_TRUE(writeString(file, "Sect", "Key", std::nullopt));  // nothing to remove
  EXPECT_TRUE(deleteSection(file, "Sect"));
  // The parent folder is checked rather than the file, so this also shows that none of the calls
  // above made the folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

TEST(ProfileRead, LookupIgnoresCaseAndBlanksAroundNames) {
  TempDir tmp;
  const fs::path file = tmp.path() / "opera.ini";
  writeText(file, lines({"Orphan=before any section", "[Other]", "Port=1", "  [ User Prefs ]  ", "; Port=commented",
                         "  Port  =  8080  ", "Empty=", "Expr=a=b", "Port=second", "[Other]", "Late=yes"}));
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  };
  // The first of two equal keys wins, so Port is 8080 and not "second". A line splits at its first
  // equals sign, so Expr is "a=b". The two [Other] parts act as one section, which is how Late is
  // found, and a line before any header belongs to no section, not even the one named "".
  const Case cases[] = {
      {"User Prefs", "Port", "8080"},     {"USER PREFS", "port", "8080"},  {"  user prefs ", " PORT ", "8080"},
      {"User Prefs", "Empty", ""},        {"User Prefs", "expr", "a=b"},   {"Other", "Port", "1"},
      {"other", "late", "yes"},           {"User Prefs", "Late", "<def>"}, {"User", "Port", "<def>"},
      {"User Prefs", "Por", "<def>"},     {"", "Orphan", "<def>"},         {"User Prefs", "; Port", "<def>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(getString(file, c.section, c.key, "<def>"), c.want) << "[" << c.section << "] " << c.key;
  // The repeated Port is listed once, at its first place and in its first spelling, and the
  // commented line is left out.
  EXPECT_EQ(sectionKeys(file, "user prefs"), (std::vector<std::string>{"Port", "Empty", "Expr"}));
  EXPECT_EQ(sectionKeys(file, "OTHER"), (std::vector<std::string>{"Port", "Late"}));
  EXPECT_TRUE(sectionKeys(file, "Nope").empty());
}

TEST(ProfileRead, MaxLenCutsTheResultAsAFixedBufferWould) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  writeText(file, lines({"[S]", "k=abcdef"}));
  // A length counts the terminator, so 6 gives five characters, 7 is the first that holds all six,
  // and 1 leaves only an empty string. Zero means no limit.
  const std::pair<size_t, const char*> cases[] = {{0, "abcdef"}, {1, ""},       {2, "a"},
                                                  {6, "abcde"},  {7, "abcdef"}, {100, "abcdef"}};
  for (auto [maxLen, want] : cases) {
    EXPECT_EQ(getString(file, "S", "k", "", maxLen), want) << maxLen;
    EXPECT_EQ(getString(file, "S", "missing", "abcdef", maxLen), want) << "default, " << maxLen;
  }
}

TEST(ProfileWrite, CreatesTheFileAndItsFolderInWindowsFormat) {
  TempDir tmp;
  const fs::path file = tmp.path() / "windows" / "sub" / "win.ini";
  ASSERT_TRUE(writeString(file, "Quorvanta", "Port", "8080"));
  EXPECT_EQ(readText(file), "[Quorvanta]\r\nPort=8080\r\n");
  // Blanks around the value are dropped on writing, and the new key follows the one already there.
  ASSERT_TRUE(writeString(file, "Quorvanta", "Host", " localhost "));
  EXPECT_EQ(readText(file), "[Quorvanta]\r\nPort=8080\r\nHost=localhost\r\n");
  EXPECT_EQ(getString(file, "quorvanta", "host", ""), "localhost");
  EXPECT_EQ(entriesIn(file.parent_path()), 1u);  // no temporary file left over
}

TEST(ProfileWrite, ReplacesTheValueInPlaceKeepingEverythingElse) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  writeText(file, lines({"; written by another program", "[Other]", "Key=other section", "", "[Main]",
                         "; the key below matters", "  MyKey = old value ", "After=1", "mykey=shadowed", "",
                         "[Tail]", "x=y"}));
  // The edited line is written afresh without its indent and inner blanks, but with the spelling
  // the file had, not the caller's. The later "mykey" line stays, since lookups stop at the first
  // one and never reach it.
  ASSERT_TRUE(writeString(file, "MAIN", "MYKEY", "new value"));
  EXPECT_EQ(readText(file), lines({"; written by another program", "[Other]", "Key=other section", "", "[Main]",
                                   "; the key below matters", "MyKey=new value", "After=1", "mykey=shadowed", "",
                                   "[Tail]", "x=y"}));
  EXPECT_EQ(getString(file, "Main", "MyKey", ""), "new value");
}

TEST(ProfileWrite, ANewKeyGoesAfterTheLastKeyOfItsSection) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  writeText(file, lines({"[First]", "a=1", "; a comment", "b=2", "; trailing comment", "", "[Bare]", "; only a comment",
                         "[Last]", "z=26"}));
  // The place is after the last key rather than at the end of the section, so "c=3" lands between
  // "b=2" and the trailing comment. A section without keys takes the new one right below its
  // header, and an unknown section is added at the end of the file.
  ASSERT_TRUE(writeString(file, "first", "c", "3"));
  ASSERT_TRUE(writeString(file, "Bare", "k", "v"));
  ASSERT_TRUE(writeString(file, "New Section", "n", "1"));
  EXPECT_EQ(readText(file), lines({"[First]", "a=1", "; a comment", "b=2", "c=3", "; trailing comment", "",
                                   "[Bare]", "k=v", "; only a comment", "[Last]", "z=26", "[New Section]", "n=1"}));
}

TEST(ProfileWrite, RemovingAKeyTakesOnlyItsLines) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  const std::string before = lines({"[A]", "Keep=1", "Gone=2", "; note", "[B]", "Gone=other section"});
  writeText(file, before);
  // The section is matched first, so the key of the same name under [B] stays, as does the comment
  // below the removed line.
  ASSERT_TRUE(writeString(file, "a", "GONE", std::nullopt));
  EXPECT_EQ(readText(file), lines({"[A]", "Keep=1", "; note", "[B]", "Gone=other section"}));
  EXPECT_EQ(getString(file, "A", "Gone", "<def>"), "<def>");
  // Removing what is not there changes nothing.
  const std::string now = readText(file);
  ASSERT_TRUE(writeString(file, "A", "Never", std::nullopt));
  // A removal must not create the section it fails to find.
  ASSERT_TRUE(writeString(file, "Missing", "Gone", std::nullopt));
  EXPECT_EQ(readText(file), now);
}

TEST(ProfileWrite, DeletingASectionRemovesItsHeaderAndLines) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  writeText(file, lines({"; top", "[Keep]", "a=1", "[Drop Me]", "b=2", "; inside", "", "[Keep2]", "c=3"}));
  // A section runs up to the next header, so the comment and the blank line inside it go too. The
  // name is matched without case or outer blanks.
  ASSERT_TRUE(deleteSection(file, " drop me "));
  EXPECT_EQ(readText(file), lines({"; top", "[Keep]", "a=1", "[Keep2]", "c=3"}));
  EXPECT_TRUE(sectionKeys(file, "Drop Me").empty());
  EXPECT_EQ(getString(file, "Keep2", "c", ""), "3");
  ASSERT_TRUE(deleteSection(file, "Never There"));
  EXPECT_EQ(readText(file), lines({"; top", "[Keep]", "a=1", "[Keep2]", "c=3"}));
}

TEST(ProfileWrite, RefusesWhatCannotBeWrittenAndLeavesTheFileAlone) {
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  const std::string before = lines({"[S]", "k=v"});
  writeText(file, before);
  // Each refused text would read back as something else: a line break would start a new line, and
  // the key "a=b" would come back as key "a" with the value "b=v". Refusing has to happen before
  // the file is touched.
  EXPECT_FALSE(writeString(file, "S", "line\nbreak", "v"));
  EXPECT_FALSE(writeString(file, "S", "a=b", "v"));
  EXPECT_FALSE(writeString(file, "S", "k", "two\r\nlines"));
  EXPECT_FALSE(writeString(file, "S", "  ", "v"));
  EXPECT_FALSE(writeString(file, "", "k", "v"));
  EXPECT_FALSE(writeString(file, "S]", "k", "v"));
  EXPECT_EQ(readText(file), before);
  // A folder that cannot exist because a file stands in its place.
  EXPECT_FALSE(writeString(file / "below.ini", "S", "k", "v"));
  EXPECT_FALSE(deleteSection(tmp.path(), "S"));  // a folder is no profile
}

// The parameter is the line ending itself.
class ProfileLineEnding : public ::testing::TestWithParam<std::string> {};

TEST_P(ProfileLineEnding, EditsKeepTheLineEndingOfTheFile) {
  const std::string eol = GetParam();
  TempDir tmp;
  const fs::path file = tmp.path() / "win.ini";
  writeText(file, lines({"; comment", "[A]", "x=1", "y=2", "[B]", "z=3"}, eol));
  // Each edit works on the file the one before left, so a single wrong ending would show in the
  // final text. "w" goes in after "y=2", and removing "y" then leaves it right below "x=10".
  // Section C is added after B, so deleting B must stop at C's header.
  ASSERT_TRUE(writeString(file, "A", "x", "10"));
  ASSERT_TRUE(writeString(file, "A", "w", "new"));
  ASSERT_TRUE(writeString(file, "C", "c", "section"));
  ASSERT_TRUE(writeString(file, "A", "y", std::nullopt));
  ASSERT_TRUE(deleteSection(file, "B"));
  EXPECT_EQ(readText(file), lines({"; comment", "[A]", "x=10", "w=new", "[C]", "c=section"}, eol));
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileLineEnding, ::testing::Values("\r\n", "\n"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return std::string(info.param == "\n" ? "LF" : "CRLF");
                         });

}  // namespace
}  // namespace qv::profile
