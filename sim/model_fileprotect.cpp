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

sim::Reply BadArgs() {
  return sim::Reply::Error("org.freedesktop.DBus.Error.InvalidArgs", "expected one string");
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
  r.Method(sim::kFileProtect, "GetFileProtectList", [](const sim::Call&) { return List(); });
  r.Method(sim::kFileProtect, "SetFileName", [](const sim::Call& c) {
    return c.signature == "s" ? Add(c.args[0].Str()) : BadArgs();
  });
  r.Method(sim::kFileProtect, "DeleteFileName", [](const sim::Call& c) {
    return c.signature == "s" ? Delete(c.args[0].Str()) : BadArgs();
  });
});

}  // namespace
