#include "support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fuzz {

namespace {

// libFuzzer's -close_fd_mask sends fd 2 to /dev/null after start-up; this copy stays.
const int g_report = dup(2);

[[noreturn]] void SetupFailed(const std::string& what) {
  std::fprintf(stderr, "fuzz sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteProcFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    SetupFailed(path);
  close(fd);
}

// As root a plain mount namespace; otherwise a user namespace that maps us to root first.
void Unshare() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) < 0) SetupFailed("unshare(CLONE_NEWNS)");
    return;
  }
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0) SetupFailed("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST) SetupFailed("mkdir " + path);
}

// `dir` keeps the host's content below and takes every write into `scratch`.
void Overlay(const std::string& dir, const std::string& scratch) {
  MakeDir(scratch);
  MakeDir(scratch + "/upper");
  MakeDir(scratch + "/work");
  std::string options =
      "lowerdir=" + dir + ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
  if (mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) < 0)
    SetupFailed("overlay on " + dir);
}

}  // namespace

void EnterSandbox() {
  Unshare();
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) SetupFailed("private /");
  // The writable layers live in a tmpfs mounted on a fresh directory. Once the overlays hold
  // it, it is detached and the directory removed: nothing is left behind and /tmp stays as
  // it is (libFuzzer may keep corpora there).
  char scratch[] = "/tmp/quellon-fuzz-XXXXXX";
  if (!mkdtemp(scratch)) SetupFailed("mkdtemp");
  if (mount("tmpfs", scratch, "tmpfs", 0, "mode=0755") < 0) SetupFailed("tmpfs");
  Overlay("/etc", std::string(scratch) + "/etc");
  Overlay("/var/log", std::string(scratch) + "/log");
  if (umount2(scratch, MNT_DETACH) < 0 || rmdir(scratch) < 0) SetupFailed("detach the tmpfs");
  MakeDir("/etc/quellon");
  MakeDir("/etc/quellon/lang");
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) SetupFailed("open " + path);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) SetupFailed("write " + path);
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

std::string ReadSourceFile(const std::string& relativePath) {
  std::ifstream in(std::string(QUELLON_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Fail(const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (n > 0) (void)!write(g_report, message, std::min<size_t>(n, sizeof message - 1));
  std::abort();
}

}  // namespace fuzz
