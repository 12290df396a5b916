# Prints, as JSON, the hardening state that the stand-in service itself reports on the system
# bus, asked with dbus-send rather than quellon, in the shape of ansible_facts.quellon, so that
# the fleet test can hold the facts the collection gathered against it.
import json
import os
import subprocess
import sys

DEST = "org.tovrik.Quellon"
RULES = (
    "ProcessAlertDisallowedSshConnection ProcessAlertModifyShellConfigurationFile "
    "ProcessAlertReadShellConfigurationFile ProcessAlertReadSshInformation ProcessAlertModifyBinaryDirs "
    "ProcessAlertMkdirBinaryDirs ProcessAlertRunShellUntrusted ProcessAlertSystemUserInteractive "
    "ProcessAlertNonSudoSetuid ProcessAlertSearchPrivateKeysOrPasswords ProcessAlertClearLogActivities "
    "ProcessAlertRemoveBulkDataFromDisk ProcessAlertDeleteOrRenameShellHistory ProcessAlertDeleteBashHistory "
    "ProcessAlertSetSetuidOrSetgidBit ProcessAlertCreateHiddenFilesOrDirectories "
    "ProcessAlertCreateSymlinkOverSensitiveFiles ProcessAlertCreateHardlinkOverSensitiveFiles "
    "ProcessAlertDetectOutboundConnections ProcessAlertDetectCryptoMinersUsingTheStratumProtocol "
    "ProcessAlertReadEnvironmentVariableFromProcFiles ProcessAlertPtraceAttachedToProcess "
    "ProcessAlertExecutionFromDevShm ProcessAlertMax"
).split()


def scalar(text):
    kind, dummy, value = text.partition(" ")
    if kind == "variant":
        return scalar(value.strip())
    if kind == "string":
        return value[1:-1]
    if kind == "boolean":
        return value == "true"
    if kind == "double":
        return float(value)
    return int(value)


def parse(lines):
    """dbus-send --print-reply output (without its first line) as nested lists."""
    stack = [[]]
    for raw in lines:
        line = raw.strip()
        if line in ("array [", "struct {"):
            stack.append([])
        elif line in ("]", "}"):
            done = stack.pop()
            stack[-1].append(done)
        elif line:
            stack[-1].append(scalar(line))
    return stack[0]


def call(area, method, *args):
    path = "/org/tovrik/Quellon/" + area
    command = ["dbus-send", "--system", "--print-reply", "--dest=" + DEST, path,
               "org.tovrik.Quellon.%s.%s" % (area, method)] + list(args)
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
    return parse(out.splitlines()[1:])


def hex4(number):
    return "%04x" % (number & 0xFFFF)


def usb_whitelist():
    keys = []
    for p, v, *dummy in call("DeviceProtect", "GetUsbWhitelist")[0]:
        if "%s:%s" % (hex4(v), hex4(p)) not in keys:
            keys.append("%s:%s" % (hex4(v), hex4(p)))
    return keys


def usb_devices():
    """Keyed by vendor:product; the first device of an ID counts."""
    whitelist = usb_whitelist()
    types = {8: "mass_storage", 11: "optical_drive"}
    devices = {}
    for p, v, m, n, s, t, kind, *dummy in call("DeviceProtect", "GetUsbStorageDev")[0]:
        key = "%s:%s" % (hex4(v), hex4(p))
        devices.setdefault(key, dict(product=hex4(p), vendor=hex4(v), manufacturer=m, name=n, serial=s,
                                     last_connected=t, type=types.get(kind, "unknown"),
                                     whitelisted=key in whitelist))
    return devices


def usb_control():
    pair = [call("DeviceProtect", "GetPermission", "int32:3", "int32:%d" % code)[0] for code in (11, 8)]
    return {(1, 1): True, (0, 0): False}.get(tuple(pair))


def names(records):
    return [record[0] for record in records if record]


def main():
    module_on = call("AppControl", "GetAppControlOnOff")[0]
    measured = call("FileProtect", "FileProtectGetAllFile")[0]
    level, time, dummy = call("SecurityEnhance", "GetBaseLine")
    job, done = call("SecurityEnhance", "GetBaseLineStatus")
    rules = {}
    for n, on, *dummy in call("ProcessAlert", "ProcessAlertGetRuleStatusList")[0]:
        if 0 <= n < len(RULES) - 1:  # the last entry, ProcessAlertMax, is no rule
            rules.setdefault(RULES[n], on)
    state = dict(
        installed=True,
        reachable=True,
        errors={},
        module_on=module_on,
        app_control=module_on,
        restart_pending=call("QuellonModule", "NeedReboot")[0],
        # The tool's marker of a pending USB switch-on, which its next run applies.
        pending={"usb_control": "on"} if os.path.exists("/etc/quellon/quellon_mod_status") else {},
        usb_control=usb_control(),
        usb_devices=usb_devices(),
        usb_whitelist=usb_whitelist(),
        app_network={name: flag for name, flag, *dummy in call("AppNetManager", "AppGetAllNetworkStatus")[0]},
        protected_files=names(call("FileProtect", "GetFileProtectList")[0]),
        protected_packages=names(call("FileProtect", "GetPackageProtectList")[0]),
        unkillable=names(call("ProcessProtect", "GetUnkillableList")[0]),
        measured_files=[r[0] for r in measured if r[1] != "" or r[0].startswith("/")],
        kmod_blacklist=names(call("KmodProtect", "KmodFileGetAllBlackList")[0]),
        kmod_unload_protected={r[0]: {1: True, 0: False}.get(r[1]) for r in call("KmodProtect", "KmodFileGetAllUninstallList")[0]},
        process_alert=call("ProcessAlert", "ProcessAlertGetStatus")[0],
        process_alert_rules=rules,
        three_admin=call("Selinux", "SeLinuxShowThreeLevelUserStatus")[0],
        baseline=dict(level={1536: "base", 1537: "enhance"}.get(level), time=time, busy=job == 0x700 and done == 0),
    )
    json.dump(state, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
