// The page scanner through a real store: filters applied in place (scripts,
// blinking text, sounds, background attributes, ad frames), the tag decision
// inside scripts and blocked frames, held-back tails and their release, cut
// regions across chunks, the crawler and SiteMapper calls, pages that are
// not scanned, and the same output however the page is split.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/page_scan_fixture.h"
#include "store/response_headers.h"
#include "filter/tag_attributes.h"
#include "settings/settings_record.h"

namespace qv::filter::test {
namespace {

using settings::FILTER_ADS;
using settings::FILTER_BLINK;
using settings::FILTER_IMAGES;
using settings::FILTER_SCRIPT;
using settings::FILTER_SOUND;

std::string spaces(size_t n) { return std::string(n, ' '); }
class PageScannerTest : public PageScanFixture {};

TEST_F(PageScannerTest, FiltersInPlace) {
  const std::string script = "<script language=js>if (a<b && c) x('<b>');</script>";
  const std::string scriptComment = "<script><!-- if (a<b) -->y</script>";
  const std::string bodyTag = "<body background='x.gif' bgcolor=red text=black>";
  struct Case {
    uint32_t flags;
    std::string page;
    std::string want;
  } cases[] = {
      {FILTER_SCRIPT, "<p>a" + script + "b", "<p>a" + spaces(script.size()) + "b"},
      {0, "<p>a" + script + "b", "<p>a" + script + "b"},
      {FILTER_SCRIPT, scriptComment + "<i>z</i>", spaces(scriptComment.size()) + "<i>z</i>"},
      {FILTER_SCRIPT, "<SCRIPT>x</SCRIPT >y", spaces(19) + "y"},
      {FILTER_BLINK, "<blink>Hot</blink>!", spaces(7) + "Hot" + spaces(8) + "!"},
      {0, "<blink>Hot</blink>!", "<blink>Hot</blink>!"},
      {FILTER_SOUND, "<bgsound src=a.mid><embed src=b.mid></embed>x",
       spaces(std::strlen("<bgsound src=a.mid><embed src=b.mid></embed>")) + "x"},
      {FILTER_BLINK, "<bgsound src=a.mid>", "<bgsound src=a.mid>"},
      {FILTER_IMAGES, bodyTag + "x", "<body" + spaces(std::strlen(" background='x.gif' bgcolor=red")) + " text=black>x"},
      {FILTER_IMAGES, "<body background bgcolor=red>", "<body background bgcolor=red>"},  // no "=": stop
      {FILTER_IMAGES, "<p background=x.gif>", "<p background=x.gif>"},  // only body tags
      {FILTER_SCRIPT | FILTER_BLINK | FILTER_SOUND | FILTER_IMAGES, "<p>plain <b>text</b> &amp; <!-- note --></p>",
       "<p>plain <b>text</b> &amp; <!-- note --></p>"},
  };
  for (const Case& c : cases) {
    options = c.flags;
    const std::string got = scanned(c.page);
    EXPECT_EQ(got.size(), c.page.size()) << c.page;
    EXPECT_EQ(got, c.want) << c.page;
  }
}

// Each content filter alone on a page that has what every one of them
// removes: only its own part becomes spaces.
// A writer makes its page's scanner state and the header viewer's copy
// before the hold in which the headers are processed: the processing takes
// the state of a page and the copy of the very block it stores, and leaves
// the rest to the writer, also when the entry goes while they are lent.
TEST_F(PageScannerTest, WhatAWriterMadeBeforeTheHoldIsWhatItsResponseGets) {
  const std::string body = "<a href=\"x.html\">x</a>";
  const std::string dataHead = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  struct {
    bool html;
    bool sameBlock;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    const std::string key = c.html ? "h:80/dir/page.html" : "h:80/dir/data.bin";
    const std::string head = c.html ? kPageHead : dataHead;
    const std::string block = c.sameBlock ? head : "HTTP/1.0 200 Other\r\n\r\n";
    int index = -1;
    const int w = store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
    ASSERT_GE(w, 0);
    store::HeadMakings made;
    made.page = scanner.makePageState(key);
    ASSERT_NE(made.page, nullptr);
    PAGESTATE* state = made.page;
    store::ResponseHeaders::prepareMakings(made, block);
    const char* shown = made.shown.view().data();
    const std::string response = head + body;
    int32_t n = 0;
    store.lock();
    ASSERT_TRUE(store.lendMakings(w, &made));
    EXPECT_EQ(store.writeData(w, response.data(), static_cast<int32_t>(response.size()), &n, nullptr, nullptr), 1);
    store.endLoan(w);
    EXPECT_EQ(store.entry(index)->made, nullptr);
    EXPECT_EQ(store.entry(index)->rsh.view(), head.substr(0, head.size() - 4)) << key;
    EXPECT_EQ(store.entry(index)->rsh.view().data() == shown, c.sameBlock) << key;
    EXPECT_EQ(made.shown.present(), !c.sameBlock) << key;
    store.unlock();
    EXPECT_EQ(store.pageStateByIndex(index), c.html ? state : nullptr) << key;
    EXPECT_EQ(made.page, c.html ? nullptr : state) << key;
    PageScanner::dropPageState(made.page);
    store.finishEntry(w, nullptr);
    store.closeHandle(w);
  }

  const int w = store.openEntry("h:80/gone.html", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0);
  ASSERT_GE(w, 0);
  store::HeadMakings made;
  made.page = scanner.makePageState("h:80/gone.html");
  store.lock();
  ASSERT_TRUE(store.lendMakings(w, &made));
  store.discard(w);
  store.closeHandle(w);  // the entry goes; what was lent is still the writer's
  EXPECT_EQ(store.entriesInUse(), 0);
  store.endLoan(w);
  EXPECT_FALSE(store.lendMakings(w, &made));
  store.unlock();
  EXPECT_NE(made.page, nullptr);
  PageScanner::dropPageState(made.page);
}

TEST_F(PageScannerTest, EachFilterDoesItsPartAndNothingElse) {
  const std::string bodyTag = "<body background=bg.gif text=black>";
  const std::string script = "<script>if (a<b) go()</script>";
  const std::string blink = "<blink>B</blink>";
  const std::string sound = "<bgsound src=s.mid><embed src=e.mid></embed>";
  const std::string page = bodyTag + script + blink + sound + "T";
  auto without = [&page](std::initializer_list<std::string> parts) {
    std::string out = page;
    for (const std::string& part : parts) {
      const size_t at = out.find(part);
      EXPECT_NE(at, std::string::npos) << part;
      if (at != std::string::npos) out.replace(at, part.size(), spaces(part.size()));
    }
    return out;
  };
  struct Case {
    uint32_t flags;
    std::string want;
  } cases[] = {
      {0, page},
      {FILTER_SCRIPT, without({script})},
      {FILTER_BLINK, without({"<blink>", "</blink>"})},
      {FILTER_SOUND, without({"<bgsound src=s.mid>", "<embed src=e.mid>", "</embed>"})},
      {FILTER_IMAGES, without({"background=bg.gif"})},
      {FILTER_SCRIPT | FILTER_BLINK | FILTER_SOUND | FILTER_IMAGES,
       without({script, "<blink>", "</blink>", sound, "background=bg.gif"})},
  };
  for (const Case& c : cases) {
    options = c.flags;
    EXPECT_EQ(scanned(page), c.want) << "flags " << c.flags;
  }
}

TEST_F(PageScannerTest, TagSplitAcrossChunksIsHeldBack) {
  FedPage& p = feedBody({"<p>abcdef<im", "g src=x.gif>def<", "/p>"});
  ASSERT_EQ(p.readyAfter.size(), 4u);
  EXPECT_EQ(p.readyAfter[0], kPageHead);
  EXPECT_EQ(p.readyAfter[1], "<p>abcdef");
  EXPECT_EQ(p.readyAfter[2], "<img src=x.gif>def");
  EXPECT_EQ(p.readyAfter[3], "</p>");
  EXPECT_EQ(entryOf(p)->siz_rdy, entryOf(p)->siz);
}

TEST_F(PageScannerTest, InsideAScriptOnlyItsEndTagIsATag) {
  options = FILTER_SCRIPT;
  struct Case {
    std::vector<std::string> pieces;
    std::string firstReady;  // what the first body piece releases
  } cases[] = {
      {{"<script>a<", "/script>b"}, spaces(9)},         // "<" and nothing after it
      {{"<script>a</scr", "ipt>b"}, spaces(9)},         // a part of the end tag
      {{"<script>a</SCRIPT", ">b"}, spaces(9)},         // the name, not yet what follows it
      // Whatever cannot become the end tag is script text at once.
      {{"<script>a<!", "-- c --></script>b"}, spaces(11)},
      {{"<script>a<!-- c", " </script>b"}, spaces(15)},  // a comment neither ends nor hides it
      {{"<script>a<b x y z", "</script>b"}, spaces(17)},
      {{"<script>a</scripts>", "</script>b"}, spaces(19)},  // another name
  };
  for (const Case& c : cases) {
    FedPage& p = feedBody(c.pieces);
    ASSERT_EQ(p.readyAfter.size(), 3u);
    EXPECT_EQ(p.readyAfter[1], c.firstReady) << c.pieces[0];
    // The script ends at its end tag however it was split: "b" stays.
    const std::string body = p.body();
    EXPECT_EQ(body, spaces(body.size() - 1) + "b") << c.pieces[0];
  }
}

// A "<" followed by anything but a letter, "/", "!" or "?" starts no tag:
// it is text, and not held back.
TEST_F(PageScannerTest, LessThanBeforeNoTagNameIsText) {
  options = FILTER_BLINK;
  const std::string blink = spaces(7) + "x" + spaces(8);
  struct Case {
    std::string page, want;
  } cases[] = {
      {"1 < 2 <blink>x</blink>", "1 < 2 " + blink},
      {"a <= b, c<-d <blink>x</blink>", "a <= b, c<-d " + blink},
      {"<3 <blink>x</blink><", "<3 " + blink + "<"},
      {"< blink>x</blink>", "< blink>x" + spaces(8)},  // no tag: the name must follow at once
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.page), c.want) << c.page;
  FedPage& p = feedBody({"if a < b then", " c <", "blink>y"});
  EXPECT_EQ(p.readyAfter[1], "if a < b then");
  EXPECT_EQ(p.readyAfter[2], " c ");  // a "<" at the end may still start one
  EXPECT_EQ(p.body(), "if a < b then c " + spaces(7) + "y");
}

// What a script or style element holds is no markup: a "<!--" or a stray
// "<" in it neither holds the page back nor hides the rest of the page.
TEST_F(PageScannerTest, ScriptAndStyleTextHidesNothing) {
  options = FILTER_BLINK;
  const std::string script = "<script>if (a <!--b) go('<b>' + '<blink>');</script>";
  const std::string style = "<style>p > a { content: '<blink>' } /* <!-- */</style>";
  const std::string after = "<blink>after</blink><a href=next.html>next</a>";
  const std::string filtered = spaces(7) + "after" + spaces(8) + "<a href=next.html>next</a>";
  for (const std::string& element : {script, style}) {
    SCOPED_TRACE(element);
    const std::string page = element + after;
    const size_t cut = element.find('<', 1) + 2;
    FedPage& p = feedBody({page.substr(0, cut), page.substr(cut, element.size() + 3 - cut),
                           page.substr(element.size() + 3)});
    EXPECT_EQ(p.readyAfter[1], page.substr(0, cut)) << "released as it came";
    EXPECT_EQ(p.body(), element + filtered);
    EXPECT_EQ(links(p), std::vector<std::string>{"next|next.html"});
    EXPECT_EQ(stateOf(p)->scriptDepth, 0);
    EXPECT_EQ(stateOf(p)->style, 0);
  }
  EXPECT_EQ(scanned("<STYLE type=text/css>a<b</Style ><blink>x</blink>"),
            "<STYLE type=text/css>a<b</Style >" + spaces(7) + "x" + spaces(8));
  // Only the element itself holds such text: "scripts" and "styles" do not.
  EXPECT_EQ(scanned("<styles><blink>x</blink></styles>"), "<styles>" + spaces(7) + "x" + spaces(8) + "</styles>");
  options = FILTER_SCRIPT;
  EXPECT_EQ(scanned("<scripts><p>x</p></scripts>"), spaces(9) + "<p>x</p>" + spaces(10));
}

// Whatever a page holds, what the scanner holds back stays within
// kHeldTagMax bytes: a 10 MB page streams as it arrives, and reaches the
// browser whole.
TEST_F(PageScannerTest, HeldBackTailStaysBoundedWhateverThePageHolds) {
  struct Case {
    const char* name;
    std::string start, unit;  // the page: start, then unit repeated
  } cases[] = {
      {"comment never closed", "<p>x<!-- never closed ", "text > more - "},
      {"tag never closed", "<p>x<div title='", "abc def "},
      {"comment in a script", "<script>x <!-- y ", "a < b; c <d "},
      {"doctype never closed", "<!DOCTYPE html ", "x "},
      {"less-thans and no greater-than", "", "a<b<c <"},
  };
  constexpr size_t kPage = 10 * 1024 * 1024;
  constexpr size_t kPiece = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = c.start;
    while (page.size() < kPage) page += c.unit;
    std::vector<std::string> pieces{kPageHead};
    for (size_t at = 0; at < page.size(); at += kPiece) pieces.push_back(page.substr(at, kPiece));
    FedPage& p = feed(pieces);
    size_t fed = 0, got = 0;
    for (size_t i = 1; i < pieces.size(); ++i) {
      fed += pieces[i].size();
      got += p.readyAfter[i].size();
      ASSERT_LE(fed - got, static_cast<size_t>(kHeldTagMax)) << "after piece " << i;
    }
    EXPECT_TRUE(p.body() == page) << "the page arrives unchanged";
    closePage(p);
  }
}

