#include <cstdio>

#include "cmd/root.h"
#include "pkg/startup/startup.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quellon::cmd::BuildTree();
  quellon::main::StartUp();
  return quellon::cmd::Execute(argc, argv);
}
