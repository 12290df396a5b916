// Process alerts, three-admin mode and the baseline when no system bus can be reached: the
// ERROR record each operation writes (words, and the operation's own file as call site), the
// key it prints through the output catalogue, and its exit status (1 for the baseline, 255 for
// the others). Each case runs in a sandboxed copy of this program whose bus address points at
// nothing.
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

#include "pkg/processalert/dbus_processalert.h"
#include "pkg/selinux/dbus_selinux.h"
#include "pkg/sem/dbus_sem.h"
#include "sandbox.h"

namespace quellon {
namespace {

constexpr const char* kLogFile = "/var/log/quellon/quellon-cli.log";

constexpr const char* kCatalogue = R"j({"output": [
  {"en": "Set quellon processAlert error!", "zh": "设置进程告警失败(目录)"},
  {"en": "Show quellon processAlert error!", "zh": "查看进程告警失败(目录)"},
  {"en": "List quellon processAlert error!", "zh": "列出进程告警失败(目录)"},
  {"en": "Add quellon processAlert error!", "zh": "开启告警规则失败(目录)"},
  {"en": "Del quellon processAlert error!", "zh": "关闭告警规则失败(目录)"},
  {"en": "Get Admins Status Error !", "zh": "查看三权分立失败(目录)"},
  {"en": "Set Admins Status Error !", "zh": "设置三权分立失败(目录)"},
  {"en": "Set quellon baseline error !", "zh": "基线连接失败(目录)"}
]})j";

const std::vector<std::string> kNoBus = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                         "LANG=zh_CN.UTF-8"};

// The log is read when the operation ends the process.
sandbox::Report* report = nullptr;
void ReportLog() {
  report->Put("log", sandbox::ReadFile(kLogFile));
}

void Prepare(sandbox::Report& r) {
  std::filesystem::create_directories("/var/log/quellon");
  sandbox::WriteFile("/etc/quellon/lang/output.json", kCatalogue);
  report = &r;
  std::atexit(ReportLog);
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

std::string NoBusText() {
  return std::strerror(ENOENT);
}

struct Case {
  const char* name;
  std::function<void()> operation;
  const char* file;  // the call site of the ERROR record
  std::string out;
  int status;
};

class AlertsConnectFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AlertsConnectFailure, LogsPrintsTheKeyAndEnds) {
  const Case& c = GetParam();
  auto run = sandbox::Run(
      [&c](sandbox::Report& r) {
        Prepare(r);
        c.operation();
      },
      sandbox::WithEnv(kNoBus));
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(Records(run.value("log")),
            std::vector<std::string>{std::string(c.file) + " dbus连接失败: " + NoBusText()});
}

const char* kAlerts = "dbus_processalert.cpp";
const char* kSelinux = "dbus_selinux.cpp";
const char* kSem = "dbus_sem.cpp";

INSTANTIATE_TEST_SUITE_P(
    Operations, AlertsConnectFailure,
    ::testing::Values(
        Case{"SetOn", [] { processalert::SetprocessAlertStatus("on"); }, kAlerts,
             "设置进程告警失败(目录)\n", 255},
        Case{"SetOff", [] { processalert::SetprocessAlertStatus("off"); }, kAlerts,
             "设置进程告警失败(目录)\n", 255},
        Case{"Show", [] { processalert::ShowprocessAlertStatus(); }, kAlerts,
             "查看进程告警失败(目录)\n", 255},
        Case{"List", [] { processalert::ListAllprocessAlert(); }, kAlerts,
             "列出进程告警失败(目录)\n", 255},
        Case{"AddRule", [] { processalert::AddprocessAlertRuler("7"); }, kAlerts,
             "开启告警规则失败(目录)\n", 255},
        Case{"DeleteRule", [] { processalert::DeleteprocessAlertRuler("7"); }, kAlerts,
             "关闭告警规则失败(目录)\n", 255},
        Case{"GetAdmins", [] { selinux::GetAdminsStatus(); }, kSelinux, "查看三权分立失败(目录)\n",
             255},
        Case{"SetAdmins", [] { selinux::SetAdminsStatus(true); }, kSelinux,
             "设置三权分立失败(目录)\n", 255},
        Case{"SetBaseLine", [] { sem::SetQuellonSem(sem::kBaseLevel); }, kSem,
             "基线连接失败(目录)\n", 1},
        Case{"Subscribe", [] { sem::subscribeSemSignal(); }, kSem, "基线连接失败(目录)\n", 1},
        Case{"GetBaseLine", [] { sem::GetBaseLine(); }, kSem, "基线连接失败(目录)\n", 1},
        Case{"GetBaseLineStatus", [] { sem::GetBaseLineStatus(); }, kSem, "基线连接失败(目录)\n",
             1},
        Case{"ListSem", [] { sem::ListSem(); }, kSem, "基线连接失败(目录)\n", 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The rule lookup reports the failure to its caller instead of ending the process.
TEST(GetRuleStatusTest, ANoConnectionIsAnErrorValue) {
  auto run = sandbox::Run(
      [](sandbox::Report& r) {
        Prepare(r);
        bus::Result<bool> state = processalert::GetRuleStatus(7);
        r.Put("ok", state.ok() ? "yes" : "no");
        if (!state.ok()) r.Put("error", state.error());
        ReportLog();
      },
      sandbox::WithEnv(kNoBus));
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.value("ok"), "no");
  EXPECT_EQ(run.value("error"), "列出进程告警失败(目录)");
  EXPECT_EQ(Records(run.value("log")),
            std::vector<std::string>{std::string(kAlerts) + " dbus连接失败: " + NoBusText()});
}

}  // namespace
}  // namespace quellon
