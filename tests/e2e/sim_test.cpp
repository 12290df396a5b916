// The stand-in service itself: scenario overrides, reply shapes, journal, readiness and exit.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "harness.h"

namespace {

using Arg = std::variant<bool, int32_t, uint32_t, std::string>;
using Clock = std::chrono::steady_clock;

// Pairs an object path with the interface called on it. Tests also build such pairs inline to aim
// a member at a wrong path or interface.
struct Object {
  const char* path;
  const char* interface;
};
// The four objects the tests address by constant. CallOn sends every call to the service's one
// fixed bus name, whatever the path.
constexpr Object kSelinux{"/org/tovrik/Quellon/Selinux", "org.tovrik.Quellon.Selinux"};
constexpr Object kFile{"/org/tovrik/Quellon/FileProtect", "org.tovrik.Quellon.FileProtect"};
constexpr Object kApp{"/org/tovrik/Quellon/AppControl", "org.tovrik.Quellon.AppControl"};
constexpr Object kDevice{"/org/tovrik/Quellon/DeviceProtect", "org.tovrik.Quellon.DeviceProtect"};
// The three-admin status read. The default model answers it with a bool that
// SeLinuxSetThreeLevelUserStatus changes, so most tests use it as their probe.
constexpr const char* kShow = "SeLinuxShowThreeLevelUserStatus";

// A reply as text: "ERROR name: message", or the signature and the values ("b true",
// "a(is) [(1 \"x\")]", "" for no values). Written independently of the service's own codec.
std::string Render(sd_bus_message* m);

// Reads the next complete value of code `type` and renders it. Containers recurse over their
// elements, so nesting of any depth renders; a(is) holding one struct becomes [(1 "x")].
std::string RenderOne(sd_bus_message* m, char type, const char* contents) {
  // One slot for every basic type. read_basic fills only the member that matches the type code,
  // and the second switch reads that same member back. 'b' is read as int, the width sd-bus uses
  // for booleans.
  union {
    uint8_t y;
    int b;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    const char* s;
  } v{};
  // Arrays, structs, dict entries and variants must be entered before their elements can be read.
  switch (type) {
    case 'a':
    case 'r':
    case 'e':
    case 'v': {
      // For a variant, `contents` is the held signature, which is kept in the output.
      sd_bus_message_enter_container(m, type, contents);
      std::string inner;
      char t;
      const char* c;
      // peek_type returns 0 at the end of the entered container, which ends the loop; elements are
      // joined by single spaces.
      while (sd_bus_message_peek_type(m, &t, &c) > 0) {
        inner += (inner.empty() ? "" : " ") + RenderOne(m, t, c);
      }
      // The container must be exited before the caller can peek at whatever follows it.
      sd_bus_message_exit_container(m);
      if (type == 'a') return "[" + inner + "]";
      if (type == 'r') return "(" + inner + ")";
      if (type == 'e') return "{" + inner + "}";
      // A variant renders as <signature value>, e.g. an int32 variant holding 1 becomes "<i 1>".
      return "<" + std::string(contents) + " " + inner + ">";
    }
    default:
      break;
  }
  // Every code that reaches here is a basic type, read into the union.
  sd_bus_message_read_basic(m, type, &v);
  switch (type) {
    case 'y':
      return std::to_string(v.y);
    case 'b':
      return v.b ? "true" : "false";
    case 'n':
      return std::to_string(v.n);
    case 'q':
      return std::to_string(v.q);
    case 'i':
      return std::to_string(v.i);
    case 'u':
      return std::to_string(v.u);
    case 'x':
      return std::to_string(v.x);
    case 't':
      return std::to_string(v.t);
    case 'd':
      // std::to_string prints six decimals, so 2.5 renders as 2.500000 and 3 as 3.000000, as the
      // shape tests expect.
      return std::to_string(v.d);
    default:
      // 's', 'o' and 'g' all land in the char pointer and are wrapped in quotes; inner quotes are
      // not escaped.
      return "\"" + std::string(v.s) + "\"";
  }
}

// Starts from the whole body's signature (the 1 asks for the complete one, not the unread rest),
// then appends each top-level value after a space. A body with no values renders as "". Error
// texts are built by CallOn, not here.
std::string Render(sd_bus_message* m) {
  std::string text = sd_bus_message_get_signature(m, 1);
  char t;
  const char* c;
  while (sd_bus_message_peek_type(m, &t, &c) > 0) text += " " + RenderOne(m, t, c);
  return text;
}

// Owns one client connection; the destructor flushes queued outgoing messages before closing and
// releasing it.
struct BusPtr {
  sd_bus* bus = nullptr;
  ~BusPtr() { sd_bus_flush_close_unref(bus); }
};

// Adds client calls on top of the e2e harness. Call uses a fresh root connection per call, CallAs
// makes one call from a forked child under another uid, and both return replies through Render, so
// tests compare plain strings.
class SimTest : public e2e::Test {
 protected:
  // Opens a client connection to the test's bus.
  bool Connect(BusPtr& client) {
    // BusAddress() returns an environment assignment, so its prefix is cut to leave the bare
    // address. The steps are joined with && and stop at the first failure, and BusPtr frees a bus
    // that was allocated but never started.
    std::string address = BusAddress().substr(strlen("DBUS_SYSTEM_BUS_ADDRESS="));
    return sd_bus_new(&client.bus) >= 0 && sd_bus_set_address(client.bus, address.c_str()) >= 0 &&
           sd_bus_set_bus_client(client.bus, 1) >= 0 && sd_bus_start(client.bus) >= 0;
  }

