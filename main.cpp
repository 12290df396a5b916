#include <cstdio>

#include "cmd/root.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quellon::cmd::BuildTree();
  return quellon::cmd::Execute(argc, argv);
}
