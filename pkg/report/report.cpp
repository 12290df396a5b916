#include "pkg/report/report.h"

#include "pkg/text/text.h"

namespace quellon::report {

void Tell(log::Format line) {
  log::GetLogger().Action(line);
  text::PrintLine(line.text);
}

void Outcome(int64_t result, std::source_location where) {
  if (result == 0) {
    text::PrintLine("成功");
    return;
  }
  Tell({"失败", where});
}

void PrintCode(std::span<const CodeText> table, int64_t code, std::source_location where) {
  for (const CodeText& entry : table) {
    if (entry.code != code) continue;
    if (entry.logged) log::GetLogger().Action(log::Format(entry.text, where));
    text::PrintLine(entry.text);
    return;
  }
  text::PrintLine("失败");
}

}  // namespace quellon::report
