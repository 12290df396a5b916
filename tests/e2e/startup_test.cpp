// The start-up sequence that every run passes before its command: the user check, the
// three-admin probe, the log-rotation rule, the log threshold and the pending USB-control
// marker, with every failure row. The command used is `--help`, whose output (the root help) is
// taken from a plain run of the same test, so that only start-up's own lines are spelled out.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kProbe = "SeLinuxShowThreeLevelUserStatus []";
constexpr const char* kMarker = "/etc/quellon/quellon_mod_status";
constexpr const char* kRuleFile = "/etc/logrotate.d/quellon";
constexpr const char* kRefused = "当前模式下只有root用户能执行程序，请切换用户\n";
constexpr const char* kNoUser = "获取当前用户失败\n";
constexpr int kNobody = 65534;

constexpr const char* kRule =
    "/var/log/quellon/quellon-dbus.log\n"
    "/var/log/quellon/quellon-cli.log {\n"
    "  monthly\n"
    "  rotate 6\n"
    "  compress\n"
    "  missingok\n"
    "  notifempty\n"
    "  create 0644 root root\n"
    "}\n";

const char* const kApply[] = {"SetPermission [3,11,1]", "SetPermission [3,8,1]"};
const char* const kRollBack[] = {"SetPermission [3,11,0]", "SetPermission [3,8,0]"};

std::string Failed(const std::string& message) {
  return R"({"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": ")" + message +
         R"("}})";
}

std::string Reply(const std::string& signature, const std::string& values) {
  return R"({"signature": ")" + signature + R"(", "values": )" + values + "}";
}

// A scenario whose SetPermission calls get these answers in order.
std::string PermissionAnswers(const std::vector<std::string>& answers) {
  std::string list;
  for (const std::string& a : answers) list += (list.empty() ? "" : ", ") + a;
  return R"({"methods": {"SetPermission": [)" + list + "]}}";
}

std::string ThreeAdmin(bool on) {
  return std::string(R"({"model": {"threeAdmin": )") + (on ? "true" : "false") + "}}";
}

class StartupTest : public e2e::Test {
 protected:
  void SetUp() override {
    e2e::Test::SetUp();
    if (IsSkipped()) return;
    // Help texts are not what these tests look at; an empty catalogue keeps the lookups quiet
    // where the repository ships none.
    for (const char* catalogue : {"/etc/quellon/lang/lang.json", "/etc/quellon/lang/output.json"})
      if (!Exists(catalogue)) WriteFile(catalogue, "{}");
  }
  e2e::RunOptions As(int uid) {
    e2e::RunOptions options;
    options.uid = uid;
    return options;
  }
  // The root help as a run without anything pending prints it.
  std::string PlainHelp() {
    e2e::Outcome plain = Run({"--help"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out, "");
    return plain.out;
  }
};

// ---- who may run the tool ----

TEST_F(StartupTest, RootRunsTheCommandAfterOneProbe) {
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out, "");
  EXPECT_EQ(Journal(), (Lines{kProbe}));
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(ReadFile(kRuleFile), kRule);  // seeded by the harness, left alone
}

TEST_F(StartupTest, OtherUsersAreRefusedWhileThreeAdminModeIsOff) {
  Scenario(ThreeAdmin(false));
  Remove(kRuleFile);
  WriteFile(kMarker, "");
  FakeProgram("logrotate", 0);
  auto r = Run({"--help"}, As(kNobody));
  EXPECT_EQ(r.out, kRefused);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Journal(), (Lines{kProbe}));
  EXPECT_EQ(LogLines(), Lines{});
  // An exit before the command leaves the rule file and the marker as they were.
  EXPECT_FALSE(Exists(kRuleFile));
  EXPECT_TRUE(Exists(kMarker));
  EXPECT_EQ(ProgramCalls("logrotate"), Lines{});
}

TEST_F(StartupTest, OtherUsersRunCommandsWhileThreeAdminModeIsOn) {
  Scenario(ThreeAdmin(true));
  WriteFile("/var/log/quellon/quellon-cli.log", "", 0666);
  auto r = Run({"--help"}, As(kNobody));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Journal(), (Lines{kProbe}));
  EXPECT_EQ(r.out, PlainHelp());
}

TEST_F(StartupTest, OtherUsersWithoutAWritableLogAreToldOnceAndGoOn) {
  Scenario(ThreeAdmin(true));
  auto r = Run({"--help"}, As(kNobody));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "初始化日志记录器时发生错误：Permission denied\n" + PlainHelp());
}

