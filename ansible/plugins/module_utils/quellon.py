# -*- coding: utf-8 -*-
# Running quellon on the target and reading its output. Every module of the collection goes
# through this file: the commands, the texts the tool prints and what they mean live here once.
#
# The tool prints fixed Chinese texts, and English catalogue keys that it translates only when
# LANG names zh_CN; it always runs here with LANG=C so that the keys stay in English.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import subprocess

# The tool's fixed table of process-alert rules: the number of a rule is its index.
ALERT_RULES = (
    "ProcessAlertDisallowedSshConnection",
    "ProcessAlertModifyShellConfigurationFile",
    "ProcessAlertReadShellConfigurationFile",
    "ProcessAlertReadSshInformation",
    "ProcessAlertModifyBinaryDirs",
    "ProcessAlertMkdirBinaryDirs",
    "ProcessAlertRunShellUntrusted",
    "ProcessAlertSystemUserInteractive",
    "ProcessAlertNonSudoSetuid",
    "ProcessAlertSearchPrivateKeysOrPasswords",
    "ProcessAlertClearLogActivities",
    "ProcessAlertRemoveBulkDataFromDisk",
    "ProcessAlertDeleteOrRenameShellHistory",
    "ProcessAlertDeleteBashHistory",
    "ProcessAlertSetSetuidOrSetgidBit",
    "ProcessAlertCreateHiddenFilesOrDirectories",
    "ProcessAlertCreateSymlinkOverSensitiveFiles",
    "ProcessAlertCreateHardlinkOverSensitiveFiles",
    "ProcessAlertDetectOutboundConnections",
    "ProcessAlertDetectCryptoMinersUsingTheStratumProtocol",
    "ProcessAlertReadEnvironmentVariableFromProcFiles",
    "ProcessAlertPtraceAttachedToProcess",
    "ProcessAlertExecutionFromDevShm",
    "ProcessAlertMax",
)

SWITCH_NAMES = ("usb_control", "app_control", "process_alert", "three_admin")
MEMBER_SETS = (
    "protected_files",
    "protected_packages",
    "unkillable",
    "measured_files",
    "kmod_blacklist",
    "app_network",
)
# Lists the tool reads only after its activation gate has made sure the protection module is on.
GATED_SETS = ("protected_files", "protected_packages", "unkillable")

DONE = "成功"
GATE_QUESTION = "使用此功能，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！"
USB_QUESTION = "开启USB管控，将开启quellon_mod并立即重启。请输入 yes 执行此操作，输入其他信息则返回！"
MODULE_SWITCH_ON_FAILED = "开启失败"

MODULE_OFF_MESSAGE = (
    "the protection module (app_control) is off and this task needs it on; switching it on "
    "may make the hardening service restart the machine, so it is done only when the task "
    "says activate_module: true"
)

COMMON_ARGUMENT_SPEC = dict(binary=dict(type="str", default="quellon"))


class QuellonError(Exception):
    """A failed run of the tool, or output that does not read as expected."""

    def __init__(self, message, run=None):
        super(QuellonError, self).__init__(message)
        self.message = message
        self.run = run

    def details(self):
        if self.run is None:
            return {}
        return self.run.details()


# Lines the tool may print before any command's own output; they are not the command's answer.
STARTUP_NOTICES = ("初始化日志记录器时发生错误：",)


class Run(object):
    """One finished run of the tool; `lines` are its output lines without start-up notices."""

    def __init__(self, args, rc, stdout, stderr):
        self.args = args
        self.rc = rc
        self.stdout = stdout
        self.stderr = stderr
        self.lines = []
        self.notices = []
        for line in stdout.splitlines():
            (self.notices if line.startswith(STARTUP_NOTICES) else self.lines).append(line)

    def command(self):
        return "quellon " + " ".join(self.args)

    def details(self):
        return dict(
            cmd=self.command(),
            rc=self.rc,
            stdout=self.stdout,
            stdout_lines=self.lines,
            stderr=self.stderr,
            stderr_lines=self.stderr.splitlines(),
        )

    def said(self):
        text = "; ".join(self.lines + self.stderr.splitlines())
        return "%s: exit status %d%s" % (self.command(), self.rc, ": " + text if text else "")


# --- Reading the tool's output ------------------------------------------------------------


def _only_line(run, meanings):
    if run.rc == 0 and len(run.lines) == 1 and run.lines[0] in meanings:
        return meanings[run.lines[0]]
    raise QuellonError("unexpected answer of " + run.said(), run)


