// Kernel-module protection: the module blacklist and the unload-protection list.
#pragma once

#include <cstdint>
#include <string>

namespace quellon::kmod {

void AddKmodBlacklist(const std::string& name, bool add);  // add = false removes
void ShowKmodBlacklist();
void KmodUnrmSet(const std::string& name, bool on);
void KmodUnrmList();

}  // namespace quellon::kmod
