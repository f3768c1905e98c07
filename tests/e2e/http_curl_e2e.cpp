// HTTP framing through the built program, with curl as the browser: a 1 GB
// upload with a Content-Length and chunked uploads arrive at the origin byte
// for byte and cost the proxy a few buffers; "Expect: 100-continue" is
// answered by the proxy so that curl never waits out its expect time-out; an
// answer to HEAD ends at its head, so the origin connection is pooled and the
// next GET goes on it; and a 50 MB download through a CONNECT tunnel arrives
// intact. The origin (UploadOrigin) hashes bodies instead of keeping them and
// records every request's head and connection; host names come from the
// program's own hosts file and all point at loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/executables.h"
#include "support/fifo_feeder.h"
#include "support/program_under_test.h"
#include "support/temp_home.h"
#include "support/upload_origin.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using test::ReceivedRequest;
using test::Reply;
using test::UploadOrigin;

constexpr uint64_t kMiB = 1u << 20;
#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the proxy relays about 40 MB/s, so 1 GB alone takes
// half a minute on an idle machine and much longer beside the rest of the
// suite: a quarter of it there still streams far more than any buffer the
// proxy may hold.
constexpr uint64_t kLargeUpload = 256 * kMiB;
#else
constexpr uint64_t kLargeUpload = 1024 * kMiB;
#endif
constexpr uint64_t kChunkedUpload = 64 * kMiB + 4321;  // not a multiple of any buffer size
constexpr uint64_t kExpectUpload = 4 * kMiB;
constexpr uint64_t kTunnelDownload = 50 * kMiB;
constexpr long kRssGrowthLimitKb = 16 * 1024;
constexpr int kLongSeconds = 300;  // an upload's or download's bound; a hang fails long before the test's time-out
constexpr int kShortSeconds = 20;  // a small exchange's bound: far beyond its time, far below the proxy's time-outs

constexpr char kHostNames[] = "upload.test chunked.test expect.test head.test tunnel.test";

std::string hex(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016" PRIx64, v);
  return b;
}

// The small body the origin answers an upload with: what it received.
std::string receipt(uint64_t bytes, uint64_t hash) {
  return "received " + std::to_string(bytes) + " bytes, hash " + hex(hash) + "\n";
}

// An upload's answer: 200 with the receipt, and the origin closes.
Reply receiptReply(const ReceivedRequest& r) {
  const std::string body = receipt(r.bodyBytes, r.bodyHash);
  return {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body,
          0, true};
}

// The first n bytes of the pattern in a file, written block by block.
void writePatternFile(const std::filesystem::path& p, uint64_t n) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(kMiB);
  for (uint64_t done = 0; done < n;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), n - done));
    test::fillPattern(done, block.data(), piece);
    out.write(block.data(), std::streamsize(piece));
    done += piece;
  }
}

// Where a file first differs from the first n bytes of the pattern, read
// block by block; -1 when it holds exactly them.
int64_t firstDifference(const std::filesystem::path& p, uint64_t n) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> got(kMiB), want(kMiB);
  uint64_t done = 0;
  while (in) {
    in.read(got.data(), std::streamsize(got.size()));
    const size_t count = size_t(in.gcount());
    if (count == 0) break;
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(count, n > done ? n - done : 0));
    test::fillPattern(done, want.data(), expected);
    if (count != expected || std::memcmp(got.data(), want.data(), count) != 0)
      for (size_t i = 0; i < count; ++i)
        if (i >= expected || got[i] != want[i]) return int64_t(done + i);
    done += count;
  }
  return done == n ? -1 : int64_t(done);
}