def parse_usb_devices(run):
    """`usbmanager list`: a header, then one '|'-separated row per device."""
    types = {"大容量存储": "mass_storage", "光驱设备": "optical_drive", "未知设备": "unknown"}
    states = {"开启": True, "关闭": False}
    devices = []
    for line in run.lines[1:]:
        fields = line.split("|")
        if len(fields) != 9 or fields[8] != "" or fields[6].rstrip(" ") not in types:
            raise QuellonError("unexpected device row %r of %s" % (line, run.command()), run)
        values = [field.rstrip(" ") for field in fields[:8]]
        devices.append(
            dict(
                product=values[0],
                vendor=values[1],
                manufacturer=values[2],
                name=values[3],
                serial=values[4],
                last_connected=values[5],
                type=types[values[6]],
                whitelisted=states[values[7]],
            )
        )
    return devices


def parse_app_network(run):
    """`appnm list`: a header, then name and the inverted flag ("False" = under control)."""
    shown = {"False": True, "True": False}
    apps = {}
    for line in run.lines[1:]:
        name, _, word = line.rpartition(" ")
        if word not in shown or not name.strip(" "):
            raise QuellonError("unexpected application row %r" % line, run)
        apps[name.rstrip(" ")] = shown[word]
    return apps


def parse_measured_files(run):
    """`ima list`: "[path measurement]" per measured file; a plain line is a record without a
    measurement, which the service uses for notices such as an empty list."""
    if run.lines == ["获取度量文件列表失败"]:
        raise QuellonError("the service could not list the measured files: " + run.said(), run)
    files = []
    for line in run.lines:
        if line.startswith("[") and line.endswith("]"):
            files.append(line[1:-1].split(" ")[0])
        elif line.startswith("/"):
            files.append(line)
    return files


def parse_unload_protection(run):
    """`kmod unrm list`: module name padded to 30 characters, a blank, on, off or unknown."""
    if run.lines == ["获取防卸载列表失败"]:
        raise QuellonError("the service could not list unload protection: " + run.said(), run)
    states = {"on": True, "off": False, "unknown": None}
    modules = {}
    for line in run.lines:
        name, _, word = line.rpartition(" ")
        if word not in states or not name.strip(" "):
            raise QuellonError("unexpected unload-protection row %r" % line, run)
        modules[name.rstrip(" ")] = states[word]
    return modules


ALERT_ROW = re.compile(r"^编号: \d+ +规则: (\S+) +状态: (true|false)$")


def parse_alert_rules(run):
    """`processalert list`: position, rule name and state per rule."""
    if run.lines == ["失败"]:
        raise QuellonError("the service could not list the alert rules: " + run.said(), run)
    rules = {}
    for line in run.lines:
        match = ALERT_ROW.match(line)
        if not match:
            raise QuellonError("unexpected alert rule row %r" % line, run)
        rules[match.group(1)] = match.group(2) == "true"
    return rules


BASELINE_LINE = re.compile(r"^当前加固基线为(BASE|ENHANCE|),最近一次加固时间为(.*)$")


def parse_baseline(run):
    if run.lines == ["正在加固中，请稍后..."]:
        raise QuellonError("a hardening run is under way: " + run.said(), run)
    match = BASELINE_LINE.match(run.lines[0]) if run.rc == 0 and len(run.lines) == 1 else None
    if not match:
        raise QuellonError("unexpected answer of " + run.said(), run)
    return dict(level=match.group(1).lower() or None, time=match.group(2))


# --- The tool on the target ----------------------------------------------------------------


