// sem: switching the security baseline and waiting for the service's completion signal,
// showing the baseline in force, and the report of its hardening items.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;
using Clock = std::chrono::steady_clock;

const std::string kStartup = "SeLinuxShowThreeLevelUserStatus []";
const std::string kProgress = "加固中...\n";
const std::string kDone = "设置成功！\n";
const std::string kServiceLeft = "加固服务已退出，未收到加固完成信号\n";
const std::string kSignalRule =
    "interface='org.tovrik.Quellon.SecurityEnhance',type='signal',member='SetBaseLineSignal',"
    "path='/org/tovrik/Quellon/SecurityEnhance',sender='org.tovrik.Quellon'";

// A catalogue of our own, so that texts printed through it are recognisable.
const char* kCatalogue = R"j({"output": [
  {"en": "error input, please input base|enhance|safetyredline !", "zh": "输入错误(目录)"},
  {"en": "error: sem mode switch failed !!!", "zh": "基线切换失败(目录)"},
  {"en": "Set quellon baseline error !", "zh": "基线连接失败(目录)"}
]})j";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs a shell command line with the test's bus as the system bus; its exit status.
int OnTheBus(const std::string& busAddress, const std::string& command) {
  return std::system(("env " + busAddress + " sh -c '" + command + "'").c_str());
}

