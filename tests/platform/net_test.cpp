// Tests for the pure parts of the sockets layer: the inet_addr-style address
// parser, address text and the loopback-peer rule, error kinds and names, and
// host-name lookup through hosts files and replaced resolvers. Every lookup
// here runs with QUORVANTA_HOSTS set, so no query ever leaves the machine.
#include "platform/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::net {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// ---- parseAddress ----

struct ParseCase {
  const char* text;
  bool valid;
  // Rows with valid set to false fill these with zeros that are never read, since the expected
  // value is then kNoneAddress.
  uint32_t a, b, c, d;  // the expected address when valid
};

// Two tests walk this table, so a row must hold for parseAddress and for the C library's inet_addr
// alike. A leading 0x means hex and a leading 0 octal, so 010 is 8. With fewer than four parts the
// last one covers the remaining bytes: in 1.2.65535 it spans two, and 65535 = 255 * 256 + 255
// gives 1.2.255.255. A lone 2130706433 is 127 * 16777216 + 1, hence 127.0.0.1.
const ParseCase kParseCases[] = {
    // a.b.c.d in each base
    {"127.0.0.1", true, 127, 0, 0, 1},
    {"0.0.0.0", true, 0, 0, 0, 0},
    {"192.168.1.20", true, 192, 168, 1, 20},
    {"0x7f.0.0.1", true, 127, 0, 0, 1},
    {"0X7F.0xA.0Xb.0xfF", true, 127, 10, 11, 255},
    {"0177.0.0.01", true, 127, 0, 0, 1},
    {"010.010.010.010", true, 8, 8, 8, 8},
    {"1.2.3.04", true, 1, 2, 3, 4},
    // short forms: the last part fills the rest
    {"127.1", true, 127, 0, 0, 1},
    {"1.2.65535", true, 1, 2, 255, 255},
    {"1.2.0x1234", true, 1, 2, 0x12, 0x34},
    {"1.16777215", true, 1, 255, 255, 255},
    {"10.0x10203", true, 10, 1, 2, 3},
    {"2130706433", true, 127, 0, 0, 1},
    {"0x7f000001", true, 127, 0, 0, 1},
    {"017700000001", true, 127, 0, 0, 1},
    {"0", true, 0, 0, 0, 0},
    {"80", true, 0, 0, 0, 80},
    {"00000000000000000001", true, 0, 0, 0, 1},
    // the first whitespace ends the address
    {"1.2.3.4 trailing words", true, 1, 2, 3, 4},
    {"1.2.3.4\t", true, 1, 2, 3, 4},
    {"1.2.3.4\r\n", true, 1, 2, 3, 4},
    // invalid
    {"", false, 0, 0, 0, 0},
    {" 1.2.3.4", false, 0, 0, 0, 0},
    {"1.2.3.4x", false, 0, 0, 0, 0},
    {"1.2.3.4.5", false, 0, 0, 0, 0},
    {"1.2.3.4.", false, 0, 0, 0, 0},
    {"1.2.3.", false, 0, 0, 0, 0},
    {".1.2.3", false, 0, 0, 0, 0},
    {"1..2", false, 0, 0, 0, 0},
    {"256.1.1.1", false, 0, 0, 0, 0},
    {"1.2.3.256", false, 0, 0, 0, 0},
    {"0x100.0.0.1", false, 0, 0, 0, 0},
    {"1.2.65536", false, 0, 0, 0, 0},
    {"1.16777216", false, 0, 0, 0, 0},
    {"4294967296", false, 0, 0, 0, 0},
    {"0x1ffffffff", false, 0, 0, 0, 0},
    {"99999999999999999999", false, 0, 0, 0, 0},
    {"08", false, 0, 0, 0, 0},
    {"01.02.03.08", false, 0, 0, 0, 0},
    {"0x", false, 0, 0, 0, 0},
    {"0x.1.2.3", false, 0, 0, 0, 0},
    {"0xg", false, 0, 0, 0, 0},
    {"00x1", false, 0, 0, 0, 0},
    {"+1", false, 0, 0, 0, 0},
    {"-1", false, 0, 0, 0, 0},
    {"a.b.c.d", false, 0, 0, 0, 0},
    {"localhost", false, 0, 0, 0, 0},
    {"::1", false, 0, 0, 0, 0},
};

