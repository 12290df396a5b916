#include "cmd/handlers.h"
#include "pkg/ima/dbus_ima.h"
#include "pkg/log/logger.h"

namespace quellon::cmd {

void imalistAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon ima list");
  ima::ListAllFile();
}

void imarefreshAllRun(const Arguments&) {
  log::GetLogger().Action("执行命令 QUellon ima refresh");
  ima::ListExceptionFile();
}

void imaresetRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon ima reset %s", args[0]);
  ima::ResetFileByName(args[0]);
}

void imaaddRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon ima add %s", args[0]);
  ima::AddFile(args[0]);
}

void imadelRun(const Arguments& args) {
  log::GetLogger().Action("执行命令 QUellon ima del %s", args[0]);
  ima::DelFile(args[0]);
}

}  // namespace quellon::cmd