  // Calls the service on a connection of its own and renders the reply.
  std::string Call(Object object, const char* member, const std::string& signature = "",
                   const std::vector<Arg>& args = {}, double timeoutSeconds = 10) {
    // A new connection per call gives each call its own sender. It also lets the std::async calls
    // in the tests run alongside other calls without sharing a connection across threads.
    BusPtr client;
    if (!Connect(client)) return "no connection";
    return CallOn(client.bus, object, member, signature, args, timeoutSeconds);
  }

  // Appends argument k with type code signature[k], so the signature must hold exactly one basic
  // code per argument, in order. It then blocks up to timeoutSeconds for the reply and renders it.
  static std::string CallOn(sd_bus* bus, Object object, const char* member,
                            const std::string& signature, const std::vector<Arg>& args,
                            double timeoutSeconds) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus, &call, "org.tovrik.Quellon", object.path, object.interface,
                                   member);
    for (size_t k = 0; k < args.size(); ++k) {
      std::visit(
          [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            // A string is passed as its character pointer; every other basic type is passed by
            // address.
            if constexpr (std::is_same_v<T, std::string>) {
              sd_bus_message_append_basic(call, signature[k], a.c_str());
            } else if constexpr (std::is_same_v<T, bool>) {
              // bool is widened to int, the size sd-bus reads for 'b'.
              int b = a;
              sd_bus_message_append_basic(call, signature[k], &b);
            } else {
              // The type code decides how many bytes are read from &a, so the Arg alternative must
              // match the code: int32_t for 'i', uint32_t for 'u'.
              sd_bus_message_append_basic(call, signature[k], &a);
            }
          },
          args[k]);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The timeout is in microseconds: 10 seconds becomes 10000000 and 1 second becomes 1000000.
    int r = sd_bus_call(bus, call, uint64_t(timeoutSeconds * 1e6), &error, &reply);
    sd_bus_message_unref(call);
    // A failed call renders as "ERROR name: message"; a missing name becomes "?" and a missing
    // message becomes empty.
    std::string text = r < 0 ? std::string("ERROR ") + (error.name ? error.name : "?") + ": " +
                                   (error.message ? error.message : "")
                             : Render(reply);
    // The error and the reply are both released on either path.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return text;
  }

  // Calls the service as user `uid`, from a child that has given up root: the bus daemon tells
  // the service who is calling from the child's socket.
  std::string CallAs(int uid, Object object, const char* member, const std::string& signature = "",
                     const std::vector<Arg>& args = {}) {
    // The address is read before fork, so the child only uses a string it already holds.
    std::string address = BusAddress().substr(strlen("DBUS_SYSTEM_BUS_ADDRESS="));
    int fds[2];
    // The pipe carries the child's rendered text back, since the child's memory is not shared with
    // the parent.
    if (pipe(fds) != 0) return "no pipe";
    pid_t pid = fork();
    // In the child, supplementary groups are dropped and the gid is set before the uid, because a
    // process that has left root can no longer change its groups. The gid reuses the uid's number,
    // 65534 for kNobody.
    if (pid == 0) {
      close(fds[0]);
      std::string text = "cannot switch to uid " + std::to_string(uid);
      // If any step fails, the child reports "cannot switch to uid N" instead of a reply.
      if (setgroups(0, nullptr) == 0 && setgid(gid_t(uid)) == 0 && setuid(uid_t(uid)) == 0) {
        BusPtr client;
        // The connection is opened only after the uid change, so the bus daemon sees the new uid
        // on this socket.
        bool connected = sd_bus_new(&client.bus) >= 0 &&
                         sd_bus_set_address(client.bus, address.c_str()) >= 0 &&
                         sd_bus_set_bus_client(client.bus, 1) >= 0 && sd_bus_start(client.bus) >= 0;
        text =
            connected ? CallOn(client.bus, object, member, signature, args, 10) : "no connection";
      }
      // _exit ends the child without running the parent's exit handlers or test framework
      // teardown. The status only records whether the whole text was written.
      _exit(write(fds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
    }
    // The parent closes its own write end so that read returns EOF once the child is gone.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads to EOF in 4096-byte chunks. If fork failed, no child holds the write end, so this loop
    // ends at once and the result is "".
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(fds[0]);
    // The child is reaped only when fork succeeded.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
  }
};

// ---------------------------------------------------------------------------------------------
// Readiness, the default model and the journal.

TEST_F(SimTest, DefaultModelAnswersThreeAdminStatusAndSwitch) {
  // The default model starts with three-admin mode off. The Set call answers with no values, and
  // the next read sees the change, so the model keeps state between calls. The journal lists each
  // call in order with its arguments as a JSON list.
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
  EXPECT_EQ(Call(kSelinux, "SeLinuxSetThreeLevelUserStatus", "b", {true}), "");
  EXPECT_EQ(Call(kSelinux, kShow), "b true");
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []",
                                   "SeLinuxSetThreeLevelUserStatus [true]",
                                   "SeLinuxShowThreeLevelUserStatus []"}));
}

// The scenario's model object seeds the starting state, so Scenario must be called before
// StartService.
TEST_F(SimTest, ModelSeedFromScenario) {
  Scenario(R"({"model": {"threeAdmin": true}})");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow), "b true");
}

// An unknown member is still journaled. The raw line keeps path, interface, member, signature and
// args, escapes quotes and backslashes, leaves non-ASCII text as it is, and writes the uint32
// 4000000000 as a plain number; Journal() shows only the member and args.
TEST_F(SimTest, JournalLineIsCompleteJsonWithEscapedTexts) {
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kFile, "NoSuchProbe", "sbiu",
                 {std::string("中文 \"q\"\\"), true, int32_t{-3}, uint32_t{4000000000}}),
            "ERROR org.freedesktop.DBus.Error.UnknownMethod: Unknown method NoSuchProbe or "
            "interface org.tovrik.Quellon.FileProtect.");
  EXPECT_EQ(RawJournal(),
            (e2e::Lines{R"({"path":"/org/tovrik/Quellon/FileProtect",)"
                        R"("interface":"org.tovrik.Quellon.FileProtect","member":"NoSuchProbe",)"
                        R"("signature":"sbiu","args":["中文 \"q\"\\",true,-3,4000000000]})"}));
  EXPECT_EQ(Journal(), (e2e::Lines{R"(NoSuchProbe ["中文 \"q\"\\",true,-3,4000000000])"}));
}

