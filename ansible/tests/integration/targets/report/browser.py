# -*- coding: utf-8 -*-
# The report's page as a person sees it, in Debian's headless Chromium driven by Selenium: it
# loads with no console error and no request beyond the file itself; the header names the time,
# the inventory and the collection version of the JSON beside it and the summary's counts are its
# own; the list comes worst first and sorts by read time both ways as the JSON orders it;
# filtering to "drifting", to each group and to each part shows exactly the JSON's hosts; a search
# with a sort, and a group with a part, survive a reload (the URL's fragment), and a fragment
# naming no column or host leaves the page whole; every host's name, hostile ones included, is
# shown as text with its controls escaped, no dialog opens and no element is added; the change
# since the previous report marks each host and part that started or stopped drifting, with the
# time it was read then and now; a host opened shows its parts. A screenshot of the page with a
# host opened is kept.
#
#   /usr/bin/python3 browser.py DIR SCREENSHOT.png          (DIR holds report.html and report.json)
#   /usr/bin/python3 browser.py --hostile DIR SCREENSHOT.png (first writes a fleet with hostile
#                                                            names, and its report of the day
#                                                            before, into DIR with the collection's code)
from __future__ import absolute_import, division, print_function

import datetime
import json
import os
import re
import sys
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

HOSTILE = [
    "<img src=x onerror=alert(1)>",
    "</script><script>alert(1)</script>",
    "usb-\u202egnp.exe",
    "line\u2028break",
    "\x1b[2Jcleared",
    "\" onmouseover=\"alert(1)",
    "__proto__",
]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def reading(i, today):
    """What host i showed when it was read: a status it could not be read in, or the parts it
    drifted in. The day before, hosts 0, 9, 18 and 27 were in sync, 6, 12 and 30 drifted in one part
    fewer, 21 in another part, 1 and 2 drifted, 3 drifted (out of reach now), 4 was in sync (no
    service now) and 33 was not in the inventory yet."""
    if i % 7 == 3:
        return "unreachable" if today or i != 3 else ["switches"]
    if i % 11 == 4:
        return "no_service" if today or i != 4 else []
    if i % 3 == 0:
        if not today and i % 9 == 0:
            return []
        if not today and i == 21:
            return ["baseline"]
        return ["switches", "baseline"] if today and i % 6 == 0 else ["switches"]
    return ["switches"] if not today and i in (1, 2) else []


def write_hostile_fleet(directory):
    """A fleet of 41 hosts in every status, read at five times, seven of them named and grouped
    with hostile text that also reaches their difference lines, their reasons and their pending
    changes; with the report of the day before, from which one host (hostile too) has gone."""
    from ansible_collections.tovrik.quellon.plugins.plugin_utils import quellon_report as report

    def facts(**changes):
        quellon = {"installed": True, "reachable": True, "errors": {}, "restart_pending": False, "process_alert": True,
                   "usb_control": True, "app_network": {}, "baseline": {"level": "enhance"}}
        quellon.update(changes)
        return {"ansible_facts": {"quellon": quellon}}

    desired = {"switches": {"process_alert": "on"}, "members": {"app_network": {"present": ["firefox"] + HOSTILE}}, "baseline": "enhance"}
    lines = {"switches": ["process_alert is off, wanted on"], "baseline": ["baseline is base, wanted enhance"]}

    def fleet(today):
        day = "2026-12-15" if today else "2026-12-14"
        hosts = {}
        for i in range(34 if today else 33):
            name, state = "ws%02d.example.org" % i, reading(i, today)
            groups, read_at = ["lab" if i % 7 == 3 or i % 11 == 4 else "office"], "%sT10:0%d:00Z" % (day, i % 4)
            if state == "unreachable":
                gone = {"unreachable": True, "msg": "ssh: connect to host %s: No route to host" % name}
                hosts[name] = report.host_result(groups, desired, gone, {}, read_at)
            elif state == "no_service":
                hosts[name] = report.host_result(groups, desired, facts(reachable=False, errors={"reachable": "not activatable"}), {}, read_at)
            else:
                found = facts(process_alert="switches" not in state, baseline={"level": "base" if "baseline" in state else "enhance"})
                hosts[name] = report.host_result(groups, desired, found, {"drift": dict((area, lines[area]) for area in state)}, read_at)
        for text in HOSTILE:
            drift = {"drift": {"members": ["app_network: add %s" % text]}, "pending": ["usb device %s whitelisted at the next run" % text]}
            if not today:
                drift = {"drift": {}}
            hosts[text] = report.host_result([text], desired, facts(app_network={text: not today}), drift, day + "T10:01:30Z")
        if not today:
            hosts["retired-\u202egnp.exe"] = report.host_result(["office"], desired, facts(), {"drift": {}}, day + "T10:00:00Z")
        return hosts

    inventory = ["inventory/hostile.ini", "inventory/\u202elab.yml"]
    before = report.build_document(fleet(False), "2026-12-14T10:05:00Z", inventory, "2.0.0")
    before = report.parse_document(report.render_json(before), "the report of the day before")
    document = report.build_document(fleet(True), "2026-12-15T10:05:00Z", inventory, "2.1.0", before, "previous/report.json")
    here = os.path.dirname(os.path.abspath(report.__file__))
    with open(os.path.join(here, "..", "..", "roles", "report", "files", "report.html"), encoding="utf-8") as handle:
        report.write_files(directory, report.render_all(document, handle.read()))