// The text curl's -w printed between "~~" marks, so that it can be told
// apart from -v lines and bodies (a format beginning with "@" would name a
// file of formats instead).
std::string written(const std::string& out) {
  const size_t a = out.rfind("~~", out.size() >= 2 ? out.size() - 2 : 0);
  const size_t b = a == std::string::npos || a == 0 ? std::string::npos : out.rfind("~~", a - 1);
  return b == std::string::npos ? std::string() : out.substr(b + 2, a - b - 2);
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class HttpCurlE2E : public ::testing::Test {
 protected:
  HttpCurlE2E() : hosts(writeHosts(files.dir() / "hosts")), program(QV_BINARY, "", hosts) {}

  static std::string writeHosts(const std::filesystem::path& p) {
    test::writeFile(p, std::string("127.0.0.1 ") + kHostNames + "\n");
    return p.string();
  }

  void SetUp() override { ASSERT_TRUE(program.up()) << program.output(); }

  void TearDown() override {
    const std::string wrong = program.stop();
    const std::string& out = program.output();
    EXPECT_EQ(wrong, "") << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }

  // curl through the proxy, loopback only (every proxy variable emptied),
  // giving up after maxSeconds; its exit code, with what it printed (stdout
  // and stderr) in *out.
  int curl(std::vector<std::string> args, std::string* out, int maxSeconds = kShortSeconds) {
    std::vector<std::string> argv = {test::findExecutable("curl"), "-sS", "--noproxy", "", "-x",
                                     "http://127.0.0.1:" + std::to_string(program.port()), "--max-time",
                                     std::to_string(maxSeconds)};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess c(argv, {"http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY="});
    const int rc = c.wait((maxSeconds + 30) * 1000);
    *out = c.output();
    return rc;
  }

  static std::string url(const char* host, const UploadOrigin& origin, const std::string& path) {
    return "http://" + std::string(host) + ":" + std::to_string(origin.port()) + path;
  }

  test::TempDir files{"qvcurl"};
  std::string hosts;
  test::ProgramUnderTest program;
};

// ---- uploads ----------------------------------------------------------------

// 1 GB with a Content-Length, read by curl from a pipe the test feeds (so
// that neither the test nor the disk holds it). curl would chunk a body of
// unknown size: the empty Transfer-Encoding line stops that, and the length
// is given instead.
TEST_F(HttpCurlE2E, GigabyteUploadArrivesWholeAndCostsTheProxyAFewBuffers) {
  UploadOrigin origin(receiptReply);
  test::FifoFeeder upload(files.dir() / "upload", kLargeUpload);
  ASSERT_TRUE(origin.ok() && upload.ok());
  const long before = program.peakRssKb();
  const auto start = Clock::now();
  std::string out;
  const int rc = curl({"-T", upload.path().string(), "-H", "Content-Length: " + std::to_string(kLargeUpload), "-H",
                       "Transfer-Encoding:", "-w", "~~%{http_code} %{size_upload}~~", url("upload.test", origin, "/sink")},
                      &out, kLongSeconds);
  upload.finish();
  const double took = seconds(start);
  const long after = program.peakRssKb();
  std::printf("[ upload ] %" PRIu64 " MB in %.1f s (%.0f MB/s); proxy peak RSS %ld kB before, %ld kB after\n",
              kLargeUpload / kMiB, took, double(kLargeUpload) / kMiB / took, before, after);

  ASSERT_EQ(rc, 0) << out << "\n" << origin.describe();
  EXPECT_EQ(upload.written(), kLargeUpload);
  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 1u) << origin.describe();
  const ReceivedRequest& r = got[0];
  EXPECT_EQ(r.requestLine, "PUT /sink HTTP/1.0");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(kLargeUpload)) << r.head;
  EXPECT_EQ(r.header("Connection"), "Keep-Alive") << r.head;
  EXPECT_FALSE(r.hasHeader("Transfer-Encoding")) << r.head;
  EXPECT_FALSE(r.hasHeader("Expect")) << r.head;  // the proxy answered it itself
  EXPECT_EQ(r.fault, "");
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.bodyBytes, kLargeUpload);
  EXPECT_EQ(r.bodyHash, upload.hash());
  // curl got the origin's whole answer, which names exactly what was sent.
  EXPECT_EQ(out, receipt(kLargeUpload, upload.hash()) + "~~200 " + std::to_string(kLargeUpload) + "~~");
  EXPECT_LT(after - before, kRssGrowthLimitKb) << "peak RSS " << before << " kB before, " << after << " kB after";
}

