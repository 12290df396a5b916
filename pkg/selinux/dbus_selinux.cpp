#include "pkg/selinux/dbus_selinux.h"

namespace quellon::selinux {

bool GetAdminsStatus() { return {}; }
void SetAdminsStatus(bool ) {}

}  // namespace quellon::selinux
