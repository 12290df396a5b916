// The file protection list, seeded by the model key "files" (an array of paths). The service
// protects absolute paths only and keeps each path once; paths are compared as given.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

std::vector<std::string>& Files() {
  static std::vector<std::string> files{"/etc/passwd", "/etc/shadow", "/etc/sudoers"};
  return files;
}

// Result codes of SetFileName and DeleteFileName.
constexpr uint32_t kDone = 0;
constexpr uint32_t kListedOrMissing = 1;  // add: already listed; delete: not listed
constexpr uint32_t kNotAbsolute = 2;

sim::Reply Code(uint32_t code) {
  return sim::Reply::Of("u", {sim::V(code)});
}

sim::Reply List() {
  sim::Vs records;
  for (const std::string& path : Files()) records.push_back(sim::V(sim::Vs{sim::V(path)}));
  return sim::Reply::Of("a(s)", {sim::V(std::move(records))});
}

sim::Reply Add(const std::string& path) {
  auto& files = Files();
  if (path.empty() || path.front() != '/') return Code(kNotAbsolute);
  if (std::find(files.begin(), files.end(), path) != files.end()) return Code(kListedOrMissing);
  files.push_back(path);
  return Code(kDone);
}

sim::Reply Delete(const std::string& path) {
  auto& files = Files();
  auto it = std::find(files.begin(), files.end(), path);
  if (it == files.end()) return Code(kListedOrMissing);
  files.erase(it);
  return Code(kDone);
}

sim::Registration registration([](sim::Registry& r) {
  if (auto it = r.Config().FindMember("files"); it != r.Config().MemberEnd()) {
    Files().clear();
    sim::V seed = sim::FromJson(it->value);
    for (const sim::V& path : seed.Items()) Files().push_back(path.Str());
  }
  r.Method(sim::kFileProtect,
           {"GetFileProtectList", "", "a(s) files", "The protected files, one path per record."},
           [](const sim::Call&) { return List(); });
  r.Method(sim::kFileProtect,
           {"SetFileName", "s path", "u result",
            "Protects a file; 0 on success, 1 when it is listed already, 2 when the path is not "
            "absolute."},
           [](const sim::Call& c) { return Add(c.args[0].Str()); });
  r.Method(sim::kFileProtect,
           {"DeleteFileName", "s path", "u result",
            "Stops protecting a file; 0 on success, 1 when it is not listed."},
           [](const sim::Call& c) { return Delete(c.args[0].Str()); });
});

}  // namespace
