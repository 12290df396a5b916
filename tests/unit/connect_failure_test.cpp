// Measured files, kernel-module lists and application network control when no system bus can be
// reached: the ERROR record each operation writes (words, and the operation's own file as call
// site), the key it prints through the output catalogue, and status 255. Each case runs in a
// sandboxed copy of this program whose bus address points at nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// A bus that serves one connection and is gone once that connection is made, so that the
// master-switch probe of add and delete gets its answer (the switch is on) and the operation's
// own connection cannot be opened.
void ServeOneConnection(const char* path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  ::unlink(path);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0)
    return;
  std::thread([listener, path] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::unlink(path);
    ::close(listener);
    sd_bus* bus = nullptr;
    sd_id128_t id;
    sd_id128_randomize(&id);
    if (fd < 0 || sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 ||
        sd_bus_set_server(bus, 1, id) < 0 || sd_bus_start(bus) < 0)
      return;
    for (;;) {
      sd_bus_message* m = nullptr;
      const int r = sd_bus_process(bus, &m);
      if (r < 0) break;
      if (m && sd_bus_message_is_method_call(m, nullptr, "Hello"))
        sd_bus_reply_method_return(m, "s", ":1.1");
      else if (m && sd_bus_message_is_method_call(m, nullptr, "GetAppControlOnOff"))
        sd_bus_reply_method_return(m, "b", 1);
      sd_bus_message_unref(m);
      if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
    sd_bus_flush_close_unref(bus);
  }).detach();
}

struct LateCase {
  const char* name;
  std::function<void()> operation;
  std::string log;
};

class LateConnectFailure : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateConnectFailure, LogsPrintsTheKeyAndEnds) {
  const LateCase& c = GetParam();
  sandbox::Options options;
  options.env = {"LANG=zh_CN.UTF-8"};
  auto run = sandbox::Run(
      [&c](sandbox::Report& r) {
        std::filesystem::create_directories("/var/log/quellon");
        sandbox::WriteFile("/etc/quellon/lang/output.json", kCatalogue);
        report = &r;
        std::atexit(ReportLog);
        static const std::string socket =
            "/tmp/quellon-one-connection-bus-" + std::to_string(::getpid());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        ServeOneConnection(socket.c_str());
        c.operation();
      },
      options);
  SANDBOX_OR_SKIP(run);
  std::string log = c.log;
  if (auto at = log.find("%s"); at != std::string::npos) log.replace(at, 2, std::strerror(ENOENT));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "系统总线连接失败！\n");
  EXPECT_EQ(Records(run.value("log")), std::vector<std::string>{log});
}

// A delete that cannot reach the bus logs the key itself, without the error's text.
const LateCase kLateCases[] = {
    {"AppAdd", [] { appnm::AppnmAdd("firefox"); }, "dbus_appnm.cpp dbus连接失败: %s"},
    {"AppDel", [] { appnm::AppnmDel("firefox"); }, "dbus_appnm.cpp Connect system bus error!"},
};

INSTANTIATE_TEST_SUITE_P(AfterTheSwitchProbe, LateConnectFailure, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quellon
