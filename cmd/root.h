// The root command: building the command tree and dispatching one command line.
//
//   quellon::cmd::BuildTree();              // once, before the start-up checks
//   ...
//   return quellon::cmd::Execute(argc, argv);
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quellon::cmd {

// Reads the help catalogue for the tree's texts (60 of them, in the language that LANG chooses)
// and prints its failure lines for each of them when it could not be opened or read; the texts
// are looked up when first asked for. Until it has run, every text is empty.
void BuildTree();

// Finds and runs the command for the words after the program name. Help requests and commands
// that ran give 0; a failed command line prints its error on standard error and gives 1. A
// feature operation may still end the process itself.
int Execute(std::span<const std::string_view> words);
int Execute(int argc, char** argv);

// The help of a node, and its usage block, as printed.
std::string HelpText(size_t node);
std::string UsageBlock(size_t node);

}  // namespace quellon::cmd
