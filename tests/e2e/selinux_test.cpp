// selinux admins: showing three-admin mode, and switching it on (with the setup program of the
// administrator users) and off after the user's confirmation.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

const std::string kStartup = "SeLinuxShowThreeLevelUserStatus []";
const std::string kOnPrompt =
    "开启三权分立，将开启SELinux并立即重启。请输入 yes 执行此操作，输入其他信息则返回！\n";
const std::string kOffPrompt =
    "关闭三权分立，将立即重启系统。请输入 yes 执行此操作，输入其他信息则返回！\n";

// A catalogue of our own, so that texts printed through it are recognisable.
const char* kCatalogue = R"j({"output": [
  {"en": "Error!! Set admin3 user's password failed !!", "zh": "管理员口令设置失败(目录)"}
]})j";

// What the user types, in the language chosen.
e2e::RunOptions Answer(const std::string& input, const std::string& lang = "zh_CN.UTF-8") {
  e2e::RunOptions options;
  options.stdinText = input;
  options.lang = lang;
  return options;
}

e2e::RunOptions InLang(const std::string& lang) {
  return Answer("", lang);
}

class SelinuxTest : public e2e::Test {
 protected:
  void SetUp() override {
    e2e::Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteFile("/etc/quellon/lang/output.json", kCatalogue);
  }

  void Fresh() {
    TearDown();
    SetUp();
  }

  std::string LastCall() {
    Lines journal = Journal();
    return journal.empty() ? "(no call)" : journal.back();
  }

  void Mode(bool on) {
    Scenario(std::string(R"({"model": {"threeAdmin": )") + (on ? "true" : "false") + "}}");
  }

  // A setup program of our own on the search path.
  void SetupProgram(const std::string& script) {
    std::string path = Dir() + "/bin/korvel";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << script;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
};

// ---------------------------------------------------------------- status

TEST_F(SelinuxTest, StatusPrintsTrueOrFalseInEveryLanguage) {
  for (bool on : {true, false}) {
    for (const char* lang : {"zh_CN.UTF-8", "en_US.UTF-8", "C", ""}) {
      SCOPED_TRACE(std::string(on ? "on, LANG=" : "off, LANG=") + lang);
      Fresh();
      Mode(on);
      auto r = Run({"selinux", "admins", "status"}, InLang(lang));
      EXPECT_EQ(r.out, on ? "true\n" : "false\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
      EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon selinux admins  status"}));
    }
  }
}

TEST_F(SelinuxTest, StatusCallFailuresEndWith255) {
  // The first answer goes to the start-up check.
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [{"default": true},
      {"error": {"name": "org.tovrik.Quellon.Error.Failed", "message": "selinux unreadable"}},
      {"default": true}, {"signature": "bb", "values": [true, true]}]}})");
  auto r = Run({"selinux", "admins", "status"});
  EXPECT_EQ(r.out, "selinux unreadable\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon selinux admins  status",
                               "ERROR dbus接口调用出错: selinux unreadable"}));

  r = Run({"selinux", "admins", "status"});  // two values where one is stored
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out, "");
  EXPECT_EQ(r.out.find("true"), std::string::npos);
}

// ---------------------------------------------------------------- on

TEST_F(SelinuxTest, OnWhileOnIsRefusedWithoutPromptOrLog) {
  Mode(true);
  FakeProgram("korvel", 0);
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.out, "三权分立已开启，请勿重复操作！\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
  EXPECT_EQ(LogLines(), Lines{});
  EXPECT_EQ(ProgramCalls("korvel"), Lines{});
}

TEST_F(SelinuxTest, OnRunsTheSetupProgramThenSwitchesTheService) {
  FakeProgram("korvel", 0);
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.out, kOnPrompt + "三权分立开启中,请稍候！\n成功,请重启系统生效\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ProgramCalls("korvel"), (Lines{"user"}));
  EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []",
                              "SeLinuxSetThreeLevelUserStatus [true]"}));
  EXPECT_EQ(LogLines(),
            (Lines{"ACTION 执行命令 QUellon selinux admins  on", "ACTION 成功,请重启系统生效"}));

  r = Run({"selinux", "admins", "status"});  // the service keeps the new mode
  EXPECT_EQ(r.out, "true\n");
}