// A comment too long to hold back stays a comment: it passes on as it
// arrives, nothing in it is read as markup, and the scan goes on after it.
TEST_F(PageScannerTest, CommentTooLongToHoldPassesOnAndEndsAtItsEnd) {
  options = FILTER_BLINK;
  const std::string comment = "<!-- " + std::string(kHeldTagMax, 'c') + " <blink>in</blink> <a href=x>x</a> - > -->";
  const size_t cut = kHeldTagMax + 2;  // one byte more than may be held, and not yet its end
  FedPage& p = feedBody({"<p>" + comment.substr(0, cut), comment.substr(cut), "<blink>out</blink><a href=y>y</a>"});
  EXPECT_TRUE(p.readyAfter[1] == "<p>" + comment.substr(0, cut)) << "released before its end arrived";
  EXPECT_TRUE(p.body() == "<p>" + comment + spaces(7) + "out" + spaces(8) + "<a href=y>y</a>");
  EXPECT_EQ(links(p), std::vector<std::string>{"y|y"});
}

TEST_F(PageScannerTest, CommentEndingAtTheLastByteIsHeldBack) {
  FedPage& p = feedBody({"x<!-- a -->", "y<!-- b", " -->z"});
  EXPECT_EQ(p.readyAfter[1], "x");
  EXPECT_EQ(p.readyAfter[2], "<!-- a -->y");
  EXPECT_EQ(p.readyAfter[3], "<!-- b -->z");
  // "->" inside a comment does not end it; a ">" after "--" does.
  EXPECT_EQ(scanned("<!-- a > b -> c -->d<p>"), "<!-- a > b -> c -->d<p>");
}