// dbus-monitor on the test's bus, writing what it sees to a file, for as long as it lives.
class Monitor {
 public:
  Monitor(const std::string& busAddress, const std::string& file, std::vector<std::string> rules)
      : file_(file) {
    std::vector<std::string> args = {"dbus-monitor", "--system"};
    args.insert(args.end(), rules.begin(), rules.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = busAddress;
    char* envp[] = {env.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-monitor", &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it has become a monitor, which gives up its name.
    for (int k = 0; pid_ > 0 && k < 100 && Slurp(file_).find("NameLost") == std::string::npos;
         ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Monitor() { Stop(); }

  bool ok() const { return pid_ > 0 && Slurp(file_).find("NameLost") != std::string::npos; }

  // Stops the monitor; the string arguments it saw, with the member of the message that
  // carried each: "AddMatch interface='...'", "SetBaseLine".
  Lines Stop() {
    if (pid_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it write the tail
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    Lines seen;
    static const std::regex header(R"(^method call .* member=(\w+)$)");
    static const std::regex text(R"re(^   string "(.*)"$)re");
    std::string member;
    for (const std::string& line : SplitLines(Slurp(file_))) {
      std::smatch m;
      if (std::regex_match(line, m, header)) {
        member = m[1];
        if (member != "AddMatch") seen.push_back(member);
      } else if (member == "AddMatch" && std::regex_match(line, m, text)) {
        seen.push_back("AddMatch " + m[1].str());
        member.clear();
      } else if (!line.starts_with("   ")) {
        member.clear();
      }
    }
    return seen;
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// A run that fails the test when it has not ended after `seconds`.
e2e::RunOptions Within(double seconds) {
  e2e::RunOptions options;
  options.timeoutSeconds = seconds;
  return options;
}

e2e::RunOptions InEnglish() {
  e2e::RunOptions options;
  options.lang = "en_US.UTF-8";
  return options;
}

class SemTest : public e2e::Test {
 protected:
  void SetUp() override {
    e2e::Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteFile("/etc/quellon/lang/output.json", kCatalogue);
  }

  void Fresh() {
    TearDown();
    SetUp();
  }

  // "SetBaseLine" answers `result`, and the service sends `signals` (JSON list) after it.
  void SetBaseLineAnswers(int result, const std::string& signals = "[]") {
    Scenario(R"({"methods": {"SetBaseLine": {"signature": "i", "values": [)" +
             std::to_string(result) + R"(], "signals": )" + signals + "}}}");
  }

  std::string LastCall() {
    Lines journal = Journal();
    return journal.empty() ? "(no call)" : journal.back();
  }

  // Kills the service after `ms` while a run is waiting.
  std::thread KillServiceAfter(int ms) {
    return std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      KillService();
    });
  }
};

// ---------------------------------------------------------------- sem set

TEST_F(SemTest, SetSwitchesAndWaitsForTheService) {
  struct Case {
    const char* word;
    int code;
    const char* name;
  };
  for (const Case& c : {Case{"base", 1536, "BASE"}, Case{"enhance", 1537, "ENHANCE"}}) {
    SCOPED_TRACE(c.word);
    Fresh();
    // The model starts at the other level and is busy for 700 ms.
    Scenario(std::string(R"({"model": {"baselineBusyMs": 700, "baseline": )") +
             (c.code == 1536 ? "1537" : "1536") + "}}");
    const auto start = Clock::now();
    auto r = Run({"sem", "set", c.word});
    EXPECT_GE(MillisecondsSince(start), 700);
    EXPECT_EQ(r.out, kProgress + kDone);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Journal(), (Lines{kStartup, "SetBaseLine [" + std::to_string(c.code) + "]"}));
    EXPECT_EQ(LogLines(), (Lines{std::string("ACTION 执行命令 QUellon sem set ") + c.word}));

    r = Run({"sem", "get"});  // the service has the new level and a new time
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(std::string("当前加固基线为") + c.name +
                          R"(,最近一次加固时间为\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
        << r.out;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(SemTest, OnlyTheTwoLevelWordsAreAccepted) {
  for (const char* word : {"Base", "ENHANCE", "safetyredline", "", "base ", "enhanced"}) {
    SCOPED_TRACE(std::string("word \"") + word + "\"");
    Fresh();
    auto r = Run({"sem", "set", word});
    EXPECT_EQ(r.out, "输入错误(目录)\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Journal(), (Lines{kStartup}));
    EXPECT_EQ(LogLines(), Lines{});
  }
  auto r = Run({"sem", "set", "Base"}, InEnglish());
  EXPECT_EQ(r.out, "error input, please input base|enhance|safetyredline !\n");
}

TEST_F(SemTest, ARefusedSwitchIsNotWaitedFor) {
  SetBaseLineAnswers(3);
  const auto start = Clock::now();
  auto r = Run({"sem", "set", "enhance"}, Within(10));
  EXPECT_LT(MillisecondsSince(start), 5000);
  EXPECT_EQ(r.out, "基线切换失败(目录)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "SetBaseLine [1537]"}));
  EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon sem set enhance"}));
}

// A wider answer whose low 32 bits are 0 is not the service's 0: no waiting, the failure line.
TEST_F(SemTest, AWideAnswerIsNotTakenForSuccess) {
  Scenario(R"({"methods": {"SetBaseLine": {"signature": "x", "values": [4294967296]}}})");
  auto r = Run({"sem", "set", "enhance"}, Within(10));
  EXPECT_EQ(r.out, "基线切换失败(目录)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "SetBaseLine [1537]"}));
}

TEST_F(SemTest, SetBaseLineFailuresEndWith255) {
  struct Case {
    const char* reply;
    std::string out;  // "" : any text but nothing of ours
  };
  const std::vector<Case> cases = {
      {R"({"error": {"name": "org.tovrik.Quellon.Error.Failed", "message": "baseline locked"}})",
       "baseline locked\n"},
      {R"({"signature": "s", "values": ["0"]})", ""},
      {R"({"signature": "ii", "values": [0, 0]})", ""},
      {R"({"signature": "", "values": []})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Fresh();
    Scenario(std::string(R"({"methods": {"SetBaseLine": )") + c.reply + "}}");
    auto r = Run({"sem", "set", "base"}, Within(10));
    EXPECT_EQ(r.status, 255);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.out.find("加固中"), std::string::npos);
    Lines log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "ERROR dbus接口调用出错: " + r.out.substr(0, r.out.size() - 1));
  }
}

TEST_F(SemTest, ASignalRightAfterTheAnswerIsNotMissed) {
  SetBaseLineAnswers(0, R"([{"member": "SetBaseLineSignal"}])");
  auto r = Run({"sem", "set", "base"}, Within(10));
  EXPECT_EQ(r.out, kProgress + kDone);
  EXPECT_EQ(r.status, 0);
}

TEST_F(SemTest, TheWaitWakesAsSoonAsTheSignalArrives) {
  // Looking only once a second would end this run after a second or more.
  SetBaseLineAnswers(0, R"([{"member": "SetBaseLineSignal", "delayMs": 200}])");
  const auto start = Clock::now();
  auto r = Run({"sem", "set", "base"}, Within(10));
  const long long elapsed = MillisecondsSince(start);
  EXPECT_EQ(r.out, kProgress + kDone);
  EXPECT_GE(elapsed, 200);
  EXPECT_LT(elapsed, 950);
}

TEST_F(SemTest, TheWaitHasNoTimeLimitAndTheSignalsArgumentsDoNotMatter) {
  SetBaseLineAnswers(0, R"([{"member": "SetBaseLineSignal", "delayMs": 2600,
                             "signature": "is", "values": [99, "failed"]}])");
  const auto start = Clock::now();
  auto r = Run({"sem", "set", "enhance"}, Within(20));
  EXPECT_GE(MillisecondsSince(start), 2600);
  EXPECT_EQ(r.out, kProgress + kDone);
  EXPECT_EQ(r.status, 0);
}

TEST_F(SemTest, OtherSignalsDoNotEndTheWait) {
  SetBaseLineAnswers(0, R"([
      {"member": "OtherSignal", "delayMs": 50},
      {"member": "SetBaseLineSignal", "interface": "org.tovrik.Quellon.Other", "delayMs": 100},
      {"member": "SetBaseLineSignal", "path": "/org/tovrik/Quellon/Selinux", "delayMs": 150},
      {"member": "SetBaseLineSignal", "delayMs": 1200}])");
  const auto start = Clock::now();
  auto r = Run({"sem", "set", "base"}, Within(10));
  EXPECT_GE(MillisecondsSince(start), 1200);
  EXPECT_EQ(r.out, kProgress + kDone);
  EXPECT_EQ(r.status, 0);
}

TEST_F(SemTest, OnlyTheServiceCanEndTheWait) {
  // Another client sends the completion signal, once to everybody and once to every
  // connection on the bus; then the service goes away without sending it.
  SetBaseLineAnswers(0);
  const std::string bus = BusAddress();
  int broadcast = -1, direct = -1;
  std::thread forger([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string send =
        "dbus-send --system --type=signal %s /org/tovrik/Quellon/SecurityEnhance "
        "org.tovrik.Quellon.SecurityEnhance.SetBaseLineSignal int32:0";
    broadcast = OnTheBus(bus, std::regex_replace(send, std::regex("%s"), ""));
    // Succeeds when it reached at least the service and our two connections.
    direct = OnTheBus(
        bus,
        "ok=0; for n in $(dbus-send --system --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.ListNames | grep -o \":[0-9.]*\"); do " +
            std::regex_replace(send, std::regex("%s"), "--dest=$n") +
            " 2>/dev/null && ok=$((ok+1)); done; [ $ok -ge 3 ]");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    KillService();
  });
  auto r = Run({"sem", "set", "base"}, Within(10));
  forger.join();
  EXPECT_EQ(broadcast, 0);
  EXPECT_EQ(direct, 0);
  EXPECT_EQ(r.out, kProgress + kServiceLeft);
  EXPECT_EQ(r.status, 255);
}

TEST_F(SemTest, AServiceThatLeavesDuringTheWaitEndsItWith255) {
  SetBaseLineAnswers(0);
  std::thread killer = KillServiceAfter(600);
  const auto start = Clock::now();
  auto r = Run({"sem", "set", "enhance"}, Within(10));
  killer.join();
  EXPECT_LT(MillisecondsSince(start), 3000);
  EXPECT_EQ(r.out, kProgress + kServiceLeft);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon sem set enhance",
                               "ERROR 加固服务已退出，未收到加固完成信号"}));
}

TEST_F(SemTest, TheSubscriptionPrecedesTheSwitchAndNamesTheService) {
  SetBaseLineAnswers(0, R"([{"member": "SetBaseLineSignal", "delayMs": 100}])");
  Run({"sem", "get"});  // the service is up before the monitor starts
  Monitor monitor(
      BusAddress(), Dir() + "/monitor",
      {"type='method_call',member='AddMatch'", "type='method_call',member='SetBaseLine'"});
  if (!monitor.ok()) GTEST_SKIP() << "dbus-monitor is not available";
  auto r = Run({"sem", "set", "base"}, Within(10));
  EXPECT_EQ(r.out, kProgress + kDone);
  Lines seen = monitor.Stop();
  // The start-up call of the run comes first and subscribes to nothing.
  EXPECT_EQ(seen, (Lines{"AddMatch type='signal',sender='org.freedesktop.DBus',"
                         "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.tovrik.Quellon'",
                         "AddMatch " + kSignalRule, "SetBaseLine"}));
}

// ---------------------------------------------------------------- sem get

TEST_F(SemTest, GetShowsTheBaselineInForce) {
  struct Case {
    int level;
    const char* name;
  };
  for (const Case& c : {Case{1536, "BASE"}, Case{1537, "ENHANCE"}, Case{0x602, ""}}) {
    SCOPED_TRACE(c.level);
    Fresh();
    Scenario(R"({"model": {"baseline": )" + std::to_string(c.level) +
             R"(, "baselineTime": "2024-03-01 08:30:00"}})");
    auto r = Run({"sem", "get"});
    const std::string line =
        std::string("当前加固基线为") + c.name + ",最近一次加固时间为2024-03-01 08:30:00\n";
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Journal(), (Lines{kStartup, "GetBaseLine []", "GetBaseLineStatus []"}));
    // The record carries the format's own line break.
    EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon sem get", "ACTION " + line}));
  }
}

TEST_F(SemTest, GetWhileTheServiceIsBusy) {
  struct Case {
    int state, second;
    bool busy;
  };
  for (const Case& c :
       {Case{0x700, 0, true}, Case{0x700, 1, false}, Case{0x701, 0, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.second));
    Fresh();
    Scenario(R"({"methods": {"GetBaseLineStatus": {"signature": "ii", "values": [)" +
             std::to_string(c.state) + "," + std::to_string(c.second) + "]}}}");
    auto r = Run({"sem", "get"});
    if (c.busy) {
      EXPECT_EQ(r.out, "正在加固中，请稍后...\n");
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon sem get"}));
    } else {
      EXPECT_EQ(r.out, "当前加固基线为BASE,最近一次加固时间为2024-05-20 10:00:00\n");
      EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(Journal(), (Lines{kStartup, "GetBaseLine []", "GetBaseLineStatus []"}));
  }
}

TEST_F(SemTest, IntegerRepliesOfAnyWidthAreAccepted) {
  Scenario(R"({"methods": {
      "GetBaseLine": {"signature": "xsq", "values": [1537, "yesterday", 4]},
      "GetBaseLineStatus": {"signature": "ut", "values": [1792, 1]}}})");
  auto r = Run({"sem", "get"});
  EXPECT_EQ(r.out, "当前加固基线为ENHANCE,最近一次加固时间为yesterday\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(SemTest, GetFailuresEndWith255) {
  struct Case {
    const char* scenario;
    Lines journal;
  };
  const std::vector<Case> cases = {
      {R"({"methods": {"GetBaseLine": {"signature": "iii", "values": [1536, 0, 0]}}})",
       {kStartup, "GetBaseLine []"}},
      {R"({"methods": {"GetBaseLine": {"signature": "is", "values": [1536, "now"]}}})",
       {kStartup, "GetBaseLine []"}},
      {R"({"methods": {"GetBaseLine": {"error": {"name": "org.tovrik.Quellon.Error.Failed",
                                                  "message": "no baseline"}}}})",
       {kStartup, "GetBaseLine []"}},
      {R"({"methods": {"GetBaseLineStatus": {"signature": "i", "values": [1792]}}})",
       {kStartup, "GetBaseLine []", "GetBaseLineStatus []"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Fresh();
    Scenario(c.scenario);
    auto r = Run({"sem", "get"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out, "");
    EXPECT_EQ(r.out.find("当前加固基线为"), std::string::npos);
    EXPECT_EQ(Journal(), c.journal);
    Lines log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "ERROR dbus接口调用出错: " + r.out.substr(0, r.out.size() - 1));
  }
}