// The reply is delayed 5000 ms while the client waits 1 s and times out. The journal line is
// present anyway, so it was written when the call arrived, not when the reply was sent.
TEST_F(SimTest, JournalIsWrittenBeforeTheReply) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": {"delayMs": 5000}}})");
  ASSERT_TRUE(StartService());
  auto slow = std::async(std::launch::async, [this] { return Call(kSelinux, kShow, "", {}, 1); });
  EXPECT_EQ(slow.get(), "ERROR org.freedesktop.DBus.Error.Timeout: Connection timed out");
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []"}));
}

// /org/other lies outside the service's objects. Only the ERROR prefix is checked, and nothing is
// journaled.
TEST_F(SimTest, CallsOutsideTheServiceTreeAreNotJournaled) {
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call({"/org/other", "org.tovrik.Quellon.Selinux"}, kShow).rfind("ERROR ", 0), 0u);
  EXPECT_EQ(Journal(), e2e::Lines{});
}

// A missing member, a real member on a foreign interface at a real path, and a Selinux member
// asked on FileProtect all give UnknownMethod.
TEST_F(SimTest, UnknownMemberAndWrongInterfaceAreUnknownMethods) {
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, "NoSuchMember"),
            "ERROR org.freedesktop.DBus.Error.UnknownMethod: Unknown method NoSuchMember or "
            "interface org.tovrik.Quellon.Selinux.");
  EXPECT_EQ(Call({kSelinux.path, "org.tovrik.Quellon.FileProtect"}, kShow),
            "ERROR org.freedesktop.DBus.Error.UnknownMethod: Unknown method "
            "SeLinuxShowThreeLevelUserStatus or interface org.tovrik.Quellon.FileProtect.");
  EXPECT_EQ(Call({kFile.path, kFile.interface}, kShow)
                .rfind("ERROR org.freedesktop.DBus.Error."
                       "UnknownMethod",
                       0),
            0u);
}

// ---------------------------------------------------------------------------------------------
// Who may call: root always, other users while three-admin mode is on; the three-admin status,
// introspection and Peer stay open to everyone.

constexpr int kNobody = 65534;

// The exact refusal the service sends a non-root caller while three-admin mode is off. The tool
// test cuts its error-name prefix to get the printed text.
std::string Denied(const std::string& member) {
  return "ERROR org.freedesktop.DBus.Error.AccessDenied: Only root may call " + member +
         " while three-admin mode is off.";
}

// One call to make as another user. The journal text only labels a failing expectation; refused
// calls are journaled differently.
struct ForeignCall {
  Object object;
  const char* member;
  std::string signature;
  std::vector<Arg> args;
  const char* journal;  // the journal line of the call, as Journal() shows it
};

// Changing calls, list reads and file checks on a path the caller could not look at itself.
const std::vector<ForeignCall>& ForeignCalls() {
  // Built once on first use and shared by the tests. It covers three setters, a list read, and
  // FileProtectAddFile on a readable file, a missing file under /root, and /root itself.
  static const std::vector<ForeignCall> calls = {
      {kApp, "SetAppControlOnOff", "b", {false}, "SetAppControlOnOff [false]"},
      {kSelinux,
       "SeLinuxSetThreeLevelUserStatus",
       "b",
       {true},
       "SeLinuxSetThreeLevelUserStatus [true]"},
      {kDevice,
       "SetPermission",
       "iii",
       {int32_t{3}, int32_t{8}, int32_t{1}},
       "SetPermission [3,8,1]"},
      {kFile, "GetFileProtectList", "", {}, "GetFileProtectList []"},
      {kFile,
       "FileProtectAddFile",
       "s",
       {std::string("/etc/os-release")},
       R"(FileProtectAddFile ["/etc/os-release"])"},
      {kFile,
       "FileProtectAddFile",
       "s",
       {std::string("/root/no-such-file")},
       R"(FileProtectAddFile ["/root/no-such-file"])"},
      {kFile, "FileProtectAddFile", "s", {std::string("/root")}, R"(FileProtectAddFile ["/root"])"},
  };
  return calls;
}

// Each foreign call made as nobody must get the Denied text and be journaled as "<member> refused
// uid 65534" instead of with its arguments. Reading the state as root before and after shows that
// nothing changed; the default model has app control on and three-admin mode off.
TEST_F(SimTest, OtherUsersAreRefusedWhileThreeAdminModeIsOffAndNothingChanges) {
  ASSERT_TRUE(StartService());
  auto stateAsRoot = [this] {
    return e2e::Lines{Call(kApp, "GetAppControlOnOff"), Call(kSelinux, kShow),
                      Call(kDevice, "GetPermission", "ii", {int32_t{3}, int32_t{8}}),
                      Call(kFile, "GetFileProtectList"), Call(kFile, "FileProtectGetAllFile")};
  };
  const e2e::Lines before = stateAsRoot();
  EXPECT_EQ(before[0], "b true");
  EXPECT_EQ(before[1], "b false");
  // Root's five reads are journaled too; their count marks where the refusal lines start.
  const size_t rootCalls = Journal().size();
  e2e::Lines refused;
  for (const ForeignCall& c : ForeignCalls()) {
    EXPECT_EQ(CallAs(kNobody, c.object, c.member, c.signature, c.args), Denied(c.member))
        << c.journal;
    // 65534 is kNobody written out, as the service puts it in the journal.
    refused.push_back(std::string(c.member) + " refused uid 65534");
  }
  e2e::Lines journal = Journal();
  // Only the lines after root's reads are compared; the count is cast to long for iterator
  // arithmetic.
  EXPECT_EQ(e2e::Lines(journal.begin() + long(rootCalls), journal.end()), refused);
  EXPECT_EQ(stateAsRoot(), before);
}

