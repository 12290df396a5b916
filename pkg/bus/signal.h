// Waiting for one signal of the hardening service on a connection of its own.
//
//   auto wait = bus::SignalWait::Subscribe(std::move(connection), objects::SecurityEnhance,
//                                          "SetBaseLineSignal");
//   ... start the job whose end the service announces ...
//   switch (wait->Wait()) { ... }
//
// Subscribing before the job starts means that a signal sent right after the service's answer
// is already queued for us and cannot be missed.
#pragma once

#include <memory>
#include <string>

#include "pkg/bus/bus.h"

namespace quellon::bus {

class SignalWait {
 public:
  enum class Outcome {
    Arrived,       // the awaited signal came from the service
    ServiceLeft,   // the service gave up its name on the bus
    Disconnected,  // the connection to the bus ended
  };

  // Subscribes on `connection` with the bus daemon's AddMatch to `member` of `object` sent by
  // the service (the match rule names the service as sender), and to the service's leaving the
  // bus. On failure: the error's text.
  static Result<SignalWait> Subscribe(Connection connection, Object object, const char* member);

  // The match rule for `member` of `object` as sent by the service.
  static std::string MatchRule(Object object, const char* member);

  // Blocks until the signal has arrived, the service has left the bus or the connection has
  // ended; there is no overall time limit. Every message wakes it at once; otherwise it looks
  // again after one second. Signals of other senders, members or objects are dropped.
  Outcome Wait();

  SignalWait(SignalWait&&) noexcept;
  SignalWait& operator=(SignalWait&&) noexcept;
  ~SignalWait();

 private:
  struct State;
  explicit SignalWait(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quellon::bus
