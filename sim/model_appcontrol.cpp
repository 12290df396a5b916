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

  r.Method(sim::kAppControl,
           {"GetAppControlOnOff", "", "b on",
            "Whether application control, and with it the protection module, is on."},
           [](const sim::Call&) { return sim::Reply::Of("b", {sim::V(sim::state().moduleOn)}); });
  r.Method(sim::kAppControl,
           {"SetAppControlOnOff", "b on", "i result",
            "Switches application control and the protection module on or off; 0 on success."},
           [](const sim::Call& c) {
             sim::state().moduleOn = c.args[0].Bool();
             return sim::Reply::Of("i", {sim::V(kDone)});
           });
  r.Method(sim::kQuellonModule,
           {"NeedReboot", "", "b needReboot",
            "Whether switching the protection module on takes effect only after a restart."},
           [](const sim::Call&) {
             // Once the module runs, switching it on again needs no restart.
             return sim::Reply::Of("b",
                                   {sim::V(sim::state().needReboot && !sim::state().moduleOn)});
           });
});

}  // namespace
