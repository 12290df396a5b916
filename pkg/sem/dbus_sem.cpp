#include "pkg/sem/dbus_sem.h"

namespace quellon::sem {

int32_t SetQuellonSem(int32_t ) { return {}; }
void waitForSemSignal() {}
void GetBaseLineStatus() {}
void GetBaseLine() {}
void ListSem() {}

}  // namespace quellon::sem
