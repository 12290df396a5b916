// appmgr show and appmgr set: the master switch as the service reports it, setting it with the
// restart question when switching on needs one, and the failures of each call.
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kQuestion =
    "使用此功能，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！";

class AppmgrCase : public e2e::Test, public ::testing::WithParamInterface<e2e::Case> {};

TEST_P(AppmgrCase, Runs) {
  RunCase(GetParam(), {.log = e2e::LogFrom::kAfterActionLine});
}

const std::string kQuestionLine = std::string(kQuestion) + "\n";

const e2e::Case kCases[] = {
    {"ShowOn",
     {"appmgr", "show"},
     R"({"model": {"moduleOn": true}})",
     "应用管控总控开关打开\n",
     {"GetAppControlOnOff []"},
     {"ACTION 应用管控总控开关打开"}},
    {"ShowOff",
     {"appmgr", "show"},
     R"({"model": {"moduleOn": false}})",
     "应用管控总控开关关闭\n",
     {"GetAppControlOnOff []"},
     {"ACTION 应用管控总控开关关闭"}},
    {"ShowCallFails",
     {"appmgr", "show"},
     R"({"methods": {"GetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
         "message": "switch unreadable"}}]}})",
     "switch unreadable\n",
     {"GetAppControlOnOff []"},
     {"ERROR dbus接口调用出错: switch unreadable"},
     255},
    {"ShowReplyOfAnotherType",
     {"appmgr", "show"},
     R"({"methods": {"GetAppControlOnOff": [{"signature": "y", "values": [1]}]}})",
     "reply value of type BYTE does not store as BOOLEAN\n",
     {"GetAppControlOnOff []"},
     {"ERROR dbus接口调用出错: reply value of type BYTE does not store as BOOLEAN"},
     255},
    {"SetOnWhileOnChangesNothing",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": true, "needReboot": true}})",
     "成功\n",
     {"GetAppControlOnOff []"},
     {"ACTION 应用管控总开关设置成功"}},
    {"SetOffWhileOffChangesNothing",
     {"appmgr", "set", "off"},
     R"({"model": {"moduleOn": false}})",
     "成功\n",
     {"GetAppControlOnOff []"},
     {"ACTION 应用管控总开关设置成功"}},
    {"SetOffNeverAsks",
     {"appmgr", "set", "off"},
     R"({"model": {"moduleOn": true, "needReboot": true}})",
     "成功\n",
     {"GetAppControlOnOff []", "SetAppControlOnOff [false]"},
     {"ACTION 应用管控总开关设置成功"}},
    {"SetOnWithoutRestartAsksNothing",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": false}})",
     "成功\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {"ACTION 应用管控总开关设置成功"}},
    {"SetOnWithRestartAnsweredYes",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine + "成功\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {"ACTION 应用管控总开关设置成功"},
     0,
     "yes\n"},
    {"SetOnWithRestartAnsweredYesAndMore",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine + "成功\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {"ACTION 应用管控总开关设置成功"},
     0,
     "  yes do it\n"},
    {"SetOnWithRestartAnsweredNo",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {},
     0,
     "no\n"},
    {"SetOnWithRestartAnsweredCapitalYes",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {},
     0,
     "Yes\n"},
    {"SetOnWithRestartEmptyLine",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {},
     0,
     "\n"},
    {"SetOnWithRestartEndOfInput",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false, "needReboot": true}})",
     kQuestionLine,
     {"GetAppControlOnOff []", "NeedReboot []"},
     {}},
    {"SetRefusedByTheService",
     {"appmgr", "set", "off"},
     R"({"model": {"moduleOn": true}, "methods": {"SetAppControlOnOff": [{"signature": "i", "values": [-1]}]}})",
     "失败\n",
     {"GetAppControlOnOff []", "SetAppControlOnOff [false]"},
     {"ACTION 应用管控总开关设置失败"}},
    {"SetResultInAnotherIntegerWidth",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false}, "methods": {"SetAppControlOnOff": [{"signature": "t", "values": [0]}]}})",
     "成功\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {"ACTION 应用管控总开关设置成功"}},
    // The set call follows the common pattern: logged, printed, 255.
    {"SetCallFails",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false}, "methods": {"SetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.AccessDenied",
         "message": "denied"}}]}})",
     "denied\n",
     {"GetAppControlOnOff []", "NeedReboot []", "SetAppControlOnOff [true]"},
     {"ERROR dbus接口调用出错: denied"},
     255},
    {"SetReplyWithoutValue",
     {"appmgr", "set", "off"},
     R"({"model": {"moduleOn": true}, "methods": {"SetAppControlOnOff": [{"signature": "", "values": []}]}})",
     "reply carries 0 value(s), expected 1\n",
     {"GetAppControlOnOff []", "SetAppControlOnOff [false]"},
     {"ERROR dbus接口调用出错: reply carries 0 value(s), expected 1"},
     255},
    // The shared probes print their texts without logging.
    {"SetSwitchProbeFails",
     {"appmgr", "set", "on"},
     R"({"methods": {"GetAppControlOnOff": [{"error": {"name": "org.freedesktop.DBus.Error.Failed",
         "message": "switch unreadable"}}]}})",
     "switch unreadable\n",
     {"GetAppControlOnOff []"},
     {},
     255},
    {"SetRestartProbeFails",
     {"appmgr", "set", "on"},
     R"({"model": {"moduleOn": false}, "methods": {"NeedReboot": [{"signature": "s", "values": ["yes"]}]}})",
     "reply value of type STRING does not store as BOOLEAN\n",
     {"GetAppControlOnOff []", "NeedReboot []"},
     {},
     255,
     "yes\n"},
};

INSTANTIATE_TEST_SUITE_P(Appmgr, AppmgrCase, ::testing::ValuesIn(kCases), e2e::CaseName);

class AppmgrTest : public e2e::Test {};

// The service keeps the switch between runs; show reports what set left behind.
TEST_F(AppmgrTest, ShowAfterSet) {
  Scenario(R"({"model": {"moduleOn": false, "needReboot": false}})");
  EXPECT_EQ(Run({"appmgr", "set", "on"}).out, "成功\n");
  auto r = Run({"appmgr", "show"});
  EXPECT_EQ(r.out, "应用管控总控开关打开\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
