// Process behaviour alerts: the master switch, the rule list and switching single rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/bus/bus.h"

namespace quellon::processalert {

// The name of rule `number`, or nullptr when the rule-name table has no such number.
const char* RuleName(int64_t number);

// A rule number as typed: a signed decimal integer with an optional sign and nothing else
// (no blanks, no prefix, no fraction) that fits 64 bits. On failure `error` says why.
std::optional<int64_t> ParseRuleNumber(std::string_view text, std::string& error);

// Sets the master switch: on exactly when `word` is "on".
void SetprocessAlertStatus(const std::string& word);
void ShowprocessAlertStatus();
void ListAllprocessAlert();

// The state of rule `number` (true = on), or the text of what went wrong. Never ends the
// process and prints nothing.
bus::Result<bool> GetRuleStatus(int64_t number);

// Switch one rule on or off; the rule number as typed.
void AddprocessAlertRuler(const std::string& rule);
void DeleteprocessAlertRuler(const std::string& rule);

}  // namespace quellon::processalert
