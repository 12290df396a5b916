# -*- coding: utf-8 -*-
# The bus reader against replies as busctl --json=short writes them: what each reply means, and
# that a reply of another shape is refused rather than guessed at.
#
#   python3 -m unittest discover -s ansible/tests/unit -t ansible/tests/unit
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import sys
import unittest

try:
    from ansible_collections.tovrik.quellon.plugins.module_utils import quellon_state
except ImportError:  # run from the source tree
    sys.path.insert(
        0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "plugins", "module_utils")
    )
    import quellon_state

HOSTILE = [
    "/tmp/x\u2028/etc/hosts",
    "/tmp/y\u2029z",
    "/tmp/line\nbreak",
    "/tmp/p|q",
    "C:\\back\\slash\\",
    "-starts-with-dash",
    " padded ",
    "\u202eevil",
]


class FakeModule(object):
    """Answers busctl runs from a table: method name -> list of (rc, stdout, stderr), one per
    call; records the command lines."""

    def __init__(self, replies):
        self.replies = {method: list(answers) for method, answers in replies.items()}
        self.commands = []

    def get_bin_path(self, name, required=False):
        return "/usr/bin/" + name

    def run_command(self, args, environ_update=None):
        self.commands.append(args)
        method = args[args.index("call") + 4]
        return self.replies[method].pop(0)


def reply(signature, *values):
    return (0, json.dumps({"type": signature, "data": list(values)}, ensure_ascii=False) + "\n", "")


def state_of(**replies):
    module = FakeModule({method: answers if isinstance(answers, list) else [answers] for method, answers in replies.items()})
    return quellon_state.ServiceState(module), module


class Signatures(unittest.TestCase):
    def test_split(self):
        cases = [
            ("", []),
            ("i", ["i"]),
            ("a(sb)i", ["a(sb)", "i"]),
            ("a(nnssssi)", ["a(nnssssi)"]),
            ("isi", ["i", "s", "i"]),
            ("a{sv}aas(i(sb))", ["a{sv}", "aas", "(i(sb))"]),
        ]
        for signature, types in cases:
            self.assertEqual(quellon_state.split_signature(signature), types, signature)
        for broken in ("a", "(si", "()", "z"):
            with self.assertRaises(ValueError, msg=broken):
                quellon_state.split_signature(broken)

    def test_values_fit(self):
        fits = [
            (True, "b"),
            (-32768, "n"),
            (65535, "q"),
            ("\u2028", "s"),
            ([["a", True]], "a(sb)"),
            ({"type": "s", "data": "x"}, "v"),
            ({"k": 1}, "a{si}"),
        ]
        misfits = [
            (1, "b"),
            (True, "i"),
            (32768, "n"),
            (-1, "u"),
            (1.5, "i"),
            ("1", "i"),
            ([["a"]], "a(sb)"),
            ([["a", True, 1]], "a(sb)"),
            ({"type": "s", "data": 1}, "v"),
        ]
        for value, signature in fits:
            self.assertTrue(quellon_state.value_fits(value, signature), (value, signature))
        for value, signature in misfits:
            self.assertFalse(quellon_state.value_fits(value, signature), (value, signature))


