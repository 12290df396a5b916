// The probes of the activation gate and the gate itself. Unlike the common call pattern, the
// probes write nothing to the operation log and print fixed texts of their own as they stand.
#include "pkg/bus/bus.h"
#include "pkg/lang/lang.h"
#include "pkg/text/text.h"

namespace quellon::lang {
namespace {

constexpr const char* kQuestion =
    "使用此功能，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！";

[[noreturn]] void Fail(std::string_view line) {
  text::PrintLine(line);
  text::Exit(255);
}

bus::Connection Connect(std::string_view connectFailure) {
  bus::Result<bus::Connection> connection = bus::Connection::Open();
  if (!connection) Fail(connectFailure);
  return std::move(connection.value());
}

// One BOOLEAN read on a connection of its own.
bool ReadSwitch(bus::Object object, const char* member, std::string_view connectFailure) {
  bus::Connection connection = Connect(connectFailure);
  bus::Result<bool> on = connection.CallBool(object, member);
  if (!on) Fail(on.error());
  return on.value();
}

}  // namespace

bool GetUsbStatus() {
  return ReadSwitch(bus::objects::AppControl, "GetAppControlOnOff", "Get Selinux Status Error !");
}

bool GetReoot() {
  return ReadSwitch(bus::objects::QuellonModule, "NeedReboot", "Get Selinux Status Error !");
}

bool GetAdminsStatus() {
  return ReadSwitch(bus::objects::Selinux, "SeLinuxShowThreeLevelUserStatus",
                    "Get Admins Status Error !");
}

void SetUsbStatus(bool on) {
  bus::Connection connection = Connect("Set Selinux Status Error !");
  bus::Result<int64_t> result =
      connection.CallInt(bus::objects::AppControl, "SetAppControlOnOff", {on});
  if (!result) Fail(result.error());
  if (result.value() != 0) Fail("开启失败");
}

bool EnsureModuleOn() {
  if (GetUsbStatus()) return true;
  if (GetReoot()) {
    text::PrintLine(kQuestion);
    if (!ReadConfirmation()) return false;
  }
  SetUsbStatus(true);
  return true;
}

}  // namespace quellon::lang