class Quellon(object):
    """The tool as a module sees it: reads of the current state, and changes that succeed
    only when the tool prints its success text."""

    def __init__(self, module):
        self.module = module
        self.binary = module.get_bin_path(module.params["binary"], required=True)
        self.commands = []  # the changing commands run, or in check mode those that would be
        self.warned = []

    def run(self, args, answer=None):
        # Standard input always holds one line, so that a question of the tool never waits on
        # the task: the answer, or an empty line, which declines. The tool exits without reading
        # it when it asks nothing; communicate() takes that in its stride.
        environment = dict(os.environ, LANG="C", LC_ALL="C")
        try:
            process = subprocess.Popen(
                [self.binary] + list(args),
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=environment,
            )
            out, err = process.communicate(((answer or "") + "\n").encode("utf-8"))
        except OSError as error:
            raise QuellonError("cannot run %s: %s" % (self.binary, error))
        text = [stream.decode("utf-8", "replace") for stream in (out, err)]
        run = Run(list(args), process.returncode, text[0], text[1])
        for notice in run.notices:
            if notice not in self.warned:
                self.warned.append(notice)
                self.module.warn("quellon says: %s (its operation log is not written)" % notice)
        return run

    def read(self, args):
        run = self.run(args)
        if run.rc != 0:
            raise QuellonError("reading the state failed: " + run.said(), run)
        return run

    def change(self, args, done=DONE, answer=None, silent=False):
        """Runs a changing command unless in check mode. It succeeded when the tool exits with
        0 and its last line is `done` (or, with `silent`, it prints nothing)."""
        self.commands.append("quellon " + " ".join(args))
        if self.module.check_mode:
            return None
        run = self.run(args, answer)
        succeeded = run.rc == 0 and (not run.lines if silent else run.lines[-1:] == [done])
        if not succeeded or MODULE_SWITCH_ON_FAILED in run.lines:
            raise QuellonError("the change was refused or failed: " + run.said(), run)
        return run

    # Switches --------------------------------------------------------------------------

    def module_on(self):
        return _only_line(self.read(["appmgr", "show"]), {"应用管控总控开关打开": True, "应用管控总控开关关闭": False})

    def usb_control(self):
        """True or False; None when the permission pair is neither on nor off."""
        meanings = {"USB管控开关开启": True, "USB管控开关关闭": False, "获取USB管控开关错误": None}
        return _only_line(self.read(["usbmanager", "status"]), meanings)

    def process_alert(self):
        return _only_line(self.read(["processalert", "status"]), {"进程行为监控状态为开启": True, "进程行为监控状态为关闭": False})

    def three_admin(self):
        return _only_line(self.read(["selinux", "admins", "status"]), {"true": True, "false": False})

    def switch_state(self, name):
        return {
            "usb_control": self.usb_control,
            "app_control": self.module_on,
            "process_alert": self.process_alert,
            "three_admin": self.three_admin,
        }[name]()

    def ensure_module_on(self, activate):
        """Before a task that needs the protection module: True when it had to be switched on
        (or would be, in check mode). Fails unless the task allows the switch-on."""
        if self.module_on():
            return False
        if not activate:
            raise QuellonError(MODULE_OFF_MESSAGE)
        self.change(["appmgr", "set", "on"], answer="yes")
        return True

    def set_switch(self, name, on, activate):
        word = "on" if on else "off"
        if name == "app_control":
            if on and not activate:
                raise QuellonError(MODULE_OFF_MESSAGE)
            self.change(["appmgr", "set", word], answer="yes" if on else None)
        elif name == "usb_control":
            if on and not self.module_on() and not activate:
                raise QuellonError(MODULE_OFF_MESSAGE)
            self.change(["usbmanager", word], answer="yes" if on else None)
        elif name == "process_alert":
            self.change(["processalert", word])
        else:
            # Switching three-admin mode on runs the service's setup program for the
            # administrator users; both directions ask for a yes, which the task has given.
            self.change(["selinux", "admins", word], done="成功,请重启系统生效", answer="yes")

    # Lists -----------------------------------------------------------------------------

    def usb_devices(self):
        return parse_usb_devices(self.read(["usbmanager", "list"]))

    def app_network(self):
        return parse_app_network(self.read(["appnm", "list"]))

    def measured_files(self):
        return parse_measured_files(self.read(["ima", "list"]))

    def kmod_blacklist(self):
        run = self.read(["kmod", "blacklist", "list"])
        if run.lines == ["获取黑名单列表失败"]:
            raise QuellonError("the service could not list the blacklist: " + run.said(), run)
        return list(run.lines)

    def unload_protection(self):
        return parse_unload_protection(self.read(["kmod", "unrm", "list"]))

    def alert_rules(self):
        return parse_alert_rules(self.read(["processalert", "list"]))

    def baseline(self):
        run = self.run(["sem", "get"])
        return parse_baseline(run)

    def gated_list(self, area):
        """The file, package or program list; call only while the protection module is on,
        since the tool switches it on itself otherwise."""
        run = self.read([area, "list"])
        if GATE_QUESTION in run.lines:
            raise QuellonError(MODULE_OFF_MESSAGE, run)
        return list(run.lines)

    # Members of the sets ---------------------------------------------------------------

    def members(self, name):
        """The names in a set: a list, or for app_network the applications under control."""
        areas = {"protected_files": "fileProtect", "protected_packages": "packageProtect", "unkillable": "unkill"}
        if name in areas:
            return self.gated_list(areas[name])
        if name == "measured_files":
            return self.measured_files()
        if name == "kmod_blacklist":
            return self.kmod_blacklist()
        return [app for app, controlled in self.app_network().items() if controlled]

    def add_member(self, name, member):
        self.change(_member_command(name, "add", member), silent=name == "app_network")

    def remove_member(self, name, member):
        self.change(_member_command(name, "del", member), silent=name == "app_network")


def _member_command(name, verb, member):
    """The command line that adds or removes one member."""
    prefix = {
        "protected_files": ["fileProtect"],
        "protected_packages": ["packageProtect"],
        "unkillable": ["unkill"],
        "measured_files": ["ima"],
        "kmod_blacklist": ["kmod", "blacklist"],
        "app_network": ["appnm"],
    }[name]
    return prefix + [verb, member]


def fail(module, error, **result):
    """Ends the task with the tool's message, its output lines and exit status."""
    details = error.details()
    details.update(result)
    module.fail_json(msg=error.message, **details)
