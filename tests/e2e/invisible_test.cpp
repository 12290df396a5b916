// Characters that show as nothing reach the terminal as escapes, from every kind of list the
// service sends: a name with a zero-width space must not look like another name.
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct InvisibleCase {
  const char* name;
  std::vector<std::string> args;
  std::string scenario;
  std::string out;
};

void PrintTo(const InvisibleCase& c, std::ostream* os) {
  *os << c.name;
}

class InvisibleTest : public e2e::Test, public ::testing::WithParamInterface<InvisibleCase> {};

TEST_P(InvisibleTest, IsShownEscaped) {
  const InvisibleCase& c = GetParam();
  Scenario(c.scenario);
  auto r = Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InvisibleTest,
    ::testing::Values(
        InvisibleCase{"ProtectedFiles",
                      {"fileProtect", "list"},
                      R"({"model": {"files": ["/etc/sha\u200bdow", "/etc/pass\u00adwd",
                                              "/etc/hosts\ufeff", "/etc/\u3164"]}})",
                      "/etc/sha\\u200bdow\n/etc/pass\\u00adwd\n/etc/hosts\\ufeff\n/etc/\\u3164\n"},
        InvisibleCase{"ProtectedPackages",
                      {"packageProtect", "list"},
                      R"({"model": {"packages": ["sudo\u2060", "ba\u200dsh", "vim\u180e"]}})",
                      "sudo\\u2060\nba\\u200dsh\nvim\\u180e\n"},
        InvisibleCase{"UnkillablePrograms",
                      {"unkill", "list"},
                      R"({"model": {"programs": ["/usr/sbin/sshd\udb40\udc41"]}})",
                      "/usr/sbin/sshd\\U000e0041\n"}),
    [](const ::testing::TestParamInfo<InvisibleCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
