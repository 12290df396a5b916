#include "sim/core_caller.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace sim {
namespace {

struct Account {
  std::string name;
  gid_t gid;
  std::vector<gid_t> groups;  // every group of the account, the primary one included
};

std::optional<Account> AccountOf(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  Account account{found->pw_name, found->pw_gid, {}};
  int count = 64;
  account.groups.resize(size_t(count));
  while (getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
    account.groups.resize(size_t(count));
  }
  account.groups.resize(size_t(count));
  return account;
}

std::optional<gid_t> GroupId(const char* name) {
  std::vector<char> buffer(65536);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  return found->gr_gid;
}

std::optional<struct stat> OwnStat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Looks in a child process that has become the caller: the service's own identity stays as it
// is whatever happens there.
std::optional<struct stat> StatInChildAs(const std::string& path, uid_t uid,
                                         const Account& account) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    struct stat st {};
    if (setgroups(account.groups.size(), account.groups.data()) == 0 && setgid(account.gid) == 0 &&
        setuid(uid) == 0 && ::stat(path.c_str(), &st) == 0 &&
        write(fds[1], &st, sizeof st) == ssize_t(sizeof st)) {
      _exit(0);
    }
    _exit(1);
  }
  close(fds[1]);
  struct stat st {};
  ssize_t got = pid > 0 ? read(fds[0], &st, sizeof st) : -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (got != ssize_t(sizeof st)) return std::nullopt;
  return st;
}

}  // namespace

bool IsAdministrator(uint32_t uid) {
  std::optional<gid_t> administrators = GroupId(kAdministratorsGroup);
  std::optional<Account> account = AccountOf(uid);
  if (!administrators || !account) return false;
  return std::find(account->groups.begin(), account->groups.end(), *administrators) !=
         account->groups.end();
}

std::optional<struct stat> StatAs(const std::string& path, std::optional<uint32_t> caller) {
  if (!caller) return std::nullopt;
  if (geteuid() != 0 || *caller == 0) return OwnStat(path);
  std::optional<Account> account = AccountOf(*caller);
  if (!account) return std::nullopt;
  return StatInChildAs(path, *caller, *account);
}

}  // namespace sim
