// usbmanager on, off and status: the permission pair (code 11, then code 8), the module
// switch-on with its question and the module-status marker, the rollback of a refused setting
// and the failures of each call.
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kStartup = "SeLinuxShowThreeLevelUserStatus []";
constexpr const char* kMarker = "/etc/quellon/quellon_mod_status";
constexpr const char* kQuestion =
    "开启USB管控，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！";
constexpr const char* kNote = "ERROR 回滚重新设置为0 3 11 0和0 3 8 0";
constexpr const char* kFailed = "ERROR USB管控设置失败";

const std::string kQuestionLine = std::string(kQuestion) + "\n";
const std::string kAskedAction = std::string("ACTION ") + kQuestion;

class UsbControlCase : public e2e::Test, public ::testing::WithParamInterface<e2e::Case> {};

// `marker`: whether the run leaves the module-status marker behind.
TEST_P(UsbControlCase, Runs) {
  const e2e::Case& c = GetParam();
  RunCase(c, {.log = e2e::LogFrom::kAfterActionLine});
  EXPECT_EQ(Exists(kMarker), c.marker);
  if (c.marker) {
    EXPECT_EQ(ReadFile(kMarker), "on");
    EXPECT_EQ(FileMode(kMarker), 0644);
  }
}

const Lines kSwitchOnCalls{"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]",
                           "SetPermission [3,11,1]", "SetPermission [3,8,1]"};

const e2e::Case kOnCases[] = {
    {"ModuleOnSetsThePairOnly",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": true, "needReboot": true}})",
     "成功\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]", "SetPermission [3,8,1]"},
     {kNote, kNote, "ACTION 成功"}},
    {"ModuleOffWithoutRestartWritesTheMarkerAndSwitchesOn",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": false}})",
     "成功\n",
     kSwitchOnCalls,
     {kNote, kNote, "ACTION 成功"},
     0,
     "",
     true},
    {"RestartAnsweredYes",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine + "成功\n",
     kSwitchOnCalls,
     {kAskedAction, kNote, kNote, "ACTION 成功"},
     0,
     "yes\n",
     true},
    {"RestartAnsweredYesAndMoreWords",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine + "成功\n",
     kSwitchOnCalls,
     {kAskedAction, kNote, kNote, "ACTION 成功"},
     0,
     "\tyes go ahead\r\n",
     true},
    {"RestartAnsweredNo",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {kAskedAction},
     0,
     "no\n"},
    {"RestartAnsweredWithAnEmptyLine",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {kAskedAction},
     0,
     "\n"},
    {"RestartQuestionMeetsEndOfInput",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {kAskedAction}},
    {"RestartAnsweredY",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {kAskedAction},
     0,
     "y\n"},
    // A refused switch-on is reported and the permissions are set all the same.
    {"RefusedSwitchOnThenSuccess",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false, "needReboot": false},
         "methods": {"SetAppControlOnOff": [{"signature": "i", "values": [3]}]}})",
     "开启失败\n成功\n",
     kSwitchOnCalls,
     {kNote, kNote, "ACTION 成功"},
     0,
     "",
     true},
    {"StorageRefusedRollsBothBack",
     {"usbmanager", "on"},
     R"({"methods": {"SetPermission": [{"default": true}, {"signature": "u", "values": [1]}]}})",
     "USB管控设置失败\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]", "SetPermission [3,8,1]",
      "SetPermission [3,11,0]", "SetPermission [3,8,0]"},
     {kNote, kNote, kNote, kNote, kFailed}},
    {"OpticalRefusedRollsBothBack",
     {"usbmanager", "on"},
     R"({"methods": {"SetPermission": [{"signature": "u", "values": [2]}]}})",
     "USB管控设置失败\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]", "SetPermission [3,8,1]",
      "SetPermission [3,11,0]", "SetPermission [3,8,0]"},
     {kNote, kNote, kNote, kNote, kFailed}},
    {"FailedRollbackCallIsOnlyLogged",
     {"usbmanager", "on"},
     R"({"methods": {"SetPermission": [{"signature": "u", "values": [1]}, {"default": true},
         {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "device busy"}},
         {"signature": "s", "values": ["odd"]}]}})",
     "USB管控设置失败\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]", "SetPermission [3,8,1]",
      "SetPermission [3,11,0]", "SetPermission [3,8,0]"},
     {kNote, kNote, kNote, "ERROR 回滚设置失败: device busy", kNote,
      "ERROR 回滚设置失败: reply value of type STRING does not store as an integer", kFailed}},
    {"SettingCallFails",
     {"usbmanager", "on"},
     R"({"methods": {"SetPermission": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
         "message": "no such device class"}}]}})",
     "no such device class\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]"},
     {"ERROR dbus接口调用出错: no such device class"},
     255},
    {"SecondSettingReplyDoesNotStore",
     {"usbmanager", "on"},
     R"({"methods": {"SetPermission": [{"default": true}, {"signature": "b", "values": [false]}]}})",
     "reply value of type BOOLEAN does not store as an integer\n",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]", "SetPermission [3,8,1]"},
     {kNote, "ERROR dbus接口调用出错: reply value of type BOOLEAN does not store as an integer"},
     255},
    // This package's own module-switch read follows the common pattern.
    {"SwitchReadFails",
     {"usbmanager", "on"},
     R"({"methods": {"GetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
         "message": "switch unreadable"}}]}})",
     "switch unreadable\n",
     {"GetAppControlOnOff []"},
     {"ERROR dbus接口调用出错: switch unreadable"},
     255},
    // The shared restart probe logs nothing.
    {"RestartProbeFails",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false}, "methods": {"NeedReboot": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
         "message": "no module"}}]}})",
     "no module\n",
     {"GetAppControlOnOff []", "NeedReboot []"},
     {},
     255,
     "yes\n"},
    // The switch-on of this package prints the error's text without logging; the marker is
    // already written then.
    {"SwitchOnCallFails",
     {"usbmanager", "on"},
     R"({"model": {"moduleOn": false}, "methods": {"SetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.AccessDenied",
         "message": "denied"}}]}})",
     "denied\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {},
     255,
     "",
     true},
};