// curl chunks a body read from a pipe; the proxy streams it on, re-chunked,
// under an HTTP/1.1 request line.
TEST_F(HttpCurlE2E, ChunkedUploadArrivesAsAValidChunkedBodyOfTheSameBytes) {
  UploadOrigin origin(receiptReply);
  test::FifoFeeder upload(files.dir() / "upload", kChunkedUpload);
  ASSERT_TRUE(origin.ok() && upload.ok());
  const long before = program.peakRssKb();
  std::string out;
  const int rc = curl({"-T", upload.path().string(), "-w", "~~%{http_code} %{size_upload}~~",
                       url("chunked.test", origin, "/chunked")},
                      &out, kLongSeconds);
  upload.finish();
  const long after = program.peakRssKb();
  std::printf("[ chunked upload ] proxy peak RSS %ld kB before, %ld kB after\n", before, after);

  ASSERT_EQ(rc, 0) << out << "\n" << origin.describe();
  EXPECT_EQ(upload.written(), kChunkedUpload);
  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 1u) << origin.describe();
  const ReceivedRequest& r = got[0];
  EXPECT_EQ(r.requestLine, "PUT /chunked HTTP/1.1");
  EXPECT_EQ(r.header("Host"), "chunked.test:" + std::to_string(origin.port())) << r.head;
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked") << r.head;
  EXPECT_FALSE(r.hasHeader("Content-Length")) << r.head;
  EXPECT_FALSE(r.hasHeader("Expect")) << r.head;
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.fault, "");
  EXPECT_TRUE(r.complete);  // through the last chunk and the trailer's end
  EXPECT_GT(r.chunks, 0u);
  EXPECT_EQ(r.bodyBytes, kChunkedUpload);
  EXPECT_EQ(r.bodyHash, upload.hash());
  EXPECT_EQ(written(out).rfind("200 ", 0), 0u) << out;
  EXPECT_EQ(out.substr(0, out.find("~~")), receipt(kChunkedUpload, upload.hash())) << out;
  EXPECT_LT(after - before, kRssGrowthLimitKb) << "peak RSS " << before << " kB before, " << after << " kB after";
}

// A small POST the browser itself says is chunked, read from a file: below
// the size the proxy would read whole, yet chunked, so streamed as well.
TEST_F(HttpCurlE2E, SmallChunkedPostFromAFileArrivesAsTheSameBytes) {
  const uint64_t size = 20000;
  const std::filesystem::path file = files.dir() / "form.bin";
  writePatternFile(file, size);
  UploadOrigin origin(receiptReply);
  ASSERT_TRUE(origin.ok());
  std::string out;
  ASSERT_EQ(curl({"-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/octet-stream", "--data-binary",
                  "@" + file.string(), "-w", "~~%{http_code}~~", url("chunked.test", origin, "/form")},
                 &out),
            0)
      << out << "\n"
      << origin.describe();
  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 1u) << origin.describe();
  const ReceivedRequest& r = got[0];
  EXPECT_EQ(r.requestLine, "POST /form HTTP/1.1");
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked") << r.head;
  EXPECT_FALSE(r.hasHeader("Content-Length")) << r.head;
  EXPECT_EQ(r.fault, "");
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.bodyBytes, size);
  EXPECT_EQ(r.bodyHash, test::patternHash(size));
  EXPECT_EQ(out, receipt(size, test::patternHash(size)) + "~~200~~");
}

// curl waits up to a second for "100 Continue" before it sends a body it
// announced with "Expect: 100-continue". The proxy answers at once, so the
// upload takes no longer than the same upload without the Expect line; the
// margin is half the wait, far beyond any jitter of a 4 MB upload.
TEST_F(HttpCurlE2E, ExpectContinueIsAnsweredWithoutCurlsOneSecondWait) {
  const std::filesystem::path file = files.dir() / "upload.bin";
  writePatternFile(file, kExpectUpload);
  UploadOrigin origin(receiptReply);
  ASSERT_TRUE(origin.ok());
  const std::string expected = receipt(kExpectUpload, test::patternHash(kExpectUpload));

  // The shorter of two tries of each, alternating, so that one slow moment
  // of the machine cannot tip the comparison.
  double withExpect = 1e9, without = 1e9;
  for (int round = 0; round < 2; ++round) {
    for (const bool expect : {true, false}) {
      std::string out;
      const std::vector<std::string> args = {"-v", "-T", file.string(), "-H",
                                             expect ? "Expect: 100-continue" : "Expect:", "-w",
                                             "~~%{http_code} %{time_total}~~",
                                             url("expect.test", origin, expect ? "/expect" : "/plain")};
      ASSERT_EQ(curl(args, &out), 0) << out << "\n" << origin.describe();
      EXPECT_NE(out.find(expected), std::string::npos) << out;
      const std::string w = written(out);
      ASSERT_EQ(w.rfind("200 ", 0), 0u) << out;
      const double total = std::stod(w.substr(4));
      if (expect) {
        // The proxy's own interim answer, and no give-up on it by curl.
        EXPECT_NE(out.find("> Expect: 100-continue"), std::string::npos) << out;
        EXPECT_NE(out.find("< HTTP/1.1 100 Continue"), std::string::npos) << out;
        EXPECT_EQ(out.find("Done waiting for 100-continue"), std::string::npos) << out;
        withExpect = std::min(withExpect, total);
      } else {
        EXPECT_EQ(out.find("> Expect:"), std::string::npos) << out;
        without = std::min(without, total);
      }
    }
  }
  std::printf("[ expect ] upload with Expect: 100-continue %.3f s, without %.3f s\n", withExpect, without);
  EXPECT_LT(withExpect - without, 0.5) << "with Expect " << withExpect << " s, without " << without << " s";

  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 4u) << origin.describe();
  for (const ReceivedRequest& r : got) {
    EXPECT_FALSE(r.hasHeader("Expect")) << r.head;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kExpectUpload)) << r.head;
    EXPECT_TRUE(r.complete) << r.head;
    EXPECT_EQ(r.bodyBytes, kExpectUpload) << r.head;
    EXPECT_EQ(r.bodyHash, test::patternHash(kExpectUpload)) << r.head;
  }
}

