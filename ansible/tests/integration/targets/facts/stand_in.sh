#!/usr/bin/env bash
# The stand-in service for the facts tests (state in $FACTS_STATE, binary $FACTS_SIM, bus from
# DBUS_SYSTEM_BUS_ADDRESS):
#   stand_in.sh start [SCENARIO_JSON]   (re)starts it with that scenario and an empty journal
#   stand_in.sh stop                    stops it, so that the service is absent from the bus
#   stand_in.sh members                 the members called since the start, one per line
set -euo pipefail
state=${FACTS_STATE:?}

stop() {
  [ -f "$state/sim.pid" ] || return 0
  local pid
  pid=$(cat "$state/sim.pid")
  rm -f "$state/sim.pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

case ${1:?usage: stand_in.sh start|stop|members} in
start)
  stop
  printf '%s' "${2:-"{}"}" >"$state/scenario.json"
  : >"$state/journal"
  setsid "${FACTS_SIM:?}" --scenario "$state/scenario.json" --journal "$state/journal" \
    >"$state/sim.out" 2>"$state/sim.err" </dev/null &
  echo $! >"$state/sim.pid"
  for _ in $(seq 100); do
    grep -q '^ready$' "$state/sim.out" && exit 0
    kill -0 "$(cat "$state/sim.pid")" 2>/dev/null || break
    sleep 0.05
  done
  echo "the stand-in service did not start: $(cat "$state/sim.err")" >&2
  exit 1
  ;;
stop) stop ;;
members) /usr/bin/python3 -c 'import json, sys; [print(json.loads(l)["member"]) for l in sys.stdin]' <"$state/journal" ;;
*) echo "stand_in.sh: unknown command $1" >&2; exit 2 ;;
esac
