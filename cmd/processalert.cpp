#include "cmd/handlers.h"
#include "pkg/log/logger.h"
#include "pkg/processalert/dbus_processalert.h"

namespace quellon::cmd {

void processAlertSetOnRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon processalert on");
  processalert::SetprocessAlertStatus("on");
}

void processAlertSetOffRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon processalert off");
  processalert::SetprocessAlertStatus("off");
}

void processAlertShowRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon processalert status");
  processalert::ShowprocessAlertStatus();
}

void processAlertListAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon processalert list");
  processalert::ListAllprocessAlert();
}

void processAlertAddRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon processalert  set on %s", args[0]);
  processalert::AddprocessAlertRuler(args[0]);
}

void processAlertDelRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon processalert set off %s", args[0]);
  processalert::DeleteprocessAlertRuler(args[0]);
}

}  // namespace quellon::cmd
