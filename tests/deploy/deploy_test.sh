#!/usr/bin/env bash
# The deployment test: builds the packages quellon and quellon-sim from BUILD_DIR with cpack,
# checks that lintian has nothing to say about them, then installs them with dpkg in a throwaway
# root (tests/deploy/throwaway-root.sh) and runs tests/deploy/installed_packages.sh there: a real
# system bus, bus activation of the stand-in, the log, the rotation rule, another user refused
# by the tool and by the stand-in, an edited catalogue kept over a reinstall, the stand-in
# stopped when its package is upgraded, removed or purged (also when its binary went while it
# ran), remove and purge (with the module-status marker of every type the tool takes, and with a
# directory or a link in place of the rule or the log). Prints a transcript.
#
#   tests/deploy/deploy_test.sh BUILD_DIR
#
# Exits 77 (skipped, with the reason) where no throwaway root can be made.
set -uo pipefail
build=$(cd "${1:?usage: deploy_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/quellon-deploy.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/deploy/checks.sh
source "$here/checks.sh"

echo "--- the packages"
(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1
debs=("$work"/debs/quellon_*.deb "$work"/debs/quellon-sim_*.deb)
check "cpack builds quellon and quellon-sim" \
  bash -c 'for deb; do [ -f "$deb" ] || exit 1; done' bash "${debs[@]}"
[ "$failed" -eq 0 ] || { cat "$work/cpack.log"; summary; exit 1; }

lintian_says_nothing() {
  local out
  out=$(lintian --allow-root "$@" 2>&1)
  local status=$?
  echo "\$ lintian --allow-root ${*##*/}"
  echo "$out"
  [ "$status" -eq 0 ] && [ -z "$out" ]
}
check "lintian prints nothing about quellon and quellon-sim" lintian_says_nothing "${debs[@]}"

echo "--- in a throwaway root"
status=0
bash "$here/throwaway-root.sh" "$here/installed_packages.sh" "$work" >"$work/inside.log" 2>&1 ||
  status=$?
cat "$work/inside.log"
if [ "$status" -eq 77 ]; then
  echo "SKIPPED: the checks in a throwaway root did not run: $(tail -1 "$work/inside.log")"
  summary || exit 1
  exit 77
fi
check "the checks in the throwaway root pass" test "$status" -eq 0
summary
