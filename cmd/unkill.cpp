#include "cmd/handlers.h"
#include "pkg/log/logger.h"
#include "pkg/unkill/dbus_unkill.h"

namespace quellon::cmd {

void unkillListAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon unkill list ");
  unkill::ListAllPackage();
}

void unkillAddRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon unkill add %s", args[0]);
  unkill::AddPackage(args[0]);
}

void unkillDelRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon unkill del %s", args[0]);
  unkill::DeletePackage(args[0]);
}

}  // namespace quellon::cmd
