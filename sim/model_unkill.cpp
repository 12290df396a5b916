// The unkillable programs, seeded by the model key "programs" (an array of paths). The service
// keeps absolute paths only, each once, and at most 200 of them.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

constexpr size_t kLimit = 200;

std::vector<std::string>& Programs() {
  static std::vector<std::string> programs{"/usr/sbin/sshd", "/usr/sbin/auditd"};
  return programs;
}

// Result codes of AddUnkillable and DeleteUnkillable.
constexpr uint32_t kDone = 0;
constexpr uint32_t kListedOrMissing = 1;  // add: already listed; delete: not listed
constexpr uint32_t kNotAbsolute = 2;
constexpr uint32_t kFull = 3;

sim::Reply Code(uint32_t code) {
  return sim::Reply::Of("u", {sim::V(code)});
}

sim::Reply BadArgs() {
  return sim::Reply::Error("org.freedesktop.DBus.Error.InvalidArgs", "expected one string");
}

sim::Reply List() {
  sim::Vs records;
  for (const std::string& path : Programs()) records.push_back(sim::V(sim::Vs{sim::V(path)}));
  return sim::Reply::Of("a(s)", {sim::V(std::move(records))});
}

sim::Reply Add(const std::string& path) {
  auto& programs = Programs();
  if (path.empty() || path.front() != '/') return Code(kNotAbsolute);
  if (std::find(programs.begin(), programs.end(), path) != programs.end()) {
    return Code(kListedOrMissing);
  }
  if (programs.size() >= kLimit) return Code(kFull);
  programs.push_back(path);
  return Code(kDone);
}

sim::Reply Delete(const std::string& path) {
  auto& programs = Programs();
  auto it = std::find(programs.begin(), programs.end(), path);
  if (it == programs.end()) return Code(kListedOrMissing);
  programs.erase(it);
  return Code(kDone);
}

sim::Registration registration([](sim::Registry& r) {
  if (auto it = r.Config().FindMember("programs"); it != r.Config().MemberEnd()) {
    Programs().clear();
    sim::V seed = sim::FromJson(it->value);
    for (const sim::V& path : seed.Items()) Programs().push_back(path.Str());
  }
  r.Method(sim::kProcessProtect, "GetUnkillableList", [](const sim::Call&) { return List(); });
  r.Method(sim::kProcessProtect, "AddUnkillable", [](const sim::Call& c) {
    return c.signature == "s" ? Add(c.args[0].Str()) : BadArgs();
  });
  r.Method(sim::kProcessProtect, "DeleteUnkillable", [](const sim::Call& c) {
    return c.signature == "s" ? Delete(c.args[0].Str()) : BadArgs();
  });
});

}  // namespace