TEST_F(StartupTest, AnotherNameForUserZeroIsRefusedWhileThreeAdminModeIsOff) {
  Scenario(ThreeAdmin(false));
  WriteFile("/etc/passwd", "toor:x:0:0:toor:/root:/bin/bash\nroot:x:0:0:root:/root:/bin/bash\n");
  auto r = Run({"--help"});
  EXPECT_EQ(r.out, kRefused);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Journal(), (Lines{kProbe}));
}

TEST_F(StartupTest, AnotherNameForUserZeroPassesWhileThreeAdminModeIsOn) {
  Scenario(ThreeAdmin(true));
  WriteFile("/etc/passwd", "toor:x:0:0:toor:/root:/bin/bash\n");
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, PlainHelp());
}

TEST_F(StartupTest, AUserUnknownToTheUserDatabaseIsRefusedBeforeAnyServiceCall) {
  auto r = Run({"--help"}, As(4242));
  EXPECT_EQ(r.out, kNoUser);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Journal(), Lines{});
  EXPECT_EQ(LogLines(), Lines{});
}

// ---- the three-admin probe ----

TEST_F(StartupTest, WithoutTheServiceEvenHelpEndsWith255) {
  e2e::RunOptions options;
  options.startService = false;
  auto r = Run({"--help"}, options);
  const std::string error = "The name org.tovrik.Quellon was not provided by any .service files";
  EXPECT_EQ(r.out, error + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{"ERROR dbus接口调用出错: " + error}));
}

TEST_F(StartupTest, WithoutABusConnectionEvenHelpEndsWith255) {
  WriteFile(kMarker, "");
  e2e::RunOptions options;
  options.noBus = true;
  auto r = Run({"--help"}, options);
  EXPECT_EQ(r.out, "No such file or directory\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{"ERROR dbus连接失败: No such file or directory"}));
  EXPECT_TRUE(Exists(kMarker));
}

TEST_F(StartupTest, AFailedProbeEndsWith255AndTheErrorText) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [)" + Failed("selinux is busy") +
           "]}}");
  auto r = Run({"--help"});
  EXPECT_EQ(r.out, "selinux is busy\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{"ERROR dbus接口调用出错: selinux is busy"}));
  // The record names the statement in the start-up code that logged.
  EXPECT_TRUE(std::regex_search(LogText(), std::regex(R"(\] \[startup\.cpp:\d+\] )"))) << LogText();
}

TEST_F(StartupTest, AProbeReplyOfAnotherTypeEndsWith255) {
  for (const std::string& reply : {Reply("i", "[1]"), Reply("s", R"(["true"])"),
                                   Reply("bb", "[true, true]"), Reply("", "[]")}) {
    SCOPED_TRACE(reply);
    Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [)" + reply + "]}}");
    auto r = Run({"--help"});
    EXPECT_EQ(r.status, 255);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines().back(), "ERROR dbus接口调用出错: " + r.out.substr(0, r.out.size() - 1));
  }
}

// ---- the log-rotation rule ----

