#include "sim/core_scenario.h"

#include <rapidjson/error/en.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <set>
#include <sstream>

#include "sim/core_codec.h"

namespace sim {
namespace {

using Json = rapidjson::Value;

std::string UnknownKeys(const Json& object, const std::set<std::string>& known,
                        const std::string& where) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    std::string key = it->name.GetString();
    if (!known.count(key)) return where + ": unknown key \"" + key + "\"";
  }
  return "";
}

std::string ReadDelay(const Json& object, const std::string& where, int& delayMs) {
  auto it = object.FindMember("delayMs");
  if (it == object.MemberEnd()) return "";
  if (!it->value.IsInt() || it->value.GetInt() < 0) {
    return where + ": \"delayMs\" must be a non-negative integer";
  }
  delayMs = it->value.GetInt();
  return "";
}

std::string ReadString(const Json& object, const char* key, const std::string& where,
                       std::string& out) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return "";
  if (!it->value.IsString()) return where + ": \"" + key + "\" must be a string";
  out = it->value.GetString();
  return "";
}

// "signature" and "values" together: the values must fit the signature.
std::string ReadTyped(const Json& object, const std::string& where, std::string& signature,
                      Vs& values) {
  if (auto e = ReadString(object, "signature", where, signature); !e.empty()) return e;
  auto it = object.FindMember("values");
  if (it == object.MemberEnd() || !it->value.IsArray()) {
    return where + ": \"values\" must be an array next to \"signature\"";
  }
  values = FromJson(it->value).Items();
  if (auto e = CheckValues(signature, values); !e.empty()) return where + ": " + e;
  return "";
}

std::string ReadSignal(const Json& json, const std::string& where, SignalSpec& signal) {
  if (!json.IsObject()) return where + ": a signal must be an object";
  if (auto e = UnknownKeys(json, {"delayMs", "member", "path", "interface", "signature", "values"},
                           where);
      !e.empty()) {
    return e;
  }
  if (auto e = ReadDelay(json, where, signal.delayMs); !e.empty()) return e;
  for (auto [key, out] : {std::pair{"member", &signal.member}, std::pair{"path", &signal.path},
                          std::pair{"interface", &signal.interface}}) {
    if (auto e = ReadString(json, key, where, *out); !e.empty()) return e;
  }
  if (!sd_bus_member_name_is_valid(signal.member.c_str())) {
    return where + ": invalid signal member \"" + signal.member + "\"";
  }
  if (!sd_bus_object_path_is_valid(signal.path.c_str())) {
    return where + ": invalid object path \"" + signal.path + "\"";
  }
  if (!sd_bus_interface_name_is_valid(signal.interface.c_str())) {
    return where + ": invalid interface \"" + signal.interface + "\"";
  }
  if (!json.HasMember("signature") && !json.HasMember("values")) return "";
  return ReadTyped(json, where, signal.signature, signal.values);
}

std::string ReadSignals(const Json& json, const std::string& where, Entry& entry) {
  auto it = json.FindMember("signals");
  if (it == json.MemberEnd()) return "";
  if (!it->value.IsArray()) return where + ": \"signals\" must be an array";
  for (rapidjson::SizeType k = 0; k < it->value.Size(); ++k) {
    SignalSpec signal;
    std::string at = where + " signal " + std::to_string(k);
    if (auto e = ReadSignal(it->value[k], at, signal); !e.empty()) return e;
    entry.signals.push_back(std::move(signal));
  }
  return "";
}