TEST_F(PageScannerTest, CommentSplitInsideItsEnd) {
  copyText(settings.AdList, "cp:begin+oas+tag|einde+oas+tag");
  const std::string region = "<!-- begin oas tag -->ad<!-- einde oas tag -->";
  struct Case {
    std::vector<std::string> pieces;
    std::string firstReady;  // what the first body piece releases
    std::string body;
  } cases[] = {
      {{"text<!-- a -", "->y"}, "text", "text<!-- a -->y"},
      {{"text<!-- a --", ">y"}, "text", "text<!-- a -->y"},
      {{"text<!-- a -", "> b -->y"}, "text", "text<!-- a -> b -->y"},  // "->" does not end it
      // Marker comments split in their "-->" still open and close the region.
      {{"a<!-- begin oas tag -", "->ad<!-- einde oas tag --", ">b"}, "a", "a" + spaces(region.size()) + "b"},
      {{"a<!-- begin oas tag --", ">ad<!-- einde oas tag -", "->b"}, "a", "a" + spaces(region.size()) + "b"},
  };
  for (const Case& c : cases) {
    FedPage& p = feedBody(c.pieces);
    ASSERT_GE(p.readyAfter.size(), 2u);
    EXPECT_EQ(p.readyAfter[1], c.firstReady) << c.pieces[0];
    EXPECT_EQ(p.body(), c.body) << c.pieces[0];
    EXPECT_EQ(stateOf(p)->cut, 0) << c.pieces[0];
  }
}