// ---------------------------------------------------------------- sem list

class SemListTest : public SemTest {
 protected:
  Lines List(int level) {
    Scenario(R"({"model": {"baseline": )" + std::to_string(level) + "}}");
    auto r = Run({"sem", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Journal(), (Lines{kStartup, "GetBaseLine []"}));
    EXPECT_EQ(LogLines(), (Lines{"ACTION 执行命令 QUellon sem list"}));
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    return SplitLines(r.out);
  }

  static int Count(const Lines& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix);
    return n;
  }
  static int Find(const Lines& lines, const std::string& line) {
    for (size_t k = 0; k < lines.size(); ++k) {
      if (lines[k] == line) return static_cast<int>(k);
    }
    return -1;
  }
};

const std::string kHeader = "加固项" + std::string(21, ' ') + "加固详情";
std::string Item(const std::string& category, const std::string& text) {
  return category + std::string(category == "账号与口令管理" ? 13 : 19, ' ') + text;
}

TEST_F(SemListTest, TheBaseListHas54Items) {
  Lines lines = List(0x600);
  ASSERT_EQ(lines.size(), 55u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[1], Item("初始配置", "创建系统登陆后终端显示的内容"));
  EXPECT_EQ(lines[6], Item("访问控制", "限制用户登录时的会话连接资源"));
  EXPECT_EQ(lines[54], Item("账号与口令管理", "停止对daemon、bin等账号的使用"));
  EXPECT_EQ(Count(lines, "初始配置 "), 5);
  EXPECT_EQ(Count(lines, "访问控制 "), 19);
  EXPECT_EQ(Count(lines, "内核安全 "), 6);
  EXPECT_EQ(Count(lines, "系统服务 "), 12);
  EXPECT_EQ(Count(lines, "账号与口令管理 "), 12);
  for (const char* enhancedOnly :
       {"设置常驻内存大小的最大限制为100000", "所有用户一次限制只能登陆3次", "不允许空密码登陆",
        "设置单调字符序列的最大长度为3", "设置允许的连续相同字符的最大数量为3", "密码最小的长度为5",
        "密码失效前7天通知用户修改密码", "标题栏和窗口按钮的文本长度与颜色显示"}) {
    for (const std::string& line : lines) EXPECT_EQ(line.find(enhancedOnly), std::string::npos);
  }
  EXPECT_GE(Find(lines, Item("访问控制", "/etc/ssh/*key.pub设置640权限")), 0);
  EXPECT_GE(Find(lines, Item("系统服务",
                             "*.info;mail.none;authpriv.none;cron.none相关的日志全部"
                             "记录到/var/log/messages文件")),
            0);
}

