#include "pkg/kmod/dbus_kmodname.h"

namespace quellon::kmod {

void AddKmodBlacklist(const std::string&, bool ) {}
void ShowKmodBlacklist() {}
void KmodUnrmSet(const std::string&, bool ) {}
void KmodUnrmList() {}

}  // namespace quellon::kmod
