# shellcheck shell=bash
# The measurements of bench/run.sh, run inside its sandbox with the stand-in service on the bus.
# Sourced; reads build, state, src and the QUELLON_BENCH_* settings from the environment.

build=$QUELLON_BENCH_BUILD_DIR
quellon=$build/quellon
onecall=$build/onecall
floor=$build/floor_two_calls
timeit=$build/timeit
against=${QUELLON_BENCH_AGAINST-}  # a quellon of an earlier build, timed in the same rounds
readonly APPCONTROL=(/org/tovrik/Quellon/AppControl org.tovrik.Quellon.AppControl)
readonly DEVICES=(/org/tovrik/Quellon/DeviceProtect org.tovrik.Quellon.DeviceProtect)

verdict() {  # verdict OK_CONDITION_STATUS: PASS or FAIL
  if [ "$1" -eq 0 ]; then echo PASS; else echo FAIL; fi
}

section() { printf '\n== %s\n' "$*"; }

measure_startup() {
  section "quellon appmgr show vs floor_two_calls vs one dbus-send vs onecall ($QUELLON_BENCH_ROUNDS alternating rounds)"
  # The first run writes the log-rotation rule and runs logrotate; the timed runs do not.
  "$quellon" appmgr show >/dev/null
  local earlier=()
  [ -n "$against" ] && earlier=(:: earlier "$against" appmgr show)
  "$timeit" -r "$QUELLON_BENCH_ROUNDS" -w 5 \
    quellon "$quellon" appmgr show :: \
    floor "$floor" :: \
    dbus-send dbus-send --system --print-reply --dest=org.tovrik.Quellon "${APPCONTROL[0]}" \
    "${APPCONTROL[1]}.GetAppControlOnOff" :: \
    onecall "$onecall" "${APPCONTROL[@]}" GetAppControlOnOff "${earlier[@]}" |
    tee "$state/startup.txt"
  local ratio
  ratio=$(median_ratio "$state/startup.txt" quellon floor)
  echo "quellon / floor = $ratio (target <= $QUELLON_BENCH_MAX_RATIO):" \
    "$(verdict "$(awk -v r="$ratio" -v m="$QUELLON_BENCH_MAX_RATIO" 'BEGIN {print !(r <= m)}')")"
  echo "quellon / dbus-send = $(median_ratio "$state/startup.txt" quellon dbus-send)" \
    "(two calls against dbus-send's one)"
  echo "quellon / onecall = $(median_ratio "$state/startup.txt" quellon onecall)" \
    "(two calls against the minimal client's one)"
}

median_ratio() {  # median_ratio TIMEIT_REPORT NAME YARDSTICK: median of NAME / median of YARDSTICK
  awk -v a="$2" -v b="$3" '$1 == a {x = $2 + 0} $1 == b {y = $2 + 0}
    END {printf "%.2f", x / y}' "$1"
}

instructions() {  # instructions NAME COMMAND...: total instructions of the whole process
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$state/callgrind.$name" "$@" \
    >/dev/null 2>"$state/callgrind.$name.log"
  awk '/^summary:/ {print $2}' "$state/callgrind.$name"
}

measure_instructions() {
  section "instructions of the whole process (callgrind)"
  local q f d o
  q=$(instructions quellon "$quellon" appmgr show)
  f=$(instructions floor "$floor")
  d=$(instructions dbus-send dbus-send --system --print-reply --dest=org.tovrik.Quellon \
    "${APPCONTROL[0]}" "${APPCONTROL[1]}.GetAppControlOnOff")
  o=$(instructions onecall "$onecall" "${APPCONTROL[@]}" GetAppControlOnOff)
  printf '%-14s %12d\n' quellon "$q" floor "$f" dbus-send "$d" onecall "$o"
  [ -n "$against" ] && printf '%-14s %12d\n' earlier "$(instructions earlier "$against" appmgr show)"
  echo "quellon appmgr show: $q instructions (target <= $QUELLON_BENCH_MAX_INSTRUCTIONS):" \
    "$(verdict $((q > QUELLON_BENCH_MAX_INSTRUCTIONS)))"
  # (No head in these pipelines: an early close would fail them under pipefail.)
  callgrind_annotate --auto=no --inclusive=no --threshold=100 "$state/callgrind.quellon" 2>/dev/null |
    awk '/^Ir +file:function/ {on = 1} on && n++ < 42' >"$state/callgrind.quellon.top"
  echo "where quellon's instructions go, by object:"
  callgrind_annotate --auto=no --inclusive=no --threshold=100 "$state/callgrind.quellon" 2>/dev/null |
    awk '/^ *[0-9,]+ .*:/ {
           # The object is the last bracketed path on the line; lines of inlined code carry
           # none and belong to the object of the line above.
           n = $1; gsub(",", "", n)
           if (match($0, /\[\/[^][]*\]$/)) obj = substr($0, RSTART + 1, RLENGTH - 2)
           total[obj == "" ? "?" : obj] += n
         }
         END { for (o in total) printf "  %12d  %s\n", total[o], o }' | sort -rn |
    awk 'NR <= 8'
  echo "top functions (self instructions; the full list is callgrind.quellon.top beside the report):"
  awk 'NR > 2 && NR <= 14 {print substr($0, 1, 150)}' "$state/callgrind.quellon.top"
}

