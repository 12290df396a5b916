// A user's hard link to the log (the kernel allows it for a file they may write) does not make
// it any less the tool's own log: only root names files in /var/log/quellon, so root's runs
// keep logging to it.
#include <string>

#include "harness.h"

namespace {

constexpr const char* kLog = "/var/log/quellon/quellon-cli.log";

class LogLinkTest : public e2e::Test {};

TEST_F(LogLinkTest, ALinkElsewhereKeepsTheLogWritten) {
  Scenario(R"({"model": {"permission": [1, 1]}})");
  WriteFile(kLog, "", 0666);
  // Another name for the log, outside its directory (on the same file system).
  ASSERT_EQ(RunCommand({"ln", kLog, "/var/log/keep"}).status, 0);
  auto r = Run({"usbmanager", "status"});
  EXPECT_EQ(r.out, "USB管控开关开启\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const e2e::Lines log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "ACTION 执行命令 QUellon usbmanager status");
  // Both names show the one file the run wrote to; its mode is unchanged.
  EXPECT_EQ(ReadFile("/var/log/keep"), LogText());
  EXPECT_EQ(FileMode(kLog), 0666);
}

}  // namespace