TEST_F(SemListTest, TheEnhancedListHasAll62Items) {
  Lines lines = List(0x601);
  ASSERT_EQ(lines.size(), 63u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[6], Item("访问控制", "设置常驻内存大小的最大限制为100000"));
  EXPECT_EQ(lines[7], Item("访问控制", "所有用户一次限制只能登陆3次"));
  EXPECT_EQ(Count(lines, "初始配置 "), 5);
  EXPECT_EQ(Count(lines, "访问控制 "), 21);
  EXPECT_EQ(Count(lines, "内核安全 "), 6);
  EXPECT_EQ(Count(lines, "系统服务 "), 13);
  EXPECT_EQ(Count(lines, "账号与口令管理 "), 17);
  const int minimumAge = Find(lines, Item("账号与口令管理", "密码最小的期限为0天"));
  ASSERT_GE(minimumAge, 0);
  EXPECT_EQ(lines[minimumAge + 1], Item("账号与口令管理", "密码最小的长度为5"));
  EXPECT_GE(Find(lines, Item("账号与口令管理", "标题栏和窗口按钮的文本长度与颜色显示")), 0);
  EXPECT_GE(Find(lines, Item("访问控制", "/etc/ssh/key.pub设置640权限")), 0);
  EXPECT_EQ(Find(lines, Item("访问控制", "/etc/ssh/*key.pub设置640权限")), -1);
  EXPECT_GE(Find(lines, Item("系统服务",
                             ".info;mail.none;authpriv.none;cron.none相关的日志全部"
                             "记录到/var/log/messages文件")),
            0);
  EXPECT_EQ(lines[62], Item("账号与口令管理", "停止对daemon、bin等账号的使用"));
}

