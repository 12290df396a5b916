#include "pkg/fileprotect/dbus_protect.h"

namespace quellon::fileprotect {

void GetFileProtectStatus() {}
void AddFile(const std::string&) {}
void DeleteFile(const std::string&) {}
bool contains(const std::string&) { return {}; }

}  // namespace quellon::fileprotect
