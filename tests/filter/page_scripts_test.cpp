// The page scripts through a real store and scanner: the pop-up script at
// the start of the body and its restore after the last byte, the page-load
// script with fresh numbers per page, the three ONLOAD additions, and the
// page-scripts point with the message-board script first; none of the
// texts takes anything from the page, however hostile its URL and markup.
#include "filter/page_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/page_scan_fixture.h"
#include "filter/site_filters.h"

namespace qv::filter::test {
namespace {

const std::string kPopup =
    "\r\n\r\n<!-- BEGIN Quorvanta Javascript -->\r\n<script language='javascript'>\r\n"
    "          QV_ActualOpen=window.open;\r\n          function QV_NullWindow(){this.window;}\r\n"
    "          function QV_NewOpen(url,nam,atr){return(new QV_NullWindow());}\r\n"
    "          window.open=QV_NewOpen;\r\n</script>\r\n<!-- END Quorvanta Javascript -->\r\n\r\n";
const std::string kRestore =
    "<script> function QV_Restore(){window.open=QV_ActualOpen;} "
    "if(window.addEventListener) window.addEventListener('load',QV_Restore,false); "
    "else if(window.attachEvent) window.attachEvent('onload',QV_Restore); else QV_Restore(); </script>\r\n";

std::string pageLoad(int o, int n) {
  return "\r\n<!-- BEGIN Quorvanta PageLoad Detection -->\r\n<script language='javascript'>\r\n<!--\r\n"
         " function QV_Notify(x) {\r\n    var qvlC = new Image;\r\n\tif(x > 0) {\r\n"
         "\tif(parent.frames.length) qvlC.src='http://---quorvanta---/cmd=o" +
         std::to_string(o) + "='+parent.frames.length; else qvlC.src='http://---quorvanta---/cmd=n" +
         std::to_string(n) +
         "';\r\n\t}\r\n }\r\n//-->\r\n</script>\r\n<!-- END Quorvanta PageLoad Detection -->\r\n\r\n";
}

class PageScriptsTest : public PageScanFixture {
 protected:
  PageScriptsTest() {
    scripts.hooks().siteListRunning = [this] { return running; };
    scripts.attach(scanner.hooks(), store.hooks());
  }
  ~PageScriptsTest() override { store.hooks().closingScript = nullptr; }

