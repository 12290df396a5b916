// The activation gate in front of the protected-object commands, driven through
// `fileProtect list`: the module-switch probe, the restart probe, the question and its answer,
// the switch-on, and the probes' own failure texts (printed as they stand, never logged).
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kQuestion =
    "使用此功能，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！";
constexpr const char* kStartup = "SeLinuxShowThreeLevelUserStatus []";
constexpr const char* kAction = "ACTION 执行命令 QUellon fileProtect list";
constexpr const char* kListed = "/etc/hosts\n";

std::string Line(const std::string& text) {
  return text + "\n";
}

class GateTest : public e2e::Test {
 protected:
  // The module switch off, a restart needed, and one protected file to show.
  void ModuleOff(bool needReboot, const std::string& methods = "{}") {
    Scenario(std::string(R"({"model": {"moduleOn": false, "needReboot": )") +
             (needReboot ? "true" : "false") + R"(, "files": ["/etc/hosts"]}, "methods": )" +
             methods + "}");
  }
  e2e::Outcome List(const std::string& stdinText = "") {
    e2e::RunOptions options;
    options.stdinText = stdinText;
    return Run({"fileProtect", "list"}, options);
  }
};

TEST_F(GateTest, ModuleOnGoesStraightToTheOperation) {
  Scenario(R"({"model": {"moduleOn": true, "needReboot": true, "files": ["/etc/hosts"]}})");
  auto r = List("no\n");
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "GetFileProtectList []"}));
  EXPECT_EQ(LogLines(), (Lines{kAction}));
}

TEST_F(GateTest, ModuleOffWithoutRestartSwitchesOnWithoutAsking) {
  ModuleOff(false);
  auto r = List();
  EXPECT_EQ(r.out, kListed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []",
                              "SetAppControlOnOff [true]", "GetFileProtectList []"}));
  EXPECT_EQ(LogLines(), (Lines{kAction}));
}

struct Answer {
  const char* name;
  std::string stdinText;
  bool confirms;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.name;
}

class GateAnswer : public GateTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(GateAnswer, OnlyTheExactLowerCaseFirstWordYesConfirms) {
  ModuleOff(true);
  auto r = List(GetParam().stdinText);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LogLines(), (Lines{kAction}));
  if (GetParam().confirms) {
    EXPECT_EQ(r.out, Line(kQuestion) + kListed);
    EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []",
                                "SetAppControlOnOff [true]", "GetFileProtectList []"}));
  } else {
    EXPECT_EQ(r.out, Line(kQuestion));
    EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GateAnswer,
    ::testing::Values(Answer{"Yes", "yes\n", true}, Answer{"YesAndMoreWords", "yes please\n", true},
                      Answer{"BlanksBefore", "  yes\n", true},
                      Answer{"BlanksTabsAndCarriageReturnAround", " \t yes \t\r\n", true},
                      Answer{"YesTabWord", "yes\tplease\n", true},
                      Answer{"YesWithoutLineEnd", "yes", true},
                      Answer{"CapitalFirstLetter", "Yes\n", false},
                      Answer{"Capitals", "YES\n", false}, Answer{"SingleLetter", "y\n", false},
                      Answer{"LongerWord", "yess\n", false}, Answer{"No", "no\n", false},
                      Answer{"EmptyLine", "\n", false}, Answer{"Blanks", "   \t \n", false},
                      Answer{"EndOfInput", "", false},
                      Answer{"YesOnlyOnTheSecondLine", "\nyes\n", false},
                      Answer{"SecondWordYes", "no yes\n", false},
                      Answer{"YesGluedToPunctuation", "yes!\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GateTest, EveryRunAsksAgainWhileTheSwitchStaysOff) {
  ModuleOff(true);
  EXPECT_EQ(List("no\n").out, Line(kQuestion));
  auto r = List("no\n");
  EXPECT_EQ(r.out, Line(kQuestion));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []", kStartup,
                              "GetAppControlOnOff []", "NeedReboot []"}));
}

