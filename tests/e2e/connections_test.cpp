// The connections of a run as the bus daemon sees them: a monitor on the test's bus records every
// message, and each run is checked for one connection per operation (each call of a start-up
// probe, a row check or a one-call operation on a connection of its own), calls that never
// overtake the reply before them, connections opened ahead and not used that make no call at
// all, and every connection closed when the run ends. Replies, however late, are awaited.
#include <gtest/gtest.h>
#include <pthread.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kService = "org.tovrik.Quellon";
constexpr const char* kDaemon = "org.freedesktop.DBus";

// One message as the monitor saw it.
struct Seen {
  uint8_t type = 0;
  std::string sender;
  std::string destination;
  std::string member;
  uint64_t cookie = 0;
  uint64_t replyCookie = 0;
  std::string args[3];  // NameOwnerChanged: name, old owner, new owner
};

std::string Text(const char* s) {
  return s ? s : "";
}

// Watches every message on a bus from its construction until Stop.
class BusMonitor {
 public:
  explicit BusMonitor(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    bus_ = bus;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_set_monitor(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_add_filter(bus, nullptr, &BusMonitor::OnMessage, this) < 0)
      return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus, kDaemon, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                           "BecomeMonitor", &error, nullptr, "asu", 0, 0u);
    sd_bus_error_free(&error);
    if (r < 0) return;
    watching_ = true;
    static const bool gated = [] {
      pthread_atfork([] { ForkGate().lock(); }, [] { ForkGate().unlock(); },
                     [] { ForkGate().unlock(); });
      return true;
    }();
    (void)gated;
    thread_ = std::thread([this] { Loop(); });
  }

  ~BusMonitor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  bool watching() const { return watching_; }

  // Every message seen, once every connection that came up has gone again (or after 10 s).
  std::vector<Seen> Stop() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !AllGone())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  static int OnMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    Seen seen;
    sd_bus_message_get_type(m, &seen.type);
    seen.sender = Text(sd_bus_message_get_sender(m));
    seen.destination = Text(sd_bus_message_get_destination(m));
    seen.member = Text(sd_bus_message_get_member(m));
    sd_bus_message_get_cookie(m, &seen.cookie);
    sd_bus_message_get_reply_cookie(m, &seen.replyCookie);
    if (seen.type == SD_BUS_MESSAGE_SIGNAL && seen.member == "NameOwnerChanged") {
      const char* a[3] = {nullptr, nullptr, nullptr};
      if (sd_bus_message_read(m, "sss", &a[0], &a[1], &a[2]) >= 0)
        for (int k = 0; k < 3; ++k) seen.args[k] = Text(a[k]);
    }
    auto* monitor = static_cast<BusMonitor*>(self);
    std::lock_guard<std::mutex> lock(monitor->mutex_);
    monitor->seen_.push_back(std::move(seen));
    return 1;
  }

  // The harness forks the tool's run while this thread reads the bus. A child forked while the
  // thread is inside the allocator would wait forever for a lock that nobody releases in it, so
  // the thread does its work only between forks.
  static std::mutex& ForkGate() {
    static std::mutex gate;
    return gate;
  }

  void Loop() {
    while (!stop_) {
      int r = 0;
      {
        std::lock_guard<std::mutex> gate(ForkGate());
        r = sd_bus_process(bus_, nullptr);
      }
      if (r < 0) return;
      if (r == 0) sd_bus_wait(bus_, 20 * 1000);
    }
  }

  bool AllGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> up;
    for (const Seen& s : seen_) {
      if (s.member != "NameOwnerChanged" || s.args[0].empty() || s.args[0][0] != ':') continue;
      if (s.args[1].empty())
        up.insert(s.args[0]);
      else
        up.erase(s.args[0]);
    }
    return !seen_.empty() && up.empty();
  }

  sd_bus* bus_ = nullptr;
  bool watching_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// What the monitor's record says about the connections of one run.
struct Connections {
  size_t opened = 0;           // connections that came up during the run
  Lines calls;                 // the service calls, in the order the bus passed them on
  std::vector<size_t> callOn;  // for each call, the connection it came on (0 = first)
  size_t closed = 0;           // connections of the run that had gone when it ended
  Lines overtaking;            // calls passed on before the reply to the call before them
  Lines otherCalls;            // calls of the run to anyone but the service (Hello aside)
  std::vector<bool> upEarly;   // from the second call on: its connection came up before the
                               // reply to the call before it was passed on
};

