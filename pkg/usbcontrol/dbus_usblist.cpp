// The USB device list and the whitelist. A device is named by its product and vendor numbers;
// the service sends both as INT16, so they are compared on their 16-bit pattern.
#include <algorithm>

#include "pkg/call/call.h"
#include "pkg/log/logger.h"
#include "pkg/report/report.h"
#include "pkg/text/text.h"
#include "pkg/usbcontrol/dbus_usbcontrol.h"

namespace quellon::usbcontrol {
namespace {

constexpr const char* kShowError = "Show quellon USBControl error!";
constexpr const char* kSetError = "Set quellon USBControl error!";
constexpr const char* kDelError = "Del quellon USBControl error!";

// A device row: idProduct (INT16), idVendor (INT16), manufacturer, product name, serial
// number and last connection time (shown as text), device-type code (INT32).
constexpr size_t kDeviceMembers = 7;

bool IsInt16(const bus::Value& value) {
  return value.type == 'n';
}

// Whether the row's first two members are the INT16s of the device (p, v).
bool Matches(const bus::Record& row, int64_t p, int64_t v) {
  return row.size() >= 2 && IsInt16(row[0]) && IsInt16(row[1]) &&
         static_cast<uint16_t>(row[0].integer) == static_cast<uint16_t>(p) &&
         static_cast<uint16_t>(row[1].integer) == static_cast<uint16_t>(v);
}

bool AnyMatches(const bus::Records& rows, int64_t p, int64_t v) {
  for (const bus::Record& row : rows)
    if (Matches(row, p, v)) return true;
  return false;
}

// `list` is the reply's signature: {"a(nnssssi)"} for the devices, {"a(nn)"} for the whitelist.
bus::Records DeviceRows(const char* member, bus::Shape list) {
  auto bus = call::Session::Open(kShowError);
  return bus.List(bus::objects::DeviceProtect, member, list);
}

bool IsDeviceRow(const bus::Record& row) {
  return row.size() >= kDeviceMembers && IsInt16(row[0]) && IsInt16(row[1]) && row[6].type == 'i';
}

// The 16-bit number as four or more lower-case hexadecimal digits, never signed.
std::string Hex(int64_t number) {
  return text::PadLeft(text::Sprintf("%x", static_cast<unsigned>(static_cast<uint16_t>(number))), 4,
                       '0');
}

const char* TypeName(int64_t code) {
  switch (code) {
    case 8:
      return "大容量存储";
    case 11:
      return "光驱设备";
  }
  return "未知设备";
}

void PrintHeader() {
  text::PrintLine(text::PadRight("idProduct值", 10) + "|" + text::PadRight("idVendor值", 10) + "|" +
                  text::PadRight("生产厂家", 21) + "|" + text::PadRight("产品名", 19) + "|" +
                  text::PadRight("序列号", 19) + "|" + text::PadRight("最近连接时间", 13) + "|" +
                  text::PadRight("设备类型", 6) + "|" + "状态" + "|");
}

void PrintRow(const bus::Record& row, bool whitelisted) {
  text::PrintLine(
      text::PadRight(Hex(row[0].integer), 11) + "|" + text::PadRight(Hex(row[1].integer), 11) +
      "|" + text::PadRight(bus::Text(row[2]), 25) + "|" + text::PadRight(bus::Text(row[3]), 22) +
      "|" + text::PadRight(bus::Text(row[4]), 22) + "|" + text::PadRight(bus::Text(row[5]), 15) +
      "|" + text::PadRight(TypeName(row[6].integer), 5) + "|" + (whitelisted ? "开启" : "关闭") +
      "|");
}

// The checks before a whitelist change, in order; false after the first refusal.
bool MayChange(int64_t p, int64_t v) {
  if (!ShowUSBStatus()) {
    report::Tell("总开关未开启，无法操作");
    return false;
  }
  if (!contains(p, v)) {
    report::Tell("USB设备不存在！");
    return false;
  }
  return true;
}

bool Whitelisted(int64_t p, int64_t v) {
  return ShowWhitelist(static_cast<int16_t>(p), static_cast<int16_t>(v));
}

}  // namespace

// Rows that do not have the shape of a device row are left out of the table, as are rows
// without members.
void ListAllUSB() {
  auto bus = call::Session::Open(kShowError);
  const bus::Records rows =
      bus.List(bus::objects::DeviceProtect, "GetUsbStorageDev", {"a(nnssssi)"});
  // Each row's whitelist check has a connection of its own: the next one shakes hands while
  // the check before it is in flight.
  bus::OpenAhead(static_cast<int>(std::count_if(rows.begin(), rows.end(), IsDeviceRow)));
  PrintHeader();
  for (const bus::Record& row : rows) {
    if (!IsDeviceRow(row)) continue;
    const bool whitelisted =
        ShowWhitelist(static_cast<int16_t>(row[0].integer), static_cast<int16_t>(row[1].integer));
    PrintRow(row, whitelisted);
  }
}

bool contains(int64_t idProduct, int64_t idVendor) {
  return AnyMatches(DeviceRows("GetUsbStorageDev", {"a(nnssssi)"}), idProduct, idVendor);
}

bool ShowWhitelist(int16_t idProduct, int16_t idVendor) {
  return AnyMatches(DeviceRows("GetUsbWhitelist", {"a(nn)"}), idProduct, idVendor);
}

// The service takes the numbers on their low 32 bits.
void AddUSB(int64_t idProduct, int64_t idVendor) {
  if (!MayChange(idProduct, idVendor)) return;
  if (Whitelisted(idProduct, idVendor)) {
    report::Tell("该设备已开启，无需重复设置");
    return;
  }
  auto bus = call::Session::Open(kSetError);
  report::Outcome(bus.Int(bus::objects::DeviceProtect, "AddUsbWhitelist",
                          {static_cast<int32_t>(idProduct), static_cast<int32_t>(idVendor)}));
}

void DeleteUSB(int64_t idProduct, int64_t idVendor) {
  if (!MayChange(idProduct, idVendor)) return;
  if (!Whitelisted(idProduct, idVendor)) {
    report::Tell("该设备已关闭，无需重复设置");
    return;
  }
  auto bus = call::Session::Open(kDelError);
  report::Outcome(bus.Int(bus::objects::DeviceProtect, "DeleteUsbWhitelist",
                          {static_cast<int32_t>(idProduct), static_cast<int32_t>(idVendor)}));
}

}  // namespace quellon::usbcontrol
