#include "sim/core_model.h"

namespace sim {
namespace {

std::vector<std::function<void(Registry&)>>& Areas() {
  static std::vector<std::function<void(Registry&)>> areas;
  return areas;
}

}  // namespace

int64_t V::Int() const {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return 0;
}

bool V::Bool() const {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v)) return Int() != 0;
  return false;
}

const std::string& V::Str() const {
  static const std::string empty;
  auto* s = std::get_if<std::string>(&v);
  return s ? *s : empty;
}

const Vs& V::Items() const {
  static const Vs empty;
  auto* items = std::get_if<Vs>(&v);
  return items ? *items : empty;
}

SharedState& state() {
  static SharedState shared;
  return shared;
}

Registration::Registration(std::function<void(Registry&)> area) {
  Areas().push_back(std::move(area));
}

void RegisterAreas(Registry& registry) {
  for (auto& area : Areas()) area(registry);
}

// Objects become lists of [name, value] pairs (the shape of a D-Bus dictionary); null becomes 0.
V FromJson(const rapidjson::Value& json) {
  if (json.IsBool()) return V(json.GetBool());
  if (json.IsInt64()) return V(json.GetInt64());
  if (json.IsUint64()) return V(json.GetUint64());
  if (json.IsNumber()) return V(json.GetDouble());
  if (json.IsString()) return V(std::string(json.GetString(), json.GetStringLength()));
  Vs items;
  if (json.IsArray()) {
    for (const auto& item : json.GetArray()) items.push_back(FromJson(item));
  } else if (json.IsObject()) {
    for (const auto& member : json.GetObject()) {
      items.push_back(V(Vs{FromJson(member.name), FromJson(member.value)}));
    }
  } else {
    return V();
  }
  return V(std::move(items));
}

}  // namespace sim
