// The bash completion script, run by a real bash: the script is sourced, COMP_WORDS and
// COMP_CWORD are set as readline would set them, and COMPREPLY is compared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/handlers.h"

namespace quellon::cmd {
namespace {

using Words = std::vector<std::string>;

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class CompletionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/quellon-completion-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string script = BashCompletionScript();
    ASSERT_EQ(::write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(fd);
    scriptPath_ = name;
  }
  static void TearDownTestSuite() { ::unlink(scriptPath_.c_str()); }

  // Runs `program` in a fresh bash after sourcing the script; returns its standard output.
  static std::string Bash(const std::string& program, const Words& args = {}) {
    std::string command = "bash --norc --noprofile -c " +
                          ShellQuote("script=$1; shift; source \"$script\" || exit 9; " + program) +
                          " bash " + ShellQuote(scriptPath_);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) out += "<status " + std::to_string(status) + ">";
    return out;
  }

  // COMPREPLY for the command line `words`, the cursor in word `cword`; one line per entry.
  static Words Complete(const Words& words, size_t cword) {
    const std::string program =
        "cword=$1; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$cword; "
        "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; "
        "_quellon quellon \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"; "
        "printf '%d\\n' ${#COMPREPLY[@]}; printf '<%s>\\n' \"${COMPREPLY[@]}\"";
    Words args = {std::to_string(cword)};
    args.insert(args.end(), words.begin(), words.end());
    const std::string out = Bash(program, args);
    // The count, then each entry in angle brackets (printf prints "<>" once for none).
    const size_t countEnd = out.find('\n');
    if (countEnd == std::string::npos) return {"unexpected output: " + out};
    const size_t count = std::stoul(out.substr(0, countEnd));
    Words replies;
    for (size_t at = countEnd + 1; replies.size() < count;) {
      const size_t end = out.find(">\n", at);
      if (end == std::string::npos || out[at] != '<') return {"unexpected output: " + out};
      replies.push_back(out.substr(at + 1, end - at - 1));
      at = end + 2;
    }
    return replies;
  }

  // The cursor in the last word.
  static Words Complete(const Words& words) { return Complete(words, words.size() - 1); }

  static inline std::string scriptPath_;
};

TEST_F(CompletionTest, RegistersWithDefaultCompletionAsFallback) {
  EXPECT_EQ(Bash("complete -p quellon"), "complete -o default -F _quellon quellon\n");
}

TEST_F(CompletionTest, OldBashWithoutCompoptGetsNoSpace) {
  EXPECT_EQ(Bash("enable -n compopt; source \"$script\"; complete -p quellon"),
            "complete -o default -o nospace -F _quellon quellon\n");
}

struct CompletionCase {
  Words words;  // the cursor is in the last word
  Words replies;
};

TEST_F(CompletionTest, CompletesLevelByLevelInByteOrder) {
  const std::vector<CompletionCase> cases = {
      {{"quellon", ""},
       {"appmgr", "appnm", "fileProtect", "ima", "kmod", "packageProtect", "processalert",
        "selinux", "sem", "unkill", "usbmanager"}},
      {{"quellon", "k"}, {"kmod"}},
      {{"quellon", "p"}, {"packageProtect", "processalert"}},
      {{"quellon", "app"}, {"appmgr", "appnm"}},
      {{"quellon", "appmgr"}, {"appmgr"}},
      {{"quellon", "x"}, {}},
      {{"quellon", "K"}, {}},
      // completion is hidden: neither offered nor walked into.
      {{"quellon", "c"}, {}},
      {{"quellon", "completion", ""}, {}},
      {{"quellon", "appmgr", ""}, {"set", "show"}},
      {{"quellon", "ima", ""}, {"add", "del", "list", "refresh", "reset"}},
      {{"quellon", "ima", "re"}, {"refresh", "reset"}},
      {{"quellon", "kmod", ""}, {"blacklist", "unrm"}},
      {{"quellon", "kmod", "unrm", ""}, {"list", "set"}},
      {{"quellon", "kmod", "blacklist", ""}, {"add", "del", "list"}},
      {{"quellon", "processalert", ""}, {"list", "off", "on", "set", "status"}},
      {{"quellon", "processalert", "set", ""}, {"off", "on"}},
      {{"quellon", "selinux", ""}, {"admins"}},
      {{"quellon", "selinux", "admins", ""}, {"off", "on", "status"}},
      {{"quellon", "sem", ""}, {"get", "list", "set"}},
      {{"quellon", "usbmanager", ""}, {"list", "off", "on", "set", "status"}},
      {{"quellon", "usbmanager", "set", ""}, {"off", "on"}},
      {{"quellon", "usbmanager", "set", "on", ""}, {}},
      {{"quellon", "appmgr", "show", ""}, {}},
  };
  for (const CompletionCase& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(c.words), c.replies);
  }
}