class Reads(unittest.TestCase):
    def test_switches(self):
        cases = [
            ("app_control", dict(GetAppControlOnOff=reply("b", True)), True),
            ("app_control", dict(GetAppControlOnOff=reply("b", False)), False),
            ("process_alert", dict(ProcessAlertGetStatus=reply("b", True)), True),
            ("three_admin", dict(SeLinuxShowThreeLevelUserStatus=reply("b", False)), False),
            ("usb_control", dict(GetPermission=[reply("i", 1), reply("i", 1)]), True),
            ("usb_control", dict(GetPermission=[reply("i", 0), reply("u", 0)]), False),
            ("usb_control", dict(GetPermission=[reply("i", 1), reply("i", 0)]), None),
            ("usb_control", dict(GetPermission=[reply("i", 2), reply("i", 2)]), None),
        ]
        for name, replies, want in cases:
            state, module = state_of(**replies)
            self.assertIs(state.switch(name), want, (name, replies))
        state, module = state_of(GetPermission=[reply("i", 1), reply("i", 1)])
        state.switch("usb_control")
        self.assertEqual([c[-3:] for c in module.commands], [["ii", "3", "11"], ["ii", "3", "8"]])

    def test_busctl_command_line(self):
        state, module = state_of(NeedReboot=reply("b", True))
        self.assertTrue(state.restart_pending())
        self.assertEqual(
            module.commands[0],
            ["/usr/bin/busctl", "--system", "--json=short", "--allow-interactive-authorization=no", "call",
             "org.tovrik.Quellon", "/org/tovrik/Quellon/QuellonModule", "org.tovrik.Quellon.QuellonModule",
             "NeedReboot"],
        )

    def test_lists_keep_names_exactly(self):
        records = [[name] for name in HOSTILE]
        for set_name, method, shape in [
            ("protected_files", "GetFileProtectList", "a(s)"),
            ("protected_packages", "GetPackageProtectList", "a(s)"),
            ("unkillable", "GetUnkillableList", "a(s)"),
        ]:
            state, dummy = state_of(**{method: reply(shape, records)})
            self.assertEqual(state.members(set_name), HOSTILE, set_name)
        state, dummy = state_of(KmodFileGetAllBlackList=reply("a(s)i", [[n] for n in HOSTILE], 0))
        self.assertEqual(state.members("kmod_blacklist"), HOSTILE)
        # records may also come as arrays of values or of variants; records without values are
        # skipped
        variants = [[{"type": "s", "data": HOSTILE[0]}, {"type": "i", "data": 1}], [], [{"type": "s", "data": "b"}]]
        state, dummy = state_of(GetFileProtectList=reply("aav", variants))
        self.assertEqual(state.members("protected_files"), [HOSTILE[0], "b"])
        state, dummy = state_of(GetFileProtectList=reply("aas", [[], ["a", "x"]]))
        self.assertEqual(state.members("protected_files"), ["a"])

    def test_measured_files(self):
        state, dummy = state_of(
            FileProtectGetAllFile=reply(
                "a(ss)i",
                [["/etc/passwd", "fnv64:1"], ["Measured file list is empty", ""], ["/etc/empty-measurement", ""],
                 [HOSTILE[0], "x"]],
                0,
            )
        )
        self.assertEqual(state.members("measured_files"), ["/etc/passwd", "/etc/empty-measurement", HOSTILE[0]])

    def test_app_network_is_the_flag_not_the_shown_word(self):
        apps = [["firefox", False], ["thunder bird True", True], ["x\u2028y", True], ["firefox", True]]
        state, dummy = state_of(AppGetAllNetworkStatus=[reply("a(sb)i", apps, 0)] * 2)
        self.assertEqual(state.members("app_network"), ["thunder bird True", "x\u2028y", "firefox"])
        self.assertEqual(state.applications(), {"firefox": False, "thunder bird True": True, "x\u2028y": True})

    def test_usb_devices(self):
        devices = [
            [0x0781, 0x9A2B - 0x10000, "Maker|0781|5a3c\u2028", "Name\n", "S\\1", "2024-03-11", 8],
            [0x0110, 0x3C4D, "Q", "DVD", "S2", "t", 11],
            [-1, 0, "", "", "", "", 9],
        ]
        whitelist = [[0x0781, -26069], [0x7777, 0x1111], [0x0781, -26069], [0x0110, 0x5A3C]]
        state, dummy = state_of(
            GetUsbStorageDev=reply("a(nnssssi)", devices), GetUsbWhitelist=reply("a(nn)", whitelist)
        )
        found = state.usb_devices()
        self.assertEqual(
            found[0],
            dict(vendor="9a2b", product="0781", manufacturer="Maker|0781|5a3c\u2028", name="Name\n",
                 serial="S\\1", last_connected="2024-03-11", type="mass_storage", whitelisted=True),
        )
        self.assertEqual([(d["vendor"], d["product"], d["type"], d["whitelisted"]) for d in found[1:]],
                         [("3c4d", "0110", "optical_drive", False), ("0000", "ffff", "unknown", False)])
        state, dummy = state_of(GetUsbWhitelist=reply("a(nn)", whitelist))
        self.assertEqual(state.usb_whitelist(), ["9a2b:0781", "1111:7777", "5a3c:0110"])

    def test_unload_protection_and_alert_rules(self):
        state, dummy = state_of(
            KmodFileGetAllUninstallList=reply("a(si)i", [["ext4", 1], ["kvm", 0], ["odd", 2], ["ext4", 0]], 0)
        )
        self.assertEqual(state.unload_protection(), {"ext4": True, "kvm": False, "odd": None})
        rules = [[5, True], [23, True], [24, True], [-1, True], [0, False], [5, False]]
        state, dummy = state_of(ProcessAlertGetRuleStatusList=reply("a(ib)i", rules, 0))
        self.assertEqual(
            state.alert_rules(), {"ProcessAlertMkdirBinaryDirs": True, "ProcessAlertDisallowedSshConnection": False}
        )
        self.assertNotIn("ProcessAlertMax", quellon_state.ALERT_RULES)
        self.assertEqual(len(quellon_state.ALERT_RULES), 23)

    def test_baseline(self):
        cases = [
            ((0x600, "2024-01-01 10:00:00", 0), (0x700, 1), dict(level="base", time="2024-01-01 10:00:00", busy=False)),
            ((0x601, "t\u2028x", 0), (0x700, 0), dict(level="enhance", time="t\u2028x", busy=True)),
            ((0x602, "", 0), (0x701, 0), dict(level=None, time="", busy=False)),
        ]
        for level, status, want in cases:
            state, dummy = state_of(GetBaseLine=reply("isi", *level), GetBaseLineStatus=reply("ii", *status))
            self.assertEqual(state.baseline(), want)


