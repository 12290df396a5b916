// The unkillable programs, seeded by the model key "programs" (an array of paths). The service
// keeps absolute paths only, each once, and at most 200 of them.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

// The limit is checked only when a program is added, so a seeded list can hold more than 200
// programs.
constexpr size_t kLimit = 200;

std::vector<std::string>& Programs() {
  static std::vector<std::string> programs{"/usr/sbin/sshd", "/usr/sbin/auditd"};
  return programs;
}

// Result codes of AddUnkillable and DeleteUnkillable.
constexpr uint32_t kDone = 0;
// The meaning of code 1 depends on the method.
constexpr uint32_t kListedOrMissing = 1;  // add: already listed; delete: not listed
constexpr uint32_t kNotAbsolute = 2;
constexpr uint32_t kFull = 3;

sim::Reply Code(uint32_t code) {
  return sim::Reply::Of("u", {sim::V(code)});
}

sim::Reply List() {
  sim::Vs records;
  for (const std::string& path : Programs()) records.push_back(sim::V(sim::Vs{sim::V(path)}));
  return sim::Reply::Of("a(s)", {sim::V(std::move(records))});
}

sim::Reply Add(const std::string& path) {
  auto& programs = Programs();
  // Checks run in a fixed order: absolute path, then duplicate, then the limit. With 200 programs
  // listed, a relative path gives 2 and a listed path gives 1, never 3.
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
  // Only the first matching entry is erased, so a path seeded twice needs two deletions.
  if (it == programs.end()) return Code(kListedOrMissing);
  programs.erase(it);
  return Code(kDone);
}

sim::Registration registration([](sim::Registry& r) {
  // A seed replaces the defaults entirely and skips the absolute-path, duplicate and limit checks
  // that Add applies.
  if (auto it = r.Config().FindMember("programs"); it != r.Config().MemberEnd()) {
    Programs().clear();
    sim::V seed = sim::FromJson(it->value);
    for (const sim::V& path : seed.Items()) Programs().push_back(path.Str());
  }
  r.Method(
      sim::kProcessProtect,
      {"GetUnkillableList", "", "a(s) programs", "The unkillable programs, one path per record."},
      [](const sim::Call&) { return List(); });
  r.Method(sim::kProcessProtect,
           {"AddUnkillable", "s path", "u result",
            "Makes a program unkillable; 0 on success, 1 when it is listed already, 2 when the "
            "path is not absolute, 3 when the list holds 200 programs."},
           [](const sim::Call& c) { return Add(c.args[0].Str()); });
  r.Method(sim::kProcessProtect,
           {"DeleteUnkillable", "s path", "u result",
            "Makes a program killable again; 0 on success, 1 when it is not listed."},
           [](const sim::Call& c) { return Delete(c.args[0].Str()); });
});

}  // namespace