TEST_F(SemListTest, TheBaseListIsTheEnhancedListWithEightItemsLeftOut) {
  Lines base = List(0x600);
  Fresh();
  Lines enhanced = List(0x601);
  int missing = 0;
  size_t k = 0;
  for (const std::string& line : enhanced) {
    std::string expected = line;
    // The two items with a text of their own in the enhanced list.
    if (line.ends_with("/etc/ssh/key.pub设置640权限")) {
      expected = Item("访问控制", "/etc/ssh/*key.pub设置640权限");
    } else if (line.find(" .info;mail.none") != std::string::npos) {
      expected = Item("系统服务", "*" + line.substr(line.find(".info")));
    }
    if (k < base.size() && base[k] == expected) {
      ++k;
    } else {
      ++missing;
    }
  }
  EXPECT_EQ(k, base.size());
  EXPECT_EQ(missing, 8);
}

TEST_F(SemListTest, OtherLevelsPrintNothing) {
  for (int level : {0x602, 0, 0x700}) {
    SCOPED_TRACE(level);
    Fresh();
    EXPECT_EQ(List(level), Lines{});
  }
}

TEST_F(SemListTest, TheListIgnoresTimeStatusAndBusyState) {
  Scenario(R"({"methods": {
      "GetBaseLine": {"signature": "isi", "values": [1536, "", 77]},
      "GetBaseLineStatus": {"signature": "ii", "values": [1792, 0]}}})");
  auto r = Run({"sem", "list"});
  EXPECT_EQ(SplitLines(r.out).size(), 55u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Journal(), (Lines{kStartup, "GetBaseLine []"}));
}

TEST_F(SemListTest, FailuresEndWith255) {
  Scenario(R"({"methods": {"GetBaseLine": {"error": {"name": "org.tovrik.Quellon.Error.Failed",
                                                      "message": "no baseline"}}}})");
  auto r = Run({"sem", "list"});
  EXPECT_EQ(r.out, "no baseline\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(LogLines(),
            (Lines{"ACTION 执行命令 QUellon sem list", "ERROR dbus接口调用出错: no baseline"}));
}

}  // namespace
