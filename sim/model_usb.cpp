// USB device control: the permission pair (device-type codes 11 and 8, always with the first
// argument 3), the USB storage devices the service has seen and the USB whitelist.
//
// Model keys:
//   "permission": [value for code 11, value for code 8]   (default [1, 1])
//   "devices":    [[idProduct, idVendor, manufacturer, product, serial, last seen, type], ...]
//   "whitelist":  [[idProduct, idVendor], ...]
// Product and vendor numbers are taken on their low 16 bits (0x9a2b may be given as 39467 or
// as -26069) and go out as INT16, as the real service sends them.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

constexpr int64_t kScope = 3;
constexpr uint32_t kDone = 0;
constexpr uint32_t kRefused = 1;

struct Device {
  uint16_t product = 0;
  uint16_t vendor = 0;
  std::string manufacturer, name, serial, lastSeen;
  int32_t type = 8;
};

struct Id {
  uint16_t product = 0;
  uint16_t vendor = 0;
  bool operator==(const Id&) const = default;
};

std::vector<Device>& Devices() {
  static std::vector<Device> devices{
      {0x0781, 0x5a3c, "Hualing Storage", "Swift Key 3.0", "4C530001230118", "2024-03-11 09:14:52",
       8},
      {0x1234, 0x9a2b, "Beiming", "Pocket Drive", "0019E06B07A3", "2024-03-12 16:02:07", 8},
      {0x0110, 0x3c4d, "Qingshan Optical", "DVD RW Drive", "QS0041772", "2024-02-28 11:45:30", 11},
  };
  return devices;
}

std::vector<Id>& Whitelist() {
  static std::vector<Id> whitelist{{0x0781, 0x5a3c}};
  return whitelist;
}

int32_t* Permission(int64_t code) {
  if (code == 11) return &sim::state().permission11;
  if (code == 8) return &sim::state().permission8;
  return nullptr;
}

sim::V Int16(uint16_t bits) {
  return sim::V(int64_t{static_cast<int16_t>(bits)});
}

sim::Reply Code(uint32_t code) {
  return sim::Reply::Of("u", {sim::V(code)});
}

sim::Reply SetPermission(const sim::Call& c) {
  int32_t* permission = Permission(c.args[1].Int());
  const int64_t value = c.args[2].Int();
  if (c.args[0].Int() != kScope || permission == nullptr || (value != 0 && value != 1)) {
    return Code(kRefused);
  }
  *permission = static_cast<int32_t>(value);
  return Code(kDone);
}

sim::Reply GetPermission(const sim::Call& c) {
  int32_t* permission = Permission(c.args[1].Int());
  if (c.args[0].Int() != kScope || permission == nullptr) {
    return sim::Reply::Error("org.freedesktop.DBus.Error.InvalidArgs", "unknown device type");
  }
  return sim::Reply::Of("i", {sim::V(int64_t{*permission})});
}

sim::Reply StorageDevices() {
  sim::Vs rows;
  for (const Device& d : Devices()) {
    rows.push_back(
        sim::V(sim::Vs{Int16(d.product), Int16(d.vendor), sim::V(d.manufacturer), sim::V(d.name),
                       sim::V(d.serial), sim::V(d.lastSeen), sim::V(int64_t{d.type})}));
  }
  return sim::Reply::Of("a(nnssssi)", {sim::V(std::move(rows))});
}

sim::Reply WhitelistRows() {
  sim::Vs rows;
  for (const Id& id : Whitelist()) {
    rows.push_back(sim::V(sim::Vs{Int16(id.product), Int16(id.vendor)}));
  }
  return sim::Reply::Of("a(nn)", {sim::V(std::move(rows))});
}

// Whitelist changes take the numbers as INT32 and keep their low 16 bits. Adding a listed
// device or removing an unlisted one is refused.
Id IdOf(const sim::Call& c) {
  return Id{static_cast<uint16_t>(c.args[0].Int()), static_cast<uint16_t>(c.args[1].Int())};
}

