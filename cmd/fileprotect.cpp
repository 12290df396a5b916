#include "cmd/handlers.h"
#include "pkg/fileprotect/dbus_protect.h"
#include "pkg/log/logger.h"

namespace quellon::cmd {

void fileprotectListAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon fileProtect list");
  fileprotect::GetFileProtectStatus();
}

void fileprotectAddRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon fileProtect add %s", args[0]);
  fileprotect::AddFile(args[0]);
}

void fileprotectDelRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon fileProtect del %s", args[0]);
  fileprotect::DeleteFile(args[0]);
}

}  // namespace quellon::cmd
