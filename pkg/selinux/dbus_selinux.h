// Three-admin mode: reading and setting it in the service, and the outside program that sets
// up the administrator users.
#pragma once

namespace quellon::selinux {

// True when three-admin mode is on. Ends the process on bus failures.
bool GetAdminsStatus();

// Asks the service to set three-admin mode and prints the outcome. Ends the process on bus
// failures.
void SetAdminsStatus(bool on);

// Runs the setup program of the administrator users ("korvel user" through bash, found on the
// search path) on our own standard streams and waits for it. True when it could be started and
// ended with status 0.
bool RunAdminUserSetup();

}  // namespace quellon::selinux
