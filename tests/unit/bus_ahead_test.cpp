// Connections opened ahead: which bus addresses name a socket that can be checked, and when a
// connection opened ahead stands in for a fresh one. Each case of the second kind runs in a
// fresh copy of this program (the connection opened ahead is process-wide), against sockets
// that accept connections and never answer: opening does not wait for the handshake.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "pkg/bus/ahead.h"
#include "pkg/bus/bus.h"
#include "sandbox.h"

namespace quellon::bus {
namespace {

struct AddressCase {
  const char* address;
  std::optional<std::string> path;
};

TEST(SocketPathOf, ReadsOneUnixPathAndNothingElse) {
  const AddressCase cases[] = {
      {"unix:path=/run/dbus/system_bus_socket", "/run/dbus/system_bus_socket"},
      {"unix:path=/tmp/dbus-abc,guid=0123456789abcdef", "/tmp/dbus-abc"},
      {"unix:guid=0123,path=/tmp/x", "/tmp/x"},
      {"unix:path=/tmp/a%20b%2cc", "/tmp/a b,c"},
      {"unix:path=/tmp/a%2", std::nullopt},
      {"unix:path=/tmp/a%zz", std::nullopt},
      {"unix:path=", std::nullopt},
      {"unix:path", std::nullopt},
      {"unix:abstract=/tmp/dbus-x", std::nullopt},
      {"unix:tmpdir=/tmp", std::nullopt},
      {"unix:runtime=yes", std::nullopt},
      {"unix:path=/a;unix:path=/b", std::nullopt},
      {"tcp:host=127.0.0.1,port=5555", std::nullopt},
      {"", std::nullopt},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(ahead::SocketPathOf(c.address), c.path) << c.address;
}

int Listen(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0)
    return -1;
  return listener;
}

// Connections waiting on `listener`, taken without blocking.
int Accepted(int listener) {
  int count = 0;
  for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    ::close(fd);
    ++count;
  }
  return count;
}

enum class Meanwhile { Nothing, SocketMovedAway, SocketReplaced, BusHungUp };

struct TakeCase {
  const char* name;
  Meanwhile meanwhile;
  std::string open;  // "ok" or the error's text
  int onFirst;       // connections the first socket got
  int onSecond;      // and the socket that replaced it
};

void PrintTo(const TakeCase& c, std::ostream* os) {
  *os << c.name;
}

class TakeAhead : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeAhead, StandsInForAFreshConnectionOnlyWhileTheBusSocketIsTheSame) {
  const TakeCase& c = GetParam();
  auto run = sandbox::Run(
      [&c](sandbox::Report& report) {
        char dir[] = "/tmp/quellon-ahead.XXXXXX";
        if (!::mkdtemp(dir)) return;
        const std::string path = std::string(dir) + "/bus";
        const int first = Listen(path);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        OpenAhead(1);
        int second = -1;
        if (c.meanwhile == Meanwhile::SocketMovedAway || c.meanwhile == Meanwhile::SocketReplaced)
          std::rename(path.c_str(), (path + ".away").c_str());
        if (c.meanwhile == Meanwhile::SocketReplaced) second = Listen(path);
        if (c.meanwhile == Meanwhile::BusHungUp) ::close(::accept4(first, nullptr, nullptr, 0));
        Result<Connection> connection = Connection::Open();
        report.Put("open", connection ? "ok" : connection.error());
        report.Put("first", std::to_string(first < 0 ? -1 : Accepted(first)));
        report.Put("second", std::to_string(second < 0 ? 0 : Accepted(second)));
        ::unlink(path.c_str());
        ::unlink((path + ".away").c_str());
        ::rmdir(dir);
      },
      {});
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.value("open"), c.open);
  EXPECT_EQ(run.value("first"), std::to_string(c.onFirst));
  EXPECT_EQ(run.value("second"), std::to_string(c.onSecond));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeAhead,
    ::testing::Values(
        // The connection opened ahead is the one handed out: no second connection is made.
        TakeCase{"SameSocket", Meanwhile::Nothing, "ok", 1, 0},
        // Without the socket a fresh connection fails, and so does Open, with the same text.
        TakeCase{"SocketMovedAway", Meanwhile::SocketMovedAway, std::strerror(ENOENT), 1, 0},
        // A bus started anew: the connection goes to the socket there now.
        TakeCase{"SocketReplaced", Meanwhile::SocketReplaced, "ok", 1, 1},
        // The bus closed the connection opened ahead: a fresh one is made on the same socket.
        TakeCase{"BusHungUp", Meanwhile::BusHungUp, "ok", 1, 0}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellon::bus