TEST_F(StartupTest, TheFirstRunWritesTheRuleAndRunsLogrotateOnce) {
  Remove(kRuleFile);
  FakeProgram("logrotate", 0);
  auto first = Run({"--help"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(ReadFile(kRuleFile), kRule);
  EXPECT_EQ(ReadFile(kRuleFile).size(), 152u);
  EXPECT_EQ(FileMode(kRuleFile), 0644);
  EXPECT_EQ(ProgramCalls("logrotate"), (Lines{"-f /etc/logrotate.d/quellon"}));
  EXPECT_EQ(LogLines(), (Lines{"ERROR Log rotation completed successfully"}));

  auto second = Run({"--help"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);  // nothing about the rule is ever shown
  EXPECT_EQ(ProgramCalls("logrotate"), (Lines{"-f /etc/logrotate.d/quellon"}));
  EXPECT_EQ(LogLines(), (Lines{"ERROR Log rotation completed successfully"}));
  EXPECT_EQ(ReadFile(kRuleFile), kRule);
}

TEST_F(StartupTest, AFailingLogrotateIsLoggedAndTheRunGoesOn) {
  Remove(kRuleFile);
  FakeProgram("logrotate", 1);
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(kRuleFile), kRule);
  EXPECT_EQ(ProgramCalls("logrotate"), (Lines{"-f /etc/logrotate.d/quellon"}));
  EXPECT_EQ(LogLines(), (Lines{"ERROR Failed to execute logrotate command"}));
  EXPECT_EQ(r.out, PlainHelp());
}

TEST_F(StartupTest, ALogrotateKilledByASignalCountsAsFailed) {
  Remove(kRuleFile);
  const std::string fake = Dir() + "/bin/logrotate";
  std::filesystem::create_directories(Dir() + "/bin");
  std::ofstream(fake) << "#!/bin/sh\nkill -9 $$\n";
  std::filesystem::permissions(fake, std::filesystem::perms(0755));
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LogLines(), (Lines{"ERROR Failed to execute logrotate command"}));
}

TEST_F(StartupTest, LogrotateGetsNoneOfTheToolsStandardStreams) {
  Remove(kRuleFile);
  const std::string fake = Dir() + "/bin/logrotate";
  std::filesystem::create_directories(Dir() + "/bin");
  // Prints, complains and reads: none of it may reach or wait for the tool's streams.
  std::ofstream(fake) << "#!/bin/sh\necho out-of-logrotate\necho err-of-logrotate >&2\n"
                         "read line && echo \"$line\" > " +
                             Dir() + "/logrotate-stdin\nexit 0\n";
  std::filesystem::permissions(fake, std::filesystem::perms(0755));
  e2e::RunOptions options;
  options.stdinText = "typed by the user\n";
  auto r = Run({"--help"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("of-logrotate"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/logrotate-stdin"));
  EXPECT_EQ(LogLines(), (Lines{"ERROR Log rotation completed successfully"}));
}

TEST_F(StartupTest, AnExistingRuleFileIsNeverTouched) {
  for (const std::string& content : {std::string(), std::string("# my own rule\n")}) {
    SCOPED_TRACE(content);
    WriteFile(kRuleFile, content, 0600);
    FakeProgram("logrotate", 0);
    auto r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(kRuleFile), content);
    EXPECT_EQ(FileMode(kRuleFile), 0600);
    EXPECT_EQ(ProgramCalls("logrotate"), Lines{});
    EXPECT_EQ(LogLines(), Lines{});
  }
}

TEST_F(StartupTest, ARuleThatCannotBeWrittenIsLoggedAndTheRunGoesOn) {
  Remove("/etc/logrotate.d");
  FakeProgram("logrotate", 0);
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(kRuleFile));
  EXPECT_EQ(ProgramCalls("logrotate"), Lines{});
  EXPECT_EQ(LogLines(), (Lines{"ERROR Failed to create configuration file"}));
  EXPECT_EQ(r.out, PlainHelp());
}

TEST_F(StartupTest, TheRealLogrotateAcceptsTheRuleTheToolWrites) {
  Remove(kRuleFile);
  auto r = Run({"--help"});  // the real logrotate, inside the sandbox
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LogLines(), (Lines{"ERROR Log rotation completed successfully"}));

  const std::string copy = Dir() + "/rule-as-written";
  std::ofstream(copy, std::ios::binary) << ReadFile(kRuleFile);
  ::chmod(copy.c_str(), 0644);
  const std::string command = "logrotate -d " + copy + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("error"), std::string::npos) << output;
  EXPECT_NE(output.find("/var/log/quellon/quellon-cli.log"), std::string::npos) << output;
  EXPECT_NE(output.find("/var/log/quellon/quellon-dbus.log"), std::string::npos) << output;
}

// ---- the pending USB-control marker ----

TEST_F(StartupTest, MarkerWithBothSettingsAppliedIsRemovedBeforeTheCommand) {
  WriteFile(kMarker, "1");
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0], kApply[1]}));
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(r.out, PlainHelp());
}

TEST_F(StartupTest, RepliesOfAnyIntegerWidthAreAccepted) {
  Scenario(PermissionAnswers({Reply("i", "[0]"), Reply("y", "[0]")}));
  WriteFile(kMarker, "");
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0], kApply[1]}));
}

TEST_F(StartupTest, ARefusedSettingIsRolledBackSilentlyAndTheMarkerGoes) {
  for (const auto& answers : {std::vector<std::string>{Reply("u", "[1]"), Reply("u", "[0]")},
                              std::vector<std::string>{Reply("u", "[0]"), Reply("u", "[7]")}}) {
    SCOPED_TRACE(answers[0] + answers[1]);
    // The rollback replies are not examined.
    Scenario(PermissionAnswers({answers[0], answers[1], Reply("u", "[1]"), Reply("u", "[1]")}));
    WriteFile(kMarker, "");
    const size_t before = Journal().size();
    auto r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(kMarker));
    const Lines journal = Journal();
    EXPECT_EQ(Lines(journal.begin() + before, journal.end()),
              (Lines{kProbe, kApply[0], kApply[1], kRollBack[0], kRollBack[1]}));
    EXPECT_EQ(LogLines(), Lines{});
    EXPECT_EQ(r.out, PlainHelp());
  }
}

struct MarkerFailure {
  const char* name;
  std::vector<std::string> answers;  // SetPermission answers in call order
  Lines calls;                       // SetPermission calls made
  Lines log;
};

