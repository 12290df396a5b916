#!/usr/bin/env bash
# Installs what the build and the tests need (scripts/install-deps.sh --tests), builds, and runs
# every test: once in the normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the collection's tests and the fuzz targets. A step that
# fails does not stop the ones after it; the command fails at the end, naming the failed steps.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests || exit 1

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUELLON_TESTS=ON "$@" >/dev/null &&
    ninja -C "$dir" &&
    ctest --test-dir "$dir" --output-on-failure -j2
}

failed=()  # the lines of this script whose command failed
trap 'failed+=("$(sed -n "${LINENO}s/^ *//p" scripts/test.sh)")' ERR
run_suite build
bash ansible/tests/run.sh build         # the Ansible collection, up to a fleet run over ssh
run_suite build-sanitize -DQUELLON_SANITIZE=ON

# Each fuzz target for a short while (clang, libFuzzer, AddressSanitizer, UBSan).
for target in decode catalogue dispatch; do
  bash fuzz/run.sh "$target" 20 || failed+=("fuzz/run.sh $target 20")
done
trap - ERR

if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: ${#failed[@]} step(s) failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "test.sh: every step passed"