bool IsTrue(const Json& json, const char* key) {
  auto it = json.FindMember(key);
  return it != json.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

std::string ReadError(const Json& json, const std::string& where, Entry& entry) {
  const Json& error = json["error"];
  if (!error.IsObject()) return where + ": \"error\" must be an object";
  if (auto e = UnknownKeys(error, {"name", "message"}, where + " error"); !e.empty()) return e;
  if (auto e = ReadString(error, "name", where + " error", entry.errorName); !e.empty()) return e;
  if (auto e = ReadString(error, "message", where + " error", entry.errorMessage); !e.empty()) {
    return e;
  }
  if (!sd_bus_interface_name_is_valid(entry.errorName.c_str())) {
    return where + ": invalid error name \"" + entry.errorName + "\"";
  }
  entry.kind = Entry::Kind::Error;
  return "";
}

// The kind of reply an entry asks for; at most one kind per entry.
std::string ReadKind(const Json& json, const std::string& where, Entry& entry) {
  int kinds = json.HasMember("error") + json.HasMember("missing") + json.HasMember("default") +
              json.HasMember("exit") + (json.HasMember("signature") || json.HasMember("values"));
  if (kinds > 1) {
    return where + ": choose one of \"signature\"/\"values\", \"error\", \"missing\", " +
           "\"default\", \"exit\"";
  }
  for (const char* flag : {"missing", "default", "exit"}) {
    if (json.HasMember(flag) && !IsTrue(json, flag)) {
      return where + ": \"" + flag + "\" must be true";
    }
  }
  if (json.HasMember("error")) return ReadError(json, where, entry);
  if (IsTrue(json, "missing")) entry.kind = Entry::Kind::Missing;
  if (IsTrue(json, "exit")) entry.kind = Entry::Kind::Exit;
  if (json.HasMember("signature") || json.HasMember("values")) {
    if (!json.HasMember("signature")) return where + ": \"values\" needs a \"signature\"";
    entry.kind = Entry::Kind::Values;
    return ReadTyped(json, where, entry.signature, entry.values);
  }
  return "";
}

std::string ReadEntry(const Json& json, const std::string& where, Entry& entry) {
  if (!json.IsObject()) return where + ": an entry must be an object";
  if (auto e = UnknownKeys(
          json,
          {"signature", "values", "error", "delayMs", "missing", "default", "exit", "signals"},
          where);
      !e.empty()) {
    return e;
  }
  if (auto e = ReadDelay(json, where, entry.delayMs); !e.empty()) return e;
  if (auto e = ReadKind(json, where, entry); !e.empty()) return e;
  return ReadSignals(json, where, entry);
}

std::string ReadMethods(const Json& methods, Scenario& scenario) {
  if (!methods.IsObject()) return "scenario: \"methods\" must be an object";
  for (auto it = methods.MemberBegin(); it != methods.MemberEnd(); ++it) {
    std::string member = it->name.GetString();
    if (!sd_bus_member_name_is_valid(member.c_str())) {
      return "scenario: invalid member name \"" + member + "\"";
    }
    auto& entries = scenario.methods[member];
    if (it->value.IsObject()) {
      Entry entry;
      if (auto e = ReadEntry(it->value, member, entry); !e.empty()) return "scenario: " + e;
      entries.push_back(std::move(entry));
      continue;
    }
    if (!it->value.IsArray()) return "scenario: " + member + ": expected an entry or a list";
    for (rapidjson::SizeType k = 0; k < it->value.Size(); ++k) {
      Entry entry;
      std::string where = member + " entry " + std::to_string(k);
      if (auto e = ReadEntry(it->value[k], where, entry); !e.empty()) return "scenario: " + e;
      entries.push_back(std::move(entry));
    }
  }
  return "";
}

}  // namespace

std::string ParseScenario(const std::string& text, Scenario& scenario) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) {
    return std::string("scenario: invalid JSON at offset ") + std::to_string(doc.GetErrorOffset()) +
           ": " + rapidjson::GetParseError_En(doc.GetParseError());
  }
  if (!doc.IsObject()) return "scenario: the top level must be an object";
  if (auto e = UnknownKeys(doc, {"model", "methods"}, "scenario"); !e.empty()) return e;
  scenario.model.SetObject();
  if (auto it = doc.FindMember("model"); it != doc.MemberEnd()) {
    if (!it->value.IsObject()) return "scenario: \"model\" must be an object";
    scenario.model.CopyFrom(it->value, scenario.model.GetAllocator());
  }
  if (auto it = doc.FindMember("methods"); it != doc.MemberEnd()) {
    return ReadMethods(it->value, scenario);
  }
  return "";
}

std::string LoadScenario(const std::string& path, Scenario& scenario) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "scenario: cannot read " + path;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return "scenario: cannot read " + path;
  return ParseScenario(text.str(), scenario);
}

}  // namespace sim
