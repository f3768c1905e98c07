// Inputs the fuzz targets found that broke the request filter, kept as
// cases: removing header lines never reaches into the blank line or the
// body, even when the request mixes CR LF and bare LF line ends, and no
// Cookie line is left however the removals join the lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/site_filters.h"
#include "prefetch/page_flags_fixture.h"
#include "proxy/request.h"

namespace qv::prefetch::test {
namespace {

class PrefetchFuzzRegressions : public PageFlagsFixture {
 protected:
  // Runs the filter on a request for http://www.a.com/news/ that was never
  // delivered before, so its conditional lines go.
  std::string filter(const std::string& text) {
    request.release();
    request.setHost("www.a.com");
    request.setPath("news/");
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const uint32_t n = store->filterRequest(request, buf.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf.data(), n);
  }
  proxy::REQUEST request;
};

TEST_F(PrefetchFuzzRegressions, RemovedLinesNeverReachTheBody) {
  siteFlags = filter::FLAG_COOKIES | filter::FLAG_ADS;
  store->initPageFlagsStore();
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      // Once the header lines are gone the request line's bare LF meets the
      // blank line's CR LF: the body's lines still are no headers.
      {"body lines stay", "POST http://www.a.com/news/ HTTP/1.0\nIf-None-Match: x\r\n\r\nIf-Match: b\r\nCookie: c: d",
       "POST http://www.a.com/news/ HTTP/1.0\n\r\nIf-Match: b\r\nCookie: c: d"},
      // A last header line ending in a bare LF does not take the blank
      // line's CR with it.
      {"blank line stays", "GET http://www.a.com/news/ HTTP/1.0\r\nIf-Range: a\nCookie: c\r\n\r\nbody",
       "GET http://www.a.com/news/ HTTP/1.0\r\n\r\nbody"},
      // The same with consistent line ends, as before.
      {"plain", "GET http://www.a.com/news/ HTTP/1.0\r\nIf-Range: a\r\nCookie: c\r\nAccept: */*\r\n\r\nIf-x: 1",
       "GET http://www.a.com/news/ HTTP/1.0\r\nAccept: */*\r\n\r\nIf-x: 1"},
      // A conditional line ended by LF CR goes with both, which makes the
      // next line a Cookie line only then: it goes too.
      {"cookie line made by a removal",
       "GET http://www.a.com/news/ HTTP/1.0\nIf-None-Match:x \n\rCookie: a=b\r\n\r\nIf-Match: body\r\nCookie: body",
       "GET http://www.a.com/news/ HTTP/1.0\n\r\nIf-Match: body\r\nCookie: body"},
  };
  for (const Case& c : cases) EXPECT_EQ(filter(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace qv::prefetch::test
