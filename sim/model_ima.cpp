// Integrity measurement: the measured files with their measurements and the files whose
// contents no longer match.
//
// Seeds: "imaFiles" (an array; a path gets a measurement of its own, an array is sent as the
// record it is, e.g. ["Measured file list is empty", ""]) and "imaChanged" (paths whose
// contents have changed since they were measured). The service measures existing files by
// absolute path, at most 200 of them, and refuses names with blanks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/core_caller.h"
#include "sim/model.h"

namespace {

// Result codes of FileProtectAddFile, FileProtectDelFile and FileProtectResetFileByName.
constexpr int32_t kDone = 0;
constexpr int32_t kNoSuchFile = 0x101;
constexpr int32_t kAlreadyMeasured = 0x102;
constexpr int32_t kNotRegularFile = 0x103;
constexpr int32_t kPathTooLong = 0x104;
constexpr int32_t kNotMeasured = 0x105;
constexpr int32_t kTooManyFiles = 0x106;
constexpr int32_t kBlankInName = 0x107;

constexpr size_t kMaxFiles = 200;
constexpr size_t kMaxPath = 4095;

struct Ima {
  std::vector<sim::Vs> files;     // records as sent: path, measurement
  std::set<std::string> changed;  // measured paths whose contents differ
};

// A stand-in measurement: a stable 64-bit FNV-1a digest of the path, in hex.
std::string Measurement(const std::string& path) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : path) hash = (hash ^ c) * 0x100000001b3ULL;
  char text[32];
  std::snprintf(text, sizeof text, "fnv64:%016llx", static_cast<unsigned long long>(hash));
  return text;
}

sim::Vs Record(const std::string& path) {
  return {sim::V(path), sim::V(Measurement(path))};
}

Ima& State() {
  static Ima ima{{Record("/usr/bin/bash"), Record("/usr/bin/sudo"), Record("/usr/sbin/sshd"),
                  Record("/etc/passwd")},
                 {}};
  return ima;
}

// The items of the seed `key`, or nothing when the scenario does not seed it.
std::optional<sim::Vs> Seeded(const rapidjson::Value& config, const char* key) {
  auto it = config.FindMember(key);
  if (it == config.MemberEnd()) return std::nullopt;
  return sim::FromJson(it->value).Items();
}

void Seed(const rapidjson::Value& config) {
  if (auto files = Seeded(config, "imaFiles")) {
    State().files.clear();
    for (const sim::V& entry : *files) {
      if (entry.Items().empty())
        State().files.push_back(Record(entry.Str()));
      else
        State().files.push_back(entry.Items());
    }
  }
  if (auto changed = Seeded(config, "imaChanged"))
    for (const sim::V& path : *changed) State().changed.insert(path.Str());
}

std::vector<sim::Vs>::iterator Find(const std::string& path) {
  auto& files = State().files;
  return std::find_if(files.begin(), files.end(), [&](const sim::Vs& record) {
    return !record.empty() && record[0].Str() == path;
  });
}

bool Measured(const std::string& path) {
  return Find(path) != State().files.end();
}

sim::Reply Code(int32_t code) {
  return sim::Reply::Of("i", {sim::V(int64_t{code})});
}

// The file is looked at as the caller would find it: a file the caller could not look at reads
// as missing.
int32_t CheckNew(const std::string& path, std::optional<uint32_t> caller) {
  if (path.find_first_of(" \t") != std::string::npos) return kBlankInName;
  if (path.size() > kMaxPath) return kPathTooLong;
  if (path.empty() || path.front() != '/') return kNoSuchFile;
  std::optional<struct stat> st = sim::StatAs(path, caller);
  if (!st) return kNoSuchFile;
  if (!S_ISREG(st->st_mode)) return kNotRegularFile;
  if (Measured(path)) return kAlreadyMeasured;
  if (State().files.size() >= kMaxFiles) return kTooManyFiles;
  return kDone;
}

sim::Reply Add(const sim::Call& call) {
  const std::string& path = call.args[0].Str();
  const int32_t code = CheckNew(path, call.caller);
  if (code == kDone) State().files.push_back(Record(path));
  return Code(code);
}

sim::Reply Delete(const std::string& path) {
  if (path.find_first_of(" \t") != std::string::npos) return Code(kBlankInName);
  auto it = Find(path);
  if (it == State().files.end()) return Code(kNotMeasured);
  State().files.erase(it);
  State().changed.erase(path);
  return Code(kDone);
}

// Resetting takes the file's present contents as its new measurement.
sim::Reply Reset(const std::string& path) {
  if (!Measured(path)) return Code(kNotMeasured);
  State().changed.erase(path);
  return Code(kDone);
}

sim::Reply AllFiles() {
  sim::Vs records;
  records.reserve(State().files.size());
  for (const sim::Vs& record : State().files) records.push_back(sim::V(record));
  return sim::Reply::Of("a(ss)i", {sim::V(std::move(records)), sim::V(0)});
}

sim::Reply Changed() {
  sim::Vs records;
  for (const sim::Vs& record : State().files)
    if (!record.empty() && State().changed.count(record[0].Str()))
      records.push_back(sim::V(sim::Vs{record[0]}));
  return sim::Reply::Of("a(s)u", {sim::V(std::move(records)), sim::V(uint32_t{0})});
}

template <class F>
sim::Method OneName(F f) {
  return [f](const sim::Call& c) { return f(c.args[0].Str()); };
}

sim::Registration registration([](sim::Registry& r) {
  Seed(r.Config());
  r.Method(sim::kFileProtect,
           {"FileProtectGetAllFile", "", "a(ss) files, i result",
            "The measured files, each with its measurement, then 0."},
           [](const sim::Call&) { return AllFiles(); });
  r.Method(sim::kFileProtect,
           {"FileProtectRefreshAllFile", "", "i result",
            "Measures every listed file again; 0 on success."},
           [](const sim::Call&) { return Code(kDone); });
  r.Method(sim::kFileProtect,
           {"FileProtectGetException", "", "a(s) files, u result",
            "The measured files whose contents no longer match their measurement, then 0."},
           [](const sim::Call&) { return Changed(); });
  r.Method(sim::kFileProtect,
           {"FileProtectResetFileByName", "s path", "i result",
            "Takes a measured file's present contents as its measurement; 0 on success, 0x105 "
            "when it is not measured."},
           OneName(Reset));
  r.Method(sim::kFileProtect,
           {"FileProtectAddFile", "s path", "i result",
            "Measures a file from now on; 0 on success, else 0x101 no such file, 0x102 measured "
            "already, 0x103 not a regular file, 0x104 path too long, 0x106 too many files, "
            "0x107 a blank in the name."},
           Add);
  r.Method(sim::kFileProtect,
           {"FileProtectDelFile", "s path", "i result",
            "Stops measuring a file; 0 on success, 0x105 when it is not measured, 0x107 for a "
            "blank in the name."},
           OneName(Delete));
});

}  // namespace