TEST(NetParseAddressTest, ReadsTheClassicFormsAndRejectsTheRest) {
  for (const ParseCase& c : kParseCases) {
    const uint32_t want = c.valid ? makeAddress(c.a, c.b, c.c, c.d) : kNoneAddress;
    // The quotes in the message make leading, trailing and empty text visible when a row fails.
    EXPECT_EQ(parseAddress(c.text), want) << '"' << c.text << '"';
  }
}

// Checks the table against the platform itself, so a wrong expectation copied into both the table
// and the parser still shows up. Null is tested separately, because inet_addr must be given a real
// string.
TEST(NetParseAddressTest, AgreesWithTheCLibrarysInetAddr) {
  for (const ParseCase& c : kParseCases)
    EXPECT_EQ(parseAddress(c.text), ::inet_addr(c.text)) << '"' << c.text << '"';
}

TEST(NetParseAddressTest, AllOnesReadsAsTheFailureValueAsInetAddrDid) {
  EXPECT_EQ(parseAddress("255.255.255.255"), kNoneAddress);
  EXPECT_EQ(parseAddress("0xffffffff"), kNoneAddress);
  EXPECT_EQ(parseAddress("4294967295"), kNoneAddress);
  EXPECT_EQ(parseAddress(nullptr), kNoneAddress);
}

// ---- address text and loopback peers ----

TEST(NetAddressTest, MakeAddressIsNetworkOrderAndToStringReadsItBack) {
  const uint32_t ip = makeAddress(192, 168, 1, 20);
  // Looking at the bytes in memory order makes the check hold on little-endian and big-endian
  // machines; comparing against an integer constant would not.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ip);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[1], 168);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 20);
  EXPECT_EQ(toString(ip), "192.168.1.20");
  EXPECT_EQ(toString(kLoopbackAddress), "127.0.0.1");
  EXPECT_EQ(toString(kAnyAddress), "0.0.0.0");
  // The all-ones value prints as an ordinary address, not as an error text. Its bytes are equal,
  // so the literal needs no byte swapping.
  EXPECT_EQ(toString(0xFFFFFFFFu), "255.255.255.255");
  // Only plain decimal texts with four parts survive the round trip unchanged; 127.1 would come
  // back as 127.0.0.1.
  for (const char* text : {"10.0.0.1", "1.2.3.4", "200.100.50.25", "0.0.0.255"})
    EXPECT_EQ(toString(parseAddress(text)), text);
}

TEST(NetAddressTest, LoopbackPeersAre127Dot0Dot0DotAnything) {
  struct Case {
    uint8_t a, b, c, d;
    bool loopback;
  };
  const Case cases[] = {
      {127, 0, 0, 1, true},   {127, 0, 0, 0, true},   {127, 0, 0, 255, true},
      {127, 0, 1, 1, false},  {127, 1, 0, 1, false},  {126, 0, 0, 1, false},
      {128, 0, 0, 1, false},  {1, 0, 0, 127, false},  {0, 0, 0, 0, false},
      {10, 0, 0, 1, false},   {255, 255, 255, 255, false},
  };
  // The casts to int in the message matter because a uint8_t streams as a character, not as a
  // number.
  for (const Case& c : cases)
    EXPECT_EQ(isLoopbackPeer(makeAddress(c.a, c.b, c.c, c.d)), c.loopback)
        << int(c.a) << '.' << int(c.b) << '.' << int(c.c) << '.' << int(c.d);
}

// ---- errors ----

