#include "pkg/packgeprotect/dbus_packgeprotect.h"

namespace quellon::packgeprotect {

void ListAllPackage() {}
void AddPackage(const std::string&) {}
void DeletePackage(const std::string&) {}
bool CheckPackage(const std::string&) { return {}; }
bool checkLength() { return {}; }

}  // namespace quellon::packgeprotect