Connections Analyse(const std::vector<Seen>& seen) {
  Connections c;
  std::map<std::string, size_t> index;  // unique name -> connection number
  for (const Seen& s : seen)
    if (s.member == "NameOwnerChanged" && !s.args[0].empty() && s.args[0][0] == ':' &&
        s.args[1].empty())
      index.emplace(s.args[0], index.size());
  c.opened = index.size();

  bool previousAnswered = true;
  const Seen* previous = nullptr;
  std::set<std::string> upBeforeAnswer;  // connections up before the latest call was answered
  std::set<std::string> up;
  for (const Seen& s : seen) {
    if (s.type == SD_BUS_MESSAGE_SIGNAL && s.member == "NameOwnerChanged" &&
        index.count(s.args[0]) && s.args[1].empty())
      up.insert(s.args[0]);
    if (previous && !previousAnswered &&
        (s.type == SD_BUS_MESSAGE_METHOD_RETURN || s.type == SD_BUS_MESSAGE_METHOD_ERROR) &&
        s.replyCookie == previous->cookie && s.destination == previous->sender) {
      previousAnswered = true;
      upBeforeAnswer = up;
    }
    if (s.type == SD_BUS_MESSAGE_SIGNAL && s.member == "NameOwnerChanged" &&
        index.count(s.args[0]) && !s.args[1].empty() && s.args[2].empty())
      ++c.closed;
    if (s.type != SD_BUS_MESSAGE_METHOD_CALL || !index.count(s.sender)) continue;
    if (s.destination != kService) {
      if (s.member != "Hello") c.otherCalls.push_back(s.destination + " " + s.member);
      continue;
    }
    if (!previousAnswered) c.overtaking.push_back(s.member);
    if (previous) c.upEarly.push_back(upBeforeAnswer.count(s.sender) > 0);
    c.calls.push_back(s.member);
    c.callOn.push_back(index[s.sender]);
    previous = &s;
    previousAnswered = false;
  }
  return c;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string scenario;
  bool marker = false;
  int status = 0;
  Lines calls;                 // the service calls, in order
  std::vector<size_t> callOn;  // the connection of each call
  std::vector<bool> upEarly;   // from the second call on: its connection was up before the reply
                               // to the call before it had been passed on
  size_t opened = 0;           // connections, including those opened ahead and never used
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kProbe = "SeLinuxShowThreeLevelUserStatus";

// Replies that come late enough for a connection opened meanwhile to finish its handshake: what
// a run does ahead then shows in the monitor's record every time.
std::string Late(const std::string& member, int count, const std::string& last = "") {
  std::string entries;
  for (int k = 0; k < count; ++k) entries += std::string(k ? ", " : "") + R"({"delayMs": 150})";
  if (!last.empty()) entries += ", " + last;
  return "\"" + member + "\": [" + entries + "]";
}

const std::string kLateProbe = Late(kProbe, 1);
const std::string kThreeDevices = R"("model": {"devices": [
    [1921, 39467, "Hualing", "Swift Key", "SN0001", "2024-03-11 09:14:52", 8],
    [4660, 22136, "Maker", "Disk", "SN0002", "2024-03-12", 11],
    [31, 0, "Nobody", "Odd", "X", "2024-01-01 00:00:00", 9]], "whitelist": [[4660, 22136]]})";

std::string Methods(const std::string& entries) {
  return R"({"methods": {)" + entries + "}}";
}