// With three-admin mode off, nobody still gets the status read, Peer.Ping and Introspect. Only the
// status read reaches the journal, so the two standard interfaces are not journaled. Introspect
// answers with a string whose XML begins with a DOCTYPE.
TEST_F(SimTest, StatusIntrospectionAndPeerStayOpenToEveryone) {
  ASSERT_TRUE(StartService());
  EXPECT_EQ(CallAs(kNobody, kSelinux, kShow), "b false");
  EXPECT_EQ(CallAs(kNobody, {kSelinux.path, "org.freedesktop.DBus.Peer"}, "Ping"), "");
  EXPECT_EQ(CallAs(kNobody, {kSelinux.path, "org.freedesktop.DBus.Introspectable"}, "Introspect")
                .rfind("s \"<!DOCTYPE node", 0),
            0u);
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []"}));
}

// Three-admin mode admits root and the members of quellon-admin (sim_admission_test), not
// every account.
TEST_F(SimTest, ThreeAdminModeAdmitsNoOneOutsideTheAdministratorsGroup) {
  // With the mode on, nobody is still refused, now with a message naming the administrators group.
  // The refusals are journaled in call order, ahead of root's two reads.
  Scenario(R"({"model": {"threeAdmin": true}})");
  ASSERT_TRUE(StartService());
  const std::string refused =
      "ERROR org.freedesktop.DBus.Error.AccessDenied: Only root and the members of quellon-admin "
      "may call ";
  EXPECT_EQ(CallAs(kNobody, kApp, "SetAppControlOnOff", "b", {false}),
            refused + "SetAppControlOnOff.");
  EXPECT_EQ(CallAs(kNobody, kSelinux, "SeLinuxSetThreeLevelUserStatus", "b", {false}),
            refused + "SeLinuxSetThreeLevelUserStatus.");
  EXPECT_EQ(Call(kApp, "GetAppControlOnOff"), "b true");  // root still may
  EXPECT_EQ(Call(kSelinux, kShow), "b true");
  EXPECT_EQ(Journal(), (e2e::Lines{"SetAppControlOnOff refused uid 65534",
                                   "SeLinuxSetThreeLevelUserStatus refused uid 65534",
                                   "GetAppControlOnOff []", "SeLinuxShowThreeLevelUserStatus []"}));
}

// The tool run by another user, with a status that lets it past its own start-up: the
// service's refusal is the error it prints.
TEST_F(SimTest, TheToolPrintsTheRefusal) {
  // The override makes the status read say true so the tool gets past its start-up, while the
  // model keeps the mode off. The tool's next call, GetAppControlOnOff, is therefore refused.
  Scenario(R"({"model": {"threeAdmin": false},
               "methods": {"SeLinuxShowThreeLevelUserStatus": {"signature": "b", "values": [true]}}})");
  // The tool's log file is created empty with mode 0666, so an account other than root can write
  // to it.
  WriteFile("/var/log/quellon/quellon-cli.log", "", 0666);
  e2e::RunOptions nobody;
  nobody.uid = kNobody;
  auto r = Run({"fileProtect", "list"}, nobody);
  // The tool prints the refusal message without the error name, followed by a newline, and exits
  // with 255.
  EXPECT_EQ(r.out, Denied("GetAppControlOnOff")
                           .substr(strlen("ERROR org.freedesktop.DBus.Error."
                                          "AccessDenied: ")) +
                       "\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []",
                                   "GetAppControlOnOff refused uid 65534"}));
}

// ---------------------------------------------------------------------------------------------
// Scenario overrides.

TEST_F(SimTest, OverridesAreUsedInCallOrderThenTheModelAnswers) {
  // A list of overrides is used one entry per call, in order. "default" lets the model answer that
  // one call, and the model answers every call after the six entries. The third entry replies with
  // u although the model's reply is b, so an override is not bound to the model's shape. All eight
  // calls, error replies included, are journaled.
  Scenario(R"({"model": {"threeAdmin": false},
               "methods": {"SeLinuxShowThreeLevelUserStatus": [
                 {"signature": "b", "values": [true]},
                 {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "boom"}},
                 {"signature": "u", "values": [7]},
                 {"default": true},
                 {"signature": "", "values": []},
                 {"error": {"name": "org.tovrik.Quellon.Error.Busy", "message": "服务忙"}}]}})");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow), "b true");
  EXPECT_EQ(Call(kSelinux, kShow), "ERROR org.freedesktop.DBus.Error.Failed: boom");
  EXPECT_EQ(Call(kSelinux, kShow), "u 7");
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
  EXPECT_EQ(Call(kSelinux, kShow), "");
  EXPECT_EQ(Call(kSelinux, kShow), "ERROR org.tovrik.Quellon.Error.Busy: 服务忙");
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
  EXPECT_EQ(Journal().size(), 8u);
}

// A single object rather than a list applies to one call only. Its first call answers even though
// FileProtect has no such member, and its second falls through to UnknownMethod.
TEST_F(SimTest, SingleEntryOverridesOneCallOnAnyPath) {
  Scenario(R"({"methods": {"Anything": {"signature": "s", "values": ["x"]}}})");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kFile, "Anything"), "s \"x\"");
  EXPECT_EQ(Call(kFile, "Anything"),
            "ERROR org.freedesktop.DBus.Error.UnknownMethod: Unknown method Anything or "
            "interface org.tovrik.Quellon.FileProtect.");
}