TEST_F(SelinuxTest, OnlyTheExactWordYesConfirms) {
  struct Case {
    std::string answer;
    bool confirms;
  };
  const std::vector<Case> cases = {
      {"yes\n", true},   {"  yes  \n", true}, {"\tyes\r\n", true}, {"yes please\n", true},
      {"yes", true},     {"Yes\n", false},    {"YES\n", false},    {"y\n", false},
      {"no\n", false},   {"\n", false},       {"   \n", false},    {"", false},
      {"yess\n", false}, {"\nyes\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    Fresh();
    FakeProgram("korvel", 0);
    auto r = Run({"selinux", "admins", "on"}, Answer(c.answer));
    EXPECT_EQ(r.status, 0);
    if (c.confirms) {
      EXPECT_EQ(r.out, kOnPrompt + "三权分立开启中,请稍候！\n成功,请重启系统生效\n");
      EXPECT_EQ(ProgramCalls("korvel"), (Lines{"user"}));
      EXPECT_EQ(LastCall(), "SeLinuxSetThreeLevelUserStatus [true]");
      EXPECT_EQ(LogLines().size(), 2u);
    } else {
      EXPECT_EQ(r.out, kOnPrompt);
      EXPECT_EQ(ProgramCalls("korvel"), Lines{});
      EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
      EXPECT_EQ(LogLines(), Lines{});
    }
  }
}

TEST_F(SelinuxTest, AFailedSetupProgramLeavesTheServiceUntouched) {
  for (const char* lang : {"zh_CN.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    Fresh();
    SetupProgram("echo \"setting up $*\"\nexit 1\n");
    auto r = Run({"selinux", "admins", "on"}, Answer("yes\n", lang));
    const std::string failure = std::string(lang) == "en_US.UTF-8"
                                    ? "Error!! Set admin3 user's password failed !!\n"
                                    : "管理员口令设置失败(目录)\n";
    // The program's own output comes after the prompt and before our failure line.
    EXPECT_EQ(r.out, kOnPrompt + "setting up user\n" + failure);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
    EXPECT_EQ(LogLines(), Lines{});
  }
}

TEST_F(SelinuxTest, AMissingSetupProgramIsAFailure) {
  // No korvel anywhere on the search path: bash itself says so on our standard error.
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.out, kOnPrompt + "管理员口令设置失败(目录)\n");
  EXPECT_NE(r.err.find("korvel"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(SelinuxTest, TheSetupProgramSharesOurStandardStreams) {
  // It reads what the user types after the confirmation and writes on both output streams.
  SetupProgram(
      "read -r first\nread -r second\necho \"got $first and $second\"\n"
      "echo \"to stderr\" >&2\nexit 0\n");
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\nsecret one\nsecret two\n"));
  EXPECT_EQ(r.out, kOnPrompt + "got secret one and secret two\n" +
                       "三权分立开启中,请稍候！\n成功,请重启系统生效\n");
  EXPECT_EQ(r.err, "to stderr\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(SelinuxTest, TheCommandLineOfTheSetupProgramIsFixed) {
  // Whatever the user types goes to standard input, never to the program's command line.
  FakeProgram("korvel", 0);
  auto r = Run({"selinux", "admins", "on"}, Answer("yes $(touch /tmp/x) `id`; korvel root\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ProgramCalls("korvel"), (Lines{"user"}));
}

TEST_F(SelinuxTest, AReplyWithValuesIsAFailedSwitch) {
  FakeProgram("korvel", 0);
  Scenario(R"({"methods": {"SeLinuxSetThreeLevelUserStatus": {"signature": "i", "values": [0]}}})");
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.status, 255);
  ASSERT_TRUE(r.out.starts_with(kOnPrompt + "三权分立开启中,请稍候！\n")) << r.out;
  std::string error =
      r.out.substr(kOnPrompt.size() + std::string("三权分立开启中,请稍候！\n").size());
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find("成功"), std::string::npos);
  ASSERT_FALSE(error.empty());
  error.pop_back();
  EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon selinux admins  on",
                               "ERROR dbus接口调用出错: " + error}));
}

TEST_F(SelinuxTest, SwitchFailuresEndWith255) {
  FakeProgram("korvel", 0);
  Scenario(R"({"methods": {"SeLinuxSetThreeLevelUserStatus": {"error":
      {"name": "org.tovrik.Quellon.Error.Failed", "message": "selinux refuses"}}}})");
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.out, kOnPrompt + "三权分立开启中,请稍候！\nselinux refuses\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(ProgramCalls("korvel"), (Lines{"user"}));  // nothing is rolled back
  EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon selinux admins  on",
                               "ERROR dbus接口调用出错: selinux refuses"}));
}

TEST_F(SelinuxTest, AFailingStatusProbeEndsTheSwitchBeforeThePrompt) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [{"default": true},
      {"error": {"name": "org.tovrik.Quellon.Error.Failed", "message": "probe failed"}}]}})");
  FakeProgram("korvel", 0);
  auto r = Run({"selinux", "admins", "on"}, Answer("yes\n"));
  EXPECT_EQ(r.out, "probe failed\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(ProgramCalls("korvel"), Lines{});
  EXPECT_EQ(LogLines(), Lines{});
}

// ---------------------------------------------------------------- off

TEST_F(SelinuxTest, OffWhileOffIsRefusedWithoutPrompt) {
  auto r = Run({"selinux", "admins", "off"}, Answer("yes\n"));
  EXPECT_EQ(r.out, "三权分立已关闭，请勿重复操作！\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(SelinuxTest, OffAfterConfirmationRunsNoProgram) {
  Mode(true);
  FakeProgram("korvel", 0);
  auto r = Run({"selinux", "admins", "off"}, Answer(" yes\n"));
  EXPECT_EQ(r.out, kOffPrompt + "成功,请重启系统生效\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ProgramCalls("korvel"), Lines{});
  EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []",
                              "SeLinuxSetThreeLevelUserStatus [false]"}));
  EXPECT_EQ(LogLines(),
            (Lines{"ACTION 执行命令 QUellon selinux admins  off", "ACTION 成功,请重启系统生效"}));
}

TEST_F(SelinuxTest, OffDeclinedLeavesNoTrace) {
  for (const char* answer : {"no\n", "Yes\n", "y\n", ""}) {
    SCOPED_TRACE(answer);
    Fresh();
    Mode(true);
    auto r = Run({"selinux", "admins", "off"}, Answer(answer));
    EXPECT_EQ(r.out, kOffPrompt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Journal(), (Lines{kStartup, "SeLinuxShowThreeLevelUserStatus []"}));
    EXPECT_EQ(LogLines(), Lines{});
  }
}

}  // namespace
