// The program binds the ad rewriter and the page scripts: a page written to
// the program's own store comes out with its ad replaced by the placeholder
// and with the pop-up script at its start and the restore at its end.
#include <gtest/gtest.h>

#include <string>

#include "common/fixed_text.h"
#include "filter/site_filters.h"
#include "shell/program.h"
#include "support/temp_home.h"

namespace qv {
namespace {

TEST(AdRewritingWiring, PagesInTheProgramsStoreAreRewritten) {
  test::TempHome tmp;
  Program p(tmp.home(), ProgramOptions{});
  p.settings.rec.FILTER = filter::FLAG_ADS | filter::FLAG_POPUP;
  copyText(p.settings.AdList, "/ads/");
  store::ResourceStore& s = p.engine.store;
  int index = -1;
  const char* key = "h:80/page.html";
  int w = s.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
  ASSERT_GE(w, 0);
  int i = index;
  int r = s.openEntry(key, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &i, 0, 0);
  ASSERT_GE(r, 0);
  const std::string page =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=/go><img src=/ads/b.gif alt='Buy now'></a>";
  int32_t n = 0;
  ASSERT_EQ(s.writeData(w, page.data(), static_cast<int32_t>(page.size()), &n, nullptr, nullptr), 1);
  s.finishEntry(w, nullptr);
  std::string out;
  char chunk[4096];
  for (;;) {
    int32_t got = 0;
    if (!s.readData(r, chunk, sizeof chunk, &got) || got == 0) break;
    out.append(chunk, static_cast<size_t>(got));
  }
  s.closeHandle(r);
  s.closeHandle(w);
  const std::string body = out.substr(out.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.find("\r\n\r\n<!-- BEGIN Quorvanta Javascript -->"), 0u) << body;
  EXPECT_NE(body.find("src='http://www.quorvanta.com/AD=Buy+now!X!-1!Y!-1' ></a>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<img src=/ads/b.gif"), std::string::npos) << body;
  const std::string restoreEnd = "QV_Restore(); </script>\r\n";
  EXPECT_EQ(body.substr(body.size() - restoreEnd.size()), restoreEnd);
  EXPECT_EQ(p.settings.rec.AdsBlocked, 1);
}

}  // namespace
}  // namespace qv
