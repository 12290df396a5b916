// The in-process sandbox itself: isolation from the host, standard streams, exit status and
// several sandbox runs within one test.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProbeFile = "/etc/quellon/sandbox-probe";

TEST(SandboxTest, WritesStayInsideAndTheHostKeepsItsFiles) {
  ASSERT_FALSE(fs::exists(kProbeFile)) << "left over on the host";
  const std::string hostPasswd = sandbox::ReadFile("/etc/passwd");
  auto run = sandbox::Run([](sandbox::Report& report) {
    sandbox::WriteFile(kProbeFile, "inside");
    sandbox::WriteFile("/etc/passwd", "changed\n");
    fs::create_directories("/var/log/quellon");
    report.Put("probe", sandbox::ReadFile(kProbeFile));
    report.Put("passwd", sandbox::ReadFile("/etc/passwd"));
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.value("probe"), "inside");
  // In a user namespace the host's root-owned files stay read-only; as root they are replaced.
  if (::geteuid() == 0) {
    EXPECT_EQ(run.value("passwd"), "changed\n");
  }
  EXPECT_FALSE(fs::exists(kProbeFile));
  EXPECT_EQ(sandbox::ReadFile("/etc/passwd"), hostPasswd);
}

TEST(SandboxTest, StreamsEnvironmentAndExitStatus) {
  ::setenv("QUELLON_SANDBOX_TEST_KEPT", "kept", 1);
  auto run = sandbox::Run(
      [](sandbox::Report& report) {
        std::string line;
        std::getline(std::cin, line);
        report.Put("stdin", line);
        report.Put("set", std::getenv("QUELLON_SANDBOX_TEST_SET"));
        report.Put("gone", std::getenv("QUELLON_SANDBOX_TEST_KEPT") ? "no" : "yes");
        std::printf("on stdout\n");
        std::fprintf(stderr, "on stderr\n");
        std::exit(9);
      },
      [] {
        sandbox::Options options =
            sandbox::WithEnv({"QUELLON_SANDBOX_TEST_SET=value", "QUELLON_SANDBOX_TEST_KEPT"});
        options.stdinText = "typed\n";
        return options;
      }());
  ::unsetenv("QUELLON_SANDBOX_TEST_KEPT");
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(run.out, "on stdout\n");
  EXPECT_EQ(run.err, "on stderr\n");
  EXPECT_EQ(run.value("stdin"), "typed");
  EXPECT_EQ(run.value("set"), "value");
  EXPECT_EQ(run.value("gone"), "yes");
}

TEST(SandboxTest, SeveralRunsInOneTestEachGetAFreshSandbox) {
  std::vector<std::string> seen;
  for (int round = 0; round < 3; ++round) {
    auto run = sandbox::Run([round](sandbox::Report& report) {
      report.Put("before", fs::exists(kProbeFile) ? "present" : "absent");
      sandbox::WriteFile(kProbeFile, std::to_string(round));
      report.Put("round", sandbox::ReadFile(kProbeFile));
    });
    SANDBOX_OR_SKIP(run);
    seen.push_back(run.value("before") + " " + run.value("round"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"absent 0", "absent 1", "absent 2"}));
}

}  // namespace
