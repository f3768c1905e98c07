// Progress records: taking and freeing, a full table, and the resource's
// tag and class from its path.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "proxy/progress.h"

namespace qv::proxy {
namespace {

TEST(ProgressTable, StartsFreeWithRecordsOffScreen) {
  ProgressTable t;
  EXPECT_EQ(t.inUse(), 0);
  for (int i = 0; i < kProgressRecords; ++i) {
    EXPECT_EQ(t[i].status, PROGRESS_FREE);
    EXPECT_EQ(t[i].scrnPos, -100000);
  }
}

TEST(ProgressTable, TakenRecordStartsCleanEvenAfterReuse) {
  ProgressTable t;
  PROGRESS* p = t.take("www.example.com");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t.indexOf(p), 0);
  // A transfer that failed leaves its marks.
  p->status = PROGRESS_RECEIVING;
  p->nbytSent = 5000;
  p->nbytTotal = 9000;
  p->qv_status = QV_CONNECT_FAILED;
  p->addReason(REASON_CONNECT_ERROR | REASON_VIA_FIREWALL);
  p->idx = 17;
  p->slot = 3;
  p->terminate = 1;
  p->S = 42;
  t.classify(p, "a/b.gif");
  t.release(p);
  EXPECT_EQ(t.inUse(), 0);
  EXPECT_EQ(p->status, PROGRESS_FREE);

  PROGRESS* q = t.take(std::string(300, 'h').c_str());
  ASSERT_EQ(q, p);  // the first free record again
  EXPECT_EQ(q->status, PROGRESS_TAKEN);
  EXPECT_EQ(q->nbytSent, -1);
  EXPECT_EQ(q->nbytTotal, -1);
  EXPECT_EQ(q->qv_status, 0);
  EXPECT_EQ(q->reason, 0u);
  EXPECT_EQ(q->idx, IDX_NONE);
  EXPECT_EQ(q->slot, -1);
  EXPECT_EQ(q->type, TYPE_OTHER);
  EXPECT_EQ(q->reconnect, 0);
  EXPECT_EQ(q->scrnPos, 0);
  EXPECT_STREQ(q->tag, "");
  EXPECT_EQ(std::string(q->domain), std::string(127, 'h'));  // cut to 127
  // These stay until the taker sets them.
  EXPECT_EQ(q->terminate, 1u);
  EXPECT_EQ(q->S, 42);
}

TEST(ProgressTable, FullTableTakesNothing) {
  ProgressTable t;
  std::vector<PROGRESS*> taken;
  for (int i = 0; i < kProgressRecords; ++i) {
    PROGRESS* p = t.take("h");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->scrnPos, i);
    taken.push_back(p);
  }
  EXPECT_EQ(t.inUse(), kProgressRecords);
  EXPECT_EQ(t.take("h"), nullptr);
  t.release(taken[57]);
  PROGRESS* again = t.take("h");
  EXPECT_EQ(again, taken[57]);
}

TEST(ProgressTable, TagAndClassFromThePath) {
  struct {
    const char* path;
    const char* tag;
    int32_t type;
  } cases[] = {
      {"dir/page.gif", "page.gif", TYPE_IMAGE},
      {"dir/", "dir/", TYPE_HTML},
      {"", "default page", TYPE_HTML},
      {"a.HTMLX", "a.HTMLX", TYPE_HTML},
      {"x/Applet.class", "Applet.class", TYPE_CLASS},
      {"pic.JPEG", "pic.JPEG", TYPE_IMAGE},
      {"setup.exe", "setup.exe", TYPE_PROGRAM},
      {"a/b.zip", "b.zip", TYPE_PROGRAM},
      {"s.wav", "s.wav", TYPE_SOUND},
      {"s.au", "s.au", TYPE_SOUND},
      {"cgi-bin/q.cgi?x=1", "q.cgi?x=1", TYPE_CGI},
      {"read.me.txt", "read.me.txt", TYPE_TEXT},
      {"w.doc", "w.doc", TYPE_DOC},
      {"noext", "noext", TYPE_OTHER},
      {"a.b/c", "c", TYPE_OTHER},          // the extension is the last segment's
      {"img.gifs", "img.gifs", TYPE_IMAGE},  // a prefix of the text from the dot
      {"abcdefghijklmnopqrstuvwxyz0123456789/", "abcdefghijklmnopqrstuvwxyz01234", TYPE_HTML},
  };
  for (const auto& c : cases) {
    ProgressTable t;
    PROGRESS* p = t.take("h");
    p->uptodate = 1;
    t.classify(p, c.path);
    EXPECT_STREQ(p->tag, c.tag) << c.path;
    EXPECT_EQ(p->type, c.type) << c.path;
    EXPECT_EQ(p->uptodate, 0u) << c.path;
  }
}

// Records go from one transfer's thread to the next one's many times over;
// each taker starts from a clean record and its own texts, whatever the
// last owner wrote (a ThreadSanitizer build checks the hand-over itself).
TEST(ProgressTable, RecordsPassCleanlyBetweenThreads) {
  ProgressTable table;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&table, &mismatches, t] {
      const std::string host = "host" + std::to_string(t);
      const std::string path = "dir/file" + std::to_string(t) + ".gif";
      for (int i = 0; i < 2000; ++i) {
        PROGRESS* p = table.take(host.c_str());
        if (!p) continue;
        if (p->tag[0] != '\0' || std::string(p->domain) != host) ++mismatches[t];
        table.classify(p, path.c_str());
        if (std::string(p->tag) != "file" + std::to_string(t) + ".gif") ++mismatches[t];
        table.release(p);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_EQ(table.inUse(), 0);
}

}  // namespace
}  // namespace qv::proxy
