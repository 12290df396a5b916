#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "pkg/selinux/dbus_selinux.h"

extern char** environ;

namespace quellon::selinux {

// The command line is fixed: nothing the user typed ever reaches it.
bool RunAdminUserSetup() {
  char program[] = "bash";
  char option[] = "-c";
  char command[] = "korvel user";
  char* const argv[] = {program, option, command, nullptr};
  // The program writes to the same standard output after our lines.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quellon::selinux