def visible(text):
    short = {7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r"}
    out = []
    for char in text:
        code = ord(char)
        if code in short:
            out.append(short[code])
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0x80 <= code <= 0x9F or code in (0x61C, 0x200E, 0x200F, 0x2028, 0x2029) or 0x202A <= code <= 0x202E or 0x2066 <= code <= 0x2069:
            out.append("\\u%04x" % code)
        else:
            out.append(char)
    return "".join(out)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,1400",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


SCROLL_THROUGH = """
    var done = arguments[arguments.length - 1], v = document.getElementById('viewport'), seen = new Map(), top = 0;
    function collect() {
      document.querySelectorAll('#viewport .row:not([hidden])').forEach(function (r) {
        seen.set(r.dataset.name, { text: Array.prototype.map.call(r.children, function (c) { return c.textContent; }), mark: r.children[5].className });
      });
      if (top + v.clientHeight >= v.scrollHeight) { v.scrollTop = 0; done(Array.from(seen)); return; }
      top += v.clientHeight;
      v.scrollTop = top;
      requestAnimationFrame(function () { requestAnimationFrame(collect); });
    }
    v.scrollTop = 0;
    requestAnimationFrame(function () { requestAnimationFrame(collect); });
"""


def scroll_through(driver):
    """The rows the list draws, scrolled through from top to bottom: (names in order, name ->
    {"text": the texts of its cells, "mark": the class of its change cell})."""
    rows = driver.execute_async_script(SCROLL_THROUGH)
    return [name for name, _row in rows], dict(rows)


def shown_names(driver):
    return scroll_through(driver)[0]


# A host opened by its link, once the page has drawn it: its title, each term of its description
# with the text and the list items of its value, and the cells of each row of its parts.
OPEN_HOST = """
    var done = arguments[arguments.length - 1], finished = false;
    function text(e) { return e.textContent; }
    function collect() {
      if (finished) return;
      finished = true;
      var s = document.getElementById('detail'), terms = {}, title = s.querySelector('h2');
      s.querySelectorAll('dl > dt').forEach(function (dt) {
        terms[dt.textContent] = [dt.nextElementSibling.textContent, Array.prototype.map.call(dt.nextElementSibling.querySelectorAll('li'), text)];
      });
      done({ title: title ? title.textContent : null, terms: terms, parts: Array.prototype.map.call(s.querySelectorAll('table.parts tbody tr'),
        function (tr) { return Array.prototype.map.call(tr.children, text); }) });
    }
    window.addEventListener('hashchange', collect, { once: true });
    setTimeout(collect, 2000);
    location.hash = arguments[0];
"""


def open_host(driver, name):
    return driver.execute_async_script(OPEN_HOST, "host=" + urllib.parse.quote(name, safe=""))


def choose(driver, control, value):
    """Clicks the option of a list box that has this value, as a person chooses it; whether there
    is one."""
    option = driver.execute_script("var value = arguments[1]; return Array.prototype.filter.call(document.getElementById(arguments[0]).options, "
                                   "function (o) { return o.value === value; })[0] || null;", control, value)
    if option is not None:
        option.click()
    return option is not None


def wait_ready(driver):
    for _attempt in range(100):
        if driver.execute_script("return document.body.dataset.ready === '1'"):
            return True
        time.sleep(0.05)
    return False


STATUSES = ("unreachable", "no_service", "read_error", "drifting", "in_sync")  # worst first


def utc(moment):
    """A time of the JSON (2026-12-15T10:00:00Z) as a person reads it (2026-12-15 10:00:00 UTC)."""
    return datetime.datetime.strptime(moment, "%Y-%m-%dT%H:%M:%SZ").strftime("%Y-%m-%d %H:%M:%S UTC")


def in_order(text, pieces):
    """Whether text holds every piece, one after the other."""
    at = 0
    for piece in pieces:
        at = text.find(piece, at)
        if at < 0:
            return False
        at += len(piece)
    return True


def hosts_by(data):
    """name -> its groups, name -> the names of its drifting parts."""
    hosts = data["hosts"]
    return (dict((name, host.get("groups") or []) for name, host in hosts.items()),
            dict((name, [p["part"] for p in host.get("parts") or []]) for name, host in hosts.items()))


def check_covers(driver, data):
    """The header and the title say what the report covers: when it was made, of which
    inventory, by which collection."""
    covers = driver.find_element(By.ID, "covers").get_attribute("textContent")
    named = ["%d host" % data["summary"]["hosts"], utc(data["generated"]), "tovrik.quellon " + data["collection_version"]]
    named += [visible(source) for source in data["inventory"]]
    check(all(n in covers for n in named) and utc(data["generated"]) in driver.title,
          "the header and the title say what the report covers, %s: %r" % (named, covers))


def check_order(driver, data):
    """The list as it opens, worst first, and sorted by read time both ways. Returns the order
    it opens in and its rows."""
    hosts, parts = data["hosts"], hosts_by(data)[1]
    order, cells = scroll_through(driver)
    check(sorted(order) == sorted(hosts), "every host is listed, unreachable ones included")
    worst_first = sorted(hosts, key=lambda n: (STATUSES.index(hosts[n]["status"]), -len(parts[n]), n.lower(), n))
    check(order == worst_first and all(cells[n]["text"][1] == hosts[n]["status"].replace("_", " ") for n in order),
          "the list comes worst first, then with most drifting parts, then by name, each with its status")
    by_read = sorted(hosts, key=lambda n: (hosts[n]["read_at"], n.lower(), n))
    driver.find_element(By.CSS_SELECTOR, ".head button[data-key=read]").click()
    order, read = scroll_through(driver)
    check(order == by_read and all(read[n]["text"][4] == utc(hosts[n]["read_at"])[:-len(" UTC")] for n in order),
          "sorted by read time, earliest first, each row with its host's read time")
    driver.find_element(By.CSS_SELECTOR, ".head button[data-key=read]").click()
    check(shown_names(driver) == by_read[::-1], "sorted by read time again, latest first")
    return worst_first, cells


def check_groups_and_parts(driver, data):
    """Each group, and each part, offered as the JSON names it and showing exactly its hosts; a
    group (of hostile text if there is one) with a part survives a reload."""
    hosts = data["hosts"]
    groups, parts = hosts_by(data)
    for control, what, holds in (("f-group", "group", groups), ("f-part", "part", parts)):
        offered = driver.execute_script("return Array.prototype.map.call(document.getElementById(arguments[0]).options, "
                                        "function (o) { return [o.value, o.textContent]; }).slice(1)", control)
        values = sorted(set(v for n in hosts for v in holds[n]))
        check(offered == [[v, visible(v)] for v in values], "the %s filter offers each %s of the JSON: %s" % (what, what, offered))
        wrong = []
        for value, _label in offered:
            choose(driver, control, value)
            if sorted(shown_names(driver)) != sorted(n for n in hosts if value in holds[n]):
                wrong.append(visible(value))
        check(wrong == [], "each of the %d %ss chosen shows exactly its hosts: not %s" % (len(offered), what, wrong))
        choose(driver, control, "")

    every = sorted(set(g for n in hosts for g in groups[n]), key=lambda g: (-sum(g in groups[n] for n in hosts), g))
    group = ([g for g in sorted(every) if "<" in g or visible(g) != g] + every + [None])[0]
    if group is None:
        return
    part = (sorted(p for n in hosts if group in groups[n] for p in parts[n]) or [""])[0]
    chosen = choose(driver, "f-group", group) and (not part or choose(driver, "f-part", part))
    expected = sorted(n for n in hosts if group in groups[n] and (not part or part in parts[n]))
    check(chosen and sorted(shown_names(driver)) == expected and "group=" in driver.current_url,
          "group %s with part %r shows exactly its %d hosts, and is in the URL's fragment" % (visible(group), part, len(expected)))
    driver.refresh()
    wait_ready(driver)
    chosen = [driver.find_element(By.ID, c).get_attribute("value") for c in ("f-group", "f-part")]
    check(chosen == [group, part] and sorted(shown_names(driver)) == expected, "the group and the part survive a reload: %s" % chosen)


def check_odd_fragment(driver, worst_first):
    """A fragment that names no column and no host, as a mistyped or crafted link does, leaves
    the page whole."""
    driver.get_log("browser")
    driver.execute_script("location.hash = 'sort=__proto__&host=toString'")
    driver.refresh()
    ready = wait_ready(driver)
    errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    check(ready and errors == [] and shown_names(driver) == worst_first and not driver.find_element(By.ID, "detail").is_displayed(),
          "a link sorting by no column and opening no host shows the list worst first and no host: %s" % errors)
    driver.execute_script("location.hash = ''")


def change_marked(host, text, mark):
    """Whether the list's change cell of a host says what the JSON's change does."""
    change = host.get("change") or {}
    if change.get("new_host"):
        return text == "new"
    shows = [("+%d" % len(change.get("started", [])), bool(change.get("started"))),
             ("\u2212%d" % len(change.get("stopped", [])), bool(change.get("stopped"))),
             ("was " + str(change.get("before")).replace("_", " "), change.get("before") != host["status"])]
    return all((piece in text) == wanted for piece, wanted in shows) and \
        mark == ("started" if change.get("started") else "stopped" if change.get("stopped") else "")


def check_changes(driver, data, first_cells):
    """The change since the previous report: the hosts and parts that started or stopped
    drifting, each host with the time it was read then and now."""
    hosts, previous = data["hosts"], data.get("previous")
    changed = sorted(n for n in hosts if hosts[n].get("change"))
    marked = [visible(n) for n in hosts if n not in changed and first_cells[n]["text"][5]]
    section = driver.find_element(By.ID, "changes")
    if not previous:
        check(not section.is_displayed() and not driver.find_element(By.ID, "f-changed").is_displayed() and marked == [],
              "with no previous report, no change is shown: %s" % marked)
        return
    said = section.get_attribute("textContent")
    counts = re.search(r"(\d+) hosts? started drifting.*?(\d+) hosts? stopped drifting", said)
    check(section.is_displayed() and utc(previous["generated"]) in said and all(visible(n) in said for n in previous["hosts_gone"])
          and counts is not None and [int(n) for n in counts.groups()] == [previous["hosts_started"], previous["hosts_stopped"]],
          "the change since the report of %s: how many hosts started and stopped drifting, and which left: %r" % (previous["generated"], said))

    driver.find_element(By.ID, "f-changed").click()
    order, cells = scroll_through(driver)
    wrong = [(visible(n), cells[n]["text"][5], cells[n]["mark"]) for n in order if not change_marked(hosts[n], cells[n]["text"][5], cells[n]["mark"])]
    check(sorted(order) == changed and "changed=1" in driver.current_url and wrong == [] and marked == [],
          "'changed since the previous report' shows exactly the %d hosts that changed, each marked with the number of parts "
          "started (+n) and stopped (minus n) or its former status, and no other host is marked: %s" % (len(changed), wrong + marked))

    wrong = []
    for name in changed:
        host, change = hosts[name], hosts[name]["change"]
        shown = open_host(driver, name)
        said = shown["terms"].get("Change", [""])[0]
        if change.get("new_host"):
            right = said == "not in the previous report"
        else:
            right = in_order(said, [change["before"].replace("_", " "), utc(change["read_before"]), host["status"].replace("_", " "), utc(host["read_at"])])
        lists = [shown["terms"].get(term, [None, []])[1] for term in ("Started drifting", "Stopped drifting")]
        since = [row[4] for row in shown["parts"]]
        if not (right and shown["title"] == "Host " + visible(name) and lists == [[visible(p) for p in change[k]] for k in ("started", "stopped")]
                and since == [utc(p["since"]) for p in host["parts"]]):
            wrong.append((visible(name), said, lists, since))
    check(wrong == [], "each of the %d changed hosts opened says its status and read time then and now, lists the parts "
          "that started and stopped drifting, and since when each part drifts: %s" % (len(changed), wrong))
    driver.execute_script("location.hash = ''")
    wait_ready(driver)


def run(directory, screenshot):
    with open(os.path.join(directory, "report.json"), encoding="utf-8") as handle:
        data = json.load(handle)
    url = "file://" + urllib.parse.quote(os.path.abspath(os.path.join(directory, "report.html")))
    driver = browser()
    driver.set_script_timeout(30)
    try:
        driver.get(url)
        check(wait_ready(driver), "the page is drawn")
        severe = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        check(severe == [], "no console error or warning: %s" % severe)
        requests = [json.loads(e["message"])["message"] for e in driver.get_log("performance")]
        asked = sorted(set(m["params"]["request"]["url"] for m in requests if m["method"] == "Network.requestWillBeSent"))
        check(all(u == url or u.startswith("data:") for u in asked), "no request but the file itself: %s" % asked)

        check_covers(driver, data)
        cards = dict((c.get_attribute("data-status") or "hosts", int(c.find_element(By.CLASS_NAME, "n").text))
                     for c in driver.find_elements(By.CSS_SELECTOR, "#cards .card"))
        expected = dict((k, v) for k, v in data["summary"].items())
        check(cards == expected, "the summary's counts are the JSON's: %s" % cards)
        statuses = dict((name, host["status"]) for name, host in data["hosts"].items())
        worst_first, first_cells = check_order(driver, data)

        Select(driver.find_element(By.ID, "f-status")).select_by_value("drifting")
        drifting = sorted(n for n, s in statuses.items() if s == "drifting")
        check(sorted(shown_names(driver)) == drifting, "filtering to drifting shows exactly the %d drifting hosts" % len(drifting))
        check("status=drifting" in driver.current_url, "the filter is in the URL's fragment")

        # Every name shown as the tool shows it, and nothing that a name holds turned into markup.
        Select(driver.find_element(By.ID, "f-status")).select_by_value("")
        cells = scroll_through(driver)[1]
        wrong = [n for n in data["hosts"] if (cells.get(n) or {"text": [None]})["text"][0] != visible(n)]
        check(wrong == [], "every host name is shown as text with its controls escaped: %s" % wrong)
        elements = driver.execute_script("return [document.scripts.length, document.images.length, "
                                         "document.querySelectorAll('[onerror],[onmouseover],iframe,object,embed').length]")
        check(elements == [2, 0, 0], "no script, image or handler was added by host text: %s" % elements)

        check_groups_and_parts(driver, data)
        check_odd_fragment(driver, worst_first)

        # A search and a sort survive a reload.
        first = sorted(data["hosts"], key=lambda n: n.lower())[-1]
        driver.find_element(By.CSS_SELECTOR, ".head button[data-key=name]").click()
        driver.find_element(By.CSS_SELECTOR, ".head button[data-key=name]").click()
        query = first[:4]
        driver.find_element(By.ID, "f-search").send_keys(query)
        matching = sorted((n for n in data["hosts"] if query.lower() in n.lower()), key=lambda n: n.lower(), reverse=True)
        check(shown_names(driver) == matching, "searching %r shows the %d matching hosts, sorted by name descending" % (query, len(matching)))
        driver.refresh()
        wait_ready(driver)
        check(driver.find_element(By.ID, "f-search").get_attribute("value") == query and shown_names(driver) == matching,
              "the search and the sort survive a reload")
        driver.find_element(By.ID, "f-search").clear()
        driver.execute_script("location.hash = ''")
        wait_ready(driver)

        check_changes(driver, data, first_cells)

        # A drifting host opened: every part with what is wanted, what was found and why.
        hostile = [n for n in drifting if "<" in n or visible(n) != n]
        name = (hostile or drifting or [None])[0]
        if name is not None:
            driver.execute_script("location.hash = arguments[0]", "host=" + urllib.parse.quote(name, safe=""))
            time.sleep(0.2)
            check(driver.find_element(By.CSS_SELECTOR, "#detail h2").text == "Host " + visible(name), "the opened host's name is text")
            rows = driver.find_elements(By.CSS_SELECTOR, "#detail table.parts tbody tr")
            parts = [p["part"] for p in data["hosts"][name]["parts"]]
            check([r.find_elements(By.TAG_NAME, "td")[0].text for r in rows] == [visible(p) for p in parts],
                  "host %s opened shows its parts %s" % (visible(name), parts))
            why = [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#detail table.parts td ul li")]
            check(why == [visible(w) for p in data["hosts"][name]["parts"] for w in p["why"]], "with why each differs")
            driver.set_window_size(1280, 1500)
            driver.save_screenshot(screenshot)
        try:
            driver.switch_to.alert
            check(False, "no dialog opened")
        except NoAlertPresentException:
            check(True, "no dialog opened")
        driver.execute_script("location.hash = ''")
        time.sleep(0.2)
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        check(errors == [], "no console error after the clicks: %s" % errors)
        if name is None:
            driver.save_screenshot(screenshot)
        print("screenshot: %s" % screenshot)
    finally:
        driver.quit()


def main(argv):
    hostile = argv[:1] == ["--hostile"]
    directory, screenshot = argv[1:3] if hostile else argv[:2]
    if hostile:
        write_hostile_fleet(directory)
    run(directory, screenshot)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
