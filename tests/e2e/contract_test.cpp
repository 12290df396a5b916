// The tool and the service's interface files (docs/dbus) agree: every call the tool makes, as
// the stand-in journals it while each command runs, is a method of the interface files on the
// same object and interface with the same argument signature; every method of the files is
// one the tool calls; and every call site in the tool's sources is reached by the commands run
// here, so that none escapes the comparison.
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Lines;

// One method call: where it went and the signature of its arguments.
struct Call {
  std::string path, interface, member, signature;
};

struct Contract {
  std::map<std::string, Call> methods;  // by "interface.member"; signature = in-arguments
  std::set<std::string> signals;        // "interface.member"
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> Attributes(const std::string& tag) {
  static const std::regex attribute(R"re((\w+)\s*=\s*"([^"]*)")re");
  std::map<std::string, std::string> attributes;
  for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), end; it != end; ++it) {
    attributes[(*it)[1]] = (*it)[2];
  }
  return attributes;
}

// Reads one interface file: the root node names the object path; methods collect their "in"
// arguments (the default direction of a method argument).
void ReadInterfaceFile(const std::string& xml, Contract& contract) {
  static const std::regex comment("<!--[\\s\\S]*?-->");
  static const std::regex tagPattern(R"(<(/?)(\w+)([^>]*?)(/?)>)");
  const std::string text = std::regex_replace(xml, comment, "");
  std::string path, interface;
  Call* method = nullptr;
  for (std::sregex_iterator it(text.begin(), text.end(), tagPattern), end; it != end; ++it) {
    const bool closing = (*it)[1] == "/";
    const std::string element = (*it)[2];
    auto attributes = Attributes((*it)[3]);
    if (closing) {
      if (element == "method") method = nullptr;
      continue;
    }
    if (element == "node" && path.empty()) path = attributes["name"];
    if (element == "interface") interface = attributes["name"];
    if (element == "method") {
      method = &contract.methods[interface + "." + attributes["name"]];
      *method = Call{path, interface, attributes["name"], ""};
      if ((*it)[4] == "/") method = nullptr;
    }
    if (element == "signal") contract.signals.insert(interface + "." + attributes["name"]);
    if (element == "arg" && method && attributes["direction"] != "out") {
      method->signature += attributes["type"];
    }
  }
}

Contract ReadInterfaceFiles(const fs::path& dir) {
  Contract contract;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".xml") ReadInterfaceFile(Slurp(entry.path()), contract);
  }
  return contract;
}

// What does not agree, one line per method, naming it.
Lines Disagreements(const std::vector<Call>& calls, const Contract& contract) {
  Lines problems;
  std::set<std::string> called;
  for (const Call& call : calls) {
    const std::string name = call.interface + "." + call.member;
    auto it = contract.methods.find(name);
    if (it == contract.methods.end()) {
      problems.push_back(name + ": the tool calls it; the interface files have no such method");
    } else if (it->second.path != call.path) {
      problems.push_back(name + ": the tool calls it on " + call.path +
                         "; the interface files serve it on " + it->second.path);
    } else if (it->second.signature != call.signature) {
      problems.push_back(name + ": the tool sends arguments \"" + call.signature +
                         "\"; the interface files take \"" + it->second.signature + "\"");
    }
    called.insert(name);
  }
  for (const auto& [name, method] : contract.methods) {
    if (!called.count(name)) {
      problems.push_back(name + ": in the interface files; the tool never calls it");
    }
  }
  std::sort(problems.begin(), problems.end());
  problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
  return problems;
}

// The tool's sources: its packages, its commands and its entry.
std::vector<fs::path> ToolSources() {
  const fs::path root = QUELLON_SOURCE_DIR;
  std::vector<fs::path> files{root / "main.cpp"};
  for (const char* dir : {"pkg", "cmd"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const auto extension = entry.path().extension();
      if (extension == ".cpp" || extension == ".h") files.push_back(entry.path());
    }
  }
  return files;
}

