// The activation-gate probes, the application control switch and USB control when the system
// bus cannot be reached, at once or after the first few connections: which texts are printed as
// they stand and which through the output catalogue, which failures are logged (and from which
// file), and status 255. Also the confirmation reader on its own standard input. Each case runs
// in a sandboxed copy of this program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/appcontrol/dbus_appcontrol.h"
#include "pkg/lang/lang.h"
#include "pkg/usbcontrol/dbus_usbcontrol.h"
#include "sandbox.h"

namespace quellon {
namespace {

constexpr const char* kLogFile = "/var/log/quellon/quellon-cli.log";
constexpr const char* kMarker = "/etc/quellon/quellon_mod_status";

// Every key the operations here may print, each with a Chinese text of its own, so that a
// printed line shows whether it went through the catalogue.
constexpr const char* kCatalogue = R"({"output": [
  {"en": "Show quellon USBControl error!", "zh": "显示USB管控出错"},
  {"en": "Set quellon USBControl error!", "zh": "设置USB管控出错"},
  {"en": "Del quellon USBControl error!", "zh": "删除USB管控出错"},
  {"en": "Get Selinux Status Error !", "zh": "读取模块开关出错"},
  {"en": "Set Selinux Status Error !", "zh": "设置模块开关出错"},
  {"en": "Get Admins Status Error !", "zh": "读取三权模式出错"},
  {"en": "Connect system bus error!", "zh": "连接系统总线出错"}
]})";

const std::string kHeader =
    "idProduct值|idVendor值 |生产厂家                 |产品名                |序列号               "
    " "
    "|最近连接时间       |设备类型  |状态|\n";

sandbox::Report* report = nullptr;
void ReportAtExit() {
  report->Put("log", sandbox::ReadFile(kLogFile));
  report->Put("marker", sandbox::ReadFile(kMarker));
}

// "LEVEL file message" of each record.
std::vector<std::string> Records(const std::string& log) {
  static const std::regex shape(R"(^\[[^\]]+\] \[(\w+) *\] \[([^:\]]+):\d+\] (.*)$)");
  std::vector<std::string> records;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    records.push_back(std::regex_match(line, m, shape)
                          ? m[1].str() + " " + m[2].str() + " " + m[3].str()
                          : "unparsed: " + line);
  }
  return records;
}

// The body's set-up: a log directory, the catalogue, and the report written at exit.
void Prepare(sandbox::Report& r) {
  std::filesystem::create_directories("/var/log/quellon");
  sandbox::WriteFile("/etc/quellon/lang/output.json", kCatalogue);
  report = &r;
  std::atexit(ReportAtExit);
}

// The ENOENT text stands for "%s".
std::vector<std::string> Expand(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (auto at = line.find("%s"); at != std::string::npos)
      line.replace(at, 2, std::strerror(ENOENT));
  }
  return lines;
}

