# shellcheck shell=bash
# A private D-Bus bus with the stand-in hardening service on it. Source this file, then:
#
#   bus_env_start BUILD_DIR STATE_DIR [quellon-sim arguments...]
#       starts dbus-daemon (socket STATE_DIR/bus) and BUILD_DIR/quellon-sim (journal
#       STATE_DIR/journal), waits until the service owns its name and exports
#       DBUS_SYSTEM_BUS_ADDRESS; returns non-zero with a message when either does not start.
#   bus_env_start_bus STATE_DIR
#       the same for the bus alone, for callers that start the stand-in themselves.
#   bus_env_stop
#       stops both (safe to call twice, and from an EXIT trap).

BUS_ENV_DAEMON=""
BUS_ENV_SIM=""

bus_env_wait_for() {  # FILE PATTERN PID: waits up to 10 s for a line in FILE while PID lives
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

bus_env_start_bus() {
  local state=$1 src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$state"
  dbus-daemon --nofork --nopidfile --config-file="$src/sim/private-bus.conf" \
    --address="unix:path=$state/bus" --print-address=1 >"$state/bus.address" 2>"$state/bus.err" &
  BUS_ENV_DAEMON=$!
  if ! bus_env_wait_for "$state/bus.address" "unix:" "$BUS_ENV_DAEMON"; then
    echo "the private dbus-daemon did not start: $(cat "$state/bus.err")" >&2
    return 1
  fi
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$state/bus"
}

bus_env_start() {
  local build=$1 state=$2
  shift 2
  bus_env_start_bus "$state" || return 1
  "$build/quellon-sim" --journal "$state/journal" "$@" >"$state/sim.out" 2>"$state/sim.err" &
  BUS_ENV_SIM=$!
  if ! bus_env_wait_for "$state/sim.out" "^ready$" "$BUS_ENV_SIM"; then
    echo "the stand-in service did not start: $(cat "$state/sim.err")" >&2
    return 1
  fi
}

bus_env_stop() {
  local pid
  for pid in $BUS_ENV_SIM $BUS_ENV_DAEMON; do
    { kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; } || true  # dbus-daemon ends with 143
  done
  BUS_ENV_SIM=""
  BUS_ENV_DAEMON=""
  return 0
}
