#include "cmd/handlers.h"

namespace quellon::cmd {

void semSetRun(const Arguments&) {}
void semGetRun(const Arguments&) {}
void semListRun(const Arguments&) {}

}  // namespace quellon::cmd
