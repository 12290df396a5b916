#pragma once

#include <cstdint>
#include <string>

namespace quellon::appcontrol {

void ShowAppmgr();
void AppmgrSet(bool on);

}  // namespace quellon::appcontrol
