// The security baseline: the level in force, the time of the last hardening run and the busy
// state. "SetBaseLine" answers at once, reports busy for "baselineBusyMs" (default 1500), then
// sends "SetBaseLineSignal" and puts the new level and time in force. Seeded by the model keys
// "baseline" (default 0x600), "baselineTime" and "baselineBusyMs".
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "sim/model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kBase = 0x600;
constexpr int64_t kEnhance = 0x601;
constexpr int64_t kHardeningState = 0x700;

struct Run {
  int64_t level;
  Clock::time_point done;
};

struct Baseline {
  int64_t level = kBase;
  std::string time = "2024-05-20 10:00:00";
  int busyMs = 1500;
  std::optional<Run> run;  // the hardening run under way
};

Baseline& baseline() {
  static Baseline state;
  return state;
}

std::string Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A run whose time is over has put its level in force.
void Settle() {
  Baseline& b = baseline();
  if (b.run && Clock::now() >= b.run->done) {
    b.level = b.run->level;
    b.time = Now();
    b.run.reset();
  }
}

void Seed(const rapidjson::Value& config) {
  if (auto it = config.FindMember("baseline"); it != config.MemberEnd()) {
    baseline().level = sim::FromJson(it->value).Int();
  }
  if (auto it = config.FindMember("baselineTime"); it != config.MemberEnd()) {
    baseline().time = sim::FromJson(it->value).Str();
  }
  if (auto it = config.FindMember("baselineBusyMs"); it != config.MemberEnd()) {
    baseline().busyMs = static_cast<int>(sim::FromJson(it->value).Int());
  }
}

sim::Reply Result(int64_t code) {
  return sim::Reply::Of("i", {sim::V(code)});
}

// 0: the run has started; 1: no such level; 2: a run is already under way.
sim::Reply StartRun(sim::Registry& registry, const sim::Call& c) {
  Settle();
  const int64_t level = c.args[0].Int();
  if (level != kBase && level != kEnhance) return Result(1);
  Baseline& b = baseline();
  if (b.run) return Result(2);
  b.run = Run{level, Clock::now() + std::chrono::milliseconds(b.busyMs)};
  registry.EmitLater(b.busyMs, sim::kSecurityEnhance, "SetBaseLineSignal", "i", {sim::V(0)});
  return Result(0);
}

sim::Registration registration([](sim::Registry& r) {
  Seed(r.Config());
  r.Method(sim::kSecurityEnhance,
           {"SetBaseLine", "i level", "i result",
            "Starts switching to a baseline (0x600 base, 0x601 enhanced) and answers at once: 0 "
            "started, 1 no such level, 2 a switch is under way. SetBaseLineSignal follows when "
            "the switch is done."},
           [&r](const sim::Call& c) { return StartRun(r, c); });
  r.Method(sim::kSecurityEnhance,
           {"GetBaseLineStatus", "", "i job, i done",
            "The state of the hardening job (job 0x700): done is 1 when no switch is under way, "
            "0 while one is."},
           [](const sim::Call&) {
             Settle();
             const int64_t done = baseline().run ? 0 : 1;
             return sim::Reply::Of("ii", {sim::V(kHardeningState), sim::V(done)});
           });
  r.Method(sim::kSecurityEnhance,
           {"GetBaseLine", "", "i level, s time, i result",
            "The baseline in force, the local time of its last switch, then 0."},
           [](const sim::Call&) {
             Settle();
             return sim::Reply::Of("isi",
                                   {sim::V(baseline().level), sim::V(baseline().time), sim::V(0)});
           });
  r.Signal(sim::kSecurityEnhance,
           {"SetBaseLineSignal", "i result",
            "Sent when a baseline switch started by SetBaseLine is done; 0 on success."});
});

}  // namespace
