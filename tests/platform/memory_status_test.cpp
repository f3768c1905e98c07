// The memory figures: the meminfo text's totals (with the older kernels'
// form of available memory), the load computed from them, and reading a
// file in that format.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/memory_status.h"
#include "support/temp_home.h"

namespace qv::memory {
namespace {

// A current kernel's text: 4000000 of 16000000 kB are available, so the load test below expects 1
// - 4/16 = 0.75.
constexpr char kMeminfo[] =
    "MemTotal:       16000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    4000000 kB\n"
    "Buffers:          500000 kB\n"
    "Cached:          2500000 kB\n"
    "SwapTotal:       2000000 kB\n";

TEST(MeminfoText, GivesTheTotalsInBytes) {
  struct Case {
    const char* name;
    std::string text;
    // Both empty means that the text must give no status at all, rather than one filled with
    // zeros.
    std::optional<uint64_t> totalKb, availableKb;
  };
  // Without MemAvailable the three parts are added up: 1000000 + 200000 + 800000 = 2000000. A
  // missing part counts as 0, but with neither MemAvailable nor MemFree there is no answer.
  // Available memory is capped at the total, so 5000 of 1000 becomes 1000.
  const Case cases[] = {
      {"current kernel", kMeminfo, 16000000, 4000000},
      {"no MemAvailable: free, buffers and cached",
       "MemTotal: 8000000 kB\nMemFree: 1000000 kB\nBuffers: 200000 kB\nCached: 800000 kB\n", 8000000, 2000000},
      {"no MemAvailable, no buffers", "MemTotal: 8000000 kB\nMemFree: 1000000 kB\n", 8000000, 1000000},
      {"more available than installed", "MemTotal: 1000 kB\nMemAvailable: 5000 kB\n", 1000, 1000},
      {"no line end at the end", "MemAvailable:   10 kB\nMemTotal:   40 kB", 40, 10},
      {"a similar name is not the field", "MemTotalX: 5 kB\nMemTotal: 100 kB\nMemAvailable: 50 kB\n", 100, 50},
      {"no MemTotal", "MemFree: 1000 kB\nMemAvailable: 1000 kB\n", std::nullopt, std::nullopt},
      {"MemTotal 0", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt, std::nullopt},
      {"no available memory at all", "MemTotal: 1000 kB\nCached: 10 kB\n", std::nullopt, std::nullopt},
      {"not a number", "MemTotal: lots kB\nMemAvailable: 10 kB\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::optional<MemoryStatus> s = parseMeminfo(k.text);
    ASSERT_EQ(s.has_value(), k.totalKb.has_value());
    if (!s) continue;
    // The kB of this format are units of 1024 bytes.
    EXPECT_EQ(s->totalBytes, *k.totalKb * 1024);
    EXPECT_EQ(s->availableBytes, *k.availableKb * 1024);
  }
}

TEST(MemoryLoad, IsTheShareOfMemoryNotAvailable) {
  // (1000 - 250) / 1000 = 0.75. The extra parentheses keep the macro from splitting its arguments
  // at the comma inside the braces.
  EXPECT_DOUBLE_EQ((MemoryStatus{1000, 250}.load()), 0.75);
  EXPECT_DOUBLE_EQ((MemoryStatus{1000, 1000}.load()), 0.0);
  EXPECT_DOUBLE_EQ((MemoryStatus{1000, 0}.load()), 1.0);
  EXPECT_DOUBLE_EQ((MemoryStatus{0, 0}.load()), 0.0);  // no figures, no division
  EXPECT_DOUBLE_EQ(parseMeminfo(kMeminfo)->load(), 0.75);
}

TEST(MemoryStatusFile, IsReadWholeAndAMissingFileGivesNoStatus) {
  test::TempDir dir;
  const auto file = dir.path() / "meminfo";
  test::writeFile(file, kMeminfo);
  const std::optional<MemoryStatus> s = readMemoryStatus(file);
  ASSERT_TRUE(s.has_value());
  // The suffix makes this a 64-bit product; 16384000000 does not fit in 32 bits.
  EXPECT_EQ(s->totalBytes, 16000000ull * 1024);
  EXPECT_FALSE(readMemoryStatus(dir.path() / "none").has_value());
  EXPECT_FALSE(readMemoryStatus(dir.path()).has_value());  // a folder
}

TEST(MemoryStatusFile, TheKernelsFiguresAreRead) {
  if (!std::filesystem::exists(kMeminfoPath)) GTEST_SKIP() << "no " << kMeminfoPath;
  const std::optional<MemoryStatus> s = readMemoryStatus();
  ASSERT_TRUE(s.has_value());
  // The real figures differ by machine and moment, so only what holds everywhere is checked.
  EXPECT_GT(s->totalBytes, 0u);
  EXPECT_LE(s->availableBytes, s->totalBytes);
}

}  // namespace
}  // namespace qv::memory