// "missing" makes one call of a modelled member look unknown; the model answers the next call.
TEST_F(SimTest, MissingAnswersUnknownMethodForAModelledMember) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": {"missing": true}}})");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow),
            "ERROR org.freedesktop.DBus.Error.UnknownMethod: Unknown method "
            "SeLinuxShowThreeLevelUserStatus or interface org.tovrik.Quellon.Selinux.");
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
}

// Only the first status call is delayed, by 1500 ms. The Set call is made while that reply is
// still pending.
TEST_F(SimTest, DelayedReplyDoesNotHoldUpOtherCalls) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": [
                 {"delayMs": 1500, "signature": "b", "values": [true]}]}})");
  ASSERT_TRUE(StartService());
  auto start = Clock::now();
  auto slow = std::async(std::launch::async, [this] { return Call(kSelinux, kShow); });
  // Let the slow call reach the service first.
  for (int k = 0; k < 100 && Journal().empty(); ++k) usleep(10000);
  // Finishing well before the delay ends, under 1200 ms from start, shows the service does not
  // block on a delayed reply.
  EXPECT_EQ(Call(kSelinux, "SeLinuxSetThreeLevelUserStatus", "b", {true}), "");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_EQ(slow.get(), "b true");
  // The delayed reply arrives no earlier than 1500 ms after start.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []",
                                   "SeLinuxSetThreeLevelUserStatus [true]"}));
}

// delayMs with no reply kind only postpones the answer, which still comes from the model seeded
// with the mode on.
TEST_F(SimTest, DelayAloneLetsTheModelAnswerLate) {
  Scenario(R"({"model": {"threeAdmin": true},
               "methods": {"SeLinuxShowThreeLevelUserStatus": {"delayMs": 400}}})");
  ASSERT_TRUE(StartService());
  auto start = Clock::now();
  EXPECT_EQ(Call(kSelinux, kShow), "b true");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
}

// "exit" makes the service leave without replying. The first caller gets NoReply; after that the
// name is gone and cannot be activated, so the second call gets ServiceUnknown. Only the first
// call is journaled.
TEST_F(SimTest, ExitVanishesWithoutReplying) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": {"exit": true}}})");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow),
            "ERROR org.freedesktop.DBus.Error.NoReply: Message recipient disconnected from "
            "message bus without replying");
  EXPECT_EQ(Call(kSelinux, kShow),
            "ERROR org.freedesktop.DBus.Error.ServiceUnknown: The name org.tovrik.Quellon was "
            "not provided by any .service files");
  EXPECT_EQ(Journal(), (e2e::Lines{"SeLinuxShowThreeLevelUserStatus []"}));
}

// After KillService, the bus name has no owner and calls get ServiceUnknown.
TEST_F(SimTest, KillServiceTakesTheNameOffTheBus) {
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kSelinux, kShow), "b false");
  KillService();
  EXPECT_EQ(Call(kSelinux, kShow),
            "ERROR org.freedesktop.DBus.Error.ServiceUnknown: The name org.tovrik.Quellon was "
            "not provided by any .service files");
}

// Signals attached to an override are sent after the reply, each after its own delayMs. The first
// gives no path or interface and arrives on SecurityEnhance; the second has no delay.
TEST_F(SimTest, SignalsFollowTheReplyAfterTheirDelay) {
  Scenario(R"({"methods": {"SeLinuxShowThreeLevelUserStatus": {
                 "signature": "b", "values": [true],
                 "signals": [{"delayMs": 300, "member": "SetBaseLineSignal",
                              "signature": "is", "values": [2, "done"]},
                             {"member": "Other", "path": "/org/tovrik/Quellon/Selinux",
                              "interface": "org.tovrik.Quellon.Selinux",
                              "signature": "", "values": []}]}}})");
  ASSERT_TRUE(StartService());
  // One client connection carries both the match and the call, so the signals are dispatched by
  // sd_bus_process on it.
  BusPtr client;
  ASSERT_TRUE(Connect(client));
  std::vector<std::pair<std::string, std::string>> seen;  // member, body
  // A capture-less lambda converts to the sd-bus handler pointer. userdata points at `seen`, and
  // each signal is stored as "path interface member" plus its rendered body.
  auto onSignal = [](sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(userdata);
    list->emplace_back(std::string(sd_bus_message_get_path(m)) + " " +
                           sd_bus_message_get_interface(m) + " " + sd_bus_message_get_member(m),
                       Render(m));
    return 0;
  };
  // The match is added before the call, so signals sent right after the reply are not missed.
  ASSERT_GE(sd_bus_add_match(client.bus, nullptr, "type='signal',sender='org.tovrik.Quellon'",
                             onSignal, &seen),
            0);
  auto start = Clock::now();
  // Signals that arrive while sd_bus_call waits are queued; the loop below dispatches them.
  EXPECT_EQ(CallOn(client.bus, kSelinux, kShow, "", {}, 5), "b true");
  // Dispatches until both signals are seen or 5 s pass. When sd_bus_process has nothing to do,
  // sd_bus_wait sleeps up to 100000 µs, which is 100 ms.
  while (seen.size() < 2 && Clock::now() - start < std::chrono::seconds(5)) {
    if (sd_bus_process(client.bus, nullptr) == 0) sd_bus_wait(client.bus, 100000);
  }
  // At least 300 ms elapsed shows the delayed signal waited.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  using Seen = std::vector<std::pair<std::string, std::string>>;
  // The undelayed Other signal comes first; the signal sent without path or interface shows up on
  // the SecurityEnhance object.
  EXPECT_EQ(seen, (Seen{{"/org/tovrik/Quellon/Selinux org.tovrik.Quellon.Selinux Other", ""},
                        {"/org/tovrik/Quellon/SecurityEnhance org.tovrik.Quellon.SecurityEnhance "
                         "SetBaseLineSignal",
                         "is 2 \"done\""}}));
}

