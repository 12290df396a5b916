#pragma once

#include <cstdint>
#include <string>

namespace quellon::ima {

void ListAllFile();
void ListExceptionFile();
void ResetFileByName(const std::string& name);
void AddFile(const std::string& name);
void DelFile(const std::string& name);

}  // namespace quellon::ima