const Case kCases[] = {
    // The start-up probe and a one-call operation, each on the connection opened ahead for it.
    {"OneCallOperation",
     {"appmgr", "show"},
     Methods(kLateProbe),
     false,
     0,
     {kProbe, "GetAppControlOnOff"},
     {0, 1},
     {true},
     2},
    // Help and command-line errors make no call of their own: the connection opened ahead for
    // the operation goes unused.
    {"HelpLeavesTheOperationsConnectionUnused",
     {"--help"},
     Methods(kLateProbe),
     false,
     0,
     {kProbe},
     {0},
     {},
     2},
    {"CommandLineErrorLeavesItUnused",
     {"nosuchcommand"},
     Methods(kLateProbe),
     false,
     1,
     {kProbe},
     {0},
     {},
     2},
    // Two calls of one operation share its connection.
    {"TwoCallsOfOneOperation",
     {"usbmanager", "status"},
     Methods(kLateProbe),
     false,
     0,
     {kProbe, "GetPermission", "GetPermission"},
     {0, 1, 1},
     {true, true},
     2},
    // A pending USB change takes the connection opened ahead; the command opens its own then.
    {"PendingUsbChangeThenTheCommand",
     {"appmgr", "show"},
     Methods(kLateProbe),
     true,
     0,
     {kProbe, "SetPermission", "SetPermission", "GetAppControlOnOff"},
     {0, 1, 1, 2},
     {true, true, false},
     3},
    // Each row's whitelist check on a connection of its own, opened while the check before it
    // is in flight.
    {"DeviceListRowByRow",
     {"usbmanager", "list"},
     "{" + kThreeDevices + R"(, "methods": {)" + kLateProbe + ", " + Late("GetUsbWhitelist", 3) +
         "}}",
     false,
     0,
     {kProbe, "GetUsbStorageDev", "GetUsbWhitelist", "GetUsbWhitelist", "GetUsbWhitelist"},
     {0, 1, 2, 3, 4},
     {true, false, true, true},
     5},
    {"EmptyDeviceListOpensNothingForRows",
     {"usbmanager", "list"},
     R"({"model": {"devices": []}, "methods": {)" + kLateProbe + "}}",
     false,
     0,
     {kProbe, "GetUsbStorageDev"},
     {0, 1},
     {true},
     2},
    // A failure that ends the run leaves the connection opened for the next row unused.
    {"FailedRowCheckLeavesTheNextConnectionUnused",
     {"usbmanager", "list"},
     "{" + kThreeDevices + R"(, "methods": {)" + kLateProbe + ", " +
         Late("GetUsbWhitelist", 1,
              R"({"delayMs": 150, "error": {"name": "org.freedesktop.DBus.Error.Failed",
                  "message": "locked"}})") +
         "}}",
     false,
     255,
     {kProbe, "GetUsbStorageDev", "GetUsbWhitelist", "GetUsbWhitelist"},
     {0, 1, 2, 3},
     {true, false, true},
     5},
};

class ConnectionsCase : public e2e::Test, public ::testing::WithParamInterface<Case> {};

TEST_P(ConnectionsCase, OneConnectionPerOperationAndNoCallOvertakesAReply) {
  const Case& c = GetParam();
  Scenario(c.scenario);
  if (c.marker) WriteFile("/etc/quellon/quellon_mod_status", "");
  ASSERT_TRUE(StartService()) << ServiceErrors();
  const std::string address = BusAddress().substr(std::string("DBUS_SYSTEM_BUS_ADDRESS=").size());
  BusMonitor monitor(address);
  ASSERT_TRUE(monitor.watching()) << "cannot watch the bus at " << address;

  const e2e::Outcome r = Run(c.args);
  const Connections seen = Analyse(monitor.Stop());

  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(seen.calls, c.calls);
  EXPECT_EQ(seen.callOn, c.callOn);
  EXPECT_EQ(seen.upEarly, c.upEarly);
  EXPECT_EQ(seen.opened, c.opened);
  EXPECT_EQ(seen.closed, seen.opened) << "a connection of the run outlived it";
  EXPECT_EQ(seen.overtaking, Lines{});
  EXPECT_EQ(seen.otherCalls, Lines{});
}

INSTANTIATE_TEST_SUITE_P(Runs, ConnectionsCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ConnectionsTest : public e2e::Test {};

// sd-bus gives up on a call after SYSTEMD_BUS_TIMEOUT (25 s unless set); the tool waits for as
// long as the service takes, for the probe and for the operation alike.
TEST_F(ConnectionsTest, LateRepliesAreAwaitedBeyondTheBusLibrarysTimeout) {
  Scenario(R"({"methods": {
      "SeLinuxShowThreeLevelUserStatus": [{"delayMs": 2500, "signature": "b", "values": [false]}],
      "GetAppControlOnOff": [{"delayMs": 2500, "signature": "b", "values": [true]}]}})");
  e2e::RunOptions options;
  options.env = {"SYSTEMD_BUS_TIMEOUT=1"};
  const e2e::Outcome r = Run({"appmgr", "show"}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "应用管控总控开关打开\n");
  EXPECT_EQ(Journal(), (Lines{"SeLinuxShowThreeLevelUserStatus []", "GetAppControlOnOff []"}));
}

}  // namespace
