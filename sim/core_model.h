// The service's side of sim/model.h: running the areas' registrations.
#pragma once

#include "sim/model.h"

namespace sim {

// Runs every area's Registration against `registry`, in the order they were linked.
void RegisterAreas(Registry& registry);

}  // namespace sim