TEST(NetErrorTest, CodesMapToTheirKinds) {
  struct Case {
    int code;
    Error kind;
  };
  // Some rows may repeat a number, as EAGAIN and EWOULDBLOCK are equal on many systems; a table
  // allows that where duplicate switch labels would not compile. System errno values and the
  // lookup codes go through the same function, and a code it does not know, such as -7, ends as
  // Error::Other.
  const Case cases[] = {
      {0, Error::None},
      {EAGAIN, Error::WouldBlock},
      {EWOULDBLOCK, Error::WouldBlock},
      {EINPROGRESS, Error::InProgress},
      {EALREADY, Error::InProgress},
      {ECONNREFUSED, Error::ConnectionRefused},
      {ECONNRESET, Error::ConnectionReset},
      {ECONNABORTED, Error::ConnectionAborted},
      {ETIMEDOUT, Error::TimedOut},
      {EHOSTUNREACH, Error::HostUnreachable},
      {ENETUNREACH, Error::NetworkUnreachable},
      {ENETDOWN, Error::NetworkDown},
      {EADDRINUSE, Error::AddressInUse},
      {EADDRNOTAVAIL, Error::AddressNotAvailable},
      {ENOBUFS, Error::NoBuffers},
      {ENOMEM, Error::NoBuffers},
      {EMFILE, Error::TooManyFiles},
      {ENFILE, Error::TooManyFiles},
      {EOPNOTSUPP, Error::NotSupported},
      {EAFNOSUPPORT, Error::NotSupported},
      {EACCES, Error::AccessDenied},
      {EPERM, Error::AccessDenied},
      {EINTR, Error::Interrupted},
      {ENOTCONN, Error::NotConnected},
      {ESHUTDOWN, Error::Shutdown},
      {EPIPE, Error::Shutdown},
      {kHostNotFoundCode, Error::HostNotFound},
      {kNoDataCode, Error::HostNotFound},
      {kTryAgainCode, Error::TryAgain},
      {kNoRecoveryCode, Error::Other},
      {EBADF, Error::Other},
      {EINVAL, Error::Other},
      {-7, Error::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorKind(c.code), c.kind) << "code " << c.code << " gave " << errorName(errorKind(c.code));
}

// Literal numbers are used here so that changing a constant fails the test. The other tests use
// the names and would follow the change unnoticed.
TEST(NetErrorTest, LookupCodesAreTheWindowsSocketsNumbers) {
  EXPECT_EQ(kHostNotFoundCode, 11001);
  EXPECT_EQ(kTryAgainCode, 11002);
  EXPECT_EQ(kNoRecoveryCode, 11003);
  EXPECT_EQ(kNoDataCode, 11004);
}

TEST(NetErrorTest, EveryKindHasItsOwnName) {
  std::set<std::string> seen;
  // The walk relies on None being the first kind, Other the last, and the values between them
  // having no gaps. A kind placed after Other would not be visited.
  for (int k = static_cast<int>(Error::None); k <= static_cast<int>(Error::Other); ++k) {
    const char* name = errorName(static_cast<Error>(k));
    // This has to stop the test, since building a std::string from a null pointer on the next line
    // is undefined.
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name), "");
    // insert reports false in second when the name is already in the set, which is how two kinds
    // sharing a name are caught.
    EXPECT_TRUE(seen.insert(name).second) << "repeated name " << name;
  }
  EXPECT_STREQ(errorName(Error::None), "None");
  EXPECT_STREQ(errorName(Error::ConnectionRefused), "ConnectionRefused");
  EXPECT_STREQ(errorName(Error::WouldBlock), "WouldBlock");
  EXPECT_STREQ(errorName(Error::HostNotFound), "HostNotFound");
  EXPECT_STREQ(errorName(Error::Other), "Other");
}

// ---- lookup ----

