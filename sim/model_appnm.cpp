// Application network control: one network-control flag per application the service knows; an
// application under network control carries the flag true.
//
// Seed: "apps", an array of [name, flag] pairs in the service's order. Applications the service
// does not know cannot be put under network control (result 1).
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace {

constexpr int32_t kDone = 0;
constexpr int32_t kUnknownApp = 1;

using Apps = std::vector<std::pair<std::string, bool>>;

Apps& State() {
  static Apps apps{
      {"firefox", false}, {"thunderbird", true}, {"wps-office", false}, {"remmina", false}};
  return apps;
}

// The items of the seed `key`, or nothing when the scenario does not seed it.
std::optional<sim::Vs> Seeded(const rapidjson::Value& config, const char* key) {
  auto it = config.FindMember(key);
  if (it == config.MemberEnd()) return std::nullopt;
  return sim::FromJson(it->value).Items();
}

void Seed(const rapidjson::Value& config) {
  auto apps = Seeded(config, "apps");
  if (!apps) return;
  State().clear();
  for (const sim::V& entry : *apps) {
    const sim::Vs& pair = entry.Items();
    if (pair.size() == 2) State().emplace_back(pair[0].Str(), pair[1].Bool());
  }
}

sim::Reply AllApps() {
  sim::Vs rows;
  rows.reserve(State().size());
  for (const auto& [name, flag] : State())
    rows.push_back(sim::V(sim::Vs{sim::V(name), sim::V(flag)}));
  return sim::Reply::Of("a(sb)i", {sim::V(std::move(rows)), sim::V(0)});
}

sim::Reply SetFlag(const sim::Call& c) {
  const std::string& name = c.args[0].Str();
  auto it = std::find_if(State().begin(), State().end(),
                         [&](const auto& app) { return app.first == name; });
  if (it == State().end()) return sim::Reply::Of("i", {sim::V(kUnknownApp)});
  it->second = c.args[1].Bool();
  return sim::Reply::Of("i", {sim::V(kDone)});
}

sim::Registration registration([](sim::Registry& r) {
  Seed(r.Config());
  r.Method(sim::kAppNetManager,
           {"AppGetAllNetworkStatus", "", "a(sb) apps, i result",
            "Every application the service knows with its flag (true: under network control), "
            "then 0."},
           [](const sim::Call&) { return AllApps(); });
  r.Method(sim::kAppNetManager,
           {"AppSetNetworkStatus", "s app, b controlled", "i result",
            "Puts an application under network control (true) or releases it (false); 0 on "
            "success, 1 for an application the service does not know."},
           SetFlag);
});

}  // namespace
