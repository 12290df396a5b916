// The command tree through the real binary: command-line errors, help in both languages and
// without the help catalogue, each leaf's ACTION line and the operation it reaches, the
// handlers' own checks, the USB ids read as hexadecimal, and the completion script.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kStartup = "SeLinuxShowThreeLevelUserStatus []";

e2e::RunOptions English() {
  e2e::RunOptions options;
  options.lang = "en_US.UTF-8";
  return options;
}

// Any confirmation is declined.
e2e::RunOptions Declining() {
  e2e::RunOptions options;
  options.stdinText = "no\n";
  return options;
}

// ---- command-line errors: stderr, status 1, nothing run and nothing logged ----

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

std::string LeafUsage(const std::string& useLine, const std::string& name) {
  return "Usage:\n  " + useLine + "\n\nFlags:\n  -h, --help   help for " + name + "\n";
}

const ErrorCase kErrorCases[] = {
    {"UnknownArea",
     {"foo"},
     "Error: unknown command \"foo\" for \"quellon\"\nRun 'quellon --help' for usage.\n"},
    {"HelpIsNoCommand",
     {"help"},
     "Error: unknown command \"help\" for \"quellon\"\nRun 'quellon --help' for usage.\n"},
    {"Suggestions",
     {"se"},
     "Error: unknown command \"se\" for \"quellon\"\n\nDid you mean this?\n\tselinux\n\tsem\n\n"
     "Run 'quellon --help' for usage.\n"},
    {"ArgumentToANoneAllowedLeaf",
     {"ima", "list", "x"},
     "Error: unknown command \"x\" for \"quellon ima list\"\n" +
         LeafUsage("quellon ima list [flags]", "list") + "\n"},
    {"WrongNumberOfArguments",
     {"appmgr", "set"},
     "Error: accepts 1 arg(s), received 0\n" +
         LeafUsage("quellon appmgr set [on|off] [flags]", "set") + "\n"},
    {"ShellOtherThanBash",
     {"completion", "zsh"},
     "Error: invalid argument \"zsh\" for \"quellon completion\"\n" +
         LeafUsage("quellon completion [bash]", "completion") + "\n"},
    {"UndefinedFlag",
     {"appmgr", "show", "--all"},
     "Error: unknown flag: --all\n" + LeafUsage("quellon appmgr show [flags]", "show") + "\n"},
    {"NegativeNumberWithoutDashDash",
     {"usbmanager", "set", "on", "-1", "2"},
     "Error: unknown shorthand flag: '1' in -1\n" +
         LeafUsage("quellon usbmanager set on [idProduct] [idVendor]  [flags]", "on") + "\n"},
    {"UsageBlockWithTheTrailingBlank",
     {"usbmanager", "set", "on", "0781"},
     "Error: accepts 2 arg(s), received 1\n" +
         LeafUsage("quellon usbmanager set on [idProduct] [idVendor]  [flags]", "on") + "\n"},
    {"AdminsTakeNoArguments",
     {"selinux", "admins", "on", "now"},
     "Error: accepts 0 arg(s), received 1\n" +
         LeafUsage("quellon selinux admins on [flags]", "on") + "\n"},
    {"SemSetWithoutLevel",
     {"sem", "set"},
     "Error: accepts 1 arg(s), received 0\n" +
         LeafUsage("quellon sem set [base|enhance] [flags]", "set") + "\n"},
};

