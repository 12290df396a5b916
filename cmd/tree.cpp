#include "cmd/tree.h"

#include <memory>
#include <optional>

#include "cmd/root.h"
#include "pkg/lang/lang.h"

namespace quellon::cmd {
namespace {

constexpr Node Group(uint8_t depth, std::string_view usage, std::string_view shortKey) {
  return Node{.depth = depth, .usage = usage, .shortKey = shortKey};
}

constexpr Node Leaf(uint8_t depth, std::string_view usage, std::string_view shortKey, Rule rule,
                    Handler run, uint8_t count = 0) {
  return Node{.depth = depth,
              .usage = usage,
              .shortKey = shortKey,
              .rule = rule,
              .count = count,
              .run = run};
}

constexpr Node Exactly(uint8_t n, uint8_t depth, std::string_view usage, std::string_view shortKey,
                       Handler run) {
  return Leaf(depth, usage, shortKey, Rule::kExactly, run, n);
}

constexpr Node WithOffered(Node node, Words offered) {
  node.offered = offered;
  return node;
}

constexpr std::string_view kShells[] = {"bash"};
constexpr std::string_view kSemLevels[] = {"base", "enhance"};
constexpr std::string_view kUnrmHint[] = {"[modename] [on|off]"};

constexpr Node kRootNode{
    .depth = 0, .usage = "quellon", .shortKey = "rootCmd.Short", .longKey = "rootCmd.Long"};

constexpr Node kCompletion{.depth = 1,
                           .usage = "completion [bash]",
                           .rule = Rule::kOneOf,
                           .run = completionRun,
                           .marks = kHidden | kNoFlagsInUse,
                           .fixedShort = "Generate completion script",
                           .fixedLong =
                               "Command:$ quellon completion bash > "
                               "/etc/bash_completion.d/quellon",
                           .valid = {kShells, 1}};

// Takes the place of a help command, so that no command named help exists.
constexpr Node kHelpPlaceholder{.depth = 1, .usage = "", .marks = kHidden};

constexpr auto A = Rule::kAny;
constexpr auto N = Rule::kNone;

// clang-format off
constexpr Node kNodes[] = {
    kRootNode,
    Group(1, "appmgr", "appmgrCmd.Short"),
      Leaf(2, "show", "appmgrCmd.appmgrShowCmd.Short", A, appmgrShowRun),
      Exactly(1, 2, "set [on|off]", "appmgrCmd.appmgrSetCmd.Short", appmgrSetRun),
    Group(1, "appnm", "appnmCmd.Short"),
      Leaf(2, "list", "appnmCmd.appnmListAllCmd.Short", A, appnmListAllRun),
      Exactly(1, 2, "add [appname]", "appnmCmd.appnmAddCmd.Short", appnmAddRun),
      Exactly(1, 2, "del [appname]", "appnmCmd.appnmDelCmd.Short", appnmDelRun),
    kCompletion,
    Group(1, "fileProtect", "fileProtectCmd.Short"),
      Leaf(2, "list", "fileProtectCmd.fileprotectListAllCmd.Short", N, fileprotectListAllRun),
      Exactly(1, 2, "add [filePath]", "fileProtectCmd.fileprotectAddCmd.Short", fileprotectAddRun),
      Exactly(1, 2, "del [filePath]", "fileProtectCmd.fileprotectDelCmd.Short", fileprotectDelRun),
    Group(1, "ima", "imaCmd.Short"),
      Leaf(2, "list", "imaCmd.imalistAllCmd.Short", N, imalistAllRun),
      Leaf(2, "refresh", "imaCmd.imarefreshAllCmd.Short", N, imarefreshAllRun),
      Exactly(1, 2, "reset [filename]", "imaCmd.imaresetCmd.Short", imaresetRun),
      Exactly(1, 2, "add [filename]", "imaCmd.imaaddCmd.Short", imaaddRun),
      Exactly(1, 2, "del [filename]", "imaCmd.imadelCmd.Short", imadelRun),
    Group(1, "kmod", "kmodCmd.Short"),
      Group(2, "blacklist", "kmodCmd.blacklistCmd.Short"),
        Exactly(1, 3, "add [modname]", "kmodCmd.addBlacklist.Short", addBlacklistRun),
        Exactly(1, 3, "del [modname]", "kmodCmd.delBlacklist.Short", delBlacklistRun),
        Leaf(3, "list", "kmodCmd.showBlacklist.Short", N, showBlacklistRun),
      Group(2, "unrm", "kmodCmd.unrmCmd.Short"),
        WithOffered(Exactly(2, 3, "set [modename] [on|off]", "kmodCmd.kmodunrmCmd.Short",
                            kmodunrmRun), {kUnrmHint, 1}),
        Leaf(3, "list", "kmodCmd.KmodUnrmListCmd.Short", N, KmodUnrmListRun),
    Group(1, "processalert", "processAlertCmd.Short"),
      Leaf(2, "on", "processAlertCmd.processAlertSetOnCmd.Short", A, processAlertSetOnRun),
      Leaf(2, "off", "processAlertCmd.processAlertSetOffCmd.Short", A, processAlertSetOffRun),
      Leaf(2, "status", "processAlertCmd.processAlertShowCmd.Short", A, processAlertShowRun),
      Leaf(2, "list", "processAlertCmd.processAlertListAllCmd.Short", N, processAlertListAllRun),
      Group(2, "set", "processAlertCmd.processAlertSetCmd.Short"),
        Exactly(1, 3, "on [rule_num]", "processAlertCmd.processAlertAddCmd.Short", processAlertAddRun),
        Exactly(1, 3, "off [rule_num]", "processAlertCmd.processAlertDelCmd.Short", processAlertDelRun),
    Group(1, "packageProtect", "packageProtectCmd.Short"),
      Leaf(2, "list", "packageProtectCmd.protectListAllCmd.Short", N, protectListAllRun),
      Exactly(1, 2, "add [packagename]", "packageProtectCmd.protectAddCmd.Short", protectAddRun),
      Exactly(1, 2, "del [packagename]", "packageProtectCmd.protectDelCmd.Short", protectDelRun),
    Group(1, "selinux", "selinuxCmd.Short"),
      Group(2, "admins", "adminsCmd.Short"),
        Exactly(0, 3, "status", "selinuxCmd.adminsStatus.Short", adminsStatusRun),
        Exactly(0, 3, "on", "selinuxCmd.adminsOn.Short", adminsOnRun),
        Exactly(0, 3, "off", "selinuxCmd.adminsOff.Short", adminsOffRun),
    Group(1, "sem", "semCmd.Short"),
      WithOffered(Exactly(1, 2, "set [base|enhance]", "semCmd.setSemMode.Short", semSetRun),
                  {kSemLevels, 2}),
      Leaf(2, "get", "semCmd.getSemMode.Short", N, semGetRun),
      Leaf(2, "list", "semCmd.listSemMode.Short", N, semListRun),
    Group(1, "unkill", "unkillCmd.Short"),
      Leaf(2, "list", "unkillCmd.unkillListAllCmd.Short", N, unkillListAllRun),
      Exactly(1, 2, "add [appPath]", "unkillCmd.unkillAddCmd.Short", unkillAddRun),
      Exactly(1, 2, "del [appPath]", "unkillCmd.unkillDelCmd.Short", unkillDelRun),
    Group(1, "usbmanager", "usbmanagerCmd.Short"),
      Leaf(2, "on", "usbmanagerCmd.usbmanagerSetOnCmd.Short", A, usbmanagerSetOnRun),
      Leaf(2, "off", "usbmanagerCmd.usbmanagerSetOffCmd.Short", A, usbmanagerSetOffRun),
      Leaf(2, "status", "usbmanagerCmd.usbmanagerShowCmd.Short", A, usbmanagerShowRun),
      Leaf(2, "list", "usbmanagerCmd.usbmanagerListAllCmd.Short", N, usbmanagerListAllRun),
      Group(2, "set", "usbmanagerCmd.usbmanagerSetCmd.Short"),
        Exactly(2, 3, "on [idProduct] [idVendor] ", "usbmanagerCmd.usbmanagerAddCmd.Short", usbmanagerAddRun),
        Exactly(2, 3, "off [idProduct] [idVendor]", "usbmanagerCmd.usbmanagerDelCmd.Short", usbmanagerDelRun),
    kHelpPlaceholder,
};
// clang-format on

constexpr size_t kCount = std::size(kNodes);

// The help catalogue and the texts taken from it so far; nodes with fixed texts keep them in
// the table. A text is looked up when it is first asked for: most runs print none.
struct Texts {
  std::unique_ptr<lang::HelpCatalogue> catalogue;
  std::array<std::optional<std::string>, kCount> shortText;
  std::array<std::optional<std::string>, kCount> longText;
};

Texts& texts() {
  static Texts t;
  return t;
}

// Looks up a key path such as "appmgrCmd.appmgrShowCmd.Short" in the help catalogue.
std::string Find(const lang::HelpCatalogue& catalogue, std::string_view path) {
  std::string_view part[3];
  size_t n = 0;
  while (n < 2) {
    size_t dot = path.find('.');
    if (dot == std::string_view::npos) break;
    part[n++] = path.substr(0, dot);
    path.remove_prefix(dot + 1);
  }
  part[n++] = path;
  if (n == 2) return catalogue.Find({part[0], part[1]});
  return catalogue.Find({part[0], part[1], part[2]});
}

// The text under `key`, looked up on first use; "" until BuildTree has run.
std::string_view TextOf(std::optional<std::string>& text, std::string_view key) {
  const Texts& t = texts();
  if (!t.catalogue) return "";
  if (!text) text = Find(*t.catalogue, key);
  return *text;
}

}  // namespace

std::span<const Node> Tree() {
  return kNodes;
}

size_t Parent(size_t node) {
  size_t i = node;
  while (i > 0 && kNodes[i].depth >= kNodes[node].depth) --i;
  return i;
}

std::string CommandPath(size_t node) {
  std::string path(kNodes[node].name());
  while (node != kRoot) {
    node = Parent(node);
    std::string_view name = kNodes[node].name();
    path.insert(path.begin(), ' ');
    path.insert(0, name);
  }
  return path;
}

void BuildTree() {
  Texts& t = texts();
  t.catalogue = std::make_unique<lang::HelpCatalogue>();
  t.shortText.fill(std::nullopt);
  t.longText.fill(std::nullopt);
  // A catalogue that could not be opened or read is reported once for every text of the tree,
  // here, before anything else is printed, whether or not the run takes a text.
  for (const Node& node : kNodes) {
    if (!node.shortKey.empty()) t.catalogue->ReportFailures();
    if (!node.longKey.empty()) t.catalogue->ReportFailures();
  }
}

bool TreeBuilt() {
  return texts().catalogue != nullptr;
}

std::string_view ShortText(size_t node) {
  if (kNodes[node].shortKey.empty()) return kNodes[node].fixedShort;
  return TextOf(texts().shortText[node], kNodes[node].shortKey);
}

std::string_view LongText(size_t node) {
  if (kNodes[node].longKey.empty()) return kNodes[node].fixedLong;
  return TextOf(texts().longText[node], kNodes[node].longKey);
}

}  // namespace quellon::cmd
