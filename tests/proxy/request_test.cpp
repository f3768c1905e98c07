// The REQUEST record: inline texts with allocation beyond them, release and
// the partial deep copy.
#include <gtest/gtest.h>

#include <cstring>

#include "proxy/request.h"

namespace qv::proxy {
namespace {

// The host stays inline up to 127 characters and the path up to 4096. The host with one character
// more, 128, moves to an allocation and is not cut.
TEST(RequestRecord, ShortTextsStayInlineLongOnesAreAllocatedWhole) {
  REQUEST r;
  ASSERT_TRUE(r.setHost(std::string(127, 'h')));
  EXPECT_FALSE(r.host.allocated());
  ASSERT_TRUE(r.setHost(std::string(128, 'h')));
  EXPECT_TRUE(r.host.allocated());
  EXPECT_EQ(r.hostLength, 128);
  ASSERT_TRUE(r.setPath(std::string(4096, 'p')));
  EXPECT_FALSE(r.path.allocated());
  ASSERT_TRUE(r.setPath(std::string(9000, 'p')));
  EXPECT_TRUE(r.path.allocated());
  EXPECT_EQ(r.path.view(), std::string(9000, 'p'));
  r.release();
  // After release both lengths are 0 and the path still reads as an empty string through c_str(),
  // so a released record can be asked for its texts.
  EXPECT_EQ(r.hostLength, 0);
  EXPECT_EQ(r.pathLength, 0);
  EXPECT_FALSE(r.host.allocated());
  EXPECT_STREQ(r.path.c_str(), "");
}

TEST(RequestRecord, CopyTakesOnlyTheTargetAndUserAgent) {
  REQUEST a;
  a.setHost(std::string(500, 'a'));
  a.setPath("x/y?z=1");
  a.port = 8080;
  std::strcpy(a.userAgent, "Mozilla/4.0");
  a.depth = 3;
  a.adMark = 1;
  a.handle = 12;

  REQUEST b;
  // b gets a depth and a handle of its own first, so that 7 and 4, against a's 3 and 12, show that
  // the copy left them alone.
  b.depth = 7;
  b.handle = 4;
  ASSERT_TRUE(b.copyFrom(a));
  EXPECT_EQ(b.host.view(), a.host.view());
  EXPECT_TRUE(b.host.allocated());
  EXPECT_NE(b.host.c_str(), a.host.c_str());  // a deep copy
  EXPECT_EQ(b.path.view(), "x/y?z=1");
  EXPECT_EQ(b.hostLength, 500);
  EXPECT_EQ(b.pathLength, 7);
  EXPECT_EQ(b.port, 8080u);
  EXPECT_STREQ(b.userAgent, "Mozilla/4.0");
  EXPECT_EQ(b.depth, 7u);  // the rest stays as it was
  EXPECT_EQ(b.handle, 4);
  EXPECT_EQ(b.adMark, 0);
  a.release();
  EXPECT_EQ(b.host.view(), std::string(500, 'a'));  // still b's own
}

}  // namespace
}  // namespace qv::proxy
