// The stand-in's scenario file: the model's seed and per-member reply overrides.
#pragma once

#include <rapidjson/document.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/model.h"

namespace sim {

struct SignalSpec {
  int delayMs = 0;
  std::string path = kSecurityEnhance.path;
  std::string interface = kSecurityEnhance.interface;
  std::string member;
  std::string signature;
  Vs values;
};

// One override of one call, consumed in call order.
struct Entry {
  enum class Kind { Values, Error, Missing, Default, Exit };
  Kind kind = Kind::Default;
  int delayMs = 0;
  std::string signature;
  Vs values;
  std::string errorName, errorMessage;
  std::vector<SignalSpec> signals;  // emitted after the reply
};

struct Scenario {
  rapidjson::Document model;  // the "model" object; an empty object when absent
  std::map<std::string, std::deque<Entry>> methods;
};

// Reads and checks a scenario file; "" on success, else one line saying what is wrong.
std::string LoadScenario(const std::string& path, Scenario& scenario);

// Parses scenario JSON text (as LoadScenario, without the file).
std::string ParseScenario(const std::string& text, Scenario& scenario);

}  // namespace sim
