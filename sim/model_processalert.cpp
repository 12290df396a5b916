// Process behaviour alerts: the master switch and the 24 rules, seeded by the model keys
// "processAlertOn" (default true) and "processAlertRules", a list of [number, state] pairs
// (default: rules 0 to 23 in order, 0 to 11 on, 12 to 23 off).
#include <vector>

#include "sim/model.h"

namespace {

struct Rule {
  int64_t number;
  bool on;
};

struct ProcessAlert {
  bool on = true;
  std::vector<Rule> rules;
};

ProcessAlert& alerts() {
  static ProcessAlert state;
  return state;
}

void Seed(const rapidjson::Value& config) {
  if (auto it = config.FindMember("processAlertOn"); it != config.MemberEnd()) {
    alerts().on = sim::FromJson(it->value).Bool();
  }
  if (auto it = config.FindMember("processAlertRules"); it != config.MemberEnd()) {
    const sim::V rules = sim::FromJson(it->value);
    for (const sim::V& pair : rules.Items()) {
      const sim::Vs& items = pair.Items();
      if (items.size() == 2) alerts().rules.push_back({items[0].Int(), items[1].Bool()});
    }
    return;
  }
  for (int64_t number = 0; number < 24; ++number) alerts().rules.push_back({number, number < 12});
}

sim::Reply RuleList() {
  sim::Vs rows;
  for (const Rule& rule : alerts().rules)
    rows.push_back(sim::Vs{sim::V(rule.number), sim::V(rule.on)});
  return sim::Reply::Of("a(ib)i", {sim::V(rows), sim::V(0)});
}

// 0 when the rule exists and has been set, 1 when the service knows no such rule.
sim::Reply SetRule(const sim::Call& c) {
  for (Rule& rule : alerts().rules) {
    if (rule.number == c.args[0].Int()) {
      rule.on = c.args[1].Bool();
      return sim::Reply::Of("i", {sim::V(0)});
    }
  }
  return sim::Reply::Of("i", {sim::V(1)});
}

sim::Registration registration([](sim::Registry& r) {
  Seed(r.Config());
  r.Method(sim::kProcessAlert,
           {"ProcessAlertGetStatus", "", "b on", "Whether process behaviour alerts are on."},
           [](const sim::Call&) { return sim::Reply::Of("b", {sim::V(alerts().on)}); });
  r.Method(sim::kProcessAlert,
           {"ProcessAlertSetStatus", "b on", "u result",
            "Switches process behaviour alerts on or off; 0 on success."},
           [](const sim::Call& c) {
             alerts().on = c.args[0].Bool();
             return sim::Reply::Of("u", {sim::V(uint32_t{0})});
           });
  r.Method(sim::kProcessAlert,
           {"ProcessAlertGetRuleStatusList", "", "a(ib) rules, i result",
            "Every alert rule (numbers 0 to 23) with its state, then 0."},
           [](const sim::Call&) { return RuleList(); });
  r.Method(sim::kProcessAlert,
           {"ProcessAlertSetRuleStatus", "i rule, b on", "i result",
            "Switches one alert rule on or off; 0 on success, 1 for a rule the service does not "
            "know."},
           SetRule);
});

}  // namespace
