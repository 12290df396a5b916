#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
#   fuzz/build.sh [TARGET...]      TARGET: decode, catalogue, dispatch (default: all three)
# The build directory is build-fuzz/ in the source tree unless QUELLON_FUZZ_BUILD names another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUELLON_FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode catalogue dispatch)

cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELLON_FUZZ=ON -DQUELLON_SANITIZE=ON -DQUELLON_TESTS=OFF >/dev/null
ninja -C "$dir" "${targets[@]/%/_fuzzer}"
