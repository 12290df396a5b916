// The application control master switch, which is also the protection module's switch, and
// the module's restart probe. Seeded by the model keys "moduleOn" and "needReboot".
#include "sim/model.h"

namespace {

constexpr int32_t kDone = 0;

void SeedBool(const rapidjson::Value& config, const char* key, bool& target) {
  if (auto it = config.FindMember(key); it != config.MemberEnd()) {
    target = sim::FromJson(it->value).Bool();
  }
}

sim::Registration registration([](sim::Registry& r) {
  SeedBool(r.Config(), "moduleOn", sim::state().moduleOn);
  SeedBool(r.Config(), "needReboot", sim::state().needReboot);

  r.Method(sim::kAppControl, "GetAppControlOnOff",
           [](const sim::Call&) { return sim::Reply::Of("b", {sim::V(sim::state().moduleOn)}); });
  r.Method(sim::kAppControl, "SetAppControlOnOff", [](const sim::Call& c) {
    if (c.signature != "b") {
      return sim::Reply::Error("org.freedesktop.DBus.Error.InvalidArgs", "expected one boolean");
    }
    sim::state().moduleOn = c.args[0].Bool();
    return sim::Reply::Of("i", {sim::V(kDone)});
  });
  r.Method(sim::kQuellonModule, "NeedReboot", [](const sim::Call&) {
    // Once the module runs, switching it on again needs no restart.
    return sim::Reply::Of("b", {sim::V(sim::state().needReboot && !sim::state().moduleOn)});
  });
});

}  // namespace
