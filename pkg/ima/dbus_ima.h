// The measured-file list kept by the hardening service.
#pragma once

#include <cstdint>
#include <string>

namespace quellon::ima {

void ListAllFile();        // prints the measured files
void ListExceptionFile();  // re-measures every file, then prints the changed ones
void RefreshAllFile();     // asks the service to re-measure every file
void ResetFileByName(const std::string& name);
void AddFile(const std::string& name);
void DelFile(const std::string& name);

}  // namespace quellon::ima