TEST_F(GateTest, RefusedSwitchOnEndsTheRunBeforeTheOperation) {
  ModuleOff(false, R"({"SetAppControlOnOff": [{"signature": "i", "values": [1]}]})");
  auto r = List();
  EXPECT_EQ(r.out, "开启失败\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []",
                              "SetAppControlOnOff [true]"}));
  EXPECT_EQ(LogLines(), (Lines{kAction}));
}

TEST_F(GateTest, RefusedSwitchOnAfterYes) {
  ModuleOff(true, R"({"SetAppControlOnOff": [{"signature": "u", "values": [7]}]})");
  auto r = List("yes\n");
  EXPECT_EQ(r.out, Line(kQuestion) + "开启失败\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetAppControlOnOff []", "NeedReboot []",
                              "SetAppControlOnOff [true]"}));
}

// A probe that fails prints the error's text, logs nothing and ends the run with 255.
struct ProbeFailure {
  const char* name;
  bool needReboot;
  std::string methods;
  std::string out;
  Lines calls;  // after the start-up probe
};

void PrintTo(const ProbeFailure& f, std::ostream* os) {
  *os << f.name;
}

class GateProbeFailure : public GateTest, public ::testing::WithParamInterface<ProbeFailure> {};

TEST_P(GateProbeFailure, PrintsTheErrorTextOnly) {
  const ProbeFailure& c = GetParam();
  ModuleOff(c.needReboot, c.methods);
  auto r = List("yes\n");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  Lines journal{kStartup};
  journal.insert(journal.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(Journal(), journal);
  EXPECT_EQ(LogLines(), (Lines{kAction}));
}

INSTANTIATE_TEST_SUITE_P(
    Probes, GateProbeFailure,
    ::testing::Values(
        ProbeFailure{
            "SwitchReadErrorReply",
            false,
            R"({"GetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
                         "message": "module state unknown"}}]})",
            "module state unknown\n",
            {"GetAppControlOnOff []"}},
        ProbeFailure{"SwitchReadWrongType",
                     false,
                     R"({"GetAppControlOnOff": [{"signature": "i", "values": [1]}]})",
                     "reply value of type INT32 does not store as BOOLEAN\n",
                     {"GetAppControlOnOff []"}},
        ProbeFailure{"SwitchReadTwoValues",
                     false,
                     R"({"GetAppControlOnOff": [{"signature": "bb", "values": [true, true]}]})",
                     "reply carries 2 value(s), expected 1\n",
                     {"GetAppControlOnOff []"}},
        ProbeFailure{"RestartProbeErrorReply",
                     true,
                     R"({"NeedReboot": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
                         "message": "no module"}}]})",
                     "no module\n",
                     {"GetAppControlOnOff []", "NeedReboot []"}},
        ProbeFailure{"RestartProbeWithoutValue",
                     true,
                     R"({"NeedReboot": [{"signature": "", "values": []}]})",
                     "reply carries 0 value(s), expected 1\n",
                     {"GetAppControlOnOff []", "NeedReboot []"}},
        ProbeFailure{
            "SwitchOnErrorReply",
            false,
            R"({"SetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.AccessDenied",
                         "message": "not allowed"}}]})",
            "not allowed\n",
            {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"}},
        ProbeFailure{"SwitchOnWrongType",
                     false,
                     R"({"SetAppControlOnOff": [{"signature": "s", "values": ["0"]}]})",
                     "reply value of type STRING does not store as an integer\n",
                     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The service leaving the bus while the gate waits for its answer.
TEST_F(GateTest, ServiceGoneDuringTheSwitchRead) {
  ModuleOff(false,
            R"({"GetAppControlOnOff": [{"delayMs": 4000, "signature": "b", "values": [true]}]})");
  // Stops the service once the call is waiting for its reply.
  std::thread killer([this] {
    for (int k = 0; k < 200; ++k) {
      const Lines calls = RawJournal();
      if (calls.size() == 2 && calls[1].find("\"GetAppControlOnOff\"") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    KillService();
  });
  auto r = List();
  killer.join();
  EXPECT_EQ(r.out, "Message recipient disconnected from message bus without replying\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{kAction}));
}

}  // namespace
