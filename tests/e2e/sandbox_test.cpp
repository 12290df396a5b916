// The end-to-end harness itself: the sandbox keeps every write away from the host, seeds what the
// tool expects, runs programs with the requested user, input and environment, and reads the
// journal, the operation log and the fake programs' records.
#include <gtest/gtest-spi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

using e2e::Lines;

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool OnHost(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class SandboxTest : public e2e::Test {
 protected:
  e2e::Outcome Shell(const std::string& script, const e2e::RunOptions& options = {}) {
    return RunCommand({"sh", "-c", script}, options);
  }
};

TEST_F(SandboxTest, SeedsCataloguesLogDirectoryAndRuleFile) {
  EXPECT_EQ(ReadFile("/etc/quellon/lang/lang.json"),
            HostFile(QUELLON_SOURCE_DIR "/data/lang/lang.json"));
  EXPECT_EQ(ReadFile("/etc/quellon/lang/output.json"),
            HostFile(QUELLON_SOURCE_DIR "/data/lang/output.json"));
  EXPECT_EQ(FileMode("/var/log/quellon"), 0755);
  EXPECT_EQ(ReadFile("/etc/logrotate.d/quellon").size(), 152u);
  EXPECT_EQ(FileMode("/etc/logrotate.d/quellon"), 0644);
  EXPECT_FALSE(Exists("/var/log/quellon/quellon-cli.log"));
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(SandboxTest, WritesOfTheProgramStayInTheSandbox) {
  std::string probe = "quellon-sandbox-probe-" + std::to_string(getpid());
  auto r = Shell("for d in /etc /var/log /var/lib; do echo x > $d/" + probe +
                 " || exit 1; done; echo y >> /var/log/quellon/quellon-cli.log");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* dir : {"/etc/", "/var/log/", "/var/lib/"}) {
    EXPECT_TRUE(Exists(dir + probe)) << dir;
    EXPECT_EQ(ReadFile(dir + probe), "x\n");
    EXPECT_FALSE(OnHost(dir + probe)) << dir;
  }
  EXPECT_EQ(ReadFile("/var/log/quellon/quellon-cli.log"), "y\n");
  EXPECT_FALSE(OnHost("/var/log/quellon/quellon-cli.log") &&
               HostFile("/var/log/quellon/quellon-cli.log").find("y\n") != std::string::npos);
}

TEST_F(SandboxTest, AHostFileCanBeReplacedForTheProgram) {
  std::string passwd = HostFile("/etc/passwd");
  ASSERT_NE(passwd.find("root:x:0:0:"), std::string::npos);
  WriteFile("/etc/passwd", passwd + "toor:x:0:0::/root:/bin/sh\n");
  EXPECT_EQ(Shell("id -un; grep -c '^toor:' /etc/passwd").out, "root\n1\n");
  EXPECT_EQ(HostFile("/etc/passwd"), passwd);
}

TEST_F(SandboxTest, SeededFilesAreSeenByTheProgramButNotByTheHost) {
  WriteFile("/etc/quellon/quellon_mod_status", "marker", 0600);
  MakeDir("/var/lib/quellon-probe/deep", 0700);
  auto r = Shell(
      "cat /etc/quellon/quellon_mod_status; stat -c %a /etc/quellon/quellon_mod_status "
      "/var/lib/quellon-probe/deep");
  EXPECT_EQ(r.out, "marker600\n700\n");
  EXPECT_EQ(FileMode("/etc/quellon/quellon_mod_status"), 0600);
  EXPECT_FALSE(OnHost("/etc/quellon/quellon_mod_status"));
  EXPECT_FALSE(OnHost("/var/lib/quellon-probe"));
}

TEST_F(SandboxTest, RemoveHidesHostAndSeededFilesAndDirectories) {
  ASSERT_TRUE(OnHost("/etc/passwd"));
  Remove("/etc/passwd");
  Remove("/etc/logrotate.d/quellon");
  Remove("/etc/quellon");
  auto r = Shell(
      "test -e /etc/passwd; echo $?; ls /etc/quellon 2>&1 >/dev/null | wc -l; "
      "test -e /etc/logrotate.d/quellon; echo $?");
  EXPECT_EQ(r.out, "1\n1\n1\n");
  EXPECT_FALSE(Exists("/etc/passwd"));
  EXPECT_FALSE(Exists("/etc/quellon/lang/lang.json"));
  EXPECT_TRUE(OnHost("/etc/passwd"));
  // A file written again after its removal is there, alone in its directory.
  WriteFile("/etc/quellon/quellon_mod_status", "");
  EXPECT_EQ(Shell("ls /etc/quellon").out, "quellon_mod_status\n");
  Remove("/var/log/quellon");
  EXPECT_FALSE(Exists("/var/log/quellon"));
}

TEST_F(SandboxTest, RemoveOfAHostDirectoryWithContents) {
  ASSERT_TRUE(OnHost("/etc/logrotate.d"));
  Remove("/etc/logrotate.d");
  EXPECT_EQ(
      Shell("ls -A /etc/logrotate.d 2>/dev/null | wc -l; test -d /etc/logrotate.d; echo $?").out,
      "0\n1\n");
  EXPECT_TRUE(OnHost("/etc/logrotate.d"));
}

TEST_F(SandboxTest, RunsAsRootOrAsTheRequestedUser) {
  EXPECT_EQ(Shell("id -u; id -g").out, "0\n0\n");
  e2e::RunOptions user;
  user.uid = 1000;
  EXPECT_EQ(Shell("id -u", user).out, "1000\n");
  // With root the sandbox keeps the host's owners, so the user cannot write root's directories.
  if (OwnersKept()) {
    EXPECT_EQ(Shell("touch /var/log/quellon/by-user 2>/dev/null; echo $?", user).out, "1\n");
  }
}

TEST_F(SandboxTest, StandardInputIsFedThenClosed) {
  e2e::RunOptions options;
  options.stdinText = "yes\nsecond";
  EXPECT_EQ(Shell("cat; echo '|end'", options).out, "yes\nsecond|end\n");
  EXPECT_EQ(Shell("cat; echo end").out, "end\n");
}

TEST_F(SandboxTest, LargeInputAndOutputDoNotDeadlock) {
  e2e::RunOptions options;
  options.stdinText = std::string(1 << 20, 'a');
  auto r = Shell("cat; head -c 300000 /dev/zero | tr '\\0' b >&2", options);
  EXPECT_EQ(r.out.size(), size_t(1) << 20);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST_F(SandboxTest, EnvironmentHoldsPathLangBusAndExtras) {
  FakeProgram("logrotate", 0);
  e2e::RunOptions options;
  options.env = {"EXTRA=1"};
  auto r = Shell("command -v logrotate; echo $LANG; echo $EXTRA; echo $DBUS_SYSTEM_BUS_ADDRESS",
                 options);
  EXPECT_EQ(r.out, Dir() + "/bin/logrotate\nzh_CN.UTF-8\n1\n" +
                       BusAddress().substr(strlen("DBUS_SYSTEM_BUS_ADDRESS=")) + "\n");
  options.lang = "";
  options.noBus = true;
  r = Shell("echo ${LANG-unset}; echo $DBUS_SYSTEM_BUS_ADDRESS", options);
  EXPECT_EQ(r.out, "unset\nunix:path=" + Dir() + "/no-bus\n");
}

TEST_F(SandboxTest, FakeProgramsRecordArgumentsAndExitWithTheirStatus) {
  FakeProgram("korvel", 7);
  auto r = Shell("korvel user; echo $?; korvel 'two words' x; echo $?");
  EXPECT_EQ(r.out, "7\n7\n");
  EXPECT_EQ(ProgramCalls("korvel"), (Lines{"user", "two words x"}));
  EXPECT_EQ(ProgramCalls("logrotate"), Lines{});
  e2e::RunOptions user;
  user.uid = 1000;
  Shell("korvel as-user", user);
  EXPECT_EQ(ProgramCalls("korvel").back(), "as-user");
}

TEST_F(SandboxTest, ExitStatusAndSignals) {
  EXPECT_EQ(Shell("exit 255").status, 255);
  EXPECT_EQ(Shell("kill -TERM $$").status, 128 + 15);
}

TEST_F(SandboxTest, ARunThatDoesNotEndIsKilledAndFails) {
  e2e::RunOptions options;
  options.timeoutSeconds = 0.5;
  e2e::Outcome r;
  EXPECT_NONFATAL_FAILURE(r = Shell("echo started; exec sleep 30", options), "did not end within");
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_EQ(r.out, "started\n");
}

TEST_F(SandboxTest, LogLinesKeepLevelAndMessageAndJoinContinuationLines) {
  WriteFile("/var/log/quellon/quellon-cli.log",
            "[2025-01-02T03:04:05+08:00] [ERROR  ] [startup.cpp:12] dbus连接失败: x\n"
            "[2025-01-02T03:04:05Z] [ACTION ] [usb.cpp:7] 执行命令 QUellon usbmanager list\n"
            "[2025-01-02T03:04:05-05:30] [WARNING] [a.cpp:1] two\nlines\n"
            "[2025-01-02T03:04:05+00:00] [SYSTEM ] [b.cpp:2] \n"
            "[2025-01-02T03:04:05+00:00] [DEBUG  ] [c.cpp:3] d\n");
  EXPECT_EQ(LogLines(), (Lines{"ERROR dbus连接失败: x", "ACTION 执行命令 QUellon usbmanager list",
                               "WARNING two\nlines", "SYSTEM ", "DEBUG d"}));
}

TEST_F(SandboxTest, LogLinesTakeLongMessages) {
  std::string message(200000, 'm');
  WriteFile("/var/log/quellon/quellon-cli.log",
            "[2025-01-02T03:04:05Z] [ERROR  ] [a.cpp:1] " + message + "\n");
  EXPECT_EQ(LogLines(), Lines{"ERROR " + message});
}

struct BadRecord {
  const char* name;
  const char* record;
};

class SandboxBadLogTest : public SandboxTest, public ::testing::WithParamInterface<BadRecord> {};

TEST_P(SandboxBadLogTest, RecordOutsideTheFormatFailsTheTest) {
  WriteFile("/var/log/quellon/quellon-cli.log", GetParam().record);
  Lines lines;
  EXPECT_NONFATAL_FAILURE(lines = LogLines(), "does not match the record format");
  EXPECT_EQ(lines, Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Records, SandboxBadLogTest,
    ::testing::Values(
        BadRecord{"LevelNotPadded", "[2025-01-02T03:04:05Z] [ERROR] [a.cpp:1] m\n"},
        BadRecord{"UnknownLevel", "[2025-01-02T03:04:05Z] [INFO   ] [a.cpp:1] m\n"},
        BadRecord{"NoCallSiteLine", "[2025-01-02T03:04:05Z] [ERROR  ] [a.cpp] m\n"},
        BadRecord{"SpaceInsteadOfT", "[2025-01-02 03:04:05Z] [ERROR  ] [a.cpp:1] m\n"},
        BadRecord{"NoZone", "[2025-01-02T03:04:05] [ERROR  ] [a.cpp:1] m\n"},
        BadRecord{"NoMessageSeparator", "[2025-01-02T03:04:05Z] [ERROR  ] [a.cpp:1]\n"},
        BadRecord{"NotARecord", "hello\n"}),
    [](const ::testing::TestParamInfo<BadRecord>& info) { return info.param.name; });

TEST_F(SandboxTest, JournalOfCallsMadeFromTheSandbox) {
  Scenario(R"({"model": {"threeAdmin": true}})");
  auto r =
      RunCommand({"busctl", "call", "org.tovrik.Quellon", "/org/tovrik/Quellon/Selinux",
                  "org.tovrik.Quellon.Selinux", "SeLinuxSetThreeLevelUserStatus", "b", "false"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The bus accepts only users that the user database knows: nobody is in every Debian root.
  e2e::RunOptions user;
  user.uid = 65534;
  r = RunCommand({"busctl", "call", "org.tovrik.Quellon", "/org/tovrik/Quellon/Selinux",
                  "org.tovrik.Quellon.Selinux", "SeLinuxShowThreeLevelUserStatus"},
                 user);
  EXPECT_EQ(r.out, "b false\n") << r.err;
  EXPECT_EQ(Journal(), (Lines{"SeLinuxSetThreeLevelUserStatus [false]",
                              "SeLinuxShowThreeLevelUserStatus []"}));
}

TEST_F(SandboxTest, StartServiceFalseLeavesTheBusWithoutTheService) {
  e2e::RunOptions options;
  options.startService = false;
  auto r = RunCommand({"busctl", "call", "org.tovrik.Quellon", "/org/tovrik/Quellon/Selinux",
                       "org.tovrik.Quellon.Selinux", "SeLinuxShowThreeLevelUserStatus"},
                      options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Call failed: The name org.tovrik.Quellon was not provided by any .service files\n");
  EXPECT_EQ(Journal(), Lines{});
}

TEST_F(SandboxTest, ABadScenarioFailsTheRunWithTheServiceError) {
  Scenario(R"({"methods": {"M": {"signature": "i", "values": ["x"]}}})");
  EXPECT_NONFATAL_FAILURE(Run({"--help"}), "M: value \"x\" does not fit type \"i\"");
}

}  // namespace
