// The header records' texts: the program's own traffic recognised, and the
// two record formats.
#include <gtest/gtest.h>

#include <string>

#include "monitor/header_records.h"

namespace qv::monitor {
namespace {

TEST(HeaderRecords, OwnTrafficIsTheOwnDomainOrThePseudoHostInAnyCase) {
  struct { const char* url; bool own; } cases[] = {
      {"---quorvanta---:80/prefetch", true}, {"x.---QuorVanta---.y:80/", true},
      {"www.quorvanta.example:80/AD=x", true}, {"WWW.QUORVANTA.EXAMPLE:80/", true},
      {"www.quorvanta.com:80/", false},     {"origin.test:80/quorvanta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnTraffic(c.url), c.own) << c.url;
}

TEST(HeaderRecords, RecordFormats) {
  EXPECT_EQ(requestRecord("h:80/p", "Sat Dec 16 10:30:00 2000\n", "GET / HTTP/1.0\r\n\r\n"),
            "h:80/p Sat Dec 16 10:30:00 2000\nGET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(responseRecord("h:80/p", "Sat Dec 16 10:30:00 2000\n", "HTTP/1.0 200 OK"),
            "h:80/p Sat Dec 16 10:30:00 2000\nHTTP/1.0 200 OK\n\n");
}

}  // namespace
}  // namespace qv::monitor