class Prefetch(unittest.TestCase):
    """Calls made ahead serve the next reads of the same call once each; later reads call again."""

    def test_answers_serve_one_read_each(self):
        import shutil
        import tempfile

        directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, directory)
        busctl = os.path.join(directory, "busctl")
        log = os.path.join(directory, "calls")
        # answers true the first time a member is called, false after that
        with open(busctl, "w") as handle:
            handle.write(
                '#!/bin/sh\nfor last; do :; done\necho "$last" >>%s\n'
                'if [ "$(grep -c "^$last$" %s)" = 1 ]; then echo \'{"type":"b","data":[true]}\'; '
                'else echo \'{"type":"b","data":[false]}\'; fi\n' % (log, log)
            )
        os.chmod(busctl, 0o755)
        state = quellon_state.ServiceState(None, busctl=busctl)
        state.prefetch([("AppControl", "GetAppControlOnOff", ()), ("QuellonModule", "NeedReboot", ())])
        with open(log) as handle:
            self.assertEqual(sorted(handle.read().split()), ["GetAppControlOnOff", "NeedReboot"])
        self.assertIs(state.switch("app_control"), True)  # the answer made ahead
        self.assertIs(state.switch("app_control"), False)  # a call of its own
        self.assertIs(state.restart_pending(), True)
        with open(log) as handle:
            self.assertEqual(len(handle.read().split()), 3)

    def test_whole_state_calls_are_reads_of_the_contract(self):
        for area, method, arguments in quellon_state.WHOLE_STATE_CALLS:
            self.assertTrue(method.startswith(("Get", "SeLinuxShow", "NeedReboot", "AppGetAll", "FileProtectGet",
                                               "KmodFileGetAll", "ProcessAlertGet")), method)


class Refusals(unittest.TestCase):
    """A reply that is not what the contract gives is a StateError, never a guess."""

    def test_wrong_shapes(self):
        cases = [
            ("GetAppControlOnOff", reply("i", 1), lambda s: s.switch("app_control")),
            ("GetAppControlOnOff", reply("bb", True, True), lambda s: s.switch("app_control")),
            ("GetAppControlOnOff", reply("", ), lambda s: s.switch("app_control")),
            ("GetAppControlOnOff", (0, "not json", ""), lambda s: s.switch("app_control")),
            ("GetAppControlOnOff", (0, '{"type":"b","data":[1]}', ""), lambda s: s.switch("app_control")),
            ("GetAppControlOnOff", (0, '{"type":"b"}', ""), lambda s: s.switch("app_control")),
            ("GetPermission", reply("s", "1"), lambda s: s.switch("usb_control")),
            ("GetFileProtectList", reply("as", ["/etc/hosts"]), lambda s: s.members("protected_files")),
            ("GetFileProtectList", reply("a(i)", [[1]]), lambda s: s.members("protected_files")),
            ("GetFileProtectList", reply("aav", [[{"type": "i", "data": 1}]]), lambda s: s.members("protected_files")),
            ("AppGetAllNetworkStatus", reply("a(sb)", []), lambda s: s.members("app_network")),
            ("AppGetAllNetworkStatus", reply("a(si)i", [], 0), lambda s: s.members("app_network")),
            ("AppGetAllNetworkStatus", reply("a(sb)i", [], 1), lambda s: s.members("app_network")),
            ("KmodFileGetAllBlackList", reply("a(s)i", [], 3), lambda s: s.members("kmod_blacklist")),
            ("GetUsbStorageDev", reply("a(iissssi)", []), lambda s: s.usb_devices()),
            ("ProcessAlertGetRuleStatusList", reply("a(xb)i", [], 0), lambda s: s.alert_rules()),
            ("ProcessAlertGetRuleStatusList", reply("a(ib)i", [], 1), lambda s: s.alert_rules()),
            ("GetBaseLine", reply("iii", 1536, 0, 0), lambda s: s.baseline()),
            ("NeedReboot", (1, "", "Call failed: Method NeedReboot not known\n"), lambda s: s.restart_pending()),
        ]
        for method, answer, read in cases:
            state, dummy = state_of(**{method: answer})
            with self.assertRaises(quellon_state.StateError, msg=(method, answer)):
                read(state)

    def test_failure_details(self):
        state, dummy = state_of(GetUnkillableList=(1, "", "Call failed: rule table locked\u2028成功\n"))
        with self.assertRaises(quellon_state.StateError) as caught:
            state.members("unkillable")
        details = caught.exception.details()
        self.assertEqual(details["service_text"], "rule table locked\u2028成功")
        self.assertIn("GetUnkillableList", details["call"])
        self.assertIn("did not answer", caught.exception.message)

    def test_reachable_never_raises(self):
        state, dummy = state_of(SeLinuxShowThreeLevelUserStatus=(1, "", "Call failed: The name is not activatable\n"))
        self.assertFalse(state.reachable())
        self.assertIn("not activatable", state.unreachable_reason)
        state, dummy = state_of(SeLinuxShowThreeLevelUserStatus=reply("b", True))
        self.assertTrue(state.reachable())

        class NoBusctl(FakeModule):
            def get_bin_path(self, name, required=False):
                return None

        state = quellon_state.ServiceState(NoBusctl({}))
        self.assertFalse(state.reachable())
        self.assertIn("not installed", state.unreachable_reason)


if __name__ == "__main__":
    unittest.main()
