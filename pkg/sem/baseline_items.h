// The hardening items of the two baselines, held by the tool as fixed texts.
#pragma once

#include <string>
#include <vector>

namespace quellon::sem {

// The report lines of one baseline, header first: the base list (54 items) or the enhanced
// list (all 62), each line without its line break.
std::vector<std::string> ItemLines(bool enhanced);

// Prints ItemLines(enhanced), one line each.
void PrintItems(bool enhanced);

}  // namespace quellon::sem