class CmdErrorTest : public e2e::Test, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CmdErrorTest, GoesToStandardErrorWithStatusOne) {
  const ErrorCase& c = GetParam();
  auto r = Run(c.args);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Table, CmdErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- help ----

const std::string kRootUsageRows =
    "Usage:\n"
    "  quellon [command]\n"
    "\n"
    "Available Commands:\n";

const std::string kRootFooter =
    "\n"
    "Flags:\n"
    "  -h, --help   help for quellon\n"
    "\n"
    "Use \"quellon [command] --help\" for more information about a command.\n";

class CmdHelpTest : public e2e::Test {};

TEST_F(CmdHelpTest, RootHelpInChinese) {
  auto r = Run({});
  EXPECT_EQ(r.out,
            "quellon 用于管理 Quellon 主机加固服务：USB 设备管控、应用管控、文件/软件包/进程保护、"
            "完整性度量、内核模块防护、进程行为告警、三权分立和安全基线。\n\n" +
                kRootUsageRows +
                "  appmgr         应用管控总开关\n"
                "  appnm          应用联网管控\n"
                "  fileProtect    文件保护\n"
                "  ima            文件完整性度量\n"
                "  kmod           内核模块防护\n"
                "  packageProtect 软件包保护\n"
                "  processalert   进程行为告警\n"
                "  selinux        SELinux 管理\n"
                "  sem            安全基线\n"
                "  unkill         防杀进程\n"
                "  usbmanager     USB 设备管控\n" +
                kRootFooter);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(CmdHelpTest, RootHelpInEnglish) {
  auto r = Run({"--help"}, English());
  EXPECT_EQ(r.out,
            "quellon manages the Quellon host-hardening service: USB device control, application "
            "control, protected files, packages and programs, integrity measurement, kernel "
            "module protection, process alerts, three-admin mode and the security baseline.\n\n" +
                kRootUsageRows +
                "  appmgr         Application control master switch\n"
                "  appnm          Application network control\n"
                "  fileProtect    Protected files\n"
                "  ima            Integrity measurement of files\n"
                "  kmod           Kernel module protection\n"
                "  packageProtect Protected software packages\n"
                "  processalert   Process behaviour alerts\n"
                "  selinux        SELinux administration\n"
                "  sem            Security baseline\n"
                "  unkill         Programs that may not be killed\n"
                "  usbmanager     USB device control\n" +
                kRootFooter);
  EXPECT_EQ(r.status, 0);
}

TEST_F(CmdHelpTest, WordUnderAGroupShowsTheGroupsHelp) {
  auto r = Run({"kmod", "help"});
  EXPECT_EQ(r.out,
            "内核模块防护\n"
            "\n"
            "Usage:\n"
            "  quellon kmod [command]\n"
            "\n"
            "Available Commands:\n"
            "  blacklist   内核模块黑名单\n"
            "  unrm        禁止卸载的内核模块\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for kmod\n"
            "\n"
            "Use \"quellon kmod [command] --help\" for more information about a command.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(CmdHelpTest, HelpFlagOnALeafThatWantsArgumentsRunsNothing) {
  auto r = Run({"appmgr", "set", "--help"}, English());
  EXPECT_EQ(r.out, "Switch application control on or off\n\n" +
                       LeafUsage("quellon appmgr set [on|off] [flags]", "set"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(CmdHelpTest, MissingHelpCatalogueGivesSixtyErrorPairsAndEmptyTexts) {
  Remove("/etc/quellon/lang/lang.json");
  auto r = Run({});
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "error opening json file\nerror reading json file\n";
  expected += kRootUsageRows +
              "  appmgr         \n"
              "  appnm          \n"
              "  fileProtect    \n"
              "  ima            \n"
              "  kmod           \n"
              "  packageProtect \n"
              "  processalert   \n"
              "  selinux        \n"
              "  sem            \n"
              "  unkill         \n"
              "  usbmanager     \n" +
              kRootFooter;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- each leaf: its ACTION line first, then the operation it calls ----

struct LeafCase {
  const char* name;
  std::vector<std::string> args;
  std::string action;  // the first log line
  Lines calls;         // calls that must follow the start-up probe, in this order (others may
                       // come between them)
};

void PrintTo(const LeafCase& c, std::ostream* os) {
  *os << c.name;
}

const LeafCase kLeafCases[] = {
    {"AppmgrShow", {"appmgr", "show"}, "执行命令 QUellon appmgr show", {"GetAppControlOnOff []"}},
    {"AppmgrSetOff",
     {"appmgr", "set", "off"},
     "执行命令 QUellon appmgr set off",
     {"SetAppControlOnOff [false]"}},
    {"AppnmList", {"appnm", "list"}, "执行命令 QUellon appnm list", {"AppGetAllNetworkStatus []"}},
    {"AppnmAdd",
     {"appnm", "add", "firefox"},
     "执行命令 QUellon appnm add firefox",
     {"GetAppControlOnOff []"}},
    {"AppnmDel",
     {"appnm", "del", "firefox"},
     "执行命令 QUellon appnm del firefox",
     {"GetAppControlOnOff []"}},
    {"FileProtectList",
     {"fileProtect", "list"},
     "执行命令 QUellon fileProtect list",
     {"GetAppControlOnOff []", "GetFileProtectList []"}},
    {"FileProtectAdd",
     {"fileProtect", "add", "/etc/hosts"},
     "执行命令 QUellon fileProtect add /etc/hosts",
     {"GetAppControlOnOff []", "GetFileProtectList []"}},
    {"FileProtectDel",
     {"fileProtect", "del", "/etc/hosts"},
     "执行命令 QUellon fileProtect del /etc/hosts",
     {"GetAppControlOnOff []", "GetFileProtectList []"}},
    {"ImaList", {"ima", "list"}, "执行命令 QUellon ima list", {"FileProtectGetAllFile []"}},
    {"ImaRefresh",
     {"ima", "refresh"},
     "执行命令 QUellon ima refresh",
     {"FileProtectRefreshAllFile []", "FileProtectGetException []"}},
    {"ImaReset",
     {"ima", "reset", "/etc/hosts"},
     "执行命令 QUellon ima reset /etc/hosts",
     {R"(FileProtectResetFileByName ["/etc/hosts"])"}},
    {"ImaAdd",
     {"ima", "add", "/etc/hosts"},
     "执行命令 QUellon ima add /etc/hosts",
     {R"(FileProtectAddFile ["/etc/hosts"])"}},
    {"ImaDel",
     {"ima", "del", "/etc/hosts"},
     "执行命令 QUellon ima del /etc/hosts",
     {R"(FileProtectDelFile ["/etc/hosts"])"}},
    {"KmodBlacklistAdd",
     {"kmod", "blacklist", "add", "rds"},
     "执行命令 QUellon kmod blacklist add rds",
     {R"(KmodFileAddBlackList ["rds",true])"}},
    {"KmodBlacklistDel",
     {"kmod", "blacklist", "del", "rds"},
     "执行命令 QUellon kmod blacklist del rds",
     {R"(KmodFileAddBlackList ["rds",false])"}},
    {"KmodBlacklistList",
     {"kmod", "blacklist", "list"},
     "执行命令 QUellon kmod blacklist list ",
     {"KmodFileGetAllBlackList []"}},
    {"KmodUnrmSetOn",
     {"kmod", "unrm", "set", "rds", "on"},
     "执行命令 QUellon kmod unrm set rds on",
     {R"(KmodFileSetUninstall ["rds",true])"}},
    {"KmodUnrmSetOff",
     {"kmod", "unrm", "set", "rds", "off"},
     "执行命令 QUellon kmod unrm set rds off",
     {R"(KmodFileSetUninstall ["rds",false])"}},
    {"KmodUnrmList",
     {"kmod", "unrm", "list"},
     "执行命令 QUellon kmod unrm list",
     {"KmodFileGetAllUninstallList []"}},
    {"ProcessalertOn",
     {"processalert", "on"},
     "执行命令 QUellon processalert on",
     {"ProcessAlertGetStatus []"}},
    {"ProcessalertOff",
     {"processalert", "off"},
     "执行命令 QUellon processalert off",
     {"ProcessAlertGetStatus []", "ProcessAlertSetStatus [false]"}},
    {"ProcessalertStatus",
     {"processalert", "status"},
     "执行命令 QUellon processalert status",
     {"ProcessAlertGetStatus []"}},
    {"ProcessalertList",
     {"processalert", "list"},
     "执行命令 QUellon processalert list",
     {"ProcessAlertGetRuleStatusList []"}},
    {"ProcessalertSetOn",
     {"processalert", "set", "on", "3"},
     "执行命令 QUellon processalert  set on 3",
     {"ProcessAlertGetStatus []"}},
    {"ProcessalertSetOff",
     {"processalert", "set", "off", "3"},
     "执行命令 QUellon processalert set off 3",
     {"ProcessAlertGetStatus []"}},
    {"PackageProtectList",
     {"packageProtect", "list"},
     "执行命令 QUellon packageProtect list",
     {"GetAppControlOnOff []", "GetPackageProtectList []"}},
    {"PackageProtectAdd",
     {"packageProtect", "add", "bash"},
     "执行命令 QUellon packageProtect add bash",
     {"GetAppControlOnOff []", R"(SetPackageName ["bash"])"}},
    // Only the exact lower-case word is refused.
    {"PackageProtectAddUpperCaseGpgPubkey",
     {"packageProtect", "add", "GPG-PUBKEY"},
     "执行命令 QUellon packageProtect add GPG-PUBKEY",
     {"GetAppControlOnOff []", R"(SetPackageName ["GPG-PUBKEY"])"}},
    {"PackageProtectDel",
     {"packageProtect", "del", "bash"},
     "执行命令 QUellon packageProtect del bash",
     {"GetAppControlOnOff []", R"(DeletePackageName ["bash"])"}},
    {"UnkillList",
     {"unkill", "list"},
     "执行命令 QUellon unkill list ",
     {"GetAppControlOnOff []", "GetUnkillableList []"}},
    {"UnkillAdd",
     {"unkill", "add", "/bin/true"},
     "执行命令 QUellon unkill add /bin/true",
     {"GetAppControlOnOff []", R"(AddUnkillable ["/bin/true"])"}},
    {"UnkillDel",
     {"unkill", "del", "/bin/true"},
     "执行命令 QUellon unkill del /bin/true",
     {"GetAppControlOnOff []", "GetUnkillableList []"}},
    {"UsbmanagerOn",
     {"usbmanager", "on"},
     "执行命令 QUellon usbmanager on",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]"}},
    // Arguments of an any-rule leaf are ignored.
    {"UsbmanagerOnIgnoresExtraWords",
     {"usbmanager", "on", "extra", "words"},
     "执行命令 QUellon usbmanager on",
     {"GetAppControlOnOff []", "SetPermission [3,11,1]"}},
    {"UsbmanagerOff",
     {"usbmanager", "off"},
     "执行命令 QUellon usbmanager off",
     {"SetPermission [3,11,0]"}},
    {"UsbmanagerStatus",
     {"usbmanager", "status"},
     "执行命令 QUellon usbmanager status",
     {"GetPermission [3,11]", "GetPermission [3,8]"}},
    {"UsbmanagerList",
     {"usbmanager", "list"},
     "执行命令 QUellon usbmanager list",
     {"GetUsbStorageDev []"}},
    {"UsbmanagerSetOn",
     {"usbmanager", "set", "on", "0781", "1234"},
     "执行命令 QUellon usbmanager set on 0781 1234",
     {"GetPermission [3,11]"}},
    {"UsbmanagerSetOff",
     {"usbmanager", "set", "off", "0781", "1234"},
     "执行命令 QUellon usbmanager set off 0781 1234",
     {"GetPermission [3,11]"}},
};

// True when `wanted` appears in `journal` in order, other lines allowed between.
bool InOrder(const Lines& journal, const Lines& wanted) {
  auto at = journal.begin();
  for (const std::string& call : wanted) {
    at = std::find(at, journal.end(), call);
    if (at == journal.end()) return false;
    ++at;
  }
  return true;
}

std::string Show(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

class CmdLeafTest : public e2e::Test, public ::testing::WithParamInterface<LeafCase> {};

TEST_P(CmdLeafTest, LogsItsActionLineAndCallsItsOperation) {
  const LeafCase& c = GetParam();
  auto r = Run(c.args, Declining());
  EXPECT_EQ(r.err, "");
  Lines log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "ACTION " + c.action);
  Lines journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0], kStartup);
  EXPECT_TRUE(InOrder(Lines(journal.begin() + 1, journal.end()), c.calls))
      << "journal:" << Show(journal) << "\nwanted:" << Show(c.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, CmdLeafTest, ::testing::ValuesIn(kLeafCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- handlers' own checks: nothing reaches the service ----

struct CheckCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  Lines log;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

const CheckCase kCheckCases[] = {
    {"AppmgrSetBadWord",
     {"appmgr", "set", "ON"},
     "参数错误,应为 'on' 或 'off'\n",
     {"ERROR 参数错误,应为 'on' 或 'off'"}},
    {"KmodUnrmSetBadWord", {"kmod", "unrm", "set", "mod", "ON"}, "Input fault,please check!\n", {}},
    {"KmodUnrmSetEmptyName", {"kmod", "unrm", "set", "", "on"}, "Input fault,please check!\n", {}},
    {"KmodBlacklistAddEmptyName", {"kmod", "blacklist", "add", ""}, "", {}},
    {"KmodBlacklistDelEmptyName", {"kmod", "blacklist", "del", ""}, "", {}},
    {"PackageProtectAddGpgPubkey",
     {"packageProtect", "add", "gpg-pubkey"},
     "该应用没有实际文件，请输入其他应用!\n",
     {}},
};

class CmdCheckTest : public e2e::Test, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CmdCheckTest, EndsBeforeAnyServiceCall) {
  const CheckCase& c = GetParam();
  auto r = Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Table, CmdCheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- USB ids are read as hexadecimal numbers ----

// USB control on, nothing whitelisted but (0, 0x1234); devices whose ids match the cases below
// on their low 16 bits.
constexpr const char* kUsbScenario = R"json({
  "model": {"permission": [1, 1], "whitelist": [[0, 4660]]},
  "methods": {"GetUsbStorageDev": [{"signature": "a(nnssssi)", "values": [[
      [0, 4660, "a", "b", "c", "2024-01-01", 8],
      [1921, -1, "a", "b", "c", "2024-01-01", 8],
      [-1, 2, "a", "b", "c", "2024-01-01", 8]]]}]}})json";

struct UsbCase {
  const char* name;
  std::vector<std::string> args;
  std::string action;
  std::string call;  // the last call of the journal
};

void PrintTo(const UsbCase& c, std::ostream* os) {
  *os << c.name;
}

const UsbCase kUsbCases[] = {
    {"PrefixMakesZero",
     {"usbmanager", "set", "off", "0x0781", "1234"},
     "执行命令 QUellon usbmanager set off 0x0781 1234",
     "DeleteUsbWhitelist [0,4660]"},
    {"CapitalDigits",
     {"usbmanager", "set", "on", "781", "FFFF"},
     "执行命令 QUellon usbmanager set on 781 FFFF",
     "AddUsbWhitelist [1921,65535]"},
    {"NegativeAfterDashDash",
     {"usbmanager", "set", "on", "--", "-1", "2"},
     "执行命令 QUellon usbmanager set on -1 2",
     "AddUsbWhitelist [-1,2]"},
};

class CmdUsbIdTest : public e2e::Test, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(CmdUsbIdTest, ReachTheService) {
  const UsbCase& c = GetParam();
  Scenario(kUsbScenario);
  auto r = Run(c.args);
  EXPECT_EQ(r.out, "成功\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  Lines journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), c.call) << Show(journal);
  Lines log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "ACTION " + c.action);
}

INSTANTIATE_TEST_SUITE_P(Table, CmdUsbIdTest, ::testing::ValuesIn(kUsbCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the completion script ----

class CmdCompletionTest : public e2e::Test {};

TEST_F(CmdCompletionTest, ScriptCompletesInBash) {
  auto r = Run({"completion", "bash"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("# bash completion for quellon")) << r.out;
  EXPECT_EQ(Journal(), Lines{kStartup});
  EXPECT_EQ(LogLines(), Lines{});

  const std::string path = Dir() + "/quellon.bash";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fwrite(r.out.data(), 1, r.out.size(), file);
  std::fclose(file);
  const std::string command =
      "bash --norc --noprofile -c 'source \"$0\" && complete -p quellon && "
      "COMP_WORDS=(quellon sem set \"\"); COMP_CWORD=3; _quellon; echo \"${COMPREPLY[*]}\"' " +
      path;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(out, "complete -o default -F _quellon quellon\nbase enhance\n");
}

}  // namespace
