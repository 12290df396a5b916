// Build-time generator of the installed bash completion file: writes the script that
// `quellon completion bash` prints, straight from the command table (no service needed).
#include <cstdio>
#include <fstream>

#include "cmd/handlers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << quellon::cmd::BashCompletionScript();
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