// ---- responses ----------------------------------------------------------------

// The origin answers HEAD with the length the body would have and no body,
// on a kept connection. The proxy must end that answer at its head: it is
// then done with the connection, pools it, and sends the next GET on it.
TEST_F(HttpCurlE2E, HeadAnswerEndsAtItsHeadAndItsConnectionCarriesTheNextGet) {
  const uint64_t size = 5000;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(size) + "\r\nConnection: keep-alive\r\n\r\n";
  UploadOrigin origin([&](const ReceivedRequest& r) {
    return Reply{head, r.method == "HEAD" ? 0 : size, false};
  });
  ASSERT_TRUE(origin.ok());
  const std::string page = url("head.test", origin, "/page");

  std::string out;
  ASSERT_EQ(curl({"-I", page}, &out), 0) << out << "\n" << origin.describe();
  EXPECT_EQ(out.rfind("HTTP/1.", 0), 0u) << out;
  EXPECT_NE(out.find(" 200 OK\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << out;

  const std::filesystem::path file = files.dir() / "page.bin";
  ASSERT_EQ(curl({"-o", file.string(), "-w", "~~%{http_code} %{size_download}~~", page}, &out), 0)
      << out << "\n"
      << origin.describe();
  EXPECT_EQ(written(out), "200 " + std::to_string(size)) << out;
  EXPECT_EQ(firstDifference(file, size), -1);

  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 2u) << origin.describe();
  EXPECT_EQ(got[0].method, "HEAD");
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[0].target, "/page");
  EXPECT_EQ(got[1].target, "/page");
  // Both on the one connection the origin accepted.
  EXPECT_EQ(origin.accepted(), 1) << origin.describe();
  EXPECT_EQ(got[1].connection, got[0].connection);
  EXPECT_EQ(got[1].onConnection, 1);
}

// ---- tunnel -------------------------------------------------------------------

// curl -p asks for a CONNECT tunnel even for an http:// URL, so the origin's
// answer crosses the tunnel as it would over TLS, untouched by the proxy.
TEST_F(HttpCurlE2E, FiftyMegabyteDownloadThroughATunnelArrivesIntact) {
  UploadOrigin origin([](const ReceivedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(kTunnelDownload) + "\r\n\r\n",
                 kTunnelDownload, true};
  });
  ASSERT_TRUE(origin.ok());
  const std::filesystem::path file = files.dir() / "big.bin";
  const auto start = Clock::now();
  std::string out;
  ASSERT_EQ(curl({"-p", "-o", file.string(), "-w", "~~%{http_code} %{size_download}~~",
                  url("tunnel.test", origin, "/big")},
                 &out, kLongSeconds),
            0)
      << out << "\n"
      << origin.describe();
  const double took = seconds(start);
  std::printf("[ tunnel ] %" PRIu64 " MB in %.2f s: %.0f MB/s\n", kTunnelDownload / kMiB, took,
              double(kTunnelDownload) / kMiB / took);
  EXPECT_EQ(written(out), "200 " + std::to_string(kTunnelDownload)) << out;
  EXPECT_EQ(std::filesystem::file_size(file), kTunnelDownload);
  EXPECT_EQ(firstDifference(file, kTunnelDownload), -1);

  const std::vector<ReceivedRequest> got = origin.requests();
  ASSERT_EQ(got.size(), 1u) << origin.describe();
  // curl's own request, as it sent it into the tunnel.
  EXPECT_EQ(got[0].requestLine, "GET /big HTTP/1.1");
  EXPECT_EQ(got[0].header("Host"), "tunnel.test:" + std::to_string(origin.port())) << got[0].head;
}

}  // namespace
}  // namespace qv