// Members named at call sites, where a member follows the object it is called on:
// `bus.Int(bus::objects::FileProtect, "SetFileName", ...)`, `Call(kProcessAlert, "...")`.
// Calls on the bus daemon itself (kDaemonInterface, "AddMatch") are not the service's.
std::set<std::string> MembersAtCallSites() {
  static const std::regex callSite(
      R"re((?:objects::\w+|\bk(?!Daemon)[A-Z]\w*)\s*,\s*"([A-Z]\w*)")re");
  std::set<std::string> members;
  for (const fs::path& file : ToolSources()) {
    const std::string text = Slurp(file);
    for (std::sregex_iterator it(text.begin(), text.end(), callSite), end; it != end; ++it) {
      members.insert((*it)[1]);
    }
  }
  return members;
}

// Signal names in the tool's sources: texts ending in "Signal".
std::set<std::string> SignalsNamed() {
  static const std::regex signal(R"re("([A-Z]\w*Signal)")re");
  std::set<std::string> names;
  for (const fs::path& file : ToolSources()) {
    const std::string text = Slurp(file);
    for (std::sregex_iterator it(text.begin(), text.end(), signal), end; it != end; ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

Contract TheInterfaceFiles() {
  return ReadInterfaceFiles(fs::path(QUELLON_SOURCE_DIR) / "docs" / "dbus");
}

// ---------------------------------------------------------------------------------------------
// The comparison itself.

TEST(ContractCheck, NamesEveryMethodThatDisagrees) {
  Contract contract;
  ReadInterfaceFile(R"(<node name="/o/A"><interface name="o.A">
      <!-- Set: <method name="Hidden"/> in a comment is no method -->
      <method name="Set"><arg type="s" name="x" direction="in"/><arg type="u" name="r"
        direction="out"/></method>
      <method name="Get"><arg name="v" type="b" direction="out"/></method>
      <method name="Poke"/>
      <signal name="Done"><arg type="i" name="result"/></signal>
    </interface></node>)",
                    contract);
  ASSERT_EQ(contract.methods.size(), 3u);
  EXPECT_EQ(contract.methods["o.A.Set"].signature, "s");
  EXPECT_EQ(contract.methods["o.A.Get"].signature, "");
  EXPECT_EQ(contract.methods["o.A.Poke"].path, "/o/A");
  EXPECT_EQ(contract.signals, std::set<std::string>{"o.A.Done"});

  EXPECT_EQ(
      Disagreements(
          {{"/o/A", "o.A", "Set", "s"}, {"/o/A", "o.A", "Get", ""}, {"/o/A", "o.A", "Poke", ""}},
          contract),
      Lines{});
  EXPECT_EQ(
      Disagreements(
          {{"/o/A", "o.A", "Set", "i"}, {"/o/B", "o.A", "Get", ""}, {"/o/A", "o.A", "Gone", ""}},
          contract),
      (Lines{"o.A.Get: the tool calls it on /o/B; the interface files serve it on /o/A",
             "o.A.Gone: the tool calls it; the interface files have no such method",
             "o.A.Poke: in the interface files; the tool never calls it",
             "o.A.Set: the tool sends arguments \"i\"; the interface files take \"s\""}));
}

// ---------------------------------------------------------------------------------------------
// The tool against the interface files.

struct Command {
  Lines args;
  std::string stdinText;
};

// Every command that calls the service, in an order in which each reaches its calls: the
// module starts off, so that the first protected command switches it on through the gate.
const std::vector<Command> kCommands = {
    {{"fileProtect", "list"}, "yes\n"},
    {{"fileProtect", "add", "/etc/hosts"}, ""},
    {{"fileProtect", "del", "/etc/hosts"}, ""},
    {{"packageProtect", "list"}, ""},
    {{"packageProtect", "add", "nginx"}, ""},
    {{"packageProtect", "del", "nginx"}, ""},
    {{"unkill", "list"}, ""},
    {{"unkill", "add", "/bin/ls"}, ""},
    {{"unkill", "del", "/bin/ls"}, ""},
    {{"ima", "list"}, ""},
    {{"ima", "refresh"}, ""},
    {{"ima", "reset", "/etc/passwd"}, ""},
    {{"ima", "add", "/etc/hosts"}, ""},
    {{"ima", "del", "/etc/hosts"}, ""},
    {{"kmod", "blacklist", "list"}, ""},
    {{"kmod", "blacklist", "add", "vfat"}, ""},
    {{"kmod", "blacklist", "del", "vfat"}, ""},
    {{"kmod", "unrm", "list"}, ""},
    {{"kmod", "unrm", "set", "kvm", "on"}, ""},
    {{"processalert", "status"}, ""},
    {{"processalert", "list"}, ""},
    {{"processalert", "off"}, ""},
    {{"processalert", "on"}, ""},
    {{"processalert", "set", "off", "3"}, ""},
    {{"processalert", "set", "on", "3"}, ""},
    {{"appmgr", "show"}, ""},
    {{"appmgr", "set", "off"}, "yes\n"},
    {{"appmgr", "set", "on"}, "yes\n"},
    {{"appnm", "list"}, ""},
    {{"appnm", "add", "firefox"}, ""},
    {{"appnm", "del", "firefox"}, ""},
    {{"usbmanager", "status"}, ""},
    {{"usbmanager", "off"}, "yes\n"},
    {{"usbmanager", "on"}, "yes\n"},
    {{"usbmanager", "list"}, ""},
    {{"usbmanager", "set", "on", "1234", "9a2b"}, ""},
    {{"usbmanager", "set", "off", "1234", "9a2b"}, ""},
    {{"selinux", "admins", "status"}, ""},
    {{"selinux", "admins", "on"}, "yes\n"},
    {{"selinux", "admins", "off"}, "yes\n"},
    {{"sem", "set", "enhance"}, ""},
    {{"sem", "get"}, ""},
    {{"sem", "list"}, ""},
};

class ContractTest : public e2e::Test {
 protected:
  // Runs every command against the stand-in and returns the calls it journaled.
  std::vector<Call> CallsOfEveryCommand() {
    Scenario(R"({"model": {"moduleOn": false, "baselineBusyMs": 50}})");
    FakeProgram("korvel", 0);
    for (const Command& command : kCommands) {
      e2e::RunOptions options;
      options.stdinText = command.stdinText;
      const e2e::Outcome r = Run(command.args, options);
      std::string line;
      for (const std::string& arg : command.args) line += " " + arg;
      EXPECT_EQ(r.status, 0) << "quellon" << line << "\n" << r.out << r.err;
    }
    std::vector<Call> calls;
    for (const std::string& line : RawJournal()) {
      rapidjson::Document json;
      json.Parse(line.c_str());
      if (!json.IsObject()) {
        ADD_FAILURE() << "journal line is no JSON object: " << line;
        continue;
      }
      calls.push_back({json["path"].GetString(), json["interface"].GetString(),
                       json["member"].GetString(), json["signature"].GetString()});
    }
    return calls;
  }
};

TEST_F(ContractTest, ToolAndInterfaceFilesAgree) {
  const Contract contract = TheInterfaceFiles();
  ASSERT_FALSE(contract.methods.empty()) << "no interface files in docs/dbus";
  const std::vector<Call> calls = CallsOfEveryCommand();
  ASSERT_FALSE(calls.empty());

  EXPECT_EQ(Disagreements(calls, contract), Lines{});

  std::set<std::string> called;
  for (const Call& call : calls) called.insert(call.member);
  for (const std::string& member : MembersAtCallSites()) {
    EXPECT_TRUE(called.count(member))
        << member << ": the tool calls it in its sources, but no command run here reached it";
  }
}

TEST(ContractFiles, EverySignalTheToolWaitsForIsDeclared) {
  const Contract contract = TheInterfaceFiles();
  const std::set<std::string> named = SignalsNamed();
  ASSERT_FALSE(named.empty());
  for (const std::string& signal : named) {
    const bool declared =
        std::any_of(contract.signals.begin(), contract.signals.end(), [&](const std::string& full) {
          return full.size() > signal.size() &&
                 full.substr(full.size() - signal.size() - 1) == "." + signal;
        });
    EXPECT_TRUE(declared) << signal
                          << ": the tool waits for it; the interface files have no "
                             "such signal";
  }
}

}  // namespace
