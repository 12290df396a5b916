// Kernel-module protection: the module blacklist and the unload-protection list.
//
// Seeds: "kmodKnown" (the modules the machine has), "kmodBlacklist" (module names) and
// "kmodUnrm" (an array of [name, state] pairs; state 1 = protected, 0 = not). A protection that
// is switched off stays in the list with state 0.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"

namespace {

// Result codes of KmodFileAddBlackList and KmodFileSetUninstall.
constexpr int32_t kDone = 0;
// Both change methods return 0x301 for a name missing from the known set; adding to the blacklist
// and both directions of unload protection check it, while removal from the blacklist does not.
constexpr int32_t kNoSuchModule = 0x301;
constexpr int32_t kAlreadyProtected = 0x302;
constexpr int32_t kNotProtected = 0x303;
constexpr int32_t kAlreadyBlacklisted = 0x304;
constexpr int32_t kNotBlacklisted = 0x305;

// The known set is only a lookup for validation and is never sent; the blacklist and unload list
// keep insertion order, which is the order their replies use.
struct Kmod {
  std::set<std::string> known{"ext4",   "xfs",       "vfat",      "loop",  "nf_tables",
                              "kvm",    "kvm_intel", "bluetooth", "btusb", "usb_storage",
                              "cramfs", "dccp",      "sctp",      "rds",   "tipc"};
  std::vector<std::string> blacklist{"cramfs", "dccp", "sctp"};
  // Each pair is a module name and its state; switching protection off sets the state to 0 and
  // keeps the entry, so the reply can list modules that are no longer protected.
  std::vector<std::pair<std::string, int64_t>> unrm{{"ext4", 1}, {"nf_tables", 1}, {"kvm", 0}};
};

Kmod& State() {
  static Kmod kmod;
  return kmod;
}

// The items of the seed `key`, or nothing when the scenario does not seed it.
std::optional<sim::Vs> Seeded(const rapidjson::Value& config, const char* key) {
  auto it = config.FindMember(key);
  if (it == config.MemberEnd()) return std::nullopt;
  return sim::FromJson(it->value).Items();
}

void Seed(const rapidjson::Value& config) {
  // Each seed key replaces only its own list when present. Seeded names are not checked against
  // the known set, so the lists can hold modules that the change methods would reject.
  if (auto known = Seeded(config, "kmodKnown")) {
    State().known.clear();
    for (const sim::V& name : *known) State().known.insert(name.Str());
  }
  if (auto blacklist = Seeded(config, "kmodBlacklist")) {
    State().blacklist.clear();
    for (const sim::V& name : *blacklist) State().blacklist.push_back(name.Str());
  }
  if (auto unrm = Seeded(config, "kmodUnrm")) {
    State().unrm.clear();
    for (const sim::V& entry : *unrm) {
      const sim::Vs& pair = entry.Items();
      // Entries that are not exactly a two-item pair are skipped.
      if (pair.size() == 2) State().unrm.emplace_back(pair[0].Str(), pair[1].Int());
    }
  }
}

sim::Reply Code(int32_t code) {
  return sim::Reply::Of("i", {sim::V(int64_t{code})});
}

// The lookup runs before either branch. When adding, the known check comes before the duplicate
// check, so a seeded blacklist name outside the known set gets 0x301 on add but can still be
// removed with 0.
sim::Reply Blacklist(const std::string& name, bool add) {
  auto& list = State().blacklist;
  auto it = std::find(list.begin(), list.end(), name);
  if (!add) {
    if (it == list.end()) return Code(kNotBlacklisted);
    list.erase(it);
    return Code(kDone);
  }
  if (!State().known.count(name)) return Code(kNoSuchModule);
  if (it != list.end()) return Code(kAlreadyBlacklisted);
  list.push_back(name);
  return Code(kDone);
}

// Only a state of exactly 1 counts as protected, so a seeded state such as 2 counts as
// unprotected. For example, "kvm" seeded with 0 and set to protect has its entry changed to 1 and
// gets no second entry.
sim::Reply SetUninstall(const std::string& name, bool protect) {
  if (!State().known.count(name)) return Code(kNoSuchModule);
  auto& list = State().unrm;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
  const bool isProtected = it != list.end() && it->second == 1;
  if (protect && isProtected) return Code(kAlreadyProtected);
  if (!protect && !isProtected) return Code(kNotProtected);
  // An entry is appended only when protecting, because unprotecting a module with no entry has
  // already returned 0x303.
  if (it == list.end())
    list.emplace_back(name, 1);
  else
    it->second = protect ? 1 : 0;
  return Code(kDone);
}

sim::Reply BlacklistReply() {
  sim::Vs records;
  for (const std::string& name : State().blacklist)
    records.push_back(sim::V(sim::Vs{sim::V(name)}));
  return sim::Reply::Of("a(s)i", {sim::V(std::move(records)), sim::V(0)});
}

sim::Reply UnrmReply() {
  sim::Vs records;
  for (const auto& [name, state] : State().unrm)
    records.push_back(sim::V(sim::Vs{sim::V(name), sim::V(state)}));
  return sim::Reply::Of("a(si)i", {sim::V(std::move(records)), sim::V(0)});
}

template <class F>
sim::Method NameAndFlag(F f) {
  // The call's first argument is read as the module name and its second as the boolean flag.
  return [f](const sim::Call& c) { return f(c.args[0].Str(), c.args[1].Bool()); };
}

sim::Registration registration([](sim::Registry& r) {
  // Seeding runs before the methods are registered, so every reply sees the seeded lists.
  Seed(r.Config());
  r.Method(sim::kKmodProtect,
           {"KmodFileAddBlackList", "s module, b add", "i result",
            "Puts a module on the blacklist (true) or takes it off (false); 0 on success, else "
            "0x301 no such module, 0x304 listed already, 0x305 not listed."},
           NameAndFlag(Blacklist));
  r.Method(
      sim::kKmodProtect,
      {"KmodFileGetAllBlackList", "", "a(s) modules, i result", "The blacklisted modules, then 0."},
      [](const sim::Call&) { return BlacklistReply(); });
  r.Method(sim::kKmodProtect,
           {"KmodFileSetUninstall", "s module, b protect", "i result",
            "Protects a module from unloading (true) or stops protecting it (false); 0 on "
            "success, else 0x301 no such module, 0x302 protected already, 0x303 not protected."},
           NameAndFlag(SetUninstall));
  r.Method(sim::kKmodProtect,
           {"KmodFileGetAllUninstallList", "", "a(si) modules, i result",
            "The modules with an unload protection and its state (1 protected, 0 not), then 0."},
           [](const sim::Call&) { return UnrmReply(); });
});

}  // namespace
