#pragma once

#include <cstdint>
#include <string>

namespace quellon::unkill {

void ListAllPackage();
void AddPackage(const std::string& path);
void DeletePackage(const std::string& path);
bool contains(const std::string& path);
bool checkLength();
bool DetectBinary(const std::string& path);

}  // namespace quellon::unkill