// ---------------------------------------------------------------------------------------------
// Reply shapes: any signature, built from the scenario's JSON values.

struct Shape {
  // The reply signature the override declares; it is put inside a JSON string as it stands, so it
  // must need no escaping.
  const char* signature;
  const char* values;  // JSON array
  const char* reply;   // as rendered
};

// Runs the reply-shape test once for each Shape value.
class SimShapeTest : public SimTest, public ::testing::WithParamInterface<Shape> {};

// "Shape" is not a modelled member, so only the override answers. The scenario is built by joining
// strings around the signature and values.
TEST_P(SimShapeTest, ReplyCarriesExactlyTheScenarioValues) {
  const Shape& shape = GetParam();
  Scenario(std::string(R"({"methods": {"Shape": {"signature": ")") + shape.signature +
           R"(", "values": )" + shape.values + "}}}");
  ASSERT_TRUE(StartService());
  EXPECT_EQ(Call(kFile, "Shape"), shape.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SimShapeTest,
    ::testing::Values(
        Shape{"", "[]", ""}, Shape{"b", "[false]", "b false"}, Shape{"y", "[255]", "y 255"},
        Shape{"n", "[-32768]", "n -32768"}, Shape{"q", "[65535]", "q 65535"},
        Shape{"i", "[-2147483648]", "i -2147483648"}, Shape{"u", "[4294967295]", "u 4294967295"},
        Shape{"x", "[-9223372036854775808]", "x -9223372036854775808"},
        Shape{"t", "[18446744073709551615]", "t 18446744073709551615"},
        Shape{"d", "[2.5]", "d 2.500000"}, Shape{"d", "[3]", "d 3.000000"},
        Shape{"s", R"(["中文"])", "s \"中文\""}, Shape{"o", R"(["/a/b"])", "o \"/a/b\""},
        Shape{"g", R"(["a{sv}"])", "g \"a{sv}\""}, Shape{"ii", "[1, 2]", "ii 1 2"},
        Shape{"(is)", R"([[3, "x"]])", "(is) (3 \"x\")"},
        Shape{"a(nssssi)", R"([[[1, "a", "b", "c", "d", -5], [2, "", "", "", "", 0]]])",
              "a(nssssi) [(1 \"a\" \"b\" \"c\" \"d\" -5) (2 \"\" \"\" \"\" \"\" 0)]"},
        Shape{"a(sb)", R"([[["x", true], ["y", false]]])", "a(sb) [(\"x\" true) (\"y\" false)]"},
        Shape{"a(sb)", "[[]]", "a(sb) []"},
        Shape{"av", R"([[true, 1, -1, 4294967296, 2.5, "s", ["n", 5], ["as", ["p", "q"]]]])",
              "av [<b true> <i 1> <i -1> <x 4294967296> <d 2.500000> <s \"s\"> <n 5> "
              "<as [\"p\" \"q\"]>]"},
        Shape{"a{sv}", R"([{"k": 1, "l": "v"}])", "a{sv} [{\"k\" <i 1>} {\"l\" <s \"v\">}]"},
        Shape{"a{sv}", R"([[["k", true]]])", "a{sv} [{\"k\" <b true>}]"},
        Shape{"a{is}", R"([[[1, "one"]]])", "a{is} [{1 \"one\"}]"},
        Shape{"aai", "[[[1, 2], [], [3]]]", "aai [[1 2] [] [3]]"},
        Shape{"a(iav)i", R"([[[1, [true]]], 0])", "a(iav)i [(1 [<b true>])] 0"},
        Shape{"v", R"j([["(is)", [1, "x"]]])j", "v <(is) (1 \"x\")>"}));

// ---------------------------------------------------------------------------------------------
// The default model answers every method of the contract in the shape the tool stores.

struct DefaultShape {
  const char* object;  // last element of the object path and interface
  const char* member;
  // One basic type code per argument, in order, as CallOn requires.
  const char* argSignature;
  std::vector<Arg> args;
  // Only the reply's signature is compared, not its values.
  const char* replySignature;
};

class SimDefaultShapeTest : public SimTest, public ::testing::WithParamInterface<DefaultShape> {};

// The path and interface share their last element, e.g. "AppControl" gives
// /org/tovrik/Quellon/AppControl and org.tovrik.Quellon.AppControl.
TEST_P(SimDefaultShapeTest, ModelReplyHasTheContractShape) {
  const DefaultShape& shape = GetParam();
  std::string path = std::string("/org/tovrik/Quellon/") + shape.object;
  std::string interface = std::string("org.tovrik.Quellon.") + shape.object;
  ASSERT_TRUE(StartService());
  std::string reply =
      Call({path.c_str(), interface.c_str()}, shape.member, shape.argSignature, shape.args);
  // The text before the first space is the signature. A reply with no values renders as "", so the
  // substring is "" and matches an empty replySignature. An error reply yields "ERROR" and fails
  // the check.
  EXPECT_EQ(reply.substr(0, reply.find(' ')), shape.replySignature) << reply;
  // The harness's ServiceErrors() must also stay empty after the call.
  EXPECT_EQ(ServiceErrors(), "");
}

