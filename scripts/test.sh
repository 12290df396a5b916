#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
  ctest --test-dir "$dir" --output-on-failure -j2
}

run_suite build
bash ansible/tests/run.sh build         # the Ansible collection, up to a fleet run over ssh
run_suite build-sanitize -DQUELLON_SANITIZE=ON

# Each fuzz target for a short while (clang, libFuzzer, AddressSanitizer, UBSan).
for target in decode catalogue dispatch; do
  bash fuzz/run.sh "$target" 20
done
