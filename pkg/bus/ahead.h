// Connections opened ahead, inside the bus module. Opening a connection costs round trips to
// the bus daemon (socket, authentication, Hello) during which the process would sit idle; a
// connection started early goes through them while the process has other work or waits for
// another reply. See bus::OpenAhead for the rules.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <string_view>

namespace quellon::bus::ahead {

// The socket path of a bus address made of one "unix:" entry with a "path" key (percent
// escapes undone); nothing for any other address.
std::optional<std::string> SocketPathOf(std::string_view address);

// The connection opened ahead, when it can stand in for a fresh one: its handshake has not
// failed and the bus socket is still the one it reached. Null otherwise (a connection that
// cannot stand in is closed without a call). The caller owns the connection.
sd_bus* Take();

// Sends `call` on `bus` and waits for its reply without a time limit. Meanwhile the connection
// wanted ahead, if any, is started and its handshake driven. Returns like sd_bus_call: 1 and
// the reply, or a negative errno with `error` set from an error reply.
int Call(sd_bus* bus, sd_bus_message* call, sd_bus_error* error, sd_bus_message** reply);

}  // namespace quellon::bus::ahead
