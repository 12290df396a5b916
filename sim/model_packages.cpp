// The package protection list, seeded by the model key "packages" (an array of names). Its
// change methods answer nothing: the service silently ignores a name that is empty, contains a
// blank or a slash, is already listed, or would take the list beyond 128 entries, and silently
// ignores the removal of a name it does not list.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

constexpr size_t kLimit = 128;

std::vector<std::string>& Packages() {
  static std::vector<std::string> packages{"openssh-server", "sudo"};
  return packages;
}

bool Acceptable(const std::string& name) {
  return !name.empty() && name.find_first_of(" \t/") == std::string::npos;
}

sim::Reply BadArgs() {
  return sim::Reply::Error("org.freedesktop.DBus.Error.InvalidArgs", "expected one string");
}

sim::Reply List() {
  sim::Vs records;
  for (const std::string& name : Packages()) records.push_back(sim::V(sim::Vs{sim::V(name)}));
  return sim::Reply::Of("a(s)", {sim::V(std::move(records))});
}

void Add(const std::string& name) {
  auto& packages = Packages();
  bool listed = std::find(packages.begin(), packages.end(), name) != packages.end();
  if (Acceptable(name) && !listed && packages.size() < kLimit) packages.push_back(name);
}

void Delete(const std::string& name) {
  auto& packages = Packages();
  packages.erase(std::remove(packages.begin(), packages.end(), name), packages.end());
}

sim::Registration registration([](sim::Registry& r) {
  if (auto it = r.Config().FindMember("packages"); it != r.Config().MemberEnd()) {
    Packages().clear();
    sim::V seed = sim::FromJson(it->value);
    for (const sim::V& name : seed.Items()) Packages().push_back(name.Str());
  }
  r.Method(sim::kFileProtect, "GetPackageProtectList", [](const sim::Call&) { return List(); });
  r.Method(sim::kFileProtect, "SetPackageName", [](const sim::Call& c) {
    if (c.signature != "s") return BadArgs();
    Add(c.args[0].Str());
    return sim::Reply::None();
  });
  r.Method(sim::kFileProtect, "DeletePackageName", [](const sim::Call& c) {
    if (c.signature != "s") return BadArgs();
    Delete(c.args[0].Str());
    return sim::Reply::None();
  });
});

}  // namespace