struct Case {
  const char* name;
  std::function<void()> operation;
  std::string out;
  std::vector<std::string> log;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class NoBus : public ::testing::TestWithParam<Case> {};

TEST_P(NoBus, EndsWith255) {
  const Case& c = GetParam();
  sandbox::Options options;
  options.env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus", "LANG=zh_CN.UTF-8"};
  auto run = sandbox::Run(
      [&c](sandbox::Report& r) {
        Prepare(r);
        c.operation();
      },
      options);
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(Records(run.value("log")), Expand(c.log));
}

const Case kNoBus[] = {
    // The gate's probes print their fixed texts untranslated and log nothing.
    {"GateSwitchProbe", [] { lang::GetUsbStatus(); }, "Get Selinux Status Error !\n", {}},
    {"GateRestartProbe", [] { lang::GetReoot(); }, "Get Selinux Status Error !\n", {}},
    {"GateAdminsProbe", [] { lang::GetAdminsStatus(); }, "Get Admins Status Error !\n", {}},
    {"GateSwitchOn", [] { lang::SetUsbStatus(true); }, "Set Selinux Status Error !\n", {}},
    {"Gate", [] { lang::EnsureModuleOn(); }, "Get Selinux Status Error !\n", {}},
    // USB control's own module-switch read follows the common pattern; its switch-on does not.
    {"UsbSwitchProbe",
     [] { usbcontrol::GetUsbStatus(); },
     "读取模块开关出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbSwitchOn", [] { usbcontrol::SetUsbStatus(true); }, "Set Selinux Status Error !\n", {}},
    {"UsbOn",
     [] { usbcontrol::SetUSBControl("on"); },
     "设置USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbOff",
     [] { usbcontrol::SetUSBControl("off"); },
     "设置USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbStatus",
     [] { usbcontrol::ShowUSB(); },
     "显示USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbState",
     [] { usbcontrol::ShowUSBStatus(); },
     "显示USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbList",
     [] { usbcontrol::ListAllUSB(); },
     "显示USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    {"UsbContains",
     [] { usbcontrol::contains(0x781, 0x9a2b); },
     "显示USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    {"UsbWhitelist",
     [] { usbcontrol::ShowWhitelist(0x781, 0x1a2b); },
     "显示USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    // Adding and deleting read the USB control state first.
    {"UsbAdd",
     [] { usbcontrol::AddUSB(0x781, 0x9a2b); },
     "显示USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"UsbDelete",
     [] { usbcontrol::DeleteUSB(0x781, 0x9a2b); },
     "显示USB管控出错\n",
     {"ERROR dbus_usbcontrol.cpp dbus连接失败: %s"}},
    {"AppmgrShow",
     [] { appcontrol::ShowAppmgr(); },
     "连接系统总线出错\n",
     {"ERROR dbus_appcontrol.cpp dbus连接失败: %s"}},
    // Setting reads the switch through the gate's probe first.
    {"AppmgrSet", [] { appcontrol::AppmgrSet(true); }, "Get Selinux Status Error !\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Operations, NoBus, ::testing::ValuesIn(kNoBus),
                         [](const auto& info) { return std::string(info.param.name); });

// What the bus that disappears answers while it is there.
struct Answers {
  bool moduleOn = false;
  bool whitelisted = false;
};

void Answer(sd_bus_message* m, const Answers& answers) {
  auto is = [m](const char* member) { return sd_bus_message_is_method_call(m, nullptr, member); };
  if (is("Hello")) {
    sd_bus_reply_method_return(m, "s", ":1.1");
  } else if (is("GetPermission")) {
    sd_bus_reply_method_return(m, "i", 1);
  } else if (is("GetAppControlOnOff")) {
    sd_bus_reply_method_return(m, "b", answers.moduleOn);
  } else if (is("NeedReboot")) {
    sd_bus_reply_method_return(m, "b", false);
  } else if (is("GetUsbStorageDev")) {
    sd_bus_reply_method_return(m, "a(nnssssi)", 1, int16_t{0x781}, int16_t{0x1a2b}, "maker",
                               "stick", "serial", "yesterday", int32_t{8});
  } else if (is("GetUsbWhitelist")) {
    if (answers.whitelisted)
      sd_bus_reply_method_return(m, "a(nn)", 1, int16_t{0x781}, int16_t{0x1a2b});
    else
      sd_bus_reply_method_return(m, "a(nn)", 0);
  }
}

void Serve(int fd, Answers answers) {
  sd_bus* bus = nullptr;
  sd_id128_t id;
  sd_id128_randomize(&id);
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
      sd_bus_start(bus) < 0)
    return;
  for (;;) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_process(bus, &m);
    if (r < 0) break;
    if (m) Answer(m, answers);
    sd_bus_message_unref(m);
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
}

// A bus at `path` that takes `connections` connections, each served on a thread of its own, and
// is gone after the last one: the next connection cannot be opened.
void ServeConnections(const std::string& path, int connections, Answers answers) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, connections) != 0)
    return;
  std::thread([listener, path, connections, answers] {
    for (int k = 0; k < connections; ++k) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (k + 1 == connections) {
        ::unlink(path.c_str());
        ::close(listener);
      }
      if (fd < 0) return;
      std::thread(Serve, fd, answers).detach();
    }
  }).detach();
}

