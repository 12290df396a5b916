#pragma once

#include <cstdint>
#include <string>

namespace quellon::packgeprotect {

void ListAllPackage();
void AddPackage(const std::string& name);
void DeletePackage(const std::string& name);
bool CheckPackage(const std::string& name);
bool checkLength();

}  // namespace quellon::packgeprotect