TEST_F(PageScannerTest, FinishingReleasesAHeldBackTail) {
  FedPage& p = feedBody({"ok <unfinished tag"});
  EXPECT_EQ(p.readyAfter[1], "ok ");
  EXPECT_EQ(p.body(), "ok <unfinished tag");
}

TEST_F(PageScannerTest, HeadersEndAtTwoLineFeedsInARow) {
  // Straight on an entry (the store's header processing looks for CR LF CR
  // LF or LF LF only): the body starts after "\n\r\n" too.
  struct Case {
    std::string head;
  } cases[] = {{"HTTP/1.0 200 OK\nContent-Type: text/html\n\r\n"},
               {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"},
               {"HTTP/1.0 200 OK\nContent-Type: text/html\n\n"},
               {"HTTP/1.0 200 OK\r\nX-Note: <blink>\r\n\r\n"}};
  for (const Case& c : cases) {
    const std::string all = c.head + "<blink>x</blink>";
    store::MEMFILE m;
    ASSERT_TRUE(m.buf.tryGrow(all.size() + 1));
    std::memcpy(m.buf.data(), all.c_str(), all.size() + 1);
    m.siz = static_cast<int32_t>(all.size());
    m.hsize = static_cast<int32_t>(c.head.size());
    m.Options = FILTER_BLINK;
    m.bin_checked = store::kTextCheckBytes;  // as the store leaves a page that passed its text check
    m.tag.assign("h:80/");
    scanner.startPageScan(-1, -1, m);
    ASSERT_NE(m.H, nullptr);
    scanner.pageScanned(-1, m, scanner.scanNewBytes(m));
    EXPECT_EQ(std::string(m.buf.data(), static_cast<size_t>(m.siz)), c.head + spaces(7) + "x" + spaces(8)) << c.head;
    EXPECT_EQ(m.siz_rdy, m.siz);
    scanner.freePageState(m.H);
    m.H = nullptr;
  }
}

TEST_F(PageScannerTest, HeaderEndSplitAnywhere) {
  // The body is scanned from its first byte, and the popup point lands
  // there, wherever the pieces split the empty line that ends the headers.
  options = FILTER_BLINK;
  scanner.hooks().popupScriptText = [](const store::MEMFILE&) { return std::string("[P]"); };
  const std::string body = "<blink>x</blink>";
  const std::string heads[] = {kPageHead, "HTTP/1.0 200 OK\nContent-Type: text/html\n\n"};
  for (const std::string& head : heads) {
    const std::string all = head + body;
    for (size_t cut = head.size() - 3; cut <= head.size() + 1; ++cut) {
      FedPage& p = feed({all.substr(0, cut), all.substr(cut)});
      const std::string what = "split at " + std::to_string(cut) + " of " + std::to_string(head.size());
      const std::string want = head + "[P]" + spaces(7) + "x" + spaces(8);
      EXPECT_EQ(p.out, want) << what;
      // Nothing of the body leaves before it has been scanned.
      EXPECT_EQ(want.rfind(p.readyAfter[0], 0), 0u) << what << ": " << p.readyAfter[0];
      closePage(p);
    }
  }
}

TEST_F(PageScannerTest, CutRegions) {
  copyText(settings.AdList, "/ads/ cp:begin+oas+tag|einde+oas+tag");
  const std::string region = "<!-- begin oas tag --><table><tr><td>AD <b>now</b></td></tr></table><!-- einde oas tag -->";
  // The region goes from the first marker through the second, keeping the length.
  EXPECT_EQ(scanned("a" + region + "b"), "a" + spaces(region.size()) + "b");
  // Cut rules apply whatever the flags.
  options = FILTER_ADS | FILTER_SCRIPT;
  EXPECT_EQ(scanned("a" + region + "b"), "a" + spaces(region.size()) + "b");
  options = 0;
  // Inside a region every comment goes too; only an end marker closes it.
  const std::string inner = "<!-- begin oas tag -->x<!-- other -->y<!-- einde oas tag -->";
  EXPECT_EQ(scanned(inner + "z"), spaces(inner.size()) + "z");
  // A rule without "|" closes its region at the very next comment.
  copyText(settings.AdList, "cp:solo");
  EXPECT_EQ(scanned("<!-- solo -->ad<!-- any -->ok"), spaces(std::strlen("<!-- solo -->ad<!-- any -->")) + "ok");
  // A marker comment longer than 256 characters neither opens nor closes.
  copyText(settings.AdList, "cp:begin+oas+tag|einde+oas+tag");
  const std::string longBegin = "<!-- begin oas tag " + std::string(250, 'x') + " -->";
  EXPECT_EQ(scanned(longBegin + "kept"), longBegin + "kept");
  const std::string longEnd = "<!-- einde oas tag " + std::string(250, 'x') + " -->";
  EXPECT_EQ(scanned("<!-- begin oas tag -->a" + longEnd + "b"),
            spaces(std::strlen("<!-- begin oas tag -->a") + longEnd.size() + 1));
}

TEST_F(PageScannerTest, CutRegionNeverClosedBlanksTheRestAcrossChunks) {
  copyText(settings.AdList, "cp:begin+oas+tag|einde+oas+tag");
  FedPage& p = feedBody({"<p>keep</p><!-- begin oas", " tag --><img src=a.gif>", "text<a href=x>y</a>", "more"});
  EXPECT_EQ(p.readyAfter[1], "<p>keep</p>");
  const std::string body = p.body();
  EXPECT_EQ(body, "<p>keep</p>" + spaces(body.size() - std::strlen("<p>keep</p>")));
  EXPECT_EQ(stateOf(p)->cut, 1);
  EXPECT_EQ(stateOf(p)->linkCount, 0);  // nothing inside the region is a link
}

TEST_F(PageScannerTest, SiteAdWordsComeFromTheHookOncePerPage) {
  copyText(settings.AdList, "cp:global");
  std::vector<std::string> asked;
  scanner.hooks().siteAdWords = [&](std::string_view url) {
    asked.emplace_back(url);
    return std::string("cp:site");
  };
  FedPage& p = feedBody({"<!-- global -->a", "<!-- site -->b<!-- x -->c"});
  EXPECT_EQ(p.body(), "<!-- global -->a" + spaces(std::strlen("<!-- site -->b<!-- x -->")) + "c");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "http://h:80/dir/page.html");
  EXPECT_STREQ(stateOf(p)->siteAdWords, "cp:site");
}

