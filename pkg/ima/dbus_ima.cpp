#include "pkg/ima/dbus_ima.h"

namespace quellon::ima {

void ListAllFile() {}
void ListExceptionFile() {}
void ResetFileByName(const std::string&) {}
void AddFile(const std::string&) {}
void DelFile(const std::string&) {}

}  // namespace quellon::ima