// Every lookup test answers from a hosts file of its own (or /dev/null), and
// leaves the resolver as it found it.
class NetLookupTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no hosts file is shared. The file exists
  // before the variable points to it, and a test that writes nothing starts from an empty one.
  void SetUp() override {
    hosts_ = dir_.path() / "hosts";
    writeFile(hosts_, "");
    env_.emplace("QUORVANTA_HOSTS", hosts_.c_str());
  }
  // Test resolvers capture locals by reference, and those locals are gone once the test body
  // returns. Dropping the resolver here, which also happens after a failed ASSERT, keeps a later
  // lookup from calling into them.
  void TearDown() override { setResolver({}); }

  void writeHosts(const std::string& text) { writeFile(hosts_, text); }

  // Members are destroyed in reverse order, so the environment override ends before the directory
  // object does. Keep dir_ declared first.
  TempDir dir_{"qvnet"};
  std::filesystem::path hosts_;
  std::optional<ScopedEnv> env_;
};

const uint32_t kA = makeAddress(10, 0, 0, 1);
const uint32_t kB = makeAddress(10, 0, 0, 2);
const uint32_t kC = makeAddress(10, 0, 0, 3);

TEST_F(NetLookupTest, AnswersFromTheHostsFile) {
  writeHosts(
      "# test hosts\n"
      "10.0.0.1   www.example.test  example.test   # trailing comment\n"
      "::1        www.example.test ip6only.test\n"
      "10.0.0.2\twww.example.test\tmirror.example.test\r\n"
      "fe80::1%lo0 www.example.test\n"
      "10.0.0.1   www.example.test\n"  // a repeat, answered once
      "   10.0.0.3 WWW.Example.Test\n"
      "# 10.0.0.9 www.example.test commented.test\n"
      "10.0.0.7\n"
      "10.0.0.8 BigCase.TEST #alias-in-comment.test\n"
      "garbage line.test\n"
      "010.0.0.4 octal.test\n"
      "10.0.0.5.6 toolong.test\n");
  struct Case {
    const char* query;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"www.example.test", {kA, kB, kC}},
      {"WWW.EXAMPLE.TEST", {kA, kB, kC}},
      {"example.test", {kA}},
      {"mirror.example.test", {kB}},
      {"bigcase.test", {makeAddress(10, 0, 0, 8)}},
      {"BIGCASE.test", {makeAddress(10, 0, 0, 8)}},
  };
  for (const Case& c : cases) {
    // Starting at -1 proves that a successful lookup writes 0 instead of leaving the variable
    // alone.
    int error = -1;
    EXPECT_EQ(lookup(c.query, &error), c.want) << c.query;
    EXPECT_EQ(error, 0) << c.query;
  }
}

TEST_F(NetLookupTest, NamesTheFileLacksAreNotFound) {
  writeHosts(
      "10.0.0.1 known.test\n"
      "::1 ip6only.test\n"
      "# 10.0.0.9 commented.test\n"
      "10.0.0.8 real.test #alias-in-comment.test\n"
      "garbage line.test\n"
      "010.0.0.4 octal.test\n"
      "10.0.0.5.6 toolong.test\n"
      "10.0.0.6\n");
  for (const char* name : {"unknown.test", "ip6only.test", "commented.test", "alias-in-comment.test",
                           "line.test", "octal.test", "toolong.test", "known", "known.test.", "localhost",
                           ""}) {
    int error = 0;
    EXPECT_TRUE(lookup(name, &error).empty()) << '"' << name << '"';
    EXPECT_EQ(error, kHostNotFoundCode) << '"' << name << '"';
    // The same failure must be visible both through the out parameter and through the last error
    // kept for later calls.
    EXPECT_EQ(lastErrorKind(), Error::HostNotFound) << '"' << name << '"';
  }
}

