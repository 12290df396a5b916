#include "pkg/appcontrol/dbus_appcontrol.h"

namespace quellon::appcontrol {

void ShowAppmgr() {}
void AppmgrSet(bool ) {}

}  // namespace quellon::appcontrol
