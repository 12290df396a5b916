// The stand-in hardening service: what an area of its model sees.
//
// Every area of the model lives in one file sim/model_<area>.cpp that registers its methods
// with a static Registration:
//
//   static sim::Registration reg([](sim::Registry& r) {
//     r.Method(sim::kDeviceProtect,
//              {"GetPermission", "i scope, i deviceType", "i permission", "The permission."},
//              [](const sim::Call& c) {
//                return sim::Reply::Of("i", {sim::V(int64_t{state().permission11})});
//              });
//   });
//
// A scenario file can override any member's replies in call order; the model answers whatever
// the scenario leaves to it.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim {

inline constexpr const char* kServiceName = "org.tovrik.Quellon";

struct Object {
  const char* path;
  const char* interface;
  const char* doc;  // one sentence on what the interface is for
};

inline constexpr Object kAppControl{
    "/org/tovrik/Quellon/AppControl", "org.tovrik.Quellon.AppControl",
    "The application control master switch, which is also the protection module's switch."};
inline constexpr Object kAppNetManager{
    "/org/tovrik/Quellon/AppNetManager", "org.tovrik.Quellon.AppNetManager",
    "Network control per application: an application under network control may not use the "
    "network."};
inline constexpr Object kDeviceProtect{
    "/org/tovrik/Quellon/DeviceProtect", "org.tovrik.Quellon.DeviceProtect",
    "USB device control: the permissions of optical drives (device type 11) and mass storage "
    "(device type 8), the USB storage devices seen on this machine and the USB whitelist."};
inline constexpr Object kFileProtect{
    "/org/tovrik/Quellon/FileProtect", "org.tovrik.Quellon.FileProtect",
    "Protected objects and integrity measurement: the protected files, the protected software "
    "packages and the measured files."};
inline constexpr Object kKmodProtect{
    "/org/tovrik/Quellon/KmodProtect", "org.tovrik.Quellon.KmodProtect",
    "Kernel module protection: the module blacklist and the modules that may not be unloaded."};
inline constexpr Object kProcessAlert{
    "/org/tovrik/Quellon/ProcessAlert", "org.tovrik.Quellon.ProcessAlert",
    "Process behaviour alerts: the master switch and the 24 alert rules."};
inline constexpr Object kProcessProtect{
    "/org/tovrik/Quellon/ProcessProtect", "org.tovrik.Quellon.ProcessProtect",
    "Unkillable programs: processes of the listed executables cannot be killed."};
inline constexpr Object kSecurityEnhance{
    "/org/tovrik/Quellon/SecurityEnhance", "org.tovrik.Quellon.SecurityEnhance",
    "The security baseline: switching between the base (0x600) and the enhanced (0x601) "
    "baseline, and the baseline in force."};
inline constexpr Object kSelinux{"/org/tovrik/Quellon/Selinux", "org.tovrik.Quellon.Selinux",
                                 "SELinux three-administrator mode."};
inline constexpr Object kQuellonModule{"/org/tovrik/Quellon/QuellonModule",
                                       "org.tovrik.Quellon.QuellonModule",
                                       "The protection module itself."};

// What a method or signal of the service looks like on the bus. Arguments are written as
// "TYPE name" pairs separated by commas, for example "i scope, i deviceType"; "" for none.
// The table of these declarations is the service's contract: calls are checked against it,
// the model's replies must match it, and introspection and the interface files come from it.
struct MethodInfo {
  const char* member;
  const char* in;
  const char* out;
  const char* doc;
};

struct SignalInfo {
  const char* member;
  const char* args;
  const char* doc;
};

// A value to send or received, before D-Bus typing: the signature that goes with it decides
// the wire type (V(1) goes out as y, n, i, x, ... as the signature says).
struct V;
using Vs = std::vector<V>;
struct V {
  std::variant<bool, int64_t, uint64_t, double, std::string, Vs> v;
  V() : v(int64_t{0}) {}
  V(bool b) : v(b) {}
  V(int i) : v(int64_t{i}) {}
  V(int64_t i) : v(i) {}
  V(uint32_t u) : v(uint64_t{u}) {}
  V(uint64_t u) : v(u) {}
  V(double d) : v(d) {}
  V(const char* s) : v(std::string(s)) {}
  V(std::string s) : v(std::move(s)) {}
  V(Vs items) : v(std::move(items)) {}

  int64_t Int() const;  // any integer or boolean, as a signed number
  bool Bool() const;
  const std::string& Str() const;  // "" when not a text
  const Vs& Items() const;         // empty when not a list
};

// A method call as the service received it. Arguments are decoded generically: integers as
// int64_t/uint64_t, texts, booleans, containers as lists.
struct Call {
  std::string path, interface, member, signature;
  Vs args;
  std::optional<uint32_t> caller;  // the caller's uid as the bus tells it; none when it cannot
};

// A reply: values with their signature (one complete type per value; "" for no values), or a
// D-Bus error.
struct Reply {
  std::string signature;
  Vs values;
  std::string errorName;  // non-empty: answer with this error
  std::string errorMessage;

  static Reply Of(std::string signature, Vs values) {
    return {std::move(signature), std::move(values), {}, {}};
  }
  static Reply None() { return {}; }
  static Reply Error(std::string name, std::string message) {
    return {{}, {}, std::move(name), std::move(message)};
  }
};

using Method = std::function<Reply(const Call&)>;

// The state that several areas share. Areas keep the rest of their state in their own file.
struct SharedState {
  bool moduleOn = true;      // AppControl switch == protection module on
  bool needReboot = false;   // QuellonModule.NeedReboot
  bool threeAdmin = false;   // Selinux three-admin mode
  int32_t permission11 = 0;  // DeviceProtect permission pair, code 11 then 8
  int32_t permission8 = 0;
};
SharedState& state();

class Registry {
 public:
  // Declares a method of `object` and registers the model's answer to it. The model is only
  // asked for calls whose argument signature is the declared one.
  virtual void Method(Object object, MethodInfo info, sim::Method method) = 0;
  // Declares a signal that `object` sends.
  virtual void Signal(Object object, SignalInfo info) = 0;
  // Emits a signal from the service after `delayMs` (0: right after the current reply).
  virtual void EmitLater(int delayMs, Object object, const char* member, std::string signature,
                         Vs values) = 0;
  // The scenario's "model" object (an empty object when there is none): areas read the keys
  // that seed their state, for example {"model": {"moduleOn": false, "devices": [...]}}.
  virtual const rapidjson::Value& Config() const = 0;

 protected:
  ~Registry() = default;
};

// Self-registration of a model area; runs when the service starts, after the scenario is read.
struct Registration {
  explicit Registration(std::function<void(Registry&)> area);
};

// JSON helpers for areas that read their seed from Config().
V FromJson(const rapidjson::Value& json);

}  // namespace sim
