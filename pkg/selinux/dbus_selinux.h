#pragma once

#include <cstdint>
#include <string>

namespace quellon::selinux {

bool GetAdminsStatus();
void SetAdminsStatus(bool on);

}  // namespace quellon::selinux
