#include "pkg/appnm/dbus_appnm.h"

namespace quellon::appnm {

void ListAllAppnm() {}
void AppnmAdd(const std::string&) {}
void AppnmDel(const std::string&) {}
bool ShowAppmgr() { return {}; }

}  // namespace quellon::appnm
