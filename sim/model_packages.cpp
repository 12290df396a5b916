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
  r.Method(sim::kFileProtect,
           {"GetPackageProtectList", "", "a(s) packages",
            "The protected software packages, one name per record."},
           [](const sim::Call&) { return List(); });
  r.Method(sim::kFileProtect,
           {"SetPackageName", "s package", "",
            "Protects a software package; a name that is empty, has a blank or a slash, is "
            "listed already or would pass the limit of 128 is ignored."},
           [](const sim::Call& c) {
             Add(c.args[0].Str());
             return sim::Reply::None();
           });
  r.Method(sim::kFileProtect,
           {"DeletePackageName", "s package", "",
            "Stops protecting a software package; an unlisted name is ignored."},
           [](const sim::Call& c) {
             Delete(c.args[0].Str());
             return sim::Reply::None();
           });
});

}  // namespace