sim::Reply AddToWhitelist(const sim::Call& c) {
  const Id id = IdOf(c);
  auto& list = Whitelist();
  if (std::find(list.begin(), list.end(), id) != list.end()) return Code(kRefused);
  list.push_back(id);
  return Code(kDone);
}

sim::Reply DeleteFromWhitelist(const sim::Call& c) {
  const Id id = IdOf(c);
  auto& list = Whitelist();
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return Code(kRefused);
  list.erase(it);
  return Code(kDone);
}

const sim::V* Seed(const rapidjson::Value& config, const char* key, sim::V& holder) {
  auto it = config.FindMember(key);
  if (it == config.MemberEnd()) return nullptr;
  holder = sim::FromJson(it->value);
  return &holder;
}

std::string TextAt(const sim::Vs& items, size_t i) {
  return i < items.size() ? items[i].Str() : std::string();
}

uint16_t BitsAt(const sim::Vs& items, size_t i) {
  return i < items.size() ? static_cast<uint16_t>(items[i].Int()) : 0;
}

void SeedModel(const rapidjson::Value& config) {
  // By default USB control is on, so that the sample whitelist is in force.
  sim::state().permission11 = 1;
  sim::state().permission8 = 1;
  sim::V holder;
  if (const sim::V* pair = Seed(config, "permission", holder)) {
    const sim::Vs& values = pair->Items();
    if (values.size() == 2) {
      sim::state().permission11 = static_cast<int32_t>(values[0].Int());
      sim::state().permission8 = static_cast<int32_t>(values[1].Int());
    }
  }
  if (const sim::V* devices = Seed(config, "devices", holder)) {
    Devices().clear();
    for (const sim::V& row : devices->Items()) {
      const sim::Vs& m = row.Items();
      Devices().push_back({BitsAt(m, 0), BitsAt(m, 1), TextAt(m, 2), TextAt(m, 3), TextAt(m, 4),
                           TextAt(m, 5), m.size() > 6 ? static_cast<int32_t>(m[6].Int()) : 0});
    }
  }
  if (const sim::V* whitelist = Seed(config, "whitelist", holder)) {
    Whitelist().clear();
    for (const sim::V& row : whitelist->Items()) {
      Whitelist().push_back({BitsAt(row.Items(), 0), BitsAt(row.Items(), 1)});
    }
  }
}

sim::Registration registration([](sim::Registry& r) {
  SeedModel(r.Config());
  r.Method(sim::kDeviceProtect,
           {"SetPermission", "i scope, i deviceType, i permission", "u result",
            "Sets the permission of a device type (11 optical drive, 8 mass storage; scope "
            "always 3) to 1 (under control) or 0; 0 on success, 1 when refused."},
           SetPermission);
  r.Method(sim::kDeviceProtect,
           {"GetPermission", "i scope, i deviceType", "i permission",
            "The permission of a device type (11 optical drive, 8 mass storage; scope always "
            "3): 1 under control, 0 not."},
           GetPermission);
  r.Method(sim::kDeviceProtect,
           {"GetUsbStorageDev", "", "a(nnssssi) devices",
            "The USB storage devices seen on this machine: product id, vendor id, manufacturer, "
            "product, serial number, last seen and device type."},
           [](const sim::Call&) { return StorageDevices(); });
  r.Method(sim::kDeviceProtect,
           {"GetUsbWhitelist", "", "a(nn) devices",
            "The whitelisted devices: product id and vendor id."},
           [](const sim::Call&) { return WhitelistRows(); });
  r.Method(sim::kDeviceProtect,
           {"AddUsbWhitelist", "i idProduct, i idVendor", "u result",
            "Puts a device on the whitelist (the low 16 bits of each id count); 0 on success, 1 "
            "when it is listed already."},
           AddToWhitelist);
  r.Method(sim::kDeviceProtect,
           {"DeleteUsbWhitelist", "i idProduct, i idVendor", "u result",
            "Takes a device off the whitelist; 0 on success, 1 when it is not listed."},
           DeleteFromWhitelist);
});

}  // namespace
