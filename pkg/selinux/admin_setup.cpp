#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "pkg/selinux/dbus_selinux.h"
#include "pkg/text/text.h"

extern char** environ;

namespace quellon::selinux {
namespace {

// While the setup program runs, Ctrl-C and Ctrl-\ are its business, as with system(): the tool
// ignores them until the program has ended, so that it always learns the outcome and finishes
// its own sequence. The earlier handling comes back when the wait is over.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;
  ~TerminalSignalsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }

  // The signals that the program gets back with their default handling: those the tool did not
  // find ignored when it started.
  sigset_t ToRestoreInChild() const {
    sigset_t set;
    sigemptyset(&set);
    if (interrupt_.sa_handler != SIG_IGN) sigaddset(&set, SIGINT);
    if (quit_.sa_handler != SIG_IGN) sigaddset(&set, SIGQUIT);
    return set;
  }

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
};

class SpawnAttributes {
 public:
  explicit SpawnAttributes(const sigset_t& defaults) {
    posix_spawnattr_init(&attributes_);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

// The command line is fixed: nothing the user typed ever reaches it.
bool RunAdminUserSetup() {
  char program[] = "bash";
  char option[] = "-c";
  char command[] = "korvel user";
  char* const argv[] = {program, option, command, nullptr};
  // The program writes to the same standard output after our lines.
  text::FlushOutput();
  std::fflush(stderr);
  const TerminalSignalsIgnored ignored;
  const SpawnAttributes attributes(ignored.ToRestoreInChild());
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, attributes.get(), argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quellon::selinux
