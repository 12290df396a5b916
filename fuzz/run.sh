#!/usr/bin/env bash
# Runs one fuzz target, starting from its corpus in fuzz/corpus/TARGET.
#   fuzz/run.sh TARGET LIMIT [libFuzzer options...]
#   TARGET  decode | catalogue | dispatch
#   LIMIT   a time in seconds (20, 20s) or a number of executions (10000000runs, 500k, 10M)
# New corpus entries and crash artifacts go to the build directory (build-fuzz/ unless
# QUELLON_FUZZ_BUILD names another), never into the repository: to keep an entry, copy it
# into fuzz/corpus/TARGET. Exit status: 0 when the run found nothing.
set -euo pipefail
usage() {
  sed -n '2,8s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
[ $# -ge 2 ] || usage
target=$1 limit=$2
shift 2
case $target in decode | catalogue | dispatch) ;; *) usage ;; esac

case $limit in
  *[0-9]s | [0-9]*[0-9] | [0-9]) limitFlag=-max_total_time=${limit%s} ;;
  *runs) limitFlag=-runs=${limit%runs} ;;
  *k) limitFlag=-runs=$((${limit%k} * 1000)) ;;
  *M) limitFlag=-runs=$((${limit%M} * 1000000)) ;;
  *) usage ;;
esac
case ${limitFlag#*=} in '' | *[!0-9]*) usage ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUELLON_FUZZ_BUILD:-$root/build-fuzz}
bash "$root/fuzz/build.sh" "$target"

work=$dir/fuzz-work/$target
mkdir -p "$work/corpus" "$work/artifacts"
options=(-artifact_prefix="$work/artifacts/" -print_final_stats=1 -max_len=4096
         -close_fd_mask=3 -timeout=10 -rss_limit_mb=2048)
[ -f "$root/fuzz/dict/$target.dict" ] && options+=(-dict="$root/fuzz/dict/$target.dict")

export UBSAN_OPTIONS="suppressions=$root/fuzz/ubsan.supp:print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
log=$work/last-run.log
echo "fuzzing $target ($limitFlag); log in $log"
touch "$work/started"
status=0
"$dir/fuzz/${target}_fuzzer" "${options[@]}" "$limitFlag" "$@" \
  "$work/corpus" "$root/fuzz/corpus/$target" </dev/null >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
if [ $status -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "fuzz $target: FAILED (status $status) after ${runs:-?} executions; reproduce with:" >&2
  find "$work/artifacts" -type f -newer "$work/started" | while read -r a; do
    echo "  UBSAN_OPTIONS=suppressions=$root/fuzz/ubsan.supp $dir/fuzz/${target}_fuzzer $a" >&2
  done
else
  echo "fuzz $target: ${runs:-?} executions (${rate:-?}/s), no findings"
fi
exit $status