INSTANTIATE_TEST_SUITE_P(On, UsbControlCase, ::testing::ValuesIn(kOnCases), e2e::CaseName);

const e2e::Case kOffCases[] = {
    {"SetsThePairOffWithoutLookingAtTheModule",
     {"usbmanager", "off"},
     R"({"model": {"moduleOn": false, "needReboot": true, "permission": [1, 1]}})",
     "成功\n",
     {"SetPermission [3,11,0]", "SetPermission [3,8,0]"},
     {kNote, kNote, "ACTION 成功"}},
    {"StorageRefusedRollsBothBackOn",
     {"usbmanager", "off"},
     R"({"methods": {"SetPermission": [{"default": true}, {"signature": "i", "values": [-1]}]}})",
     "USB管控设置失败\n",
     {"SetPermission [3,11,0]", "SetPermission [3,8,0]", "SetPermission [3,11,1]",
      "SetPermission [3,8,1]"},
     {kNote, kNote, kNote, kNote, kFailed}},
    {"FailedRollbackCallIsOnlyLogged",
     {"usbmanager", "off"},
     R"({"methods": {"SetPermission": [{"signature": "u", "values": [1]}, {"signature": "u", "values": [1]},
         {"default": true}, {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "stuck"}}]}})",
     "USB管控设置失败\n",
     {"SetPermission [3,11,0]", "SetPermission [3,8,0]", "SetPermission [3,11,1]",
      "SetPermission [3,8,1]"},
     {kNote, kNote, kNote, kNote, "ERROR 回滚设置失败: stuck", kFailed}},
    {"SecondSettingCallFails",
     {"usbmanager", "off"},
     R"({"methods": {"SetPermission": [{"default": true},
         {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "stuck"}}]}})",
     "stuck\n",
     {"SetPermission [3,11,0]", "SetPermission [3,8,0]"},
     {kNote, kNote, "ERROR dbus接口调用出错: stuck"},
     255},
};

INSTANTIATE_TEST_SUITE_P(Off, UsbControlCase, ::testing::ValuesIn(kOffCases), e2e::CaseName);

// Every successful read writes the three ERROR lines before the state.
Lines StatusLog(const std::string& v11, const std::string& v8, const std::string& state) {
  return {kNote, "ERROR dbus接口调用出错: " + v11, "ERROR dbus接口调用出错: " + v8,
          "ACTION " + state};
}

