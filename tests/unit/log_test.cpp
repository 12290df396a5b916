// The operation log: creation, record format, threshold, file mode and failures. Each test runs
// in a sandboxed copy of this program, so the logger is created fresh and the log file is the
// sandbox's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "pkg/log/logger.h"
#include "sandbox.h"

namespace quellon::log {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogDir = "/var/log/quellon";
constexpr const char* kLogFile = "/var/log/quellon/quellon-cli.log";

const char* const kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d))";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[stamp] [LEVEL  ] [file:line] message" split into its parts, or empty parts when the line
// does not have the record's shape.
struct Record {
  std::string stamp, level, file, line, message;
};

Record Parse(const std::string& line) {
  // The message is taken after the match: a pattern over a long message would recurse deeply.
  static const std::regex header(std::string(R"(^\[()") + kStamp +
                                 R"()\] \[(.{7})\] \[([^:\]]+):(\d+)\] )");
  std::smatch m;
  if (!std::regex_search(line, m, header, std::regex_constants::match_continuous)) return {};
  return {m[1], m[2], m[3], m[4], line.substr(m.length(0))};
}

std::string Mode(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", status.st_mode & 07777);
  return text;
}

TEST(LogRecordTest, NamesLevelCallSiteAndFormatsTheMessage) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    const int line = __LINE__ + 1;
    GetLogger().Error("dbus接口调用出错: %s (%d)", std::string("boom"), 7);
    report.Put("line", std::to_string(line));
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.out, "");
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 1u) << run.value("log");
  const Record record = Parse(lines[0]);
  EXPECT_EQ(record.level, "ERROR  ") << lines[0];
  EXPECT_EQ(record.file, "log_test.cpp");
  EXPECT_EQ(record.line, run.value("line"));
  EXPECT_EQ(record.message, "dbus接口调用出错: boom (7)");
  EXPECT_EQ(run.value("log").back(), '\n');
}

TEST(LogRecordTest, ThresholdIsErrorUntilRaisedThenEverythingButDebug) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    Logger& logger = GetLogger();
    logger.Error("e1");
    logger.Warning("w1");
    logger.Action("a1");
    logger.System("s1");
    logger.Debug("d1");
    logger.SetLogLevel(SYSTEM);
    logger.Error("e2");
    logger.Warning("w2");
    logger.Action("执行命令 QUellon appmgr show");
    logger.System("s2");
    logger.Debug("d2");
    logger.SetLogLevel(DEBUG);
    logger.Debug("d3");
    logger.SetLogLevel(ERROR);
    logger.Action("a4");
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  std::vector<std::string> got;
  for (const std::string& line : Lines(run.value("log"))) {
    const Record record = Parse(line);
    EXPECT_FALSE(record.stamp.empty()) << line;
    got.push_back("[" + record.level + "] " + record.message);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"[ERROR  ] e1", "[ERROR  ] e2", "[WARNING] w2",
                                           "[ACTION ] 执行命令 QUellon appmgr show", "[SYSTEM ] s2",
                                           "[DEBUG  ] d3"}));
}

TEST(LogRecordTest, UnknownCallSiteAndUnknownLevel) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    GetLogger().SetLogLevel(DEBUG);
    GetLogger().Write(ERROR, std::source_location(), "nowhere");
    GetLogger().Write(static_cast<LogLevel>(-1), std::source_location(), "no name");
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 2u) << run.value("log");
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(R"(^\[)") + kStamp +
                                                    R"(\] \[ERROR  \] \[unknown:0\] nowhere$)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string(R"(^\[)") + kStamp +
                                                    R"(\] \[       \] \[unknown:0\] no name$)")))
      << lines[1];
}

TEST(LogRecordTest, MessagesAreWrittenUnchanged) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    GetLogger().Error("first\nsecond %s", "100%d");
    GetLogger().Error("%s", std::string(10000, 'x'));
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Parse(lines[0]).message, "first");
  EXPECT_EQ(lines[1], "second 100%d");
  EXPECT_EQ(Parse(lines[2]).message, std::string(10000, 'x'));
}

TEST(LogRecordTest, AppendsToAnExistingLog) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    sandbox::WriteFile(kLogFile, "earlier run\n", 0666);
    GetLogger().Error("later run");
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(Parse(lines[1]).message, "later run");
}

TEST(LogRecordTest, ConcurrentRecordsNeverInterleave) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          GetLogger().Error("thread %d record %d %s", t, i, std::string(300, 'a' + t));
      });
    for (auto& thread : threads) thread.join();
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 800u);
  int next[4] = {0, 0, 0, 0};
  for (const std::string& line : lines) {
    const std::string text = Parse(line).message;
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "thread %d record %d %n", &t, &i, &used), 2)
        << line.substr(0, 120);
    ASSERT_TRUE(t >= 0 && t < 4) << line.substr(0, 120);
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(text.substr(static_cast<size_t>(used)), std::string(300, 'a' + t));
  }
}

// ---- creation ----

TEST(LogCreationTest, CreatesTheFileWithMode0666WhateverTheUmask) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    ::umask(022);
    GetLogger().Error("x");
    report.Put("mode", Mode(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.value("mode"), "0666");
}

