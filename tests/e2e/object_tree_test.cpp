// The stand-in as D-Bus tools see it: busctl and gdbus walk its object tree and introspect
// every object; Peer and Properties answer as on any service. These standard interfaces are the
// bus's own business: none of their calls is journaled.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr const char* kService = "org.tovrik.Quellon";

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class IntrospectTest : public e2e::Test {
 protected:
  // busctl in the test's sandbox and on its bus, in a locale that always exists.
  e2e::Outcome Busctl(std::vector<std::string> args) {
    args.insert(args.begin(), "busctl");
    e2e::RunOptions options;
    options.lang = "C.UTF-8";
    return RunCommand(args, options);
  }
};

// The tree `busctl tree` draws, read back as "parent child" lines: a node's parent is the
// nearest line above it that starts further left. Only the objects and their nesting are ours;
// the glyphs and blanks before a path are busctl's and change between its versions ("└─/org",
// "└─ /org").
Lines TreeEdges(const std::string& drawing) {
  struct Node {
    size_t column;
    std::string path;
  };
  std::vector<Node> above;
  Lines edges;
  for (const std::string& line : SplitLines(drawing)) {
    const size_t at = line.find('/');
    if (at == std::string::npos) {
      edges.push_back("not a node: " + line);
      continue;
    }
    // Columns in code points: the glyphs are several bytes each.
    const size_t column =
        std::count_if(line.begin(), line.begin() + at, [](char c) { return (c & 0xC0) != 0x80; });
    const std::string path = line.substr(at);
    while (!above.empty() && above.back().column >= column) above.pop_back();
    edges.push_back((above.empty() ? std::string("-") : above.back().path) + " " + path);
    above.push_back({column, path});
  }
  return edges;
}

TEST(TreeEdgesTest, ReadsNestingFromEitherDrawing) {
  const Lines expected{"- /a", "/a /a/b", "/a/b /a/b/c", "/a /a/d", "/a/d /a/d/e"};
  EXPECT_EQ(TreeEdges("└─/a\n  ├─/a/b\n  │ └─/a/b/c\n  └─/a/d\n    └─/a/d/e\n"), expected);
  EXPECT_EQ(TreeEdges("└─ /a\n   ├─ /a/b\n   │  └─ /a/b/c\n   └─ /a/d\n      └─ /a/d/e\n"),
            expected);
  EXPECT_EQ(TreeEdges("└─/a\n  └─/b\n"), (Lines{"- /a", "/a /b"}));
  EXPECT_EQ(TreeEdges("└─/a\n└─/b\n"), (Lines{"- /a", "- /b"}));
  EXPECT_EQ(TreeEdges("oops\n"), (Lines{"not a node: oops"}));
}

TEST_F(IntrospectTest, BusctlTreeShowsEveryObjectOfTheService) {
  auto r = Busctl({"tree", kService});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(TreeEdges(r.out),
            (Lines{"- /org", "/org /org/tovrik", "/org/tovrik /org/tovrik/Quellon",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/AppControl",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/AppNetManager",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/DeviceProtect",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/FileProtect",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/KmodProtect",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/ProcessAlert",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/ProcessProtect",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/QuellonModule",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/SecurityEnhance",
                   "/org/tovrik/Quellon /org/tovrik/Quellon/Selinux"}))
      << r.out;
  EXPECT_EQ(Journal(), Lines{});
}

// What `busctl introspect` lists for one object, without the header line and the standard
// interfaces, each line's columns joined by one blank: ".Member method IN OUT".
struct ObjectMembers {
  const char* object;  // last element of the object path and of the interface name
  Lines members;
};

class IntrospectObjectTest : public IntrospectTest,
                             public ::testing::WithParamInterface<ObjectMembers> {};