// A stand-in ad rewriter: "img", "iframe" and "layer" tags whose text
// contains "/ads/" are ads; images get a slot, and every call is noted.
struct FakeRewriter {
  struct Call {
    std::string tag;
    int mode;
    bool slots;
    int32_t offset;
  };
  std::vector<Call> calls;
  int operator()(PAGESTATE&, char* tag, int32_t length, int mode, RewritePoints* slots, int32_t at) {
    std::string t(tag, static_cast<size_t>(length));
    calls.push_back({t, mode, slots != nullptr, at});
    if (t.find("/ads/") == std::string::npos) return 0;
    if (slots) slots->addAdSlot(at, "n", "alt", 1, 2, "http://h:80/ads/a.gif", "", mode);
    blank(tag, length);
    tag[length - 1] = '\n';
    return 1;
  }
};

TEST_F(PageScannerTest, AdTagsGoToTheRewriter) {
  FakeRewriter fake;
  scanner.hooks().rewriteAdTag = [&fake](PAGESTATE& st, char* t, int32_t n, int mode, RewritePoints* s, int32_t at) {
    return fake(st, t, n, mode, s, at);
  };
  const std::string page = "<img src=a.gif><a href=x><img src=b.gif></a><layer src=/ads/l><iframe src=c>";
  // Without ADS or block_images nothing is judged.
  scanned(page);
  EXPECT_TRUE(fake.calls.empty());
  options = FILTER_ADS;
  scanned(page);
  ASSERT_EQ(fake.calls.size(), 4u);
  const int32_t body = static_cast<int32_t>(kPageHead.size());
  EXPECT_EQ(fake.calls[0].tag, "<img src=a.gif>");
  EXPECT_EQ(fake.calls[0].mode, 0);
  EXPECT_TRUE(fake.calls[0].slots);
  EXPECT_EQ(fake.calls[0].offset, body);
  EXPECT_EQ(fake.calls[1].mode, 1);  // inside a link
  EXPECT_EQ(fake.calls[1].offset, body + static_cast<int32_t>(page.find("<img src=b")));
  EXPECT_EQ(fake.calls[2].tag, "<layer src=/ads/l>");
  EXPECT_EQ(fake.calls[2].mode, 1);
  EXPECT_FALSE(fake.calls[2].slots);
  EXPECT_EQ(fake.calls[3].tag, "<iframe src=c>");
  EXPECT_FALSE(fake.calls[3].slots);
  // The global block_images switch sends tags there too.
  fake.calls.clear();
  options = 0;
  settings.rec.block_images = 1;
  scanned(page);
  EXPECT_EQ(fake.calls.size(), 4u);
}

