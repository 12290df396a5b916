# shellcheck shell=bash
# Named checks with a transcript: source this file, set $work to a scratch directory, then
#   check NAME COMMAND...   runs the command; its failure fails the check (output shown)
#   summary                 prints the counts; returns non-zero when a check failed
: "${work:?set work to a scratch directory before sourcing checks.sh}"
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/check.out"
  fi
}
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
same_lines() { diff -u "$1" "$2"; }
# show COMMAND...: runs it and echoes what it printed, for the transcript
show() {
  echo "\$ $*"
  "$@" 2>&1 | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}
