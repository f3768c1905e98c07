// Command-line switches are found anywhere in the words, ignoring case.
#include <gtest/gtest.h>

#include "shell/switches.h"

namespace qv::shell {
namespace {

TEST(Switches, FoundAsSubstringsIgnoringCase) {
  Switches none = parseSwitches({});
  EXPECT_FALSE(none.terminate || none.sysuninstall || none.installing);
  EXPECT_FALSE(none.deleteDir || none.copyTo || none.deleteOld);

  Switches s = parseSwitches({"/Terminate", "installing"});
  EXPECT_TRUE(s.terminate);
  EXPECT_TRUE(s.installing);
  EXPECT_FALSE(s.sysuninstall);

  Switches v = parseSwitches({"deletedir=/opt/qv old", "COPYTO=/usr/local/bin/quorvanta", "xDELETEOLD=/tmp/q"});
  ASSERT_TRUE(v.deleteDir);
  EXPECT_EQ(*v.deleteDir, "/opt/qv old");  // the rest of the word, blanks included
  ASSERT_TRUE(v.copyTo);
  EXPECT_EQ(*v.copyTo, "/usr/local/bin/quorvanta");
  ASSERT_TRUE(v.deleteOld);
  EXPECT_EQ(*v.deleteOld, "/tmp/q");
  EXPECT_TRUE(parseSwitches({"SYSUNINSTALL"}).sysuninstall);
}

}  // namespace
}  // namespace qv::shell