TEST_P(IntrospectObjectTest, BusctlIntrospectListsEveryMethodWithItsSignatures) {
  const ObjectMembers& expected = GetParam();
  const std::string path = std::string("/org/tovrik/Quellon/") + expected.object;
  const std::string interface = std::string("org.tovrik.Quellon.") + expected.object;
  auto r = Busctl({"introspect", "--no-legend", kService, path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Members follow their interface's line; busctl sorts interfaces and members by name.
  Lines standard, own;
  Lines* into = nullptr;
  for (const std::string& line : SplitLines(r.out)) {
    std::istringstream columns(line);
    std::string name, type, signature, result, flags;
    columns >> name >> type >> signature >> result >> flags;
    if (type == "interface") {
      into = name == interface ? &own : &standard;
      if (name != interface) standard.push_back(name);
      continue;
    }
    ASSERT_NE(into, nullptr) << line;
    if (into == &own) own.push_back(name + " " + type + " " + signature + " " + result);
  }
  EXPECT_EQ(standard, (Lines{"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                             "org.freedesktop.DBus.Properties"}));
  EXPECT_EQ(own, expected.members);
  EXPECT_EQ(Journal(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Objects, IntrospectObjectTest,
    ::testing::Values(
        ObjectMembers{"AppControl",
                      {".GetAppControlOnOff method - b", ".SetAppControlOnOff method b i"}},
        ObjectMembers{
            "AppNetManager",
            {".AppGetAllNetworkStatus method - a(sb)i", ".AppSetNetworkStatus method sb i"}},
        ObjectMembers{"DeviceProtect",
                      {".AddUsbWhitelist method ii u", ".DeleteUsbWhitelist method ii u",
                       ".GetPermission method ii i", ".GetUsbStorageDev method - a(nnssssi)",
                       ".GetUsbWhitelist method - a(nn)", ".SetPermission method iii u"}},
        ObjectMembers{
            "FileProtect",
            {".DeleteFileName method s u", ".DeletePackageName method s -",
             ".FileProtectAddFile method s i", ".FileProtectDelFile method s i",
             ".FileProtectGetAllFile method - a(ss)i", ".FileProtectGetException method - a(s)u",
             ".FileProtectRefreshAllFile method - i", ".FileProtectResetFileByName method s i",
             ".GetFileProtectList method - a(s)", ".GetPackageProtectList method - a(s)",
             ".SetFileName method s u", ".SetPackageName method s -"}},
        ObjectMembers{
            "KmodProtect",
            {".KmodFileAddBlackList method sb i", ".KmodFileGetAllBlackList method - a(s)i",
             ".KmodFileGetAllUninstallList method - a(si)i", ".KmodFileSetUninstall method sb i"}},
        ObjectMembers{
            "ProcessAlert",
            {".ProcessAlertGetRuleStatusList method - a(ib)i", ".ProcessAlertGetStatus method - b",
             ".ProcessAlertSetRuleStatus method ib i", ".ProcessAlertSetStatus method b u"}},
        ObjectMembers{"ProcessProtect",
                      {".AddUnkillable method s u", ".DeleteUnkillable method s u",
                       ".GetUnkillableList method - a(s)"}},
        ObjectMembers{"QuellonModule", {".NeedReboot method - b"}},
        ObjectMembers{"SecurityEnhance",
                      {".GetBaseLine method - isi", ".GetBaseLineStatus method - ii",
                       ".SetBaseLine method i i", ".SetBaseLineSignal signal i -"}},
        ObjectMembers{"Selinux",
                      {".SeLinuxSetThreeLevelUserStatus method b -",
                       ".SeLinuxShowThreeLevelUserStatus method - b"}}),
    [](const ::testing::TestParamInfo<ObjectMembers>& info) { return info.param.object; });

// A second, independent reader of the XML: gdbus walks the tree from "/" and shows every
// interface of the service with its argument names.
TEST_F(IntrospectTest, GdbusWalksTheWholeTree) {
  e2e::RunOptions options;
  options.lang = "C.UTF-8";
  auto r = RunCommand(
      {"gdbus", "introspect", "--system", "--dest", kService, "--object-path", "/", "--recurse"},
      options);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t interfaces = 0;
  for (size_t at = r.out.find("interface org.tovrik.Quellon."); at != std::string::npos;
       at = r.out.find("interface org.tovrik.Quellon.", at + 1)) {
    ++interfaces;
  }
  EXPECT_EQ(interfaces, 10u) << r.out;
  // gdbus indents by depth: compare the lines without their indentation.
  std::string text;
  for (const std::string& line : SplitLines(r.out)) {
    text += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
  }
  for (const char* piece :
       {"node /org/tovrik/Quellon/SecurityEnhance {", "SetBaseLine(in  i level,\nout i result);",
        "signals:\nSetBaseLineSignal(i result);", "SeLinuxSetThreeLevelUserStatus(in  b on);"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(Journal(), Lines{});
}

TEST_F(IntrospectTest, IntrospectionIsTheServicesOwnXmlWithArgumentNames) {
  auto r = Busctl({"call", kService, "/org/tovrik/Quellon/DeviceProtect",
                   "org.freedesktop.DBus.Introspectable", "Introspect"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("s \"<!DOCTYPE node PUBLIC", 0), 0u) << r.out;
  for (const char* piece : {R"(<interface name=\"org.tovrik.Quellon.DeviceProtect\">)",
                            R"(<method name=\"GetPermission\">)",
                            R"(<arg type=\"i\" name=\"scope\" direction=\"in\"/>)",
                            R"(<arg type=\"i\" name=\"deviceType\" direction=\"in\"/>)",
                            R"(<arg type=\"i\" name=\"permission\" direction=\"out\"/>)"}) {
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  }
}

// The parents of the service's objects name their one child; the service's root names them all.
TEST_F(IntrospectTest, ParentPathsListTheirChildren) {
  struct Case {
    const char* path;
    Lines children;
  };
  for (const Case& c :
       {Case{"/", {"org"}}, Case{"/org", {"tovrik"}}, Case{"/org/tovrik", {"Quellon"}},
        Case{"/org/tovrik/Quellon",
             {"AppControl", "AppNetManager", "DeviceProtect", "FileProtect", "KmodProtect",
              "ProcessAlert", "ProcessProtect", "QuellonModule", "SecurityEnhance", "Selinux"}}}) {
    auto r =
        Busctl({"call", kService, c.path, "org.freedesktop.DBus.Introspectable", "Introspect"});
    ASSERT_EQ(r.status, 0) << c.path << ": " << r.err;
    Lines children;
    // busctl prints the XML as a quoted string: its quotes come escaped.
    const std::string mark = R"(<node name=\")";
    for (size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
      const size_t start = at + mark.size();
      children.push_back(r.out.substr(start, r.out.find('\\', start) - start));
    }
    EXPECT_EQ(children, c.children) << c.path;
    EXPECT_EQ(r.out.find("org.tovrik.Quellon."), std::string::npos) << c.path;
  }
}

TEST_F(IntrospectTest, UnknownObjectsAreUnknownToIntrospection) {
  for (const char* path : {"/org/tovrik/Quellon/Nothing", "/org/other", "/org/tovrik/Q"}) {
    auto r = Busctl({"call", kService, path, "org.freedesktop.DBus.Introspectable", "Introspect"});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, std::string("Call failed: Unknown object '") + path + "'.\n");
  }
  EXPECT_EQ(Journal(), Lines{});
}

TEST_F(IntrospectTest, ScenarioOverridesDoNotReachIntrospection) {
  Scenario(R"({"methods": {"Introspect": {"error": {"name": "org.freedesktop.DBus.Error.Failed",
                                                     "message": "boom"}}}})");
  auto r = Busctl({"introspect", "--no-legend", kService, "/org/tovrik/Quellon/QuellonModule"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(".NeedReboot"), std::string::npos) << r.out;
}

// The service has no properties, and says so the standard way on every node.
TEST_F(IntrospectTest, PropertiesAnswerThatThereAreNone) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string props = "org.freedesktop.DBus.Properties";
  for (const Case& c : std::vector<Case>{
           {{"/org/tovrik/Quellon/Selinux", props, "GetAll", "s", "org.tovrik.Quellon.Selinux"},
            0,
            "a{sv} 0\n",
            ""},
           {{"/org/tovrik", props, "GetAll", "s", "org.freedesktop.DBus.Peer"}, 0, "a{sv} 0\n", ""},
           {{"/org/tovrik/Quellon/Selinux", props, "GetAll", "s", "org.tovrik.Quellon.AppControl"},
            1,
            "",
            "Call failed: Unknown interface org.tovrik.Quellon.AppControl.\n"},
           {{"/org/tovrik/Quellon/Selinux", props, "Get", "ss", "org.tovrik.Quellon.Selinux", "On"},
            1,
            "",
            "Call failed: Unknown property On of interface org.tovrik.Quellon.Selinux.\n"},
           {{"/org/tovrik/Quellon/Selinux", props, "GetAll"},
            1,
            "",
            "Call failed: Method GetAll takes arguments of signature \"s\", not \"\".\n"},
           {{"/org/tovrik/Quellon/Nothing", props, "GetAll", "s", "org.freedesktop.DBus.Peer"},
            1,
            "",
            "Call failed: Unknown object '/org/tovrik/Quellon/Nothing'.\n"}}) {
    std::vector<std::string> args{"call", kService};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Busctl(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[2];
  }
  EXPECT_EQ(Journal(), Lines{});
}

TEST_F(IntrospectTest, PeerAnswersPingAndTheMachineIdOnEveryObject) {
  std::ifstream file("/etc/machine-id");
  std::string machineId;
  std::getline(file, machineId);
  for (const char* path : {"/org/tovrik/Quellon", "/org/tovrik/Quellon/AppControl"}) {
    auto r = Busctl({"call", kService, path, "org.freedesktop.DBus.Peer", "Ping"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_EQ(r.out, "") << path;
    r = Busctl({"call", kService, path, "org.freedesktop.DBus.Peer", "GetMachineId"});
    if (machineId.empty()) {
      // Without /etc/machine-id the bus library has no id to give.
      EXPECT_EQ(r.status, 1) << path;
    } else {
      EXPECT_EQ(r.status, 0) << path << ": " << r.err;
      EXPECT_EQ(r.out, "s \"" + machineId + "\"\n") << path;
    }
  }
  EXPECT_EQ(Journal(), Lines{});
}

TEST_F(IntrospectTest, MethodsKeepAnsweringAndUnknownMembersStayUnknown) {
  auto r = Busctl({"call", kService, "/org/tovrik/Quellon/Selinux", "org.tovrik.Quellon.Selinux",
                   "SeLinuxShowThreeLevelUserStatus"});
  EXPECT_EQ(r.out, "b false\n") << r.err;
  r = Busctl({"call", kService, "/org/tovrik/Quellon/Selinux", "org.tovrik.Quellon.Selinux",
              "Introspect"});
  EXPECT_EQ(r.err,
            "Call failed: Unknown method Introspect or interface org.tovrik.Quellon.Selinux.\n");
  EXPECT_EQ(Journal(), (Lines{"SeLinuxShowThreeLevelUserStatus []", "Introspect []"}));
}

// The service answers a method only with the arguments it declares; the call is journaled all
// the same.
TEST_F(IntrospectTest, ArgumentsOfAnotherSignatureAreInvalid) {
  auto r = Busctl({"call", kService, "/org/tovrik/Quellon/DeviceProtect",
                   "org.tovrik.Quellon.DeviceProtect", "GetPermission", "iu", "3", "11"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Call failed: Method GetPermission takes arguments of signature \"ii\", not \"iu\".\n");
  EXPECT_EQ(Journal(), (Lines{"GetPermission [3,11]"}));
}

}  // namespace
