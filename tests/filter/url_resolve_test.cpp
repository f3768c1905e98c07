// resolveURL against a page's base: relative, root-relative, absolute and
// protocol-relative URLs in both port modes, URLs of other schemes, "../"
// climbing down to the host and no further, and results that do not fit.
#include "filter/url_resolve.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::filter {
namespace {

std::string resolved(std::string_view host, std::string_view href, std::string_view path, int noDefaultPort,
                     size_t size = 4096) {
  std::string out(size, 'x');
  const size_t n = resolveURL(out.data(), host, href, path, size, noDefaultPort);
  EXPECT_EQ(out.c_str(), std::string(out.c_str(), n));
  return out.substr(0, n);
}

TEST(ResolveURL, Table) {
  struct Case {
    const char* host;
    const char* path;
    const char* href;
    int noDefaultPort;
    const char* want;
  } cases[] = {
      // The page h:80/dir/page.html.
      {"http://h", ":80/dir/", "x.html", 0, "http://h:80/dir/x.html"},
      {"http://h", ":80/dir/", "x.html", 1, "http://h:80/dir/x.html"},
      {"http://h", ":80/dir/", "../up.html", 0, "http://h:80/up.html"},
      {"http://h", ":80/dir/", "../../../up.html", 0, "http://h:80/up.html"},  // the floor holds
      {"http://h", ":80/dir/", "/top.html", 0, "http://h/top.html"},
      {"http://h", ":80/dir/", "/top.html", 1, "http://h/top.html"},
      {"http://h", ":80/dir/", "/../top.html", 0, "http://h/top.html"},
      {"http://h", ":80/dir/", "http://o/a.gif", 0, "http://o:80/a.gif"},
      {"http://h", ":80/dir/", "http://o/a.gif", 1, "http://o/a.gif"},
      {"http://h", ":80/dir/", "http://o:8080/a.gif", 0, "http://o:8080/a.gif"},
      {"http://h", ":80/dir/", "http://o", 0, "http://o"},  // no "/" after the host: no port
      {"http://h", ":80/a/b/c/", "../../x", 0, "http://h:80/a/x"},
      {"http://h", ":80/a/", "./x", 0, "http://h:80/a/./x"},  // "./" stays as written
      {"http://h", ":80/a/", "b/../c", 0, "http://h:80/a/c"},
      {"http://h", ":80/a/", "x?u=../y", 0, "http://h:80/a/x?u=../y"},  // the query is not a path
      {"http://h", ":80/a/", "", 0, "http://h:80/a/"},
      // A base set by a base tag, with and without its default port.
      {"http://b:80", "/d/", "x", 1, "http://b/d/x"},
      {"http://b:80", "/d/", "x", 0, "http://b:80/d/x"},
      {"http://b:8080", "/d/", "x", 1, "http://b:8080/d/x"},
      // A protocol-relative URL names its own host, not a path on the page's.
      {"http://h", ":80/dir/", "//o/a.gif", 0, "http://o:80/a.gif"},
      {"http://h", ":80/dir/", "//o/a.gif", 1, "http://o/a.gif"},
      {"http://h", ":80/dir/", "//o:8080/a.gif", 0, "http://o:8080/a.gif"},
      {"http://h", ":80/dir/", "//o", 0, "http://o"},
      {"http://b:80", "/d/", "//o/x", 1, "http://o/x"},
      // Other schemes keep their form: never a path of the page.
      {"http://h", ":80/dir/", "https://o/a", 1, "https://o/a"},
      {"http://h", ":80/dir/", "HTTPS://O/A", 1, "HTTPS://O/A"},
      {"http://h", ":80/dir/", "ftp://o/a", 1, "ftp://o/a"},
      {"http://h", ":80/dir/", "javascript:void(0)", 0, "javascript:void(0)"},
      {"http://h", ":80/dir/", "javascript:void(0)", 1, "javascript:void(0)"},
      {"http://h", ":80/dir/", "javascript:go('http://o/x')", 1, "javascript:go('http://o/x')"},
      {"http://h", ":80/dir/", "mailto:a@o", 1, "mailto:a@o"},
      {"http://h", ":80/dir/", "data:image/gif;base64,R0lG/OD==", 0, "data:image/gif;base64,R0lG/OD=="},
      {"http://h", ":80/dir/", "tel:+4930123", 1, "tel:+4930123"},
      {"http://h", ":80/dir/", "about:blank", 1, "about:blank"},
      {"http://h", ":80/dir/", "x-app.v2+web://o/a", 1, "x-app.v2+web://o/a"},
      // Not a scheme: a "://" further on, a digit first, a character a scheme
      // cannot hold.
      {"http://h", ":80/dir/", "next.html?from=http://o/y", 0, "http://h:80/dir/next.html?from=http://o/y"},
      {"http://h", ":80/dir/", "2:1.html", 0, "http://h:80/dir/2:1.html"},
      {"http://h", ":80/dir/", "a_b:c", 0, "http://h:80/dir/a_b:c"},
      // Spaces and control characters around the URL are not part of it.
      {"http://h", ":80/dir/", "  x.html\r\n", 0, "http://h:80/dir/x.html"},
      {"http://h", ":80/dir/", " javascript:void(0)", 1, "javascript:void(0)"},
      {"http://h", ":80/dir/", "\t//o/a", 1, "http://o/a"},
      {"http://h", ":80/dir/", " ", 0, "http://h:80/dir/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolved(c.host, c.href, c.path, c.noDefaultPort), c.want)
        << c.host << " " << c.path << " " << c.href << " " << c.noDefaultPort;
}

TEST(ResolveURL, ResultThatDoesNotFitIsEmpty) {
  // "http://h:80/dir/x.html" is 22 characters.
  EXPECT_EQ(resolved("http://h", "x.html", ":80/dir/", 0, 23), "http://h:80/dir/x.html");
  EXPECT_EQ(resolved("http://h", "x.html", ":80/dir/", 0, 22), "");
  EXPECT_EQ(resolved("http://h", "http://o/a.gif", "", 0, 10), "");
  // "http://o:80/a.gif" is 17 characters, the scheme it takes included.
  EXPECT_EQ(resolved("http://h", "//o/a.gif", ":80/", 0, 18), "http://o:80/a.gif");
  EXPECT_EQ(resolved("http://h", "//o/a.gif", ":80/", 0, 17), "");
  // A climb that would bring a too-long result back into the buffer still
  // leaves it empty: it did not fit on the way.
  EXPECT_EQ(resolved("http://h", "aaaaaaaaaaaaaaaa/../x", ":80/", 0, 20), "");
  char one[1] = {'z'};
  EXPECT_EQ(resolveURL(one, "http://h", "x", ":80/", 1, 0), 0u);
  EXPECT_EQ(one[0], '\0');
}

}  // namespace
}  // namespace qv::filter
