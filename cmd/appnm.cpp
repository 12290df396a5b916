#include "cmd/handlers.h"
#include "pkg/appnm/dbus_appnm.h"
#include "pkg/log/logger.h"

namespace quellon::cmd {

void appnmListAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon appnm list");
  appnm::ListAllAppnm();
}

void appnmAddRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon appnm add %s", args[0]);
  appnm::AppnmAdd(args[0]);
}

void appnmDelRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon appnm del %s", args[0]);
  appnm::AppnmDel(args[0]);
}

}  // namespace quellon::cmd
