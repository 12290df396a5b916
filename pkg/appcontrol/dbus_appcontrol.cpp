// The application control master switch, which is also the protection module's switch.
// Switching it on may need a restart of the machine; the user is asked first then.
#include "pkg/appcontrol/dbus_appcontrol.h"

#include "pkg/call/call.h"
#include "pkg/lang/lang.h"
#include "pkg/log/logger.h"
#include "pkg/report/report.h"
#include "pkg/text/text.h"

namespace quellon::appcontrol {
namespace {

constexpr const char* kConnectError = "Connect system bus error!";
constexpr const char* kQuestion =
    "使用此功能，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！";

void Succeeded() {
  log::GetLogger().Action("应用管控总开关设置成功");
  text::PrintLine("成功");
}

// Switching on asks first when the service says that it will restart the machine for it.
bool ConfirmedSwitchOn() {
  if (!lang::GetReoot()) return true;
  text::PrintLine(kQuestion);
  return lang::ReadConfirmation();
}

}  // namespace

void ShowAppmgr() {
  auto bus = call::Session::Open(kConnectError);
  if (bus.Bool(bus::objects::AppControl, "GetAppControlOnOff")) {
    report::Tell("应用管控总控开关打开");
  } else {
    report::Tell("应用管控总控开关关闭");
  }
}

void AppmgrSet(bool on) {
  if (lang::GetUsbStatus() == on) {
    Succeeded();
    return;
  }
  if (on && !ConfirmedSwitchOn()) return;

  auto bus = call::Session::Open(kConnectError);
  // The service answers 0 on success.
  if (bus.Int(bus::objects::AppControl, "SetAppControlOnOff", {on}) != 0) {
    log::GetLogger().Action("应用管控总开关设置失败");
    text::PrintLine("失败");
    return;
  }
  Succeeded();
}

}  // namespace quellon::appcontrol