TEST_F(NetLookupTest, DevNullAndMissingFilesFindNothing) {
  for (const char* path : {"/dev/null", "/nonexistent/qv-hosts", ""}) {
    // Overrides the fixture's setting for one pass of the loop. The names below normally resolve
    // on a connected machine, so finding nothing shows there is no fallback to the system's own
    // lookup.
    ScopedEnv env("QUORVANTA_HOSTS", path);
    for (const char* name : {"localhost", "example.com", "www.google.com"}) {
      int error = 0;
      EXPECT_TRUE(lookup(name, &error).empty()) << path << ' ' << name;
      EXPECT_EQ(error, kHostNotFoundCode) << path << ' ' << name;
    }
  }
}

// An answer cached from the first lookup would return kA again after the rewrite.
TEST_F(NetLookupTest, ReadsTheFileAfreshOnEachLookup) {
  writeHosts("10.0.0.1 moving.test\n");
  EXPECT_EQ(lookup("moving.test"), std::vector<uint32_t>{kA});
  writeHosts("10.0.0.2 moving.test\n");
  EXPECT_EQ(lookup("moving.test"), std::vector<uint32_t>{kB});
  writeHosts("");
  EXPECT_TRUE(lookup("moving.test").empty());
}

TEST_F(NetLookupTest, AnswersAtMostThirtyTwoAddressesInFileOrder) {
  std::string text;
  std::vector<uint32_t> want;
  for (int i = 1; i <= 40; ++i) {
    text += "10.1.0." + std::to_string(i) + " many.test\n";
    if (i <= 32) want.push_back(makeAddress(10, 1, 0, static_cast<uint8_t>(i)));
  }
  writeHosts(text);
  EXPECT_EQ(lookup("many.test"), want);
}

