#!/usr/bin/env bash
# The agreement of the collection's bus reader with the quellon tool (agreement.py), in a
# sandbox: the tool's fixed paths (/etc, /var/log, /var/lib) overlaid in a private mount
# namespace, and a private bus on which agreement.py starts the stand-in service per scenario.
#
#   ansible/tests/integration/targets/state_agreement/runme.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../../.." && pwd)

# --- Inside the sandbox (this script again, under unshare) -------------------------------------
if [ -n "${AGREEMENT_INSIDE-}" ]; then
  unset AGREEMENT_INSIDE
  mount --make-rprivate /
  for layer in etc:/etc log:/var/log lib:/var/lib; do
    name=${layer%%:*}
    mkdir -p "$AGREEMENT_STATE/upper/$name" "$AGREEMENT_STATE/work/$name"
    mount -t overlay overlay \
      -o "lowerdir=${layer#*:},upperdir=$AGREEMENT_STATE/upper/$name,workdir=$AGREEMENT_STATE/work/$name" \
      "${layer#*:}"
  done
  install -d -m 0755 /etc/quellon/lang /var/log/quellon
  install -m 0644 "$src"/data/lang/*.json /etc/quellon/lang/
  exec /usr/bin/python3 "$here/agreement.py" "$1" "$AGREEMENT_STATE"
fi

# --- Outside ------------------------------------------------------------------------------------
build=$(cd "${1:?usage: runme.sh BUILD_DIR}" && pwd)
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "SKIPPED: the agreement test needs root and mount namespaces for its sandbox"
  exit 0
fi
command -v busctl >/dev/null || { echo "busctl is missing (package systemd)"; exit 1; }
state=$(mktemp -d /tmp/quellon-agreement.XXXXXX)
cleanup() {
  declare -F bus_env_stop >/dev/null && bus_env_stop
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=scripts/bus-env.sh
source "$src/scripts/bus-env.sh"
bus_env_start_bus "$state"

AGREEMENT_INSIDE=1 AGREEMENT_STATE=$state unshare --mount bash "$here/runme.sh" "$build"
