#include "pkg/processalert/dbus_processalert.h"

namespace quellon::processalert {

void SetprocessAlertStatus(const std::string&) {}
void ShowprocessAlertStatus() {}
void ListAllprocessAlert() {}
void AddprocessAlertRuler(const std::string&) {}
void DeleteprocessAlertRuler(const std::string&) {}

}  // namespace quellon::processalert
