#include <cstdio>

#include "cmd/root.h"
#include "pkg/bus/bus.h"
#include "pkg/startup/startup.h"
#include "pkg/text/text.h"

int main(int argc, char** argv) {
  quellon::text::SetUpStandardStreams();
  // The start-up probe's connection shakes hands while the tree is built, and the operation's
  // first connection while the probe's reply is awaited.
  quellon::bus::OpenAhead(2);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quellon::cmd::BuildTree();
  quellon::main::StartUp();
  return quellon::cmd::Execute(argc, argv);
}
