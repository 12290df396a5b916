#!/usr/bin/env bash
# The facts module against the stand-in service on a private bus, with the collection taken
# from the source tree and a quellon first on PATH that counts its runs (facts must make none).
#
#   ansible/tests/integration/targets/facts/runme.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../../../.." && pwd)
build=$(cd "${1:?usage: runme.sh BUILD_DIR}" && pwd)
command -v busctl >/dev/null || { echo "busctl is missing (package systemd)"; exit 1; }

state=$(mktemp -d /tmp/quellon-facts.XXXXXX)
cleanup() {
  FACTS_STATE=$state "$here/stand_in.sh" stop || true
  declare -F bus_env_stop >/dev/null && bus_env_stop
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck source=scripts/bus-env.sh
source "$src/scripts/bus-env.sh"
bus_env_start_bus "$state"
export FACTS_STATE=$state FACTS_SIM=$build/quellon-sim

mkdir -p "$state/bin" "$state/collections/ansible_collections/tovrik" "$state/ansible/tmp"
printf '#!/bin/sh\necho "$*" >>"%s/quellon-runs"\nexec "%s/quellon" "$@"\n' "$state" "$build" >"$state/bin/quellon"
chmod 0755 "$state/bin/quellon"
export PATH="$state/bin:$PATH"
ln -s "$src/ansible" "$state/collections/ansible_collections/tovrik/quellon"
export ANSIBLE_COLLECTIONS_PATH=$state/collections ANSIBLE_HOME=$state/ansible
export ANSIBLE_LOCAL_TEMP=$state/ansible/tmp ANSIBLE_REMOTE_TEMP=$state/ansible/tmp
export ANSIBLE_CONFIG=$state/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
: >"$state/ansible.cfg"

status=0
ansible-playbook -i localhost, -c local -e "target_dir=$here" -e "state_dir=$state" \
  "$here/facts.yml" >"$state/playbook.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$state/playbook.log"
  exit "$status"
fi
sed -n '/^PLAY RECAP/,$p' "$state/playbook.log"
