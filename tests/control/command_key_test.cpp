// The command key: where its parameter stands in a path, and that each
// start makes a new one.
#include <gtest/gtest.h>

#include <string>

#include "control/command_key.h"

namespace qv::control {
namespace {

TEST(CommandKey, TakesItsParameterOutOfAPath) {
  const CommandKey key("k1");
  struct {
    std::string path;
    bool taken;
    std::string rest;
  } cases[] = {
      {"start.html?qvkey=k1", true, "start.html"},
      {"?requires-authentication=http://a/&qvkey=k1", true, "?requires-authentication=http://a/"},
      {"?qvkey=k1&requires-authentication=http://a/", true, "?requires-authentication=http://a/"},
      {"cmd=p&qvkey=k1&hostname=h", true, "cmd=p&hostname=h"},
      {"qvkey=k1", true, ""},
      {"x?qvkey=k12", false, "x?qvkey=k12"},   // another value
      {"x?xqvkey=k1", false, "x?xqvkey=k1"},   // another name
      {"x?qvkey=k2&qvkey=k1", true, "x?qvkey=k2"},
      {"plain/path", false, "plain/path"},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    EXPECT_EQ(key.take(p), c.taken) << c.path;
    EXPECT_EQ(p, c.rest) << c.path;
  }
  EXPECT_EQ(key.parameter(), "qvkey=k1");
  EXPECT_EQ(CommandKey().value().size(), 32u);
  EXPECT_NE(CommandKey().value(), CommandKey().value()) << "a new key every time";
}

}  // namespace
}  // namespace qv::control
