#include "cmd/handlers.h"

namespace quellon::cmd {

void adminsStatusRun(const Arguments&) {}
void adminsOnRun(const Arguments&) {}
void adminsOffRun(const Arguments&) {}

}  // namespace quellon::cmd