class StartupMarkerFailure : public StartupTest,
                             public ::testing::WithParamInterface<MarkerFailure> {};

TEST_P(StartupMarkerFailure, PrintsTheErrorEndsWith1AndKeepsTheMarker) {
  const MarkerFailure& c = GetParam();
  Scenario(PermissionAnswers(c.answers));
  WriteFile(kMarker, "");
  auto r = Run({"--help"});
  EXPECT_EQ(r.out, "执行SetUSBControl时出错： boom\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Exists(kMarker));
  Lines journal{kProbe};
  journal.insert(journal.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(Journal(), journal);
  EXPECT_EQ(LogLines(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartupMarkerFailure,
    ::testing::Values(
        MarkerFailure{"FirstSettingFails",
                      {Failed("boom")},
                      {kApply[0]},
                      {"ERROR 执行SetUSBControl时出错: boom"}},
        MarkerFailure{"SecondSettingFails",
                      {Reply("u", "[0]"), Failed("boom")},
                      {kApply[0], kApply[1]},
                      {"ERROR 执行SetUSBControl时出错: boom"}},
        MarkerFailure{"FirstRollbackFails",
                      {Reply("u", "[1]"), Reply("u", "[0]"), Failed("boom")},
                      {kApply[0], kApply[1], kRollBack[0]},
                      {"ERROR 回滚设置失败: boom", "ERROR 执行SetUSBControl时出错: boom"}},
        MarkerFailure{"SecondRollbackFails",
                      {Reply("u", "[1]"), Reply("u", "[1]"), Reply("u", "[0]"), Failed("boom")},
                      {kApply[0], kApply[1], kRollBack[0], kRollBack[1]},
                      {"ERROR 回滚设置失败: boom", "ERROR 执行SetUSBControl时出错: boom"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AReplyOfAnotherShapeIsAFailedSetting) {
  Scenario(PermissionAnswers({Reply("s", R"(["0"])")}));
  WriteFile(kMarker, "");
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Exists(kMarker));
  const std::string prefix = "执行SetUSBControl时出错： ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  const std::string error = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
  EXPECT_NE(error, "");
  EXPECT_EQ(LogLines(), (Lines{"ERROR 执行SetUSBControl时出错: " + error}));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0]}));
}

TEST_F(StartupTest, TheNextRunRetriesTheMarker) {
  Scenario(PermissionAnswers({Failed("boom")}));
  WriteFile(kMarker, "");
  EXPECT_EQ(Run({"--help"}).status, 1);
  EXPECT_TRUE(Exists(kMarker));
  auto again = Run({"--help"});  // the scenario is used up: the service applies both
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0], kProbe, kApply[0], kApply[1]}));
}

TEST_F(StartupTest, AnEmptyDirectoryAsMarkerIsRemovedLikeAFile) {
  MakeDir(kMarker);
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(kMarker));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0], kApply[1]}));
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(StartupTest, AMarkerThatCannotBeRemovedIsReportedAndTheCommandRuns) {
  MakeDir(kMarker);
  WriteFile(std::string(kMarker) + "/keep", "");
  auto r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(kMarker));
  EXPECT_EQ(Journal(), (Lines{kProbe, kApply[0], kApply[1]}));
  EXPECT_EQ(LogLines(), (Lines{"ERROR 删除文件时出错：Directory not empty"}));
  Remove(kMarker);
  EXPECT_EQ(r.out, "删除文件时出错： Directory not empty\n" + PlainHelp());
}

TEST_F(StartupTest, NoConnectionForTheSettingsPrintsTheCatalogueKeyAndEndsWith255) {
  // The probe is answered late; while it waits, the bus socket is moved away so that the next
  // connection, the one for the settings, cannot be made.
  Scenario(
      R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [{"delayMs": 1500, "signature": "b", "values": [false]}]}})");
  WriteFile(kMarker, "");
  const std::string address = BusAddress();
  const std::string socket = address.substr(address.find("unix:path=") + 10);
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Journal().empty()) {
        moved = std::rename(socket.c_str(), (socket + ".away").c_str()) == 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  e2e::RunOptions options;
  options.lang = "en_US.UTF-8";
  auto r = Run({"--help"}, options);
  mover.join();
  if (moved) std::rename((socket + ".away").c_str(), socket.c_str());
  ASSERT_TRUE(moved) << "the bus socket could not be moved";
  EXPECT_EQ(r.out, "Set quellon USBControl error!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(Exists(kMarker));
  EXPECT_EQ(LogLines(), (Lines{"ERROR dbus连接失败: No such file or directory"}));
  EXPECT_EQ(Journal(), (Lines{kProbe}));
}

}  // namespace
