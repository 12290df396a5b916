// The file protection list: the service protects every path on it; the tool lists it and asks
// for single paths to be added or removed, refusing a duplicate add or the removal of an
// unlisted path itself.
#include "pkg/fileprotect/dbus_protect.h"

#include "pkg/bus/call.h"
#include "pkg/lang/lang.h"
#include "pkg/log/logger.h"
#include "pkg/text/text.h"

namespace quellon::fileprotect {
namespace {

constexpr const char* kShowError = "Show quellon fileprotcet error!";
constexpr const char* kSetError = "Set quellon fileprotcet error!";
constexpr const char* kDelError = "Del quellon fileprotcet error!";

// The path a record names: its first value, when that is a text. Records without values, or
// whose first value is of another type, name nothing and are passed over.
const std::string* PathOf(const bus::Record& record) {
  if (record.empty() || record.front().type != 's') return nullptr;
  return &record.front().text;
}

bus::Records ProtectList() {
  auto bus = bus::Session::Open(kShowError);
  return bus.List(bus::objects::FileProtect, "GetFileProtectList");
}

// Logs the message at ACTION (with the caller's line) and prints it.
void Tell(log::Format message) {
  log::GetLogger().Action(message);
  text::PrintLine(message.text);
}

// The service answers 0 on success.
void Report(int64_t result) {
  if (result == 0) {
    text::PrintLine("成功");
    return;
  }
  Tell("失败");
}

}  // namespace

bool contains(const std::string& path) {
  for (const bus::Record& record : ProtectList()) {
    const std::string* listed = PathOf(record);
    if (listed && *listed == path) return true;
  }
  return false;
}

void GetFileProtectStatus() {
  if (!lang::EnsureModuleOn()) return;
  for (const bus::Record& record : ProtectList()) {
    if (const std::string* path = PathOf(record)) text::PrintLine(*path);
  }
}

void AddFile(const std::string& path) {
  if (!lang::EnsureModuleOn()) return;
  if (contains(path)) {
    Tell("文件已存在，请勿重复添加");
    return;
  }
  auto bus = bus::Session::Open(kSetError);
  Report(bus.Int(bus::objects::FileProtect, "SetFileName", {std::string_view(path)}));
}

void DeleteFile(const std::string& path) {
  if (!lang::EnsureModuleOn()) return;
  if (!contains(path)) {
    Tell("文件不在列表中");
    return;
  }
  auto bus = bus::Session::Open(kDelError);
  Report(bus.Int(bus::objects::FileProtect, "DeleteFileName", {std::string_view(path)}));
}

}  // namespace quellon::fileprotect