TEST(LogCreationTest, PutsA0644LogBackTo0666EvenWithoutLogging) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    sandbox::WriteFile(kLogFile, "", 0644);
    report.Put("before", Mode(kLogFile));
    GetLogger();
    report.Put("after", Mode(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.value("before"), "0644");
  EXPECT_EQ(run.value("after"), "0666");
  EXPECT_EQ(run.out, "");
}

TEST(LogCreationTest, MissingDirectoryIsReportedOnceAndNothingIsLogged) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::remove_all(kLogDir);
    GetLogger().Error("lost");
    GetLogger().SetLogLevel(SYSTEM);
    GetLogger().Action("lost too");
    GetLogger();
    report.Put("dir", fs::exists(kLogDir) ? "created" : "absent");
  });
  SANDBOX_OR_SKIP(run);
  EXPECT_EQ(run.out, "初始化日志记录器时发生错误：No such file or directory\n");
  EXPECT_EQ(run.value("dir"), "absent");
  EXPECT_EQ(run.status, 0);
}

TEST(LogCreationTest, PermissionChangeRefusedMeansNoLogger) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    // A log owned by root and writable by others, opened by another user: the open succeeds,
    // the permission change does not.
    sandbox::WriteFile(kLogFile, "", 0646);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      report.Put("skip", "cannot switch to another user here");
      return;
    }
    GetLogger().Error("lost");
    report.Put("log", sandbox::ReadFile(kLogFile));
  });
  SANDBOX_OR_SKIP(run);
  if (run.has("skip")) GTEST_SKIP() << run.value("skip");
  EXPECT_EQ(run.out, "无法修改文件权限：Operation not permitted\n");
  EXPECT_EQ(run.value("log"), "");
}

TEST(LogCreationTest, UnwritableDirectoryIsReportedWithTheSystemText) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    fs::create_directories(kLogDir);
    ::chmod(kLogDir, 0755);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      report.Put("skip", "cannot switch to another user here");
      return;
    }
    GetLogger().Error("lost");
  });
  SANDBOX_OR_SKIP(run);
  if (run.has("skip")) GTEST_SKIP() << run.value("skip");
  EXPECT_EQ(run.out, "初始化日志记录器时发生错误：Permission denied\n");
}

TEST(LogWriteTest, AFailedWriteIsReportedAndLaterRecordsAreTriedAgain) {
  auto run = sandbox::Run([](sandbox::Report& report) {
    // A log on a full file system: every write fails with "no space". (A link to /dev/full
    // would do it more simply, but the logger refuses a link at the log's name.)
    fs::create_directories(kLogDir);
    if (::mount("full", kLogDir, "tmpfs", 0, "size=4k") != 0) {
      report.Put("skip", std::string("cannot mount a tmpfs: ") + std::strerror(errno));
      return;
    }
    {
      const int filler = ::open("/var/log/quellon/filler", O_WRONLY | O_CREAT, 0600);
      const std::string page(4096, 'x');
      while (::write(filler, page.data(), page.size()) > 0) {
      }
      ::close(filler);
    }
    GetLogger().Error("first");
    GetLogger().Error("second");
  });
  SANDBOX_OR_SKIP(run);
  if (run.has("skip")) GTEST_SKIP() << run.value("skip");
  EXPECT_EQ(run.out,
            "写入日志文件时发生错误：No space left on device\n"
            "写入日志文件时发生错误：No space left on device\n");
  EXPECT_EQ(run.status, 0);
}

// ---- time stamps ----

struct ZoneCase {
  const char* tz;
  const char* suffix;
  long offsetSeconds;
};

class LogTimeStampTest : public ::testing::TestWithParam<ZoneCase> {};

std::string Format(std::time_t t, long offset) {
  t += offset;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

TEST_P(LogTimeStampTest, LocalTimeWithItsOffset) {
  const ZoneCase& zone = GetParam();
  auto run = sandbox::Run(
      [](sandbox::Report& report) {
        fs::create_directories(kLogDir);
        report.Put("before", std::to_string(std::time(nullptr)));
        GetLogger().Error("tick");
        report.Put("after", std::to_string(std::time(nullptr)));
        report.Put("log", sandbox::ReadFile(kLogFile));
      },
      sandbox::WithEnv({std::string("TZ=") + zone.tz}));
  SANDBOX_OR_SKIP(run);
  const auto lines = Lines(run.value("log"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string stamp = Parse(lines[0]).stamp;
  ASSERT_GE(stamp.size(), 19u) << lines[0];
  EXPECT_EQ(stamp.substr(19), zone.suffix);
  const std::string clock = stamp.substr(0, 19);
  EXPECT_GE(clock, Format(std::stol(run.value("before")), zone.offsetSeconds));
  EXPECT_LE(clock, Format(std::stol(run.value("after")), zone.offsetSeconds));
}

INSTANTIATE_TEST_SUITE_P(Zones, LogTimeStampTest,
                         ::testing::Values(ZoneCase{"UTC", "Z", 0},
                                           ZoneCase{"Asia/Shanghai", "+08:00", 8 * 3600},
                                           ZoneCase{"XYZ+05:30", "-05:30", -(5 * 3600 + 1800)},
                                           ZoneCase{"XYZ-05:45", "+05:45", 5 * 3600 + 2700}),
                         [](const auto& info) { return "Zone" + std::to_string(info.index); });

}  // namespace
}  // namespace quellon::log