TEST_F(PageScannerTest, AdFrameDisappearsUpToItsEndTag) {
  FakeRewriter fake;
  scanner.hooks().rewriteAdTag = [&fake](PAGESTATE& st, char* t, int32_t n, int mode, RewritePoints* s, int32_t at) {
    return fake(st, t, n, mode, s, at);
  };
  options = FILTER_ADS;
  const std::string frame = "<iframe src=/ads/f.html>inner <b>bold</b> a<b <script>x</script></iframe>";
  std::string got = scanned("<p>" + frame + "after<b>x</b>");
  EXPECT_EQ(got.substr(0, 3), "<p>");
  EXPECT_EQ(got.substr(3 + frame.size()), "after<b>x</b>");
  // The frame tag became spaces and a line feed, everything else spaces.
  std::string inner = got.substr(3, frame.size());
  EXPECT_EQ(inner.find_first_not_of(" \n"), std::string::npos) << inner;
  // The end tag split by the chunk boundary still ends the frame.
  FedPage& p = feedBody({"<iframe src=/ads/f>in</ifr", "ame>after"});
  EXPECT_EQ(p.readyAfter[1].find_first_not_of(" \n"), std::string::npos);
  const std::string body = p.body();
  EXPECT_EQ(body.substr(body.size() - 5), "after");
  EXPECT_EQ(body.substr(0, body.size() - 5).find_first_not_of(" \n"), std::string::npos);
  EXPECT_EQ(stateOf(p)->blockedFrame, 0);
}

TEST_F(PageScannerTest, CrawlPagesFeedTheMatcher) {
  std::string text, tags;
  scanner.hooks().ferretMatchChar = [&](PAGESTATE&, store::MEMFILE&, char c, int tag, void* cr) {
    EXPECT_EQ(cr, crawl);
    (tag ? tags : text) += c;
  };
  // An ordinary page feeds nothing.
  scanned("<b>word</b>");
  EXPECT_TRUE(text.empty() && tags.empty());
  int dummy = 0;
  crawl = &dummy;
  options = FILTER_BLINK;
  feedBody({"<b>wo", "rd</b> <blink>x</blink>"});
  // Text as it now stands (blanking included), each "<" once as text, and
  // every tag once as tag text; nothing of the headers.
  EXPECT_EQ(text, "<word< <x<");
  EXPECT_EQ(tags, "<b></b><blink></blink>");
}