// Test names are taken from the member, and each member appears once, so the names are unique.
INSTANTIATE_TEST_SUITE_P(
    Contract, SimDefaultShapeTest,
    ::testing::Values(
        DefaultShape{"AppControl", "GetAppControlOnOff", "", {}, "b"},
        DefaultShape{"AppControl", "SetAppControlOnOff", "b", {true}, "i"},
        DefaultShape{"QuellonModule", "NeedReboot", "", {}, "b"},
        DefaultShape{"AppNetManager", "AppGetAllNetworkStatus", "", {}, "a(sb)i"},
        DefaultShape{"AppNetManager", "AppSetNetworkStatus", "sb", {"firefox", true}, "i"},
        DefaultShape{"DeviceProtect", "SetPermission", "iii", {3, 11, 1}, "u"},
        DefaultShape{"DeviceProtect", "GetPermission", "ii", {3, 8}, "i"},
        DefaultShape{"DeviceProtect", "GetUsbStorageDev", "", {}, "a(nnssssi)"},
        DefaultShape{"DeviceProtect", "GetUsbWhitelist", "", {}, "a(nn)"},
        DefaultShape{"DeviceProtect", "AddUsbWhitelist", "ii", {0x1234, 0x9a2b}, "u"},
        DefaultShape{"DeviceProtect", "DeleteUsbWhitelist", "ii", {0x1234, 0x9a2b}, "u"},
        DefaultShape{"FileProtect", "GetFileProtectList", "", {}, "a(s)"},
        DefaultShape{"FileProtect", "SetFileName", "s", {"/etc/hosts"}, "u"},
        DefaultShape{"FileProtect", "DeleteFileName", "s", {"/etc/hosts"}, "u"},
        DefaultShape{"FileProtect", "FileProtectGetAllFile", "", {}, "a(ss)i"},
        DefaultShape{"FileProtect", "FileProtectRefreshAllFile", "", {}, "i"},
        DefaultShape{"FileProtect", "FileProtectGetException", "", {}, "a(s)u"},
        DefaultShape{"FileProtect", "FileProtectResetFileByName", "s", {"/etc/hosts"}, "i"},
        DefaultShape{"FileProtect", "FileProtectAddFile", "s", {"/etc/hosts"}, "i"},
        DefaultShape{"FileProtect", "FileProtectDelFile", "s", {"/etc/hosts"}, "i"},
        DefaultShape{"FileProtect", "GetPackageProtectList", "", {}, "a(s)"},
        DefaultShape{"FileProtect", "SetPackageName", "s", {"bash"}, ""},
        DefaultShape{"FileProtect", "DeletePackageName", "s", {"bash"}, ""},
        DefaultShape{"KmodProtect", "KmodFileAddBlackList", "sb", {"usb_storage", true}, "i"},
        DefaultShape{"KmodProtect", "KmodFileGetAllBlackList", "", {}, "a(s)i"},
        DefaultShape{"KmodProtect", "KmodFileSetUninstall", "sb", {"ext4", true}, "i"},
        DefaultShape{"KmodProtect", "KmodFileGetAllUninstallList", "", {}, "a(si)i"},
        DefaultShape{"ProcessAlert", "ProcessAlertGetStatus", "", {}, "b"},
        DefaultShape{"ProcessAlert", "ProcessAlertSetStatus", "b", {false}, "u"},
        DefaultShape{"ProcessAlert", "ProcessAlertGetRuleStatusList", "", {}, "a(ib)i"},
        DefaultShape{"ProcessAlert", "ProcessAlertSetRuleStatus", "ib", {3, false}, "i"},
        DefaultShape{"ProcessProtect", "GetUnkillableList", "", {}, "a(s)"},
        DefaultShape{"ProcessProtect", "AddUnkillable", "s", {"/usr/bin/ls"}, "u"},
        DefaultShape{"ProcessProtect", "DeleteUnkillable", "s", {"/usr/bin/ls"}, "u"},
        DefaultShape{"SecurityEnhance", "SetBaseLine", "i", {1}, "i"},
        DefaultShape{"SecurityEnhance", "GetBaseLineStatus", "", {}, "ii"},
        DefaultShape{"SecurityEnhance", "GetBaseLine", "", {}, "isi"},
        DefaultShape{"Selinux", "SeLinuxShowThreeLevelUserStatus", "", {}, "b"},
        DefaultShape{"Selinux", "SeLinuxSetThreeLevelUserStatus", "b", {true}, ""}),
    [](const ::testing::TestParamInfo<DefaultShape>& info) { return info.param.member; });

// ---------------------------------------------------------------------------------------------
// Running the service binary directly: bad scenarios, readiness and signals.

struct Process {
  // Stays -1 if the pipes could not be made.
  int status = -1;
  std::string out, err;
};

