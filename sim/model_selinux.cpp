// Three-admin mode: a switch the service keeps, seeded by the model key "threeAdmin".
#include "sim/model.h"

namespace {

sim::Registration registration([](sim::Registry& r) {
  // The switch changes only when the scenario seeds "threeAdmin"; otherwise it keeps whatever
  // value the shared state already holds.
  if (auto it = r.Config().FindMember("threeAdmin"); it != r.Config().MemberEnd()) {
    sim::state().threeAdmin = sim::FromJson(it->value).Bool();
  }
  r.Method(sim::kSelinux,
           {"SeLinuxShowThreeLevelUserStatus", "", "b on", "Whether three-admin mode is on."},
           [](const sim::Call&) { return sim::Reply::Of("b", {sim::V(sim::state().threeAdmin)}); });
  r.Method(sim::kSelinux,
           {"SeLinuxSetThreeLevelUserStatus", "b on", "", "Switches three-admin mode on or off."},
           [](const sim::Call& c) {
             // Any boolean is accepted, and the reply carries no result code.
             sim::state().threeAdmin = c.args[0].Bool();
             return sim::Reply::None();
           });
});

}  // namespace