TEST_F(NetLookupTest, NumericAddressesAnswerThemselvesWithoutTheResolver) {
  int calls = 0;
  setResolver([&](const std::string&, int* error) {
    ++calls;
    *error = kHostNotFoundCode;
    return std::vector<uint32_t>{};
  });
  struct Case {
    const char* text;
    uint32_t want;
  };
  const Case cases[] = {
      {"10.1.2.3", makeAddress(10, 1, 2, 3)},
      {"127.1", kLoopbackAddress},
      {"0x7f.0.0.1", kLoopbackAddress},
      {"2130706433", kLoopbackAddress},
      {"255.255.255.255", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(lookup(c.text, &error), std::vector<uint32_t>{c.want}) << c.text;
    EXPECT_EQ(error, 0) << c.text;
  }
  EXPECT_EQ(calls, 0);
  // The same holds with the default resolver and an empty hosts file.
  setResolver({});
  ScopedEnv none("QUORVANTA_HOSTS", "/dev/null");
  EXPECT_EQ(lookup("10.1.2.3"), std::vector<uint32_t>{makeAddress(10, 1, 2, 3)});
  // Text that is not quite an address goes to the resolver instead.
  EXPECT_TRUE(lookup("10.1.2.3.4").empty());
  // The explicit length keeps the zero byte and the x after it: 8 characters, the zero and the x
  // make 10. Treated as a C string, this would end early and pass for the valid address 10.1.2.3.
  EXPECT_TRUE(lookup(std::string("10.1.2.3\0x", 10)).empty());
}

TEST_F(NetLookupTest, AReplacedResolverAnswersAndEmptyRestoresTheDefault) {
  writeHosts("10.0.0.3 swapped.test\n");
  std::vector<std::string> asked;
  // The answer repeats kB and leaves the error pointer untouched. lookup keeps the first of each
  // address in order, giving kB then kA, and still reports 0. The file's kC is absent because the
  // replacement is asked instead of the hosts file.
  const Resolver previous = setResolver([&](const std::string& host, int*) {
    asked.push_back(host);
    return std::vector<uint32_t>{kB, kA, kB};
  });
  EXPECT_FALSE(previous) << "the default resolver shows as empty";
  int error = -1;
  // The extra parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(lookup("swapped.test", &error), (std::vector<uint32_t>{kB, kA}));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(asked, std::vector<std::string>{"swapped.test"});

  const Resolver mine = setResolver({});
  EXPECT_TRUE(mine) << "setResolver hands back the one it replaced";
  EXPECT_EQ(lookup("swapped.test"), std::vector<uint32_t>{kC});
  // Still one entry, so the lookup after the restore did not reach the replaced resolver.
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(NetLookupTest, ResolverAnswersAreCappedAndFreedOfRepeats) {
  setResolver([](const std::string&, int*) {
    std::vector<uint32_t> all;
    for (int round = 0; round < 2; ++round)
      for (int i = 1; i <= 50; ++i) all.push_back(makeAddress(10, 2, 0, static_cast<uint8_t>(i)));
    return all;
  });
  std::vector<uint32_t> want;
  for (int i = 1; i <= 32; ++i) want.push_back(makeAddress(10, 2, 0, static_cast<uint8_t>(i)));
  EXPECT_EQ(lookup("crowd.test"), want);
}

// Codes set by the resolver pass through unchanged, while an empty answer with code 0 becomes
// kHostNotFoundCode, so an empty result does not look like a success.
TEST_F(NetLookupTest, ResolverFailuresReachTheCaller) {
  struct Case {
    int code;         // what the resolver reports
    int wantCode;     // what lookup reports
    Error wantKind;
  };
  const Case cases[] = {
      {kTryAgainCode, kTryAgainCode, Error::TryAgain},
      {kNoDataCode, kNoDataCode, Error::HostNotFound},
      {kNoRecoveryCode, kNoRecoveryCode, Error::Other},
      {0, kHostNotFoundCode, Error::HostNotFound},  // nothing found, nothing said
  };
  for (const Case& c : cases) {
    setResolver([&](const std::string&, int* error) {
      *error = c.code;
      return std::vector<uint32_t>{};
    });
    int error = -1;
    EXPECT_TRUE(lookup("failing.test", &error).empty());
    EXPECT_EQ(error, c.wantCode);
    EXPECT_EQ(lastError(), c.wantCode);
    EXPECT_EQ(lastErrorKind(), c.wantKind);
  }
}

TEST_F(NetLookupTest, AThrowingResolverFailsTheLookupWithoutThrowing) {
  // The return type is spelled out because a body that only throws would be deduced as void and
  // would not convert to a Resolver.
  setResolver([](const std::string&, int*) -> std::vector<uint32_t> { throw std::runtime_error("boom"); });
  int error = 0;
  std::vector<uint32_t> got;
  EXPECT_NO_THROW(got = lookup("throws.test", &error));
  EXPECT_TRUE(got.empty());
  // An exception is turned into the non-recoverable code, which errorKind maps to Error::Other.
  EXPECT_EQ(error, kNoRecoveryCode);
}

TEST_F(NetLookupTest, LastErrorBelongsToEachThread) {
  setResolver([](const std::string&, int* error) {
    *error = kTryAgainCode;
    return std::vector<uint32_t>{};
  });
  EXPECT_TRUE(lookup("a.test").empty());
  // The thread check below means something only if this thread already holds a nonzero code, so
  // the test stops here otherwise.
  ASSERT_EQ(lastError(), kTryAgainCode);
  int otherBefore = -1;
  int otherAfter = -1;
  // Joining in the same statement keeps the captured locals alive for the thread's whole run and
  // makes its writes visible to the checks that follow.
  std::thread([&] {
    otherBefore = lastError();
    lookup("10.0.0.1");  // succeeds; a success leaves the code alone
    otherAfter = lastError();
  }).join();
  EXPECT_EQ(otherBefore, 0);
  EXPECT_EQ(otherAfter, 0);
  // The successful lookup on the other thread must not have cleared this thread's code.
  EXPECT_EQ(lastError(), kTryAgainCode);
}

}  // namespace
}  // namespace qv::net