const Lines kReads{"GetPermission [3,11]", "GetPermission [3,8]"};

const e2e::Case kStatusCases[] = {
    {"BothOn",
     {"usbmanager", "status"},
     R"({"model": {"permission": [1, 1]}})",
     "USB管控开关开启\n",
     kReads,
     StatusLog("1", "1", "USB管控开关开启")},
    {"BothOff",
     {"usbmanager", "status"},
     R"({"model": {"permission": [0, 0]}})",
     "USB管控开关关闭\n",
     kReads,
     StatusLog("0", "0", "USB管控开关关闭")},
    {"OnlyOpticalOn",
     {"usbmanager", "status"},
     R"({"model": {"permission": [1, 0]}})",
     "获取USB管控开关错误\n",
     kReads,
     StatusLog("1", "0", "获取USB管控开关错误")},
    {"BothTwo",
     {"usbmanager", "status"},
     R"({"model": {"permission": [2, 2]}})",
     "获取USB管控开关错误\n",
     kReads,
     StatusLog("2", "2", "获取USB管控开关错误")},
    {"ValuesInOtherIntegerWidths",
     {"usbmanager", "status"},
     R"({"methods": {"GetPermission": [{"signature": "y", "values": [1]}, {"signature": "x", "values": [1]}]}})",
     "USB管控开关开启\n",
     kReads,
     StatusLog("1", "1", "USB管控开关开启")},
    {"SecondReadFails",
     {"usbmanager", "status"},
     R"({"methods": {"GetPermission": [{"default": true},
         {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "unknown class"}}]}})",
     "unknown class\n",
     kReads,
     {"ERROR dbus接口调用出错: unknown class"},
     255},
    {"ReadReplyOfAnotherType",
     {"usbmanager", "status"},
     R"({"methods": {"GetPermission": [{"signature": "s", "values": ["1"]}]}})",
     "reply value of type STRING does not store as an integer\n",
     {"GetPermission [3,11]"},
     {"ERROR dbus接口调用出错: reply value of type STRING does not store as an integer"},
     255},
};

INSTANTIATE_TEST_SUITE_P(Status, UsbControlCase, ::testing::ValuesIn(kStatusCases), e2e::CaseName);

class UsbControlTest : public e2e::Test {};

// The marker left by a switch-on is consumed by the start-up of the next run, which sets the
// pair again before the command runs.
TEST_F(UsbControlTest, NextRunAppliesThePairAgainAndRemovesTheMarker) {
  Scenario(R"({"model": {"moduleOn": false, "needReboot": false}})");
  ASSERT_EQ(Run({"usbmanager", "on"}).out, "成功\n");
  ASSERT_TRUE(Exists(kMarker));
  auto r = Run({"usbmanager", "off"});
  EXPECT_EQ(r.out, "成功\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(kMarker));
  Lines journal = Journal();
  ASSERT_GE(journal.size(), 5u);
  EXPECT_EQ(Lines(journal.end() - 5, journal.end()),
            (Lines{kStartup, "SetPermission [3,11,1]", "SetPermission [3,8,1]",
                   "SetPermission [3,11,0]", "SetPermission [3,8,0]"}));
}

// A marker path that cannot be written (here a directory that start-up could not remove)
// stops the switch-on before the module is touched.
TEST_F(UsbControlTest, MarkerThatCannotBeWrittenEndsTheRun) {
  Scenario(R"({"model": {"moduleOn": false, "needReboot": false}})");
  MakeDir(kMarker);
  WriteFile(std::string(kMarker) + "/keep", "x");
  auto r = Run({"usbmanager", "on"});
  const std::string error = std::string(kMarker) + ": Is a directory";
  EXPECT_EQ(r.status, 255);
  ASSERT_GE(r.out.size(), error.size() + 1);
  EXPECT_EQ(r.out.substr(r.out.size() - error.size() - 1), error + "\n");
  Lines journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(Lines(journal.end() - 2, journal.end()),
            (Lines{"GetAppControlOnOff []", "NeedReboot []"}));
  Lines log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            (Lines{"ACTION 执行命令 QUellon usbmanager on",
                   "ERROR 读取quellon_mod_status文件失败: " + error}));
}

}  // namespace
