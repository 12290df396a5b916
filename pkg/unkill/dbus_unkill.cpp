#include "pkg/unkill/dbus_unkill.h"

namespace quellon::unkill {

void ListAllPackage() {}
void AddPackage(const std::string&) {}
void DeletePackage(const std::string&) {}
bool contains(const std::string&) { return {}; }
bool checkLength() { return {}; }
bool DetectBinary(const std::string&) { return {}; }

}  // namespace quellon::unkill
