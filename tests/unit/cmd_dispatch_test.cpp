// Dispatch, help, usage and command-line errors, run in process through Execute. The help
// texts come from the catalogue under /etc/quellon/lang, so every run happens in a sandboxed
// copy of this program whose /etc holds exactly the catalogue the test wants.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/handlers.h"
#include "cmd/root.h"
#include "cmd_capture.h"
#include "pkg/log/logger.h"
#include "sandbox.h"

namespace quellon::cmd {
namespace {

namespace fs = std::filesystem;

using Words = std::vector<std::string>;

constexpr const char* kLogPath = "/var/log/quellon/quellon-cli.log";

enum class Catalogue { kMissing, kShipped, kCustom };

struct Setup {
  Catalogue catalogue = Catalogue::kMissing;
  std::string lang = "en_US.UTF-8";
  std::string custom = {};                   // the help catalogue for kCustom
  std::optional<Catalogue> afterBuild = {};  // what the catalogue becomes once the tree is built
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

struct Batch {
  sandbox::Outcome outcome;
  std::vector<Result> results;
  std::string build;  // what building the tree printed
  std::string log;    // the operation log after all lines ran
};

void PrepareCatalogue(const Setup& setup, Catalogue catalogue) {
  fs::remove_all("/etc/quellon/lang");
  if (catalogue == Catalogue::kMissing) return;
  fs::create_directories("/etc/quellon/lang");
  if (catalogue == Catalogue::kCustom) {
    sandbox::WriteFile("/etc/quellon/lang/lang.json", setup.custom);
    return;
  }
  for (const char* name : {"lang.json", "output.json"})
    sandbox::WriteFile(std::string("/etc/quellon/lang/") + name,
                       sandbox::ReadFile(std::string(QUELLON_SOURCE_DIR "/data/lang/") + name));
}

// Builds the tree and runs the command lines one after the other in one sandboxed copy, with the
// log threshold raised as the start-up sequence does.
Batch RunLines(const std::vector<Words>& lines, const Setup& setup = {}) {
  auto body = [&](sandbox::Report& report) {
    PrepareCatalogue(setup, setup.catalogue);
    fs::create_directories("/var/log/quellon");
    log::GetLogger().SetLogLevel(log::SYSTEM);
    {
      cmdtest::Capture capture;
      BuildTree();
      capture.Finish();
      report.Put("build", capture.out + capture.err);
    }
    if (setup.afterBuild) PrepareCatalogue(setup, *setup.afterBuild);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string_view> words(lines[i].begin(), lines[i].end());
      cmdtest::Capture capture;
      const int status = Execute(words);
      capture.Finish();
      report.Put("out" + std::to_string(i), capture.out);
      report.Put("err" + std::to_string(i), capture.err);
      report.Put("status" + std::to_string(i), std::to_string(status));
    }
    report.Put("log", sandbox::ReadFile(kLogPath));
  };
  Batch batch;
  batch.outcome = sandbox::Run(
      body, sandbox::WithEnv({setup.lang.empty() ? std::string("LANG") : "LANG=" + setup.lang}));
  batch.build = batch.outcome.value("build");
  batch.log = batch.outcome.value("log");
  for (size_t i = 0; i < lines.size(); ++i) {
    Result r;
    r.out = batch.outcome.value("out" + std::to_string(i));
    r.err = batch.outcome.value("err" + std::to_string(i));
    const std::string status = batch.outcome.value("status" + std::to_string(i));
    r.status = status.empty() ? -1 : std::stoi(status);
    batch.results.push_back(r);
  }
  return batch;
}

std::string Join(const Words& words) {
  std::string line = "quellon";
  for (const std::string& w : words) line += " [" + w + "]";
  return line;
}

// ---- expected texts with the help catalogue missing ----

const std::string kRootUsage =
    "Usage:\n"
    "  quellon [command]\n"
    "\n"
    "Available Commands:\n"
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
    "  usbmanager     \n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for quellon\n"
    "\n"
    "Use \"quellon [command] --help\" for more information about a command.\n";

const std::string kKmodHelp =
    "Usage:\n"
    "  quellon kmod [command]\n"
    "\n"
    "Available Commands:\n"
    "  blacklist   \n"
    "  unrm        \n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for kmod\n"
    "\n"
    "Use \"quellon kmod [command] --help\" for more information about a command.\n";

std::string LeafUsage(const std::string& useLine, const std::string& name) {
  return "Usage:\n  " + useLine + "\n\nFlags:\n  -h, --help   help for " + name + "\n";
}

const std::string kImaListUsage = LeafUsage("quellon ima list [flags]", "list");
const std::string kAppmgrSetUsage = LeafUsage("quellon appmgr set [on|off] [flags]", "set");
const std::string kAppmgrShowUsage = LeafUsage("quellon appmgr show [flags]", "show");
const std::string kUsbSetOnUsage =
    LeafUsage("quellon usbmanager set on [idProduct] [idVendor]  [flags]", "on");
const std::string kCompletionUsage = LeafUsage("quellon completion [bash]", "completion");
const std::string kCompletionLong =
    "Command:$ quellon completion bash > /etc/bash_completion.d/quellon\n\n";

std::string RootError(const std::string& message) {
  return "Error: " + message + "\nRun 'quellon --help' for usage.\n";
}

std::string UsageError(const std::string& message, const std::string& usage) {
  return "Error: " + message + "\n" + usage + "\n";
}

struct Case {
  Words words;
  std::string out;
  std::string err;
  int status;
};

void ExpectCases(const std::vector<Case>& cases, const Setup& setup = {}) {
  std::vector<Words> lines;
  for (const Case& c : cases) lines.push_back(c.words);
  Batch batch = RunLines(lines, setup);
  SANDBOX_OR_SKIP(batch.outcome);
  ASSERT_EQ(batch.outcome.status, 0) << batch.outcome.out << batch.outcome.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(Join(cases[i].words));
    EXPECT_EQ(batch.results[i].out, cases[i].out);
    EXPECT_EQ(batch.results[i].err, cases[i].err);
    EXPECT_EQ(batch.results[i].status, cases[i].status);
  }
}

// ---- tests ----

TEST(CmdBuildTest, MissingHelpCatalogueReportsEachOfTheSixtyLookups) {
  Batch batch = RunLines({});
  SANDBOX_OR_SKIP(batch.outcome);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "error opening json file\nerror reading json file\n";
  EXPECT_EQ(batch.build, expected);
}

TEST(CmdBuildTest, ShippedCatalogueBuildsQuietly) {
  Batch batch = RunLines({}, {.catalogue = Catalogue::kShipped});
  SANDBOX_OR_SKIP(batch.outcome);
  EXPECT_EQ(batch.build, "");
}

// The catalogue is read when the tree is built and its texts are looked up when printed: what
// becomes of the file in between changes neither the texts nor the failure lines.
TEST(CmdBuildTest, TextsAreThoseOfTheCatalogueReadWhenTheTreeWasBuilt) {
  const std::vector<Words> lines = {{"--help"}, {"kmod", "--help"}, {"kmod", "nope", "-x"}};
  Batch kept = RunLines(lines, {.catalogue = Catalogue::kShipped});
  Batch removed =
      RunLines(lines, {.catalogue = Catalogue::kShipped, .afterBuild = Catalogue::kMissing});
  SANDBOX_OR_SKIP(kept.outcome);
  SANDBOX_OR_SKIP(removed.outcome);
  EXPECT_EQ(removed.build, "");
  ASSERT_EQ(removed.results.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(Join(lines[i]));
    EXPECT_EQ(removed.results[i].out, kept.results[i].out);
    EXPECT_EQ(removed.results[i].err, kept.results[i].err);
    EXPECT_EQ(removed.results[i].status, kept.results[i].status);
  }
  EXPECT_NE(kept.results[0].out, kRootUsage);  // the shipped texts are there
}

TEST(CmdBuildTest, ACatalogueMissingWhenTheTreeWasBuiltStaysMissing) {
  Batch batch = RunLines({{"--help"}, {"kmod"}},
                         {.catalogue = Catalogue::kMissing, .afterBuild = Catalogue::kShipped});
  SANDBOX_OR_SKIP(batch.outcome);
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "error opening json file\nerror reading json file\n";
  EXPECT_EQ(batch.build, expected);
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_EQ(batch.results[0].out, kRootUsage);  // no failure line again, no text
  EXPECT_EQ(batch.results[1].out, kKmodHelp);
}

TEST(CmdDispatchTest, HelpWithoutCatalogue) {
  ExpectCases({
      {{}, kRootUsage, "", 0},
      {{"--help"}, kRootUsage, "", 0},
      {{"-h"}, kRootUsage, "", 0},
      {{"--"}, kRootUsage, "", 0},
      {{"kmod"}, kKmodHelp, "", 0},
      {{"kmod", "help"}, kKmodHelp, "", 0},
      {{"kmod", "foo"}, kKmodHelp, "", 0},
      {{"kmod", "foo", "bar"}, kKmodHelp, "", 0},
      {{"kmod", ""}, kKmodHelp, "", 0},
      {{"kmod", "--", "blacklist"}, kKmodHelp, "", 0},
      {{"--help", "kmod"}, kKmodHelp, "", 0},
      {{"-h", "kmod", "unrm", "set"},
       LeafUsage("quellon kmod unrm set [modename] [on|off] [flags]", "set"),
       "",
       0},
      {{"appmgr", "set", "--help"}, kAppmgrSetUsage, "", 0},
      {{"appmgr", "set", "-h", "on", "off"}, kAppmgrSetUsage, "", 0},
      {{"ima", "list", "x", "--help"}, kImaListUsage, "", 0},
      {{"appmgr", "show", "-hh"}, kAppmgrShowUsage, "", 0},
      {{"usbmanager", "set", "on", "--help"}, kUsbSetOnUsage, "", 0},
      {{"completion", "--help"}, kCompletionLong + kCompletionUsage, "", 0},
      {{"completion", "zsh", "-h"}, kCompletionLong + kCompletionUsage, "", 0},
      {{"selinux", "admins", "on", "--help"},
       LeafUsage("quellon selinux admins on [flags]", "on"),
       "",
       0},
      {{"usbmanager", "set"},
       "Usage:\n"
       "  quellon usbmanager set [command]\n"
       "\n"
       "Available Commands:\n"
       "  off         \n"
       "  on          \n"
       "\n"
       "Flags:\n"
       "  -h, --help   help for set\n"
       "\n"
       "Use \"quellon usbmanager set [command] --help\" for more information about a "
       "command.\n",
       "",
       0},
  });
}

TEST(CmdDispatchTest, UnknownCommandAtTheRoot) {
  ExpectCases({
      {{"foo"}, "", RootError("unknown command \"foo\" for \"quellon\""), 1},
      {{"help"}, "", RootError("unknown command \"help\" for \"quellon\""), 1},
      {{"help", "kmod"}, "", RootError("unknown command \"help\" for \"quellon\""), 1},
      {{"se"},
       "",
       RootError(
           "unknown command \"se\" for \"quellon\"\n\nDid you mean this?\n\tselinux\n\tsem\n"),
       1},
      {{"kmd"},
       "",
       RootError("unknown command \"kmd\" for \"quellon\"\n\nDid you mean this?\n\tima\n\tkmod\n"),
       1},
      // Both sides are lower-cased; the order is the order in which the areas were added.
      {{"PROCESSALERT"},
       "",
       RootError("unknown command \"PROCESSALERT\" for \"quellon\"\n\nDid you mean "
                 "this?\n\tprocessalert\n"),
       1},
      {{"fileprotect"},
       "",
       RootError("unknown command \"fileprotect\" for \"quellon\"\n\nDid you mean "
                 "this?\n\tfileProtect\n"),
       1},
      {{"p"},
       "",
       RootError("unknown command \"p\" for \"quellon\"\n\nDid you mean "
                 "this?\n\tprocessalert\n\tpackageProtect\n"),
       1},
      {{"usbmanger"},
       "",
       RootError("unknown command \"usbmanger\" for \"quellon\"\n\nDid you mean "
                 "this?\n\tusbmanager\n"),
       1},
      // completion is hidden: never suggested.
      {{"completio"}, "", RootError("unknown command \"completio\" for \"quellon\""), 1},
      {{"--", "appmgr"},
       "",
       RootError("unknown command \"appmgr\" for \"quellon\"\n\nDid you mean this?\n\tappmgr\n"),
       1},
      {{"foo", "--help"}, "", RootError("unknown command \"foo\" for \"quellon\""), 1},
      {{"foo", "--all"}, "", RootError("unknown command \"foo\" for \"quellon\""), 1},
      {{"-"}, "", RootError("unknown command \"-\" for \"quellon\""), 1},
      {{"-", "appmgr"}, "", RootError("unknown command \"-\" for \"quellon\""), 1},
      // An empty word names no command (not even the help placeholder) and prefixes every name.
      {{""},
       "",
       RootError("unknown command \"\" for \"quellon\"\n\nDid you mean "
                 "this?\n\tappmgr\n\tappnm\n\tfileProtect\n\tima\n\tkmod\n\tprocessalert\n"
                 "\tpackageProtect\n\tselinux\n\tsem\n\tunkill\n\tusbmanager\n"),
       1},
      {{"\xff"}, "", RootError("unknown command \"\\xff\" for \"quellon\""), 1},
      {{"a\"b\\c\n"}, "", RootError("unknown command \"a\\\"b\\\\c\\n\" for \"quellon\""), 1},
      {{"内核"}, "", RootError("unknown command \"内核\" for \"quellon\""), 1},
  });
}

TEST(CmdDispatchTest, ArgumentRules) {
  ExpectCases({
      {{"ima", "list", "x"},
       "",
       UsageError("unknown command \"x\" for \"quellon ima list\"", kImaListUsage),
       1},
      {{"ima", "list", "--", "-x"},
       "",
       UsageError("unknown command \"-x\" for \"quellon ima list\"", kImaListUsage),
       1},
      {{"ima", "list", "-"},
       "",
       UsageError("unknown command \"-\" for \"quellon ima list\"", kImaListUsage),
       1},
      {{"ima", "list", "list"},
       "",
       UsageError("unknown command \"list\" for \"quellon ima list\"", kImaListUsage),
       1},
      {{"sem", "get", "x", "y"},
       "",
       UsageError("unknown command \"x\" for \"quellon sem get\"",
                  LeafUsage("quellon sem get [flags]", "get")),
       1},
      {{"appmgr", "set"}, "", UsageError("accepts 1 arg(s), received 0", kAppmgrSetUsage), 1},
      {{"appmgr", "set", "on", "off"},
       "",
       UsageError("accepts 1 arg(s), received 2", kAppmgrSetUsage),
       1},
      {{"usbmanager", "set", "on", "1"},
       "",
       UsageError("accepts 2 arg(s), received 1", kUsbSetOnUsage),
       1},
      {{"selinux", "admins", "status", "x"},
       "",
       UsageError("accepts 0 arg(s), received 1",
                  LeafUsage("quellon selinux admins status [flags]", "status")),
       1},
      {{"processalert", "set", "off"},
       "",
       UsageError("accepts 1 arg(s), received 0",
                  LeafUsage("quellon processalert set off [rule_num] [flags]", "off")),
       1},
      {{"completion", "zsh"},
       "",
       UsageError("invalid argument \"zsh\" for \"quellon completion\"", kCompletionUsage),
       1},
      {{"completion", "BASH"},
       "",
       UsageError("invalid argument \"BASH\" for \"quellon completion\"", kCompletionUsage),
       1},
      {{"completion"}, "", UsageError("accepts 1 arg(s), received 0", kCompletionUsage), 1},
      {{"completion", "bash", "zsh"},
       "",
       UsageError("accepts 1 arg(s), received 2", kCompletionUsage),
       1},
  });
}

TEST(CmdDispatchTest, UnknownFlags) {
  ExpectCases({
      {{"appmgr", "show", "--all"}, "", UsageError("unknown flag: --all", kAppmgrShowUsage), 1},
      {{"appmgr", "show", "--all=1"}, "", UsageError("unknown flag: --all=1", kAppmgrShowUsage), 1},
      {{"appmgr", "show", "--help=true"},
       "",
       UsageError("unknown flag: --help=true", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-x"},
       "",
       UsageError("unknown shorthand flag: 'x' in -x", kAppmgrShowUsage),
       1},
      // Letters are read in turn: an unknown one fails even after -h, and an error beats help.
      {{"appmgr", "show", "-hx"},
       "",
       UsageError("unknown shorthand flag: 'x' in -hx", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "--help", "--all"},
       "",
       UsageError("unknown flag: --all", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-H"},
       "",
       UsageError("unknown shorthand flag: 'H' in -H", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\xe4\xb8\xad"},
       "",
       UsageError("unknown shorthand flag: '\xe4\xb8\xad' in -\xe4\xb8\xad", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\xff"},
       "",
       UsageError("unknown shorthand flag: '\\xff' in -\xff", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-'"},
       "",
       UsageError("unknown shorthand flag: '\\'' in -'", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\t"},
       "",
       UsageError("unknown shorthand flag: '\\t' in -\t", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\""},
       "",
       UsageError("unknown shorthand flag: '\"' in -\"", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\x01"},
       "",
       UsageError("unknown shorthand flag: '\\x01' in -\x01", kAppmgrShowUsage),
       1},
      // An ill-formed sequence (overlong, surrogate) counts byte by byte.
      {{"appmgr", "show", "-\xe0\x80\x80"},
       "",
       UsageError("unknown shorthand flag: '\\xe0' in -\xe0\x80\x80", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-\xed\xa0\x80"},
       "",
       UsageError("unknown shorthand flag: '\\xed' in -\xed\xa0\x80", kAppmgrShowUsage),
       1},
      {{"appmgr", "show", "-h\xf0\x9f\x98\x80"},
       "",
       UsageError("unknown shorthand flag: '\xf0\x9f\x98\x80' in -h\xf0\x9f\x98\x80",
                  kAppmgrShowUsage),
       1},
      {{"-1"}, "", UsageError("unknown shorthand flag: '1' in -1", kRootUsage), 1},
      {{"usbmanager", "set", "on", "-1", "2"},
       "",
       UsageError("unknown shorthand flag: '1' in -1", kUsbSetOnUsage),
       1},
      // Flags before the command words belong to the command that is found.
      {{"--verbose", "appmgr", "show"},
       "",
       UsageError("unknown flag: --verbose", kAppmgrShowUsage),
       1},
      {{"kmod", "--all"}, "", UsageError("unknown flag: --all", kKmodHelp), 1},
      // Flag errors come before argument errors.
      {{"ima", "list", "x", "--all"}, "", UsageError("unknown flag: --all", kImaListUsage), 1},
  });
}

TEST(CmdDispatchTest, VeryLongWordsAreQuotedWhole) {
  const std::string word(100000, 'z');
  ExpectCases({
      {{word}, "", RootError("unknown command \"" + word + "\" for \"quellon\""), 1},
      {{"ima", "list", word},
       "",
       UsageError("unknown command \"" + word + "\" for \"quellon ima list\"", kImaListUsage),
       1},
  });
}

// Handlers whose own checks end the command before any service call.
TEST(CmdHandlerChecksTest, RefusalsPrintTheirLineAndLogOnlyWhatTheyShould) {
  std::vector<Words> lines = {
      {"kmod", "unrm", "set", "mod", "ON"},
      {"kmod", "unrm", "set", "", "on"},
      {"kmod", "unrm", "set", "mod", ""},
      {"packageProtect", "add", "gpg-pubkey"},
      {"kmod", "blacklist", "add", ""},
      {"kmod", "blacklist", "del", ""},
      {"appmgr", "set", "ON"},
  };
  Batch batch = RunLines(lines);
  SANDBOX_OR_SKIP(batch.outcome);
  const std::vector<Result> expected = {
      {"Input fault,please check!\n", "", 0},
      {"Input fault,please check!\n", "", 0},
      {"Input fault,please check!\n", "", 0},
      {"该应用没有实际文件，请输入其他应用!\n", "", 0},
      {"", "", 0},
      {"", "", 0},
      {"参数错误,应为 'on' 或 'off'\n", "", 0},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(Join(lines[i]));
    EXPECT_EQ(batch.results[i].out, expected[i].out);
    EXPECT_EQ(batch.results[i].err, expected[i].err);
    EXPECT_EQ(batch.results[i].status, expected[i].status);
  }
  // Only the bad word of appmgr set is logged: one ERROR record, and no ACTION line at all.
  ASSERT_EQ(std::count(batch.log.begin(), batch.log.end(), '\n'), 1) << batch.log;
  EXPECT_NE(batch.log.find("] [ERROR  ] [appcontrol.cpp:"), std::string::npos) << batch.log;
  EXPECT_TRUE(batch.log.ends_with("] 参数错误,应为 'on' 或 'off'\n")) << batch.log;
}

TEST(CmdDispatchTest, HelpAndErrorsLeaveTheLogUntouched) {
  Batch batch = RunLines({{"appmgr", "set"},
                          {"appmgr", "set", "--help"},
                          {"ima", "list", "x"},
                          {"completion", "zsh"},
                          {"appmgr", "show", "--all"},
                          {"foo"},
                          {"kmod", "foo"}});
  SANDBOX_OR_SKIP(batch.outcome);
  EXPECT_EQ(batch.log, "");
}

TEST(CmdCompletionCommandTest, WritesTheScriptOfTheWholeTree) {
  Batch batch = RunLines({{"completion", "bash"}, {"-h", "completion", "--", "bash"}});
  SANDBOX_OR_SKIP(batch.outcome);
  EXPECT_EQ(batch.results[0].out, BashCompletionScript());
  EXPECT_EQ(batch.results[0].err, "");
  EXPECT_EQ(batch.results[0].status, 0);
  EXPECT_TRUE(batch.results[0].out.starts_with("# bash completion for quellon"));
  EXPECT_EQ(batch.results[1].out, kCompletionLong + kCompletionUsage);
  EXPECT_EQ(batch.log, "");
}

// ---- help texts from the catalogue ----

const std::string kRootHelpEnglish =
    "quellon manages the Quellon host-hardening service: USB device control, application "
    "control, protected files, packages and programs, integrity measurement, kernel module "
    "protection, process alerts, three-admin mode and the security baseline.\n"
    "\n"
    "Usage:\n"
    "  quellon [command]\n"
    "\n"
    "Available Commands:\n"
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
    "  usbmanager     USB device control\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for quellon\n"
    "\n"
    "Use \"quellon [command] --help\" for more information about a command.\n";

const std::string kRootHelpChinese =
    "quellon 用于管理 Quellon 主机加固服务：USB 设备管控、应用管控、文件/软件包/进程保护、"
    "完整性度量、内核模块防护、进程行为告警、三权分立和安全基线。\n"
    "\n"
    "Usage:\n"
    "  quellon [command]\n"
    "\n"
    "Available Commands:\n"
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
    "  usbmanager     USB 设备管控\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for quellon\n"
    "\n"
    "Use \"quellon [command] --help\" for more information about a command.\n";

class CmdEnglishHelpTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CmdEnglishHelpTest, RootHelp) {
  ExpectCases({{{}, kRootHelpEnglish, "", 0}, {{"--help"}, kRootHelpEnglish, "", 0}},
              {.catalogue = Catalogue::kShipped, .lang = GetParam()});
}

// LANG unset, English, and a Chinese locale that is not zh_CN.
INSTANTIATE_TEST_SUITE_P(Langs, CmdEnglishHelpTest,
                         ::testing::Values("", "en_US.UTF-8", "zh_TW.UTF-8"));

TEST(CmdHelpTextTest, RootHelpInChinese) {
  ExpectCases({{{}, kRootHelpChinese, "", 0}},
              {.catalogue = Catalogue::kShipped, .lang = "zh_CN.UTF-8"});
}

TEST(CmdHelpTextTest, GroupAndLeafHelpInChinese) {
  ExpectCases(
      {
          {{"kmod", "unrm"},
           "禁止卸载的内核模块\n"
           "\n"
           "Usage:\n"
           "  quellon kmod unrm [command]\n"
           "\n"
           "Available Commands:\n"
           "  list        列出防卸载保护的模块\n"
           "  set         开启或关闭模块的防卸载保护\n"
           "\n"
           "Flags:\n"
           "  -h, --help   help for unrm\n"
           "\n"
           "Use \"quellon kmod unrm [command] --help\" for more information about a command.\n",
           "",
           0},
          {{"appmgr", "set", "-h"}, "开启或关闭应用管控\n\n" + kAppmgrSetUsage, "", 0},
          // The usage block of an error carries no help text.
          {{"appmgr", "set"}, "", UsageError("accepts 1 arg(s), received 0", kAppmgrSetUsage), 1},
          // The completion command's texts are fixed.
          {{"completion", "--help"}, kCompletionLong + kCompletionUsage, "", 0},
      },
      {.catalogue = Catalogue::kShipped, .lang = "zh_CN.UTF-8"});
}

TEST(CmdHelpTextTest, LongTextWinsAndTrailingWhiteSpaceGoes) {
  const std::string catalogue = R"({
    "rootCmd": {"Short": {"en": "short root"}, "Long": {"en": "Long root.\n  line two \t\n\u3000\u00a0"}},
    "kmodCmd": {"Short": {"en": "kmod text \n"}, "unrmCmd": {"Short": {"en": "  unrm  "}}},
    "imaCmd": {"Short": {"en": "   \n"}}
  })";
  // A listed short text is printed as it stands, white space and all.
  const std::string rootRows =
      "Available Commands:\n"
      "  appmgr         \n"
      "  appnm          \n"
      "  fileProtect    \n"
      "  ima" +
      std::string(11 + 1 + 3, ' ') + "\n\n" + "  kmod" + std::string(10 + 1, ' ') +
      "kmod text \n\n";
  ExpectCases(
      {
          {{"kmod"},
           "kmod text\n\nUsage:\n  quellon kmod [command]\n\nAvailable Commands:\n"
           "  blacklist   \n"
           "  unrm" +
               std::string(7 + 1 + 2, ' ') +
               "unrm  \n"
               "\n"
               "Flags:\n  -h, --help   help for kmod\n\n"
               "Use \"quellon kmod [command] --help\" for more information about a command.\n",
           "",
           0},
          // A text of white space only is no text.
          {{"ima", "--help"},
           "Usage:\n  quellon ima [command]\n\nAvailable Commands:\n"
           "  add         \n  del         \n  list        \n  refresh     \n  reset       \n"
           "\nFlags:\n  -h, --help   help for ima\n\n"
           "Use \"quellon ima [command] --help\" for more information about a command.\n",
           "",
           0},
          {{},
           "Long root.\n  line two\n\nUsage:\n  quellon [command]\n\n" + rootRows +
               "  packageProtect \n  processalert   \n  selinux        \n  sem            \n"
               "  unkill         \n  usbmanager     \n\nFlags:\n  -h, --help   help for quellon\n\n"
               "Use \"quellon [command] --help\" for more information about a command.\n",
           "",
           0},
      },
      {.catalogue = Catalogue::kCustom, .custom = catalogue});
}

TEST(CmdHelpTextTest, ShortTextWhenThereIsNoLongText) {
  ExpectCases({{{}, "only short\n\n" + kRootUsage, "", 0}},
              {.catalogue = Catalogue::kCustom,
               .custom = R"({"rootCmd": {"Short": {"en": "only short"}}})"});
}

}  // namespace
}  // namespace quellon::cmd