rss_runs() {  # rss_runs COMMAND...: the maximum resident set size (KiB) of five runs, one a line
  local _
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  done
}

median_of_five() { sort -n | sed -n 3p; }

measure_rss() {
  section "maximum resident set size (/usr/bin/time, 5 runs)"
  local rss=()
  mapfile -t rss < <(rss_runs "$quellon" appmgr show)
  local median
  median=$(printf '%s\n' "${rss[@]}" | median_of_five)
  local floorRss onecallRss dbusRss
  floorRss=$(/usr/bin/time -f %M "$floor" 2>&1 >/dev/null | tail -1)
  onecallRss=$(/usr/bin/time -f %M "$onecall" "${APPCONTROL[@]}" GetAppControlOnOff 2>&1 | tail -1)
  dbusRss=$(/usr/bin/time -f %M dbus-send --system --print-reply --dest=org.tovrik.Quellon \
    "${APPCONTROL[0]}" "${APPCONTROL[1]}.GetAppControlOnOff" 2>&1 >/dev/null | tail -1)
  printf '%-14s %8s KiB (runs: %s)\n' quellon "$median" "${rss[*]}"
  printf '%-14s %8s KiB\n' floor "$floorRss" dbus-send "$dbusRss" onecall "$onecallRss"
  if [ -n "$against" ]; then
    mapfile -t rss < <(rss_runs "$against" appmgr show)
    printf '%-14s %8s KiB (runs: %s)\n' earlier "$(printf '%s\n' "${rss[@]}" | median_of_five)" \
      "${rss[*]}"
  fi
  echo "quellon appmgr show: $median KiB (target <= $QUELLON_BENCH_MAX_RSS_KIB KiB):" \
    "$(verdict $((median > QUELLON_BENCH_MAX_RSS_KIB)))"
}

measure_usb_list() {
  section "usbmanager list over 1,000 devices vs 1,000 fresh-connection calls ($QUELLON_BENCH_USB_ROUNDS rounds)"
  local lines
  lines=$("$quellon" usbmanager list | wc -l)
  echo "quellon usbmanager list prints $lines lines (a header and one per device)"
  local earlier=()
  [ -n "$against" ] && earlier=(:: earlier-list "$against" usbmanager list)
  "$timeit" -r "$QUELLON_BENCH_USB_ROUNDS" -w 1 \
    usb-list "$quellon" usbmanager list :: \
    onecall-x1000 "$onecall" -n 1000 "${DEVICES[@]}" GetUsbWhitelist "${earlier[@]}" |
    tee "$state/usb.txt"
  local ratio
  ratio=$(median_ratio "$state/usb.txt" usb-list onecall-x1000)
  echo "usb-list / onecall-x1000 = $ratio (target <= $QUELLON_BENCH_MAX_USB_RATIO):" \
    "$(verdict "$(awk -v r="$ratio" -v m="$QUELLON_BENCH_MAX_USB_RATIO" 'BEGIN {print !(r <= m)}')")"
}

measure_wakeup() {
  local delay=$QUELLON_BENCH_SIGNAL_DELAY_MS
  section "sem set base: wake-up after the completion signal (sent ${delay} ms after the answer)"
  "$quellon" sem set base >/dev/null  # the first run pays for cold caches
  "$timeit" -l -r "$QUELLON_BENCH_WAKE_ROUNDS" "$quellon" sem set base | tee "$state/wakeup.txt"
  # Between the progress line and the success line: the signal delay, then the wake-up.
  awk -v d="$delay" '$1 == "run" && NF >= 6 { printf "%.3f\n", $4 - $3 - d }' "$state/wakeup.txt" |
    sort -n >"$state/wakeup.ms"
  local n median max
  n=$(wc -l <"$state/wakeup.ms")
  median=$(sed -n "$(((n + 1) / 2))p" "$state/wakeup.ms")
  max=$(tail -1 "$state/wakeup.ms")
  echo "wake-up after the signal: median ${median} ms, max ${max} ms over $n runs"
}

measure_all() {
  echo "quellon benchmark, $(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  measure_startup
  measure_instructions
  measure_rss
  measure_usb_list
  measure_wakeup
}
