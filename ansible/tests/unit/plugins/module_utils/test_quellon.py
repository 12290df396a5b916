#!/usr/bin/python3
# The collection's reading of quellon's output, case by case, including the layouts that the
# stand-in's default model does not produce (long names, names with blanks, unknown states,
# notices before the answer, failures reported as text).
import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_SOURCE = importlib.util.spec_from_file_location(
    "quellon_utils", os.path.join(HERE, "../../ansible/plugins/module_utils/quellon.py"))
q = importlib.util.module_from_spec(MODULE_SOURCE)
MODULE_SOURCE.loader.exec_module(q)


def run(*lines, rc=0):
    return q.Run(["test"], rc, "".join(line + "\n" for line in lines), "")


class Lists(unittest.TestCase):
    def test_usb_devices(self):
        header = "idProduct值|idVendor值 |生产厂家                 |产品名                |序列号                |最近连接时间       |设备类型  |状态|"
        row = "ffff       |001f       |A Maker With A Very Long Name Indeed|Disc |S1 |2024-01-01 00:00:00|未知设备 |关闭|"
        devices = q.parse_usb_devices(run(header, row))
        self.assertEqual(devices, [dict(product="ffff", vendor="001f", manufacturer="A Maker With A Very Long Name Indeed",
                                        name="Disc", serial="S1", last_connected="2024-01-01 00:00:00",
                                        type="unknown", whitelisted=False)])
        self.assertEqual(q.parse_usb_devices(run(header)), [])

    def test_usb_row_of_another_shape_is_an_error(self):
        for row in ("0781|5a3c|a|b|c|d|大容量存储|开启|extra|", "0781|5a3c|a|b|c|d|硬盘|开启|", "0781|5a3c|a|b|c|d|大容量存储|开启"):
            with self.subTest(row=row), self.assertRaises(q.QuellonError):
                q.parse_usb_devices(run("header", row))

    def test_app_network_inverts_the_shown_flag(self):
        apps = q.parse_app_network(run(
            "app_name                       status",
            "firefox                        False",
            "an app with blanks             True",
            "an-application-name-longer-than-thirty False"))
        self.assertEqual(apps, {"firefox": True, "an app with blanks": False, "an-application-name-longer-than-thirty": True})
        with self.assertRaises(q.QuellonError):
            q.parse_app_network(run("app_name status", "firefox maybe"))

    def test_measured_files(self):
        files = q.parse_measured_files(run("[/usr/bin/bash fnv64:1]", "/etc/hosts", "Measured file list is empty"))
        self.assertEqual(files, ["/usr/bin/bash", "/etc/hosts"])
        with self.assertRaises(q.QuellonError):
            q.parse_measured_files(run("获取度量文件列表失败"))

    def test_unload_protection(self):
        modules = q.parse_unload_protection(run(
            "ext4                           on",
            "kvm                            off",
            "odd                            unknown",
            "a_module_name_longer_than_thirty_chars on"))
        self.assertEqual(modules, {"ext4": True, "kvm": False, "odd": None, "a_module_name_longer_than_thirty_chars": True})
        for lines in (["获取防卸载列表失败"], ["ext4 enabled"]):
            with self.subTest(lines=lines), self.assertRaises(q.QuellonError):
                q.parse_unload_protection(run(*lines))

    def test_alert_rules_are_named_by_the_tool(self):
        rules = q.parse_alert_rules(run(
            "编号: 0    规则: ProcessAlertModifyBinaryDirs                                 状态: true",
            "编号: 1    规则: ProcessAlertDetectCryptoMinersUsingTheStratumProtocol        状态: false"))
        self.assertEqual(rules, {"ProcessAlertModifyBinaryDirs": True,
                                 "ProcessAlertDetectCryptoMinersUsingTheStratumProtocol": False})
        for lines in (["失败"], ["编号: 0 规则: X 状态: maybe"]):
            with self.subTest(lines=lines), self.assertRaises(q.QuellonError):
                q.parse_alert_rules(run(*lines))

    def test_rule_table_numbers(self):
        self.assertEqual(len(q.ALERT_RULES), 24)
        self.assertEqual(q.ALERT_RULES.index("ProcessAlertDetectOutboundConnections"), 18)
        self.assertEqual(q.ALERT_RULES[23], "ProcessAlertMax")


class Baseline(unittest.TestCase):
    def test_levels(self):
        cases = {
            "当前加固基线为BASE,最近一次加固时间为2024-05-20 10:00:00": dict(level="base", time="2024-05-20 10:00:00"),
            "当前加固基线为ENHANCE,最近一次加固时间为": dict(level="enhance", time=""),
            "当前加固基线为,最近一次加固时间为x": dict(level=None, time="x"),
        }
        for line, expected in cases.items():
            with self.subTest(line=line):
                self.assertEqual(q.parse_baseline(run(line)), expected)

    def test_busy_and_failures(self):
        for answer in (run("正在加固中，请稍后...", rc=255), run("Set quellon baseline error !", rc=1),
                       run("当前加固基线为BASE,最近一次加固时间为t", rc=255), run()):
            with self.subTest(lines=answer.lines, rc=answer.rc), self.assertRaises(q.QuellonError) as caught:
                q.parse_baseline(answer)
            self.assertIs(caught.exception.run, answer)


class Runs(unittest.TestCase):
    def test_startup_notices_are_not_the_answer(self):
        answer = run("初始化日志记录器时发生错误：No such file or directory", "应用管控总控开关打开")
        self.assertEqual(answer.lines, ["应用管控总控开关打开"])
        self.assertEqual(answer.notices, ["初始化日志记录器时发生错误：No such file or directory"])

    def test_failure_details_carry_the_tools_lines_and_status(self):
        answer = q.Run(["fileProtect", "add", "x"], 255, "boom\n", "err\n")
        details = q.QuellonError("failed", answer).details()
        self.assertEqual(details["rc"], 255)
        self.assertEqual(details["stdout_lines"], ["boom"])
        self.assertEqual(details["stderr_lines"], ["err"])
        self.assertEqual(details["cmd"], "quellon fileProtect add x")
        self.assertIn("exit status 255: boom; err", answer.said())


if __name__ == "__main__":
    unittest.main()
