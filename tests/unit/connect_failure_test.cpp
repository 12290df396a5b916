// Measured files, kernel-module lists and application network control when no system bus can be
// reached: the ERROR record each operation writes (words, and the operation's own file as call
// site), the key it prints through the output catalogue, and status 255. Each case runs in a
// sandboxed copy of this program whose bus address points at nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/appnm/dbus_appnm.h"
#include "pkg/ima/dbus_ima.h"
#include "pkg/kmod/dbus_kmodname.h"
#include "sandbox.h"

namespace quellon {
namespace {

constexpr const char* kLogFile = "/var/log/quellon/quellon-cli.log";

constexpr const char* kCatalogue = R"({"output": [
  {"en": "Connect system bus error!", "zh": "系统总线连接失败！"},
  {"en": "Add quellon kmod blacklist error!", "zh": "添加内核模块黑名单失败！"},
  {"en": "Show quellon kmod blacklist error!", "zh": "显示内核模块黑名单失败！"},
  {"en": "kmod unrm set error!", "zh": "设置内核模块防卸载失败！"}
]})";

// The log is read when the operation ends the process.
sandbox::Report* report = nullptr;
void ReportLog() {
  report->Put("log", sandbox::ReadFile(kLogFile));
}

// "file message" of each record, without its time stamp and level.
std::vector<std::string> Records(const std::string& log) {
  static const std::regex shape(R"(^\[[^\]]+\] \[ERROR  \] \[([^:\]]+):\d+\] (.*)$)");
  std::vector<std::string> records;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    records.push_back(std::regex_match(line, m, shape) ? std::string(m[1]) + " " + m[2].str()
                                                       : "unparsed: " + line);
  }
  return records;
}

struct Case {
  const char* name;
  std::function<void()> operation;
  std::string log;  // file and message of the one ERROR record; %s stands for the error's text
  std::string out;
};

class ConnectFailure : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectFailure, LogsPrintsTheKeyAndEnds) {
  const Case& c = GetParam();
  sandbox::Options options;
  options.env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus", "LANG=zh_CN.UTF-8"};
  auto run = sandbox::Run(
      [&c](sandbox::Report& r) {
        std::filesystem::create_directories("/var/log/quellon");
        sandbox::WriteFile("/etc/quellon/lang/output.json", kCatalogue);
        report = &r;
        std::atexit(ReportLog);
        c.operation();
      },
      options);
  SANDBOX_OR_SKIP(run);
  std::string log = c.log;
  if (auto at = log.find("%s"); at != std::string::npos) log.replace(at, 2, std::strerror(ENOENT));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(Records(run.value("log")), std::vector<std::string>{log});
}

const Case kCases[] = {
    {"ImaList", [] { ima::ListAllFile(); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"ImaRefresh", [] { ima::ListExceptionFile(); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"ImaRemeasure", [] { ima::RefreshAllFile(); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"ImaReset", [] { ima::ResetFileByName("/etc/passwd"); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"ImaAdd", [] { ima::AddFile("/etc/passwd"); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"ImaDel", [] { ima::DelFile("/etc/passwd"); }, "dbus_ima.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"BlacklistAdd", [] { kmod::AddKmodBlacklist("ext4", true); },
     "dbus_kmodname.cpp dbus连接失败: %s", "添加内核模块黑名单失败！\n"},
    {"BlacklistDel", [] { kmod::AddKmodBlacklist("ext4", false); },
     "dbus_kmodname.cpp dbus连接失败: %s", "添加内核模块黑名单失败！\n"},
    {"BlacklistList", [] { kmod::ShowKmodBlacklist(); }, "dbus_kmodname.cpp dbus连接失败: %s",
     "显示内核模块黑名单失败！\n"},
    {"UnrmSet", [] { kmod::KmodUnrmSet("ext4", true); }, "dbus_kmodname.cpp dbus连接失败: %s",
     "设置内核模块防卸载失败！\n"},
    // The unload-protection list words its connection failure as a failed call and prints the
    // key of the set operation.
    {"UnrmList", [] { kmod::KmodUnrmList(); }, "dbus_kmodname.cpp dbus接口调用出错: %s",
     "设置内核模块防卸载失败！\n"},
    {"AppSwitch", [] { appnm::ShowAppmgr(); }, "dbus_appnm.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"AppList", [] { appnm::ListAllAppnm(); }, "dbus_appnm.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    // Add and delete ask for the master switch first, on a connection of its own.
    {"AppAdd", [] { appnm::AppnmAdd("firefox"); }, "dbus_appnm.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
    {"AppDel", [] { appnm::AppnmDel("firefox"); }, "dbus_appnm.cpp dbus连接失败: %s",
     "系统总线连接失败！\n"},
};

INSTANTIATE_TEST_SUITE_P(Operations, ConnectFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quellon
