# shellcheck shell=bash disable=SC2154
# The fleet report on the three hosts of runme.sh, sourced by it once they are in the desired
# state: the playbook tovrik.quellon.report as a user runs it, over ssh.
#   1. all three in the desired state: the run passes and the report says so;
#   2. host2 is then changed by hand (process alerts off) and host3 is out of reach (its address in
#      a second inventory has no sshd): the run fails after writing all four files (0640), the
#      JSON holds one host per status, host2's part that started drifting since the first report
#      and host3's former status; the same under --check; fail_on chooses the exit status;
#   3. the stored report.json renders the same files again without any host; a truncated one is
#      refused and nothing in the output directory changes;
#   4. no report run ran the tool on any host (its operation log is untouched);
#   5. the page, opened in headless Chromium, is checked as a person would (browser.py), and its
#      screenshot is kept in ansible/tests/output/report/.
# Expects from runme.sh (hence SC2154 off): state, here, src, hosts, fleet_ansible_env done, the
# working directory $state.

report_fail() {
  echo "FAIL report: $*"
  exit 1
}

report_run() {  # report_run LOG WANTED_STATUS INVENTORY ARGS...: the playbook, its exit status checked
  local log=$1 wanted=$2 inventory=$3 status=0
  shift 3
  SECONDS=0
  ansible-playbook -i "$inventory" tovrik.quellon.report "$@" >"$log" 2>&1 || status=$?
  if [ "$status" != "$wanted" ]; then
    sed 's/^/     /' "$log"
    report_fail "$log: exit status $status, wanted $wanted"
  fi
  echo "ok   report ${log%.log}: exit status $status ($SECONDS s)"
}

report_json() {  # report_json DIR PYTHON_EXPRESSION [ARG]: asserts the expression on the document `d`
  /usr/bin/python3 - "$1/report.json" "$2" "${3:-}" <<'PYTHON' || report_fail "$1/report.json: $2"
import json, sys
d = json.load(open(sys.argv[1]))
h = d["hosts"]
ok = eval(sys.argv[2])
if not ok:
    print(json.dumps(d, indent=1, sort_keys=True)[:6000])
    print("reasons: %r" % {n: x.get("reason") for n, x in h.items()})
    print("argument: %r" % sys.argv[3])
sys.exit(0 if ok else 1)
PYTHON
}

tool_logs() {  # what the tool's operation log on each host holds
  local host
  for host in "${hosts[@]}"; do
    find "$state/$host/upper/var/log/quellon" -type f -printf '%p %s %T@\n' 2>/dev/null | sort
  done
}

reports=$state/reports
sed 's/^host3 .*/host3 ansible_host=127.0.0.13 ansible_port=10099/' inventory/hosts.ini >inventory/report.ini

# 1. The whole fleet in the desired state.
report_run report-all.log 0 inventory/hosts.ini -e quellon_report_dir="$reports/daily"
report_json "$reports/daily" 'd["summary"]["in_sync"] == 3 and d["previous"] is None and all(x["status"] == "in_sync" and x["checked"] for x in h.values())'

# 2. One host changed by hand, one out of reach.
ansible -i inventory/hosts.ini host2 -m tovrik.quellon.switch -a "name=process_alert state=off" >drift-host2.log 2>&1 ||
  { sed 's/^/     /' drift-host2.log; report_fail "host2's process alerts could not be switched off"; }
logs_before=$(tool_logs)
grep -q host2 <<<"$logs_before" || report_fail "the tool's operation log is not where this test looks"
report_run report-drift.log 2 inventory/report.ini -e quellon_report_dir="$reports/daily"
grep -q '2 of 3 hosts not in the desired state (1 unreachable, 1 drifting)' report-drift.log ||
  report_fail "report-drift.log does not say which hosts failed the run"
for file in report.html report.json report.csv report.xml; do
  [ "$(stat -c %a "$reports/daily/$file")" = 640 ] || report_fail "$file is not 0640"
done
report_json "$reports/daily" '{n: x["status"] for n, x in h.items()} == {"host1": "in_sync", "host2": "drifting", "host3": "unreachable"}'
report_json "$reports/daily" '[p["part"] for p in h["host2"]["parts"]] == ["switches.process_alert"] and h["host2"]["parts"][0]["wanted"] == "on" and h["host2"]["parts"][0]["found"] == "off"'
report_json "$reports/daily" 'h["host2"]["change"]["started"] == ["switches.process_alert"] and h["host2"]["change"]["before"] == "in_sync" and h["host3"]["change"]["before"] == "in_sync" and "host1" not in [n for n in h if "change" in h[n]]'
# host3's reason is what Ansible said of it (ssh's own words, which vary with the machine)
unreachable=$(sed -n 's/^fatal: \[host3\]: UNREACHABLE! => //p' report-drift.log | head -n 1)
[ -n "$unreachable" ] || report_fail "report-drift.log does not show host3 as unreachable"
report_json "$reports/daily" 'h["host3"]["reason"] == json.loads(sys.argv[3])["msg"] != ""' "$unreachable"
report_json "$reports/daily" 'd["previous"]["hosts_started"] == 1 and d["collection_version"] == "2.1.0"'
grep -q '^host2,drifting,workstations,switches.process_alert,on,off,"process_alert is off, wanted on",' "$reports/daily/report.csv" ||
  report_fail "report.csv has no row for host2's drift"
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
failed = sorted((s.get("name"), c.get("name")) for s in root for c in s if c.find("failure") is not None)
sys.exit(0 if failed == [("reachability", "host3"), ("switches", "host2")] else "report.xml failures: %s" % failed)' "$reports/daily/report.xml" ||
  report_fail "report.xml"
cp "$reports/daily/report.json" stored.json

report_run report-check.log 2 inventory/report.ini --check -e quellon_report_dir="$reports/check" -e quellon_report_fail_on=unreachable
report_json "$reports/check" '{n: (x["status"], [p["part"] for p in x["parts"]]) for n, x in h.items()} == {"host1": ("in_sync", []), "host2": ("drifting", ["switches.process_alert"]), "host3": ("unreachable", [])}'
report_run report-never.log 0 inventory/report.ini -e quellon_report_dir="$reports/never" -e quellon_report_fail_on=never
[ "$(tool_logs)" = "$logs_before" ] || report_fail "a report run wrote to the tool's operation log on a host"
echo "ok   no report run ran the tool on any host"

# 3. Rendering again from stored data, and refusing what is not a whole report.
report_run report-again.log 0 /dev/null -e quellon_report_dir="$reports/again" -e quellon_report_from="$state/stored.json" -e quellon_report_fail_on=never
cmp -s stored.json "$reports/again/report.json" || report_fail "the report rendered again differs from the stored one"
head -c $(($(stat -c %s stored.json) / 2)) stored.json >truncated.json
sums=$(sha256sum "$reports/again"/*)
report_run report-truncated.log 2 /dev/null -e quellon_report_dir="$reports/again" -e quellon_report_from="$state/truncated.json"
grep -q 'truncated.json: truncated or not JSON.*nothing was written to' report-truncated.log || report_fail "no clear message for a truncated report"
[ "$(sha256sum "$reports/again"/*)" = "$sums" ] || report_fail "a refused report changed the output directory"
echo "ok   the stored report renders again the same, a truncated one is refused and changes nothing"

# 5. The page as a person sees it.
output=$src/ansible/tests/output/report
mkdir -p "$output"
PYTHONPATH=$state/collections timeout 300 /usr/bin/python3 "$here/../report/browser.py" "$reports/daily" "$output/fleet.png" ||
  report_fail "the fleet's page in the browser"
