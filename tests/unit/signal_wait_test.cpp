// The signal wait of the bus layer: its match rule, and the end of a wait whose bus goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "pkg/bus/signal.h"

extern char** environ;

namespace quellon::bus {
namespace {

TEST(SignalWaitTest, TheMatchRuleNamesTheServiceAsSender) {
  EXPECT_EQ(SignalWait::MatchRule(objects::SecurityEnhance, "SetBaseLineSignal"),
            "interface='org.tovrik.Quellon.SecurityEnhance',type='signal',"
            "member='SetBaseLineSignal',path='/org/tovrik/Quellon/SecurityEnhance',"
            "sender='org.tovrik.Quellon'");
}

// A private bus daemon of this test, stopped when the object goes.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string config = "--config-file=" QUELLON_SOURCE_DIR "/sim/private-bus.conf";
    char program[] = "dbus-daemon";
    char nofork[] = "--nofork";
    char print[] = "--print-address";
    char* argv[] = {program, config.data(), nofork, print, nullptr};
    if (posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (FILE* in = fdopen(out[0], "r")) {
      char line[512] = {};
      if (pid_ > 0 && std::fgets(line, sizeof line, in)) address_ = line;
      std::fclose(in);
    } else {
      close(out[0]);
    }
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~PrivateBus() { Stop(); }

  const std::string& address() const { return address_; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// DBUS_SYSTEM_BUS_ADDRESS for the life of the object.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (old_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> old_;
};

TEST(SignalWaitTest, AWaitWhoseBusGoesAwayEnds) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  SystemBusAddress address(bus.address());
  Result<Connection> connection = Connection::Open();
  ASSERT_TRUE(connection.ok()) << connection.error();
  Result<SignalWait> wait =
      SignalWait::Subscribe(std::move(connection.value()), objects::SecurityEnhance, "Done");
  ASSERT_TRUE(wait.ok()) << wait.error();

  std::thread stopper([&bus] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const SignalWait::Outcome outcome = wait->Wait();
  const auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(outcome, SignalWait::Outcome::Disconnected);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

TEST(SignalWaitTest, SubscribingOnABusThatIsGoneFails) {
  PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  SystemBusAddress address(bus.address());
  Result<Connection> connection = Connection::Open();
  ASSERT_TRUE(connection.ok()) << connection.error();
  bus.Stop();
  Result<SignalWait> wait =
      SignalWait::Subscribe(std::move(connection.value()), objects::SecurityEnhance, "Done");
  EXPECT_FALSE(wait.ok());
  if (!wait.ok()) {
    EXPECT_NE(wait.error(), "");
  }
}

}  // namespace
}  // namespace quellon::bus
