#pragma once

#include <cstdint>
#include <string>

namespace quellon::sem {

int32_t SetQuellonSem(int32_t level);
void waitForSemSignal();
void GetBaseLineStatus();
void GetBaseLine();
void ListSem();

}  // namespace quellon::sem
