#include "pkg/usbcontrol/dbus_usbcontrol.h"

namespace quellon::usbcontrol {

void SetUSBControl(const std::string&) {}
void ShowUSB() {}
bool ShowUSBStatus() { return {}; }
bool GetUsbStatus() { return {}; }
void SetUsbStatus(bool ) {}
void ListAllUSB() {}
void AddUSB(int64_t , int64_t ) {}
void DeleteUSB(int64_t , int64_t ) {}
bool contains(int64_t , int64_t ) { return {}; }
bool ShowWhitelist(int16_t, int16_t) { return {}; }

}  // namespace quellon::usbcontrol
