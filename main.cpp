#include <cstdio>

#include "cmd/root.h"
#include "pkg/startup/startup.h"
#include "pkg/text/text.h"

int main(int argc, char** argv) {
  quellon::text::SetUpStandardStreams();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quellon::cmd::BuildTree();
  quellon::main::StartUp();
  return quellon::cmd::Execute(argc, argv);
}
