// The log-rotation rule when the disk is full: a half-written rule must not stay behind, or
// every later run would take it for an installed one.
#include "pkg/startup/startup.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "sandbox.h"

namespace quellon::main {
namespace {

namespace fs = std::filesystem;

TEST(LogrotateRuleTest, AFullDiskLeavesNoRuleBehindAndIsLogged) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories("/var/log/quellon");
    fs::create_directories("/etc/logrotate.d");
    if (::mount("tmpfs", "/etc/logrotate.d", "tmpfs", 0, "size=4k") != 0) {
      report.Put("skip", "cannot mount a small tmpfs here");
      return;
    }
    sandbox::WriteFile("/etc/logrotate.d/filler", std::string(4096, 'x'));
    createLogrotateConfig();
    report.Put("rule", fs::exists("/etc/logrotate.d/quellon") ? "present" : "absent");
    report.Put("log", sandbox::ReadFile("/var/log/quellon/quellon-cli.log"));
  });
  SANDBOX_OR_SKIP(run);
  if (run.has("skip")) GTEST_SKIP() << run.value("skip");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.value("rule"), "absent");
  EXPECT_NE(run.value("log").find("] [ERROR  ] [startup.cpp:"), std::string::npos)
      << run.value("log");
  EXPECT_NE(run.value("log").find("] Failed to create configuration file\n"), std::string::npos)
      << run.value("log");
}

}  // namespace
}  // namespace quellon::main