TEST_F(PageScannerTest, SiteMapperCalls) {
  std::vector<std::string> mapped, gone;
  scanner.hooks().mapPage = [&](store::MEMFILE& m, PAGESTATE& st, std::string_view url) {
    EXPECT_EQ(m.H, &st);
    mapped.emplace_back(url);
  };
  scanner.hooks().pageGone = [&](PAGESTATE&, std::string_view url) { gone.emplace_back(url); };
  scanner.hooks().creationTick = [] { return 1234u; };
  FedPage& p = feedBody({"<p>a", "b</p>"});
  // After the first scan (with the headers) and after each later one.
  EXPECT_EQ(mapped, std::vector<std::string>(3, "h:80/dir/page.html"));
  EXPECT_EQ(stateOf(p)->createdAt, 1234u);
  closePage(p);
  EXPECT_EQ(gone, std::vector<std::string>{"http://h:80/dir/page.html"});
  // A prefetch that no crawl owns is not mapped.
  mapped.clear();
  prefetch = 1;
  withReader = false;
  feedBody({"<p>x</p>"});
  EXPECT_TRUE(mapped.empty());
}

TEST_F(PageScannerTest, PagesThatAreNotScanned) {
  options = FILTER_BLINK;
  // A key of 4064 characters or more.
  const std::string longKey = "h:80/" + std::string(kScanKeyMax - 5, 'p');
  FedPage& p = feed({kPageHead + "<blink>x</blink>"}, true, longKey);
  EXPECT_EQ(p.body(), "<blink>x</blink>");
  EXPECT_EQ(stateOf(p), nullptr);
  const std::string shorter = "h:80/" + std::string(kScanKeyMax - 6, 'p');
  FedPage& q = feed({kPageHead + "<blink>x</blink>"}, true, shorter);
  EXPECT_EQ(q.body(), spaces(7) + "x" + spaces(8));
  // Not HTML.
  FedPage& r = feed({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n<blink>x</blink>"});
  EXPECT_EQ(r.body(), "<blink>x</blink>");
}

TEST_F(PageScannerTest, TextBufferThatCannotGrowSkipsTheScan) {
  bool allow = false;
  scanner.hooks().mayGrow = [&allow](size_t) { return allow; };
  options = FILTER_BLINK;
  FedPage& p = feedBody({"<blink>a</blink><bl", "ink>b</blink>"});
  // Nothing could be scanned: the page passes as it came, nothing held back.
  EXPECT_EQ(p.readyAfter[1], "<blink>a</blink><bl");
  EXPECT_EQ(p.body(), "<blink>a</blink><blink>b</blink>");
  allow = true;
  EXPECT_EQ(scanned("<blink>c</blink>"), spaces(7) + "c" + spaces(8));
}

// A page that uses every rule of the scanner, for the split test.
std::string everyRulePage() {
  return "<html><head><title>Every &amp; Rule</title>\r\n"
         "<base href=\"http://www.example.com/docs/index.html\">\r\n"
         "<script language=\"javascript\"><!--\r\n if (a < b) document.write(\"<b>x</b>\");\r\n//--></script>\r\n"
         "<script>if (c<d) e();</script></head>\r\n"
         "<body background=\"bg.gif\" bgcolor=#ffffff onload=\"init()\">\r\n"
         "<!-- begin oas tag --><table><tr><td><a href=/ad>AD</a></td></tr></table><!-- einde oas tag -->\r\n"
         "<blink>Blink</blink><bgsound src=\"s.mid\"><embed src=e.mid></embed>\r\n"
         "<a href=\"next.html\">Next <b>page</b></a> | <a href=http://profiles/joe/ target=_top>joe</a>\r\n"
         "<a href=\"#top\">top</a> <a href=\"mailto:x@y\">mail</a> <a href=\"prev.html\"><img src=p.gif alt=\"Prev\"></a>\r\n"
         "<a href=\"/ads/click\"><img src=\"/ads/banner.gif\" width=468 height=60 alt=\"Buy now\"></a>\r\n"
         "<iframe src=\"/ads/frame.html\">inner <b>stuff</b></iframe><layer src=/ads/l.html></layer>\r\n"
         "<map name=\"menu\"><area shape=\"rect\" coords=\"0,0,1,1\" href=\"m1.html\"><area href=\"m2.html\" "
         "alt=\"Two\"></map><frameset><frame src=\"f.html\"></frameset>\r\n"
         "<table><tr><td><a href=cell.html>cell</td></tr></table>\r\n"
         "<form method=get action=/search><input type=text name=q value=\"cats &amp; dogs\">"
         "<select name=n><option value=1>1<option selected value=20>20</select>"
         "<textarea name=t>a b</textarea><input type=submit name=b value=\"Next 10\"></form>\r\n"
         "<p>The end.</p></body></html>\r\n";
}

TEST_F(PageScannerTest, SameOutputHoweverThePageIsSplit) {
  copyText(settings.AdList, "cp:begin+oas+tag|einde+oas+tag");
  options = FILTER_SCRIPT | FILTER_BLINK | FILTER_SOUND | FILTER_IMAGES | FILTER_ADS | 0x400;
  FakeRewriter fake;
  scanner.hooks().rewriteAdTag = [&fake](PAGESTATE& st, char* t, int32_t n, int mode, RewritePoints* s, int32_t at) {
    return fake(st, t, n, mode, s, at);
  };
  scanner.hooks().adMarkup = [](const store::MEMFILE&, const AdSlot& s) { return "[AD " + std::string(s.imageUrl.view()) + "]"; };
  scanner.hooks().popupScriptText = [](const store::MEMFILE&) { return std::string("[POPUP]"); };
  scanner.hooks().pageScriptsText = [](const store::MEMFILE&) { return std::string("[SCRIPTS]"); };
  scanner.hooks().bodyTagText = [](const store::MEMFILE&) { return std::string("<body ONLOAD='QV_Notify(1)'>"); };
  scanner.hooks().onloadAttributeText = [](const store::MEMFILE&) { return std::string(" ONLOAD='QV_Notify(1)'"); };
  scanner.hooks().onloadCallText = [](const store::MEMFILE&) { return std::string("QV_Notify(1);"); };
  scanner.hooks().ignoreLinkUser = [](std::string_view, std::string_view url) {
    return startsWithNoCase(url, "http://profiles/") ? std::string("joe") : std::string();
  };
  scanner.hooks().ignoreLinkText = [](const store::MEMFILE&) { return std::string("[IGNORE]"); };

  struct Seen {
    std::string body;
    std::vector<std::string> links;
    std::string title, form, base;
    int32_t formState;
  };
  auto seen = [this](FedPage& p) {
    PAGESTATE* st = stateOf(p);
    EXPECT_NE(st, nullptr);
    Seen s{p.body(), links(p), st->title, st->form.formUrl, std::string(st->baseHost) + st->basePath, st->form.formState};
    closePage(p);
    return s;
  };
  const std::string page = everyRulePage();
  const Seen whole = seen(feedBody({page}));

  // What the whole page gives, checked once here; the splits must agree.
  EXPECT_EQ(whole.title, "Every &amp; Rule");
  EXPECT_EQ(whole.base, "http://www.example.com/docs/");
  EXPECT_EQ(whole.form, "http://www.example.com/search?q=cats+%26+dogs&n=20&t=a+b&b=Next+10");
  EXPECT_EQ(whole.formState, 4);
  EXPECT_EQ(whole.links, (std::vector<std::string>{"Next page|next.html", "joe|http://profiles/joe/ target=_top",
                                                   "Prev|prev.html", "Buy now|/ads/click",
                                                   "Imagemap \"menu\" Selection #1|m1.html", "Two|m2.html",
                                                   "(Frame)|f.html", "cell|cell.html"}));
  EXPECT_NE(whole.body.find("[SCRIPTS]<body"), std::string::npos);
  EXPECT_NE(whole.body.find("onload=\"QV_Notify(1);init()\""), std::string::npos);
  EXPECT_NE(whole.body.find(">joe</a>[IGNORE]"), std::string::npos);
  EXPECT_NE(whole.body.find("[AD http://h:80/ads/a.gif]"), std::string::npos);
  EXPECT_EQ(whole.body.find("<blink>"), std::string::npos);
  EXPECT_NE(whole.body.find("Blink"), std::string::npos);  // the text between stays
  EXPECT_EQ(whole.body.find("document.write"), std::string::npos);
  EXPECT_EQ(whole.body.find("inner"), std::string::npos);
  EXPECT_EQ(whole.body.find("AD</a>"), std::string::npos);
  EXPECT_EQ(whole.body.find("bg.gif"), std::string::npos);
  EXPECT_EQ(whole.body.rfind("[POPUP]<html>", 0), 0u);  // the popup point is the body's start

  auto same = [&](const Seen& s, const std::string& what) {
    EXPECT_EQ(s.body, whole.body) << what;
    EXPECT_EQ(s.links, whole.links) << what;
    EXPECT_EQ(s.title, whole.title) << what;
    EXPECT_EQ(s.form, whole.form) << what;
    EXPECT_EQ(s.base, whole.base) << what;
    EXPECT_EQ(s.formState, whole.formState) << what;
  };
  const std::string all = kPageHead + page;
  for (size_t cut = 1; cut < all.size(); ++cut)
    same(seen(feed({all.substr(0, cut), all.substr(cut)})), "split at " + std::to_string(cut));
  // One byte at a time, and random pieces.
  std::vector<std::string> bytes;
  for (char c : all) bytes.emplace_back(1, c);
  same(seen(feed(bytes)), "bytes");
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < all.size();) {
      size_t n = 1 + rng() % 40;
      pieces.push_back(all.substr(at, n));
      at += n;
    }
    same(seen(feed(pieces)), "random round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace qv::filter::test
