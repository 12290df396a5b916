# -*- coding: utf-8 -*-
# The report's page as a person sees it, in Debian's headless Chromium driven by Selenium: it
# loads with no console error and no request beyond the file itself; the summary's counts are
# those of the JSON beside it; filtering to "drifting" shows exactly the drifting hosts; a search
# and a sort survive a reload (the URL's fragment); every host's name, hostile ones included, is
# shown as text with its controls escaped, no dialog opens and no element is added; a host opened
# shows its parts. A screenshot of the page with that host opened is kept.
#
#   /usr/bin/python3 browser.py DIR SCREENSHOT.png          (DIR holds report.html and report.json)
#   /usr/bin/python3 browser.py --hostile DIR SCREENSHOT.png (first writes a fleet with hostile
#                                                            names into DIR, with the collection's code)
from __future__ import absolute_import, division, print_function

import json
import os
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
]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def write_hostile_fleet(directory):
    """A fleet of 40 hosts in every status, six of them named and grouped with hostile text
    that also reaches their difference lines, their reasons and their pending changes."""
    from ansible_collections.tovrik.quellon.plugins.plugin_utils import quellon_report as report

    def facts(**changes):
        quellon = {"installed": True, "reachable": True, "errors": {}, "restart_pending": False, "process_alert": True,
                   "usb_control": True, "app_network": {}, "baseline": {"level": "enhance"}}
        quellon.update(changes)
        return {"ansible_facts": {"quellon": quellon}}

    desired = {"switches": {"process_alert": "on"}, "members": {"app_network": {"present": ["firefox"] + HOSTILE}}, "baseline": "enhance"}
    hosts = {}
    for i in range(34):
        name = "ws%02d.example.org" % i
        if i % 7 == 3:
            gone = {"unreachable": True, "msg": "ssh: connect to host %s: No route to host" % name}
            hosts[name] = report.host_result(["lab"], desired, gone, {}, "2026-12-15T10:00:00Z")
        elif i % 11 == 4:
            hosts[name] = report.host_result(["lab"], desired, facts(reachable=False, errors={"reachable": "not activatable"}), {}, "2026-12-15T10:00:00Z")
        elif i % 3 == 0:
            drift = {"drift": {"switches": ["process_alert is off, wanted on"]}}
            hosts[name] = report.host_result(["office"], desired, facts(process_alert=False), drift, "2026-12-15T10:00:00Z")
        else:
            hosts[name] = report.host_result(["office"], desired, facts(), {"drift": {}}, "2026-12-15T10:00:00Z")
    for text in HOSTILE:
        drift = {"drift": {"members": ["app_network: add %s" % text]}, "pending": ["usb device %s whitelisted at the next run" % text]}
        hosts[text] = report.host_result([text], desired, facts(app_network={text: False}), drift, "2026-12-15T10:00:00Z")
    document = report.build_document(hosts, "2026-12-15T10:05:00Z", ["hostile.ini"], "2.1.0")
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
    var done = arguments[arguments.length - 1], v = document.getElementById('viewport'), seen = {}, order = [], top = 0;
    function collect() {
      document.querySelectorAll('#viewport .row:not([hidden])').forEach(function (r) {
        if (!(r.dataset.name in seen)) order.push(r.dataset.name);
        seen[r.dataset.name] = r.children[0].textContent;
      });
      if (top + v.clientHeight >= v.scrollHeight) { v.scrollTop = 0; done([order, seen]); return; }
      top += v.clientHeight;
      v.scrollTop = top;
      requestAnimationFrame(function () { requestAnimationFrame(collect); });
    }
    v.scrollTop = 0;
    requestAnimationFrame(function () { requestAnimationFrame(collect); });
"""


def scroll_through(driver):
    """The rows the list draws, scrolled through from top to bottom: (names in order, name ->
    the text of its host cell)."""
    return driver.execute_async_script(SCROLL_THROUGH)


def shown_names(driver):
    return scroll_through(driver)[0]


def wait_ready(driver):
    for _attempt in range(100):
        if driver.execute_script("return document.body.dataset.ready === '1'"):
            return True
        time.sleep(0.05)
    return False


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

        cards = dict((c.get_attribute("data-status") or "hosts", int(c.find_element(By.CLASS_NAME, "n").text))
                     for c in driver.find_elements(By.CSS_SELECTOR, "#cards .card"))
        expected = dict((k, v) for k, v in data["summary"].items())
        check(cards == expected, "the summary's counts are the JSON's: %s" % cards)
        statuses = dict((name, host["status"]) for name, host in data["hosts"].items())
        check(sorted(shown_names(driver)) == sorted(data["hosts"]), "every host is listed, unreachable ones included")

        Select(driver.find_element(By.ID, "f-status")).select_by_value("drifting")
        drifting = sorted(n for n, s in statuses.items() if s == "drifting")
        check(sorted(shown_names(driver)) == drifting, "filtering to drifting shows exactly the %d drifting hosts" % len(drifting))
        check("status=drifting" in driver.current_url, "the filter is in the URL's fragment")

        # Every name shown as the tool shows it, and nothing that a name holds turned into markup.
        Select(driver.find_element(By.ID, "f-status")).select_by_value("")
        cells = scroll_through(driver)[1]
        wrong = [n for n in data["hosts"] if cells.get(n) != visible(n)]
        check(wrong == [], "every host name is shown as text with its controls escaped: %s" % wrong)
        elements = driver.execute_script("return [document.scripts.length, document.images.length, "
                                         "document.querySelectorAll('[onerror],[onmouseover],iframe,object,embed').length]")
        check(elements == [2, 0, 0], "no script, image or handler was added by host text: %s" % elements)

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
