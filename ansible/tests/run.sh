#!/usr/bin/env bash
# The tests of the Ansible collection tovrik.quellon (ansible/):
#   1. it builds with ansible-galaxy, and ansible-doc renders every module and the role;
#   2. documentation matches each module's argument_spec (doc_check.py);
#   3. the ansible-test sanity tests that run offline;
#   4. the reading of the tool's output, case by case (test_parsers.py);
#   5. every module against the stand-in service on one sandboxed host (modules.sh);
#   6. the fleet run over ssh on three throwaway hosts (fleet.sh).
#
#   tests/fleet/run.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
work=$(mktemp -d /tmp/quellon-collection.XXXXXX)
trap 'rm -rf "$work"' EXIT

failed=0
step() {  # step NAME COMMAND...: runs the command, its output indented; failure is counted
  local name=$1 started=$SECONDS
  shift
  echo "== $name"
  if "$@" 2>&1 | sed 's/^/   /'; then
    echo "   passed ($((SECONDS - started)) s)"
  else
    echo "   FAILED: $name"
    failed=$((failed + 1))
  fi
  return 0
}

# shellcheck source=tests/fleet/common.sh
source "$here/common.sh"
fleet_ansible_env "$work"
export HOME=$work/home  # ansible-test keeps its cache under HOME
mkdir -p "$HOME"

modules=(facts switch members usb_device alert_rule kmod_unload baseline)
# shows_doc WHAT PATTERN... -- ANSIBLE-DOC-ARGUMENTS: ansible-doc succeeds and shows every pattern
shows_doc() {
  local what=$1 patterns=()
  shift
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  if ! ansible-doc "$@" >"$work/doc.txt" 2>&1; then
    echo "ansible-doc $*:"; cat "$work/doc.txt"; return 1
  fi
  local pattern
  for pattern in "${patterns[@]}"; do
    grep -q "$pattern" "$work/doc.txt" || { echo "$what: no $pattern in:"; cat "$work/doc.txt"; return 1; }
  done
  echo "$what: $(wc -l <"$work/doc.txt") lines"
}
render_docs() {
  fleet_install_collection "$src" "$work" || return 1
  local module
  for module in "${modules[@]}"; do
    shows_doc "tovrik.quellon.$module" "^> TOVRIK.QUELLON.${module^^} " "^EXAMPLES:" "^RETURN VALUES:" \
      -- "tovrik.quellon.$module" || return 1
  done
  shows_doc "role tovrik.quellon.harden" "quellon_state" -- -t role tovrik.quellon.harden
}

# ansible-test sanity runs these with the system's Python; the others (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) first install their requirements
# with pip into a virtualenv, which needs the network, so steps 1 and 2 stand in for them.
offline_sanity=(action-plugin-docs changelog compile empty-init future-import-boilerplate
  ignores line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems
  no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames no-main-display
  no-smart-quotes no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks
  use-argspec-type-path use-compat-six)
sanity() {
  local tree=$work/sanity/ansible_collections/tovrik/quellon
  mkdir -p "$tree"
  cp -r "$src/ansible/." "$tree/"
  local tests=()
  for t in "${offline_sanity[@]}"; do tests+=(--test "$t"); done
  (cd "$tree" && ansible-test sanity --color no --python-interpreter /usr/bin/python3 "${tests[@]}")
}

readme_shows_example() {  # the README's Fleets section shows the example playbook as it is
  sed -n '/^## Fleets/,/^## /p' "$src/README.md" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d' |
    diff -u "$src/ansible/examples/harden.yml" - && echo "README shows ansible/examples/harden.yml"
}

step "build, ansible-doc of every module and the role" render_docs
step "README's Fleets section" readme_shows_example
step "documentation against argument_specs" /usr/bin/python3 "$here/doc_check.py" "$work/collections"
step "ansible-test sanity (the tests that run offline)" sanity
step "reading of the tool's output" /usr/bin/python3 "$here/test_parsers.py"
step "every module on one sandboxed host" bash "$here/modules.sh" "$build"
step "fleet run: three hosts over ssh" bash "$here/fleet.sh" "$build"

[ "$failed" -eq 0 ] && echo "collection tests: all passed" || echo "collection tests: $failed failed"
[ "$failed" -eq 0 ]
