// The start-up sequence that every run passes before its command line is dispatched: who runs
// the tool, three-admin mode, the log-rotation rule, the log threshold and a pending USB-control
// change left behind by a reboot.
#pragma once

#include "pkg/bus/bus.h"

namespace quellon::main {

// Ends the process itself when the run may not go on; returns when the command line is to be
// dispatched.
void StartUp();

// Three-admin mode as the service reports it. Ends the process (255) on any bus failure.
bool GetAdminsStatus();

// Re-applies the USB permission settings, rolling both back when the service refuses one.
// Ends the process (255) only when no bus connection can be opened.
bus::Result<bus::Nothing> SetUSBControl();

// Installs /etc/logrotate.d/quellon when it is missing and runs logrotate on it once. Failures
// are logged, never shown.
void createLogrotateConfig();

}  // namespace quellon::main