TEST_F(CompletionTest, OffersTheWordsOfSemSetAndKmodUnrmSet) {
  const std::vector<CompletionCase> cases = {
      {{"quellon", "sem", "set", ""}, {"base", "enhance"}},
      {{"quellon", "sem", "set", "e"}, {"enhance"}},
      {{"quellon", "sem", "set", "base", ""}, {}},
      {{"quellon", "sem", "set", "x", ""}, {}},
      {{"quellon", "sem", "get", ""}, {}},
      // The hint is one word, blanks and all.
      {{"quellon", "kmod", "unrm", "set", ""}, {"[modename] [on|off]"}},
      {{"quellon", "kmod", "unrm", "set", "["}, {"[modename] [on|off]"}},
      {{"quellon", "kmod", "unrm", "set", "m"}, {}},
      {{"quellon", "kmod", "unrm", "set", "mod", ""}, {}},
  };
  for (const CompletionCase& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(c.words), c.replies);
  }
}

TEST_F(CompletionTest, FlagsAreSkippedAndNeverOffered) {
  const std::vector<CompletionCase> cases = {
      {{"quellon", "-"}, {}},
      {{"quellon", "--"}, {}},
      {{"quellon", "--h"}, {}},
      {{"quellon", "appmgr", "-"}, {}},
      {{"quellon", "-h", ""},
       {"appmgr", "appnm", "fileProtect", "ima", "kmod", "packageProtect", "processalert",
        "selinux", "sem", "unkill", "usbmanager"}},
      {{"quellon", "--help", "sem", "-x", ""}, {"get", "list", "set"}},
      {{"quellon", "sem", "set", "-h", ""}, {"base", "enhance"}},
      // "--" ends the search: what follows is an argument, never a command word.
      {{"quellon", "sem", "--", ""}, {}},
      {{"quellon", "sem", "set", "--", ""}, {"base", "enhance"}},
      {{"quellon", "sem", "set", "--", "-x", ""}, {}},
      // A lone "-" is a word, not a flag: it ends the search.
      {{"quellon", "-", ""}, {}},
      {{"quellon", "foo", "sem", ""}, {}},
      {{"quellon", "kmod", "foo", ""}, {}},
  };
  for (const CompletionCase& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(c.words), c.replies);
  }
}

TEST_F(CompletionTest, CursorInAnEarlierWordLooksOnlyAtTheWordsBeforeIt) {
  EXPECT_EQ(Complete({"quellon", "ap", "show"}, 1), (Words{"appmgr", "appnm"}));
  EXPECT_EQ(Complete({"quellon", "kmod", "", "set"}, 2), (Words{"blacklist", "unrm"}));
}

TEST_F(CompletionTest, LeavesNoVariablesBehind) {
  EXPECT_EQ(
      Bash("COMP_WORDS=(quellon kmod ''); COMP_CWORD=2; _quellon; "
           "declare -p name word path i stopped args found __quellon_list 2>/dev/null | wc -l"),
      "0\n");
}

}  // namespace
}  // namespace quellon::cmd
