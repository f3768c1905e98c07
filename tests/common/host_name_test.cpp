// The host check of the network tools: names and dotted addresses pass;
// options, blanks, paths, empty labels and overlong names do not.
#include <gtest/gtest.h>

#include <string>

#include "common/host_name.h"

namespace qv {
namespace {

TEST(HostNameTest, OnlyPlainNamesAndAddressesPass) {
  struct Case {
    std::string host;
    bool plain;
  };
  const std::string label63(63, 'a');
  const Case cases[] = {
      {"www.example.com", true},   {"127.0.0.1", true},        {"localhost", true},
      {"my_host-1.example.", true}, {"xn--bcher-kva.example", true}, {label63 + ".com", true},
      {"", false},                 {".", false},               {"-c1", false},
      {"host -c 5", false},        {"a..b", false},            {".example.com", false},
      {"host/path", false},        {"host;rm", false},         {"host:80", false},
      {"end-.example", false},     {"tab\there", false},       {label63 + "a.com", false},
      {std::string(254, 'a'), false}, {"host\n", false},       {std::string("h\0st", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlainHost(c.host), c.plain) << "[" << c.host << "]";
}

}  // namespace
}  // namespace qv
