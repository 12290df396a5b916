// How the areas report an outcome: a line that is logged at ACTION and printed, the result of a
// change the service answers with a code, and tables of code-specific texts.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>

#include "pkg/log/logger.h"

namespace quellon::report {

// Logs the line at ACTION (naming the caller's line), then prints it.
void Tell(log::Format line);

// A change that the service answers with 0 on success: "成功" is printed, any other code logs
// and prints "失败".
void Outcome(int64_t result, std::source_location where = std::source_location::current());

// What a result code prints, and whether the same words go to the log first.
struct CodeText {
  int64_t code;
  const char* text;
  bool logged;
};

// Prints the text of `code` from the table; a code that is not in it prints "失败", unlogged.
void PrintCode(std::span<const CodeText> table, int64_t code,
               std::source_location where = std::source_location::current());

}  // namespace quellon::report