struct LateCase {
  const char* name;
  int connections;
  Answers answers;
  std::function<void()> operation;
  std::string out;
  std::vector<std::string> log;
  std::string marker = {};  // the marker's content at the end ("" when missing)
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class BusGone : public ::testing::TestWithParam<LateCase> {};

TEST_P(BusGone, EndsWith255) {
  const LateCase& c = GetParam();
  sandbox::Options options;
  options.env = {"LANG=zh_CN.UTF-8"};
  auto run = sandbox::Run(
      [&c](sandbox::Report& r) {
        Prepare(r);
        std::filesystem::remove(kMarker);
        static const std::string socket = "/tmp/quellon-usbgate-bus-" + std::to_string(::getpid());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
        ServeConnections(socket, c.connections, c.answers);
        c.operation();
      },
      options);
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(Records(run.value("log")), Expand(c.log));
  EXPECT_EQ(run.value("marker"), c.marker);
}

const LateCase kBusGone[] = {
    // USB control on, the device listed and not on the whitelist: the add's own connection.
    {"UsbAdd",
     3,
     {},
     [] { usbcontrol::AddUSB(0x781, 0x1a2b); },
     "设置USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    {"UsbDelete",
     3,
     {.whitelisted = true},
     [] { usbcontrol::DeleteUSB(0x10781, 0x1a2b); },
     "删除USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    // The header and the rows before it stay printed.
    {"UsbListRowCheck",
     1,
     {},
     [] { usbcontrol::ListAllUSB(); },
     kHeader + "显示USB管控出错\n",
     {"ERROR dbus_usblist.cpp dbus连接失败: %s"}},
    // Switching USB control on with the module off: the shared restart probe, then this
    // package's switch-on after the marker is written.
    {"UsbOnRestartProbe",
     2,
     {},
     [] { usbcontrol::SetUSBControl("on"); },
     "Get Selinux Status Error !\n",
     {}},
    {"UsbOnSwitchOn",
     3,
     {},
     [] { usbcontrol::SetUSBControl("on"); },
     "Set Selinux Status Error !\n",
     {},
     "on"},
    {"AppmgrSet",
     1,
     {.moduleOn = true},
     [] { appcontrol::AppmgrSet(false); },
     "连接系统总线出错\n",
     {"ERROR dbus_appcontrol.cpp dbus连接失败: %s"}},
    {"AppmgrSetAfterTheRestartProbe",
     2,
     {},
     [] { appcontrol::AppmgrSet(true); },
     "连接系统总线出错\n",
     {"ERROR dbus_appcontrol.cpp dbus连接失败: %s"}},
    {"GateSwitchOn", 2, {}, [] { lang::EnsureModuleOn(); }, "Set Selinux Status Error !\n", {}},
};

INSTANTIATE_TEST_SUITE_P(AfterSomeConnections, BusGone, ::testing::ValuesIn(kBusGone),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader takes one line and leaves the rest of standard input to whoever reads next.
struct Input {
  const char* name;
  std::string stdinText;
  bool confirms;
  std::string rest;
};

void PrintTo(const Input& i, std::ostream* os) {
  *os << i.name;
}

class Confirmation : public ::testing::TestWithParam<Input> {};

TEST_P(Confirmation, ReadsOneLine) {
  const Input& c = GetParam();
  sandbox::Options options;
  options.stdinText = c.stdinText;
  auto run = sandbox::Run(
      [](sandbox::Report& r) {
        r.Put("confirms", lang::ReadConfirmation() ? "yes" : "no");
        std::string rest;
        char buffer[256];
        for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
          rest.append(buffer, static_cast<size_t>(n));
        r.Put("rest", rest);
      },
      options);
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.value("confirms"), c.confirms ? "yes" : "no");
  EXPECT_EQ(run.value("rest"), c.rest);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Confirmation,
    ::testing::Values(Input{"Yes", "yes\nadmin\npassword\n", true, "admin\npassword\n"},
                      Input{"No", "no\nyes\n", false, "yes\n"},
                      Input{"EmptyLine", "\nyes\n", false, "yes\n"},
                      Input{"LongLine", std::string(100000, 'y') + "\nnext\n", false, "next\n"},
                      Input{"LongLineAfterYes", "yes " + std::string(100000, 'x') + "\nnext", true,
                            "next"},
                      Input{"NulInTheWord", std::string("ye\0s\n", 5), false, ""},
                      Input{"EndOfInput", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfirmationTest, ClosedStandardInputDeclines) {
  auto run = sandbox::Run([](sandbox::Report& r) {
    ::close(STDIN_FILENO);
    r.Put("confirms", lang::ReadConfirmation() ? "yes" : "no");
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.value("confirms"), "no");
}

// A read error is no answer: standard input is a directory here.
TEST(ConfirmationTest, ReadErrorDeclines) {
  auto run = sandbox::Run([](sandbox::Report& r) {
    const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
    ::dup2(dir, STDIN_FILENO);
    r.Put("confirms", lang::ReadConfirmation() ? "yes" : "no");
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.value("confirms"), "no");
}

}  // namespace
}  // namespace quellon
