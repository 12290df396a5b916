#include "cmd/handlers.h"
#include "pkg/lang/lang.h"
#include "pkg/log/logger.h"
#include "pkg/selinux/dbus_selinux.h"
#include "pkg/text/text.h"

namespace quellon::cmd {

// The state prints as true or false in every language.
void adminsStatusRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon selinux admins  status");
  text::PrintLine(selinux::GetAdminsStatus() ? "true" : "false");
}

// Switching on and off writes its ACTION line only once the user has confirmed (and, switching
// on, once the administrator users are set up): a declined command leaves no trace.
void adminsOnRun(const Arguments&) {
  if (lang::GetAdminsStatus()) {
    text::PrintLine("三权分立已开启，请勿重复操作！");
    return;
  }
  text::PrintLine(
      "开启三权分立，将开启SELinux并立即重启。请输入 yes 执行此操作，输入其他信息则返回！");
  if (!lang::ReadConfirmation()) return;
  if (!selinux::RunAdminUserSetup()) {
    text::PrintLine(lang::GetOutputLang("Error!! Set admin3 user's password failed !!"));
    text::Exit(255);
  }
  log::GetLogger().Action("执行命令 QUellon selinux admins  on");
  text::PrintLine("三权分立开启中,请稍候！");
  selinux::SetAdminsStatus(true);
}

void adminsOffRun(const Arguments&) {
  if (!lang::GetAdminsStatus()) {
    text::PrintLine("三权分立已关闭，请勿重复操作！");
    return;
  }
  text::PrintLine("关闭三权分立，将立即重启系统。请输入 yes 执行此操作，输入其他信息则返回！");
  if (!lang::ReadConfirmation()) return;
  log::GetLogger().Action("执行命令 QUellon selinux admins  off");
  selinux::SetAdminsStatus(false);
}

}  // namespace quellon::cmd
