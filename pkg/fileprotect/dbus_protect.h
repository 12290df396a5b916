#pragma once

#include <cstdint>
#include <string>

namespace quellon::fileprotect {

void GetFileProtectStatus();
void AddFile(const std::string& path);
void DeleteFile(const std::string& path);
bool contains(const std::string& path);

}  // namespace quellon::fileprotect