// Runs the stand-in with `args` until it exits (or `signo` is sent after it is ready).
Process RunService(const std::vector<std::string>& args, const std::string& busEnv, int signo) {
  // stdout and stderr get separate pipes so each can be compared exactly.
  int out[2], err[2];
  Process result;
  if (pipe(out) != 0 || pipe(err) != 0) return result;
  // argv[0] is the service binary path, taken from QUELLON_SIM_BINARY.
  std::vector<std::string> all = {QUELLON_SIM_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `all`, which must outlive execv.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  // In the child, putenv stores the pointer itself, and busEnv is still alive when execv copies
  // the environment. An empty busEnv keeps the inherited environment.
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(err[0]), close(out[1]), close(err[1]);
    if (!busEnv.empty()) putenv(const_cast<char*>(busEnv.c_str()));
    execv(argv[0], argv.data());
    // 127 is returned only if execv fails.
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Reads one byte at a time. In ready mode it stops as soon as exactly "ready\n" has been read;
  // any other first output never matches, and reading goes on to EOF.
  auto readAll = [](int fd, std::string& text, bool untilReady) {
    char c;
    while (read(fd, &c, 1) == 1) {
      text += c;
      if (untilReady && text == "ready\n") return;
    }
  };
  // signo 0 means no signal is sent and the service must exit on its own.
  if (signo) {
    readAll(out[0], result.out, true);
    kill(pid, signo);
  }
  readAll(out[0], result.out, false);
  // stderr is read only after stdout reaches EOF.
  readAll(err[0], result.err, false);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The result is the exit code, or 128 plus the signal number if the process was killed (SIGTERM
  // would give 143). Status 0 therefore means the service handled the signal and exited normally.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// For both SIGTERM and SIGINT, "ready" is printed once, nothing goes to stderr, and the exit
// status is 0.
TEST_F(SimTest, ReadyOnceTheNameIsOwnedAndCleanExitOnSigterm) {
  for (int signo : {SIGTERM, SIGINT}) {
    Process p = RunService({}, BusAddress(), signo);
    EXPECT_EQ(p.out, "ready\n");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.status, 0) << "signal " << signo;
  }
}

// The address names a socket path in the test directory that does not exist. The service must fail
// with status 1 and one message instead of waiting.
TEST_F(SimTest, NoBusIsAnErrorNotAHang) {
  Process p = RunService({}, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + Dir() + "/none", 0);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "quellon-sim: cannot connect to the bus: No such file or directory\n");
}

struct BadScenario {
  const char* name;
  const char* json;   // nullptr: the file does not exist
  const char* error;  // the one line on standard error, without "quellon-sim: " and newline
};

class SimBadScenarioTest : public SimTest, public ::testing::WithParamInterface<BadScenario> {};

TEST_P(SimBadScenarioTest, OneErrorLineAndStatus2) {
  const BadScenario& bad = GetParam();
  std::string path = Dir() + "/bad.json";
  // A nullptr json writes no file, so the path does not exist; this is the Unreadable case.
  if (bad.json) std::ofstream(path) << bad.json;
  Process p = RunService({"--scenario", path}, BusAddress(), 0);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  std::string error = bad.error;
  size_t at = error.find("%DIR%");
  // %DIR% is replaced by the test directory; 5 is the length of "%DIR%".
  if (at != std::string::npos) error.replace(at, 5, Dir());
  EXPECT_EQ(p.err, "quellon-sim: " + error + "\n");
}

// The entry index counts list entries from 0, and a "default" entry counts too. Single-object
// entries carry no index, and signals are numbered on their own. Offset 12 is the end of the
// 12-character truncated input. A JSON true is not accepted for u. Test names come from the name
// field.
INSTANTIATE_TEST_SUITE_P(
    Files, SimBadScenarioTest,
    ::testing::Values(
        BadScenario{"Unreadable", nullptr, "scenario: cannot read %DIR%/bad.json"},
        BadScenario{"InvalidJson", R"({"methods": )",
                    "scenario: invalid JSON at offset 12: Invalid value."},
        BadScenario{"NotAnObject", "[]", "scenario: the top level must be an object"},
        BadScenario{"UnknownTopKey", R"({"method": {}})", "scenario: unknown key \"method\""},
        BadScenario{"BadSignature", R"({"methods": {"M": {"signature": "a(", "values": [1]}}})",
                    "scenario: M: invalid D-Bus signature \"a(\""},
        BadScenario{"DictOutsideArray",
                    R"({"methods": {"M": {"signature": "{sv}", "values": [1]}}})",
                    "scenario: M: invalid D-Bus signature \"{sv}\""},
        BadScenario{"WrongType", R"({"methods": {"M": [{"signature": "i", "values": ["x"]}]}})",
                    "scenario: M entry 0: value \"x\" does not fit type \"i\""},
        BadScenario{"OutOfRange", R"({"methods": {"M": [{"default": true},
                                      {"signature": "y", "values": [256]}]}})",
                    "scenario: M entry 1: value 256 does not fit type \"y\""},
        BadScenario{"BoolIsNotAnInteger",
                    R"({"methods": {"M": {"signature": "u", "values": [true]}}})",
                    "scenario: M: value true does not fit type \"u\""},
        BadScenario{"TooFewValues", R"({"methods": {"M": {"signature": "ii", "values": [1]}}})",
                    "scenario: M: signature \"ii\" has 2 complete types but 1 values were given"},
        BadScenario{"StructArity",
                    R"j({"methods": {"M": {"signature": "(is)", "values": [[1]]}}})j",
                    "scenario: M: value list [1] does not fit type \"(is)\""},
        BadScenario{"UntaggedListInVariant",
                    R"({"methods": {"M": {"signature": "v", "values": [[1, 2]]}}})",
                    "scenario: M: a variant holding a list must be written as [signature, "
                    "value], got list [1,2]"},
        BadScenario{"ValuesWithoutSignature", R"({"methods": {"M": {"values": []}}})",
                    "scenario: M: \"values\" needs a \"signature\""},
        BadScenario{"TwoKinds", R"({"methods": {"M": {"missing": true, "exit": true}}})",
                    "scenario: M: choose one of \"signature\"/\"values\", \"error\", "
                    "\"missing\", \"default\", \"exit\""},
        BadScenario{"UnknownEntryKey", R"({"methods": {"M": {"delay": 5}}})",
                    "scenario: M: unknown key \"delay\""},
        BadScenario{"NegativeDelay", R"({"methods": {"M": {"delayMs": -1}}})",
                    "scenario: M: \"delayMs\" must be a non-negative integer"},
        BadScenario{"BadErrorName",
                    R"({"methods": {"M": {"error": {"name": "boom", "message": "x"}}}})",
                    "scenario: M: invalid error name \"boom\""},
        BadScenario{"SignalWithoutMember", R"({"methods": {"M": {"signals": [{"delayMs": 1}]}}})",
                    "scenario: M signal 0: invalid signal member \"\""},
        BadScenario{"SignalValueDoesNotFit",
                    R"({"methods": {"M": {"signals": [{"member": "S", "signature": "b",
                                                       "values": [1]}]}}})",
                    "scenario: M signal 0: value 1 does not fit type \"b\""},
        BadScenario{"ModelNotAnObject", R"({"model": []})",
                    "scenario: \"model\" must be an object"}),
    [](const ::testing::TestParamInfo<BadScenario>& info) { return info.param.name; });

}  // namespace