  bool running = true;
  PageScripts scripts;
};

TEST_F(PageScriptsTest, PopupScriptAtTheStartAndRestoreAtTheEnd) {
  EXPECT_EQ(kPopup.size(), 318u);
  options = FLAG_POPUP;
  const std::string page = "<html><body onload='window.open(\"x.html\")'>hi <a href=# onclick='window.open()'>x</a>";
  FedPage& p = feedBody({page.substr(0, 20), page.substr(20), "</body></html>"});
  // The script is the first thing of the body the reader gets, before the page arrives.
  EXPECT_EQ(p.readyAfter[0], kPageHead);
  EXPECT_EQ(p.readyAfter[1].rfind(kPopup, 0), 0u);
  EXPECT_EQ(p.body(), kPopup + page + "</body></html>" + kRestore);
  EXPECT_EQ(stateOf(p)->points.popup, POINT_USED);
  // Without the flag neither script.
  options = 0;
  EXPECT_EQ(scanned(page), page);
}

TEST_F(PageScriptsTest, RestoreOnlyAfterTheUsedPopupPoint) {
  options = FLAG_POPUP;
  FedPage& p = feedBody({"<p>some text"}, false);
  store::MEMFILE& m = *entryOf(p);
  EXPECT_EQ(scripts.popupRestoreText(m), kRestore);
  m.Options &= ~FLAG_POPUP;
  EXPECT_EQ(scripts.popupRestoreText(m), "");
  // A resource that was never scanned (no page state) gets none.
  options = FLAG_POPUP;
  FedPage& image = feed({"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a"});
  EXPECT_EQ(image.out, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a");
}

TEST_F(PageScriptsTest, NotifyingPagesGetTheScriptAndOnloadAdditions) {
  options = OPTION_NOTIFY;
  struct Case {
    std::string page;
    std::string want;  // with @ where the page-load script goes
  } cases[] = {
      {"<html><head><title>t</title></head><body bgcolor=red>x</body>",
       "<html><head><title>t</title></head>@<body bgcolor=red ONLOAD='QV_Notify(1)'>x</body>"},
      {"<body onload='init()'>x", "@<body onload='QV_Notify(1);init()'>x"},
      {"<body ONLOAD=init()>x", "@<body ONLOAD=QV_Notify(1);init()>x"},
      {"<p>no body", "@<body ONLOAD='QV_Notify(1)'><p>no body"},
  };
  int c = 0;
  for (const Case& k : cases) {
    std::string want = k.want;
    want.replace(want.find('@'), 1, pageLoad(c + 1, c));
    EXPECT_EQ(scanned(k.page), want) << k.page;
    c += 2;
  }
  // Successive pages took fresh numbers: 1 and 0, then 3 and 2, ...
  EXPECT_EQ(scripts.pageLoadCounter(), 8);
}

TEST_F(PageScriptsTest, OnlyNotifyingPagesDuringARun) {
  const std::string page = "<body onload='init()'>x";
  // Without option letter 'n' nothing, whatever the run.
  options = 0;
  EXPECT_EQ(scanned(page), page);
  // With it but outside a run nothing either: the additions would call a
  // function the page does not have and break its own onload handler.
  options = OPTION_NOTIFY;
  running = false;
  EXPECT_EQ(scanned(page), page);
  EXPECT_EQ(scripts.pageLoadCounter(), 0);
}

TEST_F(PageScriptsTest, MessageBoardScriptComesFirst) {
  scripts.hooks().messageBoardScript = [](const store::MEMFILE& m) {
    return m.tag.view().find("board") != std::string_view::npos ? std::string("[BOARD]") : std::string();
  };
  options = OPTION_NOTIFY;
  FedPage& board = feed({kPageHead, "<body>text"}, true, "board.example:80/m.html");
  EXPECT_EQ(board.body(), "[BOARD]" + pageLoad(1, 0) + "<body ONLOAD='QV_Notify(1)'>text");
  // Alone on a page that does not notify.
  options = 0;
  FedPage& plain = feed({kPageHead, "<body>text"}, true, "board.example:80/n.html");
  EXPECT_EQ(plain.body(), "[BOARD]<body>text");
  EXPECT_EQ(scanned("<body>text"), "<body>text");
}

TEST_F(PageScriptsTest, TextsTakeNothingFromThePage) {
  // A hostile URL and markup around every point: each point gets its own
  // fixed text (wherever the scanner places it), and the page's bytes stay
  // as they were.
  options = OPTION_NOTIFY | FLAG_POPUP;
  const std::string key = "h:80/x'\");alert(1);//</script><script>alert(1)</script>&quot;\xE2\x80\xA8.html";
  const std::string page =
      "<title>\"</script><script>alert(1)</script></title><body onload=\"x');alert(1);//\">hi</body>";
  FedPage& p = feed({kPageHead, page}, true, key);
  std::string rest = p.body();
  for (const std::string& text : {kPopup, pageLoad(1, 0), std::string("QV_Notify(1);"), kRestore}) {
    const size_t at = rest.find(text);
    ASSERT_NE(at, std::string::npos) << text << "\n" << rest;
    rest.erase(at, text.size());
  }
  EXPECT_EQ(rest, page);
  store::MEMFILE& m = *entryOf(p);
  EXPECT_EQ(scripts.bodyTagText(m), "<body ONLOAD='QV_Notify(1)'>");
  EXPECT_EQ(scripts.onloadAttributeText(m), " ONLOAD='QV_Notify(1)'");
  EXPECT_EQ(scripts.onloadCallText(m), "QV_Notify(1);");
  EXPECT_EQ(scripts.popupScriptText(m), kPopup);
  EXPECT_EQ(scripts.popupRestoreText(m), kRestore);
}

}  // namespace
}  // namespace qv::filter::test
