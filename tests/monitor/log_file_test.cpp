// Log files: line feeds stored as CR LF, and trimLog in both modes around its
// limit, without a limit, and with a window that holds no boundary; the trim
// replaces the log whole, so an interrupted one leaves the old log.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "monitor/log_file.h"
#include "support/file_modes.h"
#include "support/temp_home.h"

namespace qv::monitor {
namespace {

TEST(LogFileText, LineFeedsBecomeCrLfAndCarriageReturnsStay) {
  EXPECT_EQ(withCrLf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(withCrLf("h: v\r\n\r\n"), "h: v\r\r\n\r\r\n");
  EXPECT_EQ(withCrLf("no line feed"), "no line feed");
}

TEST(LogFileText, RecordIsAppendedAndAnEmptyPathOpensNothing) {
  test::TempDir dir;
  const std::string path = (dir.dir() / "log.txt").string();
  for (const char* rec : {"one\n", "two\n"}) {
    LogFile f;
    ASSERT_TRUE(f.open(path, LogFile::Mode::AppendAndUpdate));
    EXPECT_TRUE(f.write(rec));
  }
  EXPECT_EQ(test::readFile(path), "one\r\ntwo\r\n");
  LogFile none;
  EXPECT_FALSE(none.open("", LogFile::Mode::Append));
  EXPECT_FALSE(none.write("x"));
}

struct TrimCase {
  const char* name;
  TrimMode mode;
  std::string before;
  int64_t limit;
  std::string after;
};

class TrimLogTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimLogTest, KeepsTheNewestBytesFromARecordBoundary) {
  const TrimCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir.dir() / "log.txt";
  test::writeFile(path, c.before);
  trimLog(path.string(), c.limit, c.mode);
  EXPECT_EQ(test::readFile(path), c.after);
}

const std::string kLines = "line one\r\nline two\r\nline three\r\n";  // 32 bytes
// Two request records as the request log stores them.
const std::string kBlockA = "h:80/a Sat Dec 16 10:30:00 2000\r\nGET /a HTTP/1.0\r\r\nHost: h\r\r\n\r\r\n";
const std::string kBlockB = "h:80/b Sat Dec 16 10:30:01 2000\r\nGET /b HTTP/1.0\r\r\nHost: h\r\r\n\r\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimLogTest,
    ::testing::Values(
        TrimCase{"LinesUnderTheLimitStay", TrimMode::Lines, kLines, 33, kLines},
        TrimCase{"LinesAtTheLimitLoseTheFirstLine", TrimMode::Lines, kLines, 32, "line two\r\nline three\r\n"},
        TrimCase{"LinesOverTheLimitStartAfterTheFirstLineFeedInTheWindow", TrimMode::Lines, kLines, 15,
                 "line three\r\n"},
        TrimCase{"NoLimitNeverTrims", TrimMode::Lines, kLines, -1, kLines},
        TrimCase{"WindowWithoutALineFeedStaysWholeFromMidLine", TrimMode::Lines, "first line\r\n0123456789abcdefghij",
                 12, "89abcdefghij"},
        TrimCase{"WindowEndingInItsOnlyLineFeedLeavesNothing", TrimMode::Lines, "0123456789abcdefghij\r\n", 12, ""},
        TrimCase{"LimitZeroEmptiesTheFile", TrimMode::Lines, kLines, 0, ""},
        TrimCase{"BlocksStartAfterTheBlankLine", TrimMode::Blocks, kBlockA + kBlockB, int64_t(kBlockB.size() + 10),
                 kBlockB},
        TrimCase{"BlocksAtTheLimitLoseTheFirstBlock", TrimMode::Blocks, kBlockA + kBlockB,
                 int64_t(kBlockA.size() + kBlockB.size()), kBlockB},
        TrimCase{"BlocksUnderTheLimitStay", TrimMode::Blocks, kBlockA + kBlockB,
                 int64_t(kBlockA.size() + kBlockB.size() + 1), kBlockA + kBlockB},
        TrimCase{"BlockWindowWithoutABoundaryStaysWhole", TrimMode::Blocks, kBlockA + "GET /c HTTP/1.0\r\r\nHost: h",
                 20, "c HTTP/1.0\r\r\nHost: h"},
        TrimCase{"BlockWindowEndingInItsOnlyBoundaryLeavesNothing", TrimMode::Blocks, kBlockA + kBlockB, 20, ""},
        TrimCase{"ResponseBlocksSeparatedByTwoCrLf", TrimMode::Blocks,
                 "u1 t\r\nHTTP/1.0 200 OK\r\r\nA: 1\r\n\r\nu2 t\r\nHTTP/1.0 404 No\r\n\r\n", 40,
                 "u2 t\r\nHTTP/1.0 404 No\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimLog, MissingFileStaysMissing) {
  test::TempDir dir;
  const auto path = dir.dir() / "absent.txt";
  trimLog(path.string(), 0, TrimMode::Lines);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Forty numbered lines of about 20 bytes; a limit of 400 keeps the newest ones.
std::string numberedLines() {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "record " + std::to_string(i) + " xxxxxxxxx\r\n";
  return lines;
}

// The trimmed copy is a new file renamed over the log: a reader that had
// the log open still reads the old log whole, never a log cut in place.
TEST(TrimLog, TheTrimmedCopyReplacesTheLogByRename) {
  test::TempDir dir;
  const auto path = dir.dir() / "log.txt";
  const std::string before = numberedLines();
  test::writeFile(path, before);
  std::ifstream held(path, std::ios::binary);
  ASSERT_TRUE(held);
  const auto inode = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t old = inode();

  trimLog(path.string(), 400, TrimMode::Lines);
  const std::string after = test::readFile(path);
  ASSERT_LE(after.size(), 400u);
  EXPECT_EQ(before.substr(before.size() - after.size()), after);
  EXPECT_NE(inode(), old);
  const std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir()), std::filesystem::directory_iterator()), 1);
}

// A process killed while its trim writes the trimmed copy (here by the file
// size limit, whose signal ends it in the middle of a write) leaves the old
// log whole.
TEST(TrimLog, ATrimKilledBeforeItsRenameLeavesTheOldLogWhole) {
  test::TempDir dir;
  const auto path = dir.dir() / "log.txt";
  const std::string before = numberedLines();
  test::writeFile(path, before);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{100, 100};  // bytes: far less than the 400 the trim keeps
    ::setrlimit(RLIMIT_FSIZE, &limit);
    trimLog(path.string(), 400, TrimMode::Lines);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the trim was not interrupted, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(test::readFile(path), before);
}

TEST(TrimLog, AKeptLogIsRewrittenOwnerOnly) {
  test::TempDir dir;
  const auto path = dir.dir() / "log.txt";
  test::writeFile(path, numberedLines());
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0666));
  trimLog(path.string(), 400, TrimMode::Lines);
  EXPECT_EQ(test::modeOf(path), 0600u);
}

TEST(TrimLog, LimitsCountThousandBytesPerUnit) {
  test::TempDir dir;
  const auto path = dir.dir() / "log.txt";
  std::string lines;
  for (int i = 0; lines.size() < 30000; ++i) lines += "record " + std::to_string(i) + " xxxxxxxxxxxxxxxx\r\n";
  test::writeFile(path, lines);
  trimLog(path.string(), 20 * 1000, TrimMode::Lines);
  const std::string kept = test::readFile(path);
  EXPECT_LE(kept.size(), 20000u);
  EXPECT_GT(kept.size(), 20000u - 40);  // less than one line was given up beyond the limit
  EXPECT_EQ(kept.rfind("record ", 0), 0u);
  EXPECT_EQ(lines.substr(lines.size() - kept.size()), kept);
}

}  // namespace
}  // namespace qv::monitor
