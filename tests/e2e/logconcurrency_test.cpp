// Many runs of the tool at the same time share one operation log: every record is appended whole
// with one write, so records of different processes never interleave, even when a record is far
// longer than a pipe's atomic size.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Lines;

constexpr int kRunsPerCommand = 50;
constexpr int kMountAttempts = 50;
constexpr const char* kLog = "/var/log/quellon/quellon-cli.log";

// Arguments of several kilobytes, so that a record written in pieces would show.
std::string Repeat(const std::string& unit, int times) {
  std::string text;
  for (int k = 0; k < times; ++k) text += unit;
  return text;
}
const std::string kFileName = "/srv/度量/" + Repeat("文件", 1000) + ".conf";
const std::string kModuleName = Repeat("mod_", 1500) + "end";

const std::vector<std::string> kResetArgs = {"ima", "reset", kFileName};
const std::vector<std::string> kUnrmArgs = {"kmod", "unrm", "set", kModuleName, "on"};
const std::string kResetAction = "执行命令 QUellon ima reset " + kFileName;
const std::string kUnrmAction = "执行命令 QUellon kmod unrm set " + kModuleName + " on";

// Each of the two methods answers 0 to every run, so that a run logs its ACTION line only.
std::string EveryCallAnswersZero() {
  std::string entries;
  for (int k = 0; k < kRunsPerCommand; ++k)
    entries += std::string(k ? ", " : "") + R"({"signature": "i", "values": [0]})";
  return R"({"methods": {"FileProtectResetFileByName": [)" + entries +
         R"(], "KmodFileSetUninstall": [)" + entries + "]}}";
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// One run's outcome as it travels from the child that ran it: status, length of stdout, stdout,
// stderr.
std::string Encode(const e2e::Outcome& r) {
  return std::to_string(r.status) + "\n" + std::to_string(r.out.size()) + "\n" + r.out + r.err;
}

e2e::Outcome Decode(const std::string& text) {
  e2e::Outcome r;
  std::istringstream in(text);
  size_t outSize = 0;
  if (!(in >> r.status >> outSize) || in.get() != '\n') return e2e::Outcome{};
  const std::string rest = text.substr(static_cast<size_t>(in.tellg()));
  r.out = rest.substr(0, outSize);
  r.err = rest.size() > outSize ? rest.substr(outSize) : "";
  return r;
}

struct Child {
  pid_t pid = -1;
  int results = -1;  // read end of the pipe carrying the encoded outcome
  const std::vector<std::string>* args = nullptr;
};

class LogConcurrency : public e2e::Test {
 protected:
  // Runs the tool once. All runs of a test mount their overlays on the same work directory, and
  // a mount made at the same moment as another may find the work directory being replaced
  // (ENOENT) before the tool has started; such a run is started again. The tool itself never
  // runs twice.
  e2e::Outcome RunOnce(const std::vector<std::string>& args) {
    e2e::RunOptions options;
    options.timeoutSeconds = 120;  // a hundred runs share the machine's cores
    e2e::Outcome r;
    for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
      r = Run(args, options);
      const bool lostMountRace = r.status == 125 && r.out.empty() &&
                                 r.err.rfind("e2e sandbox: mounting an overlay over ", 0) == 0;
      if (!lostMountRace) break;
      usleep(static_cast<useconds_t>(5000 + (getpid() % 20) * 1000));
    }
    return r;
  }

  // Forks one child per run; the children wait behind `gate` until all exist, then each runs the
  // tool once through the harness and sends its outcome back.
  std::vector<Child> StartRuns(const std::vector<const std::vector<std::string>*>& runs,
                               const int (&gate)[2]) {
    std::vector<Child> children;
    for (const std::vector<std::string>* args : runs) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) break;
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        // The outcome travels through the pipe; the harness's own reports of a mount that lost
        // the race below would only clutter the test's output.
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) dup2(devnull, 1);
        _exit(WriteAll(fds[1], Encode(RunOnce(*args))) ? 0 : 1);
      }
      close(fds[1]);
      if (pid < 0) {
        close(fds[0]);
        break;
      }
      children.push_back({pid, fds[0], args});
    }
    return children;
  }
};

TEST_F(LogConcurrency, HundredSimultaneousRunsAppendWholeRecords) {
  Scenario(EveryCallAnswersZero());
  ASSERT_TRUE(StartService());
  // Each run mounts its own overlay over the same upper layer; a log file created by two of
  // them at once would be created twice there, so it exists beforehand as the first run of the
  // day would leave it.
  WriteFile(kLog, "", 0666);

  std::vector<const std::vector<std::string>*> runs;
  for (int k = 0; k < kRunsPerCommand; ++k) {
    runs.push_back(&kResetArgs);
    runs.push_back(&kUnrmArgs);
  }
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  std::vector<Child> children = StartRuns(runs, gate);
  close(gate[0]);
  close(gate[1]);  // all children go at once
  ASSERT_EQ(children.size(), runs.size()) << "could not start every run";

  int resets = 0, unrms = 0;
  for (Child& child : children) {
    const e2e::Outcome r = Decode(ReadAll(child.results));
    close(child.results);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "成功\n");
    EXPECT_EQ(r.err, "");
    (child.args == &kResetArgs ? resets : unrms)++;
  }
  EXPECT_EQ(resets, kRunsPerCommand);
  EXPECT_EQ(unrms, kRunsPerCommand);

  // Every line is one whole record: the record's head, then exactly one of the two messages.
  // Only the head goes through the regex (std::regex recurses per character).
  static const std::regex head(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] \[ACTION \] \[[^:\]]+:\d+\] )");
  const std::string text = LogText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  int resetRecords = 0, unrmRecords = 0, records = 0;
  for (std::string line; std::getline(lines, line); ++records) {
    std::smatch m;
    const std::string start = line.substr(0, 128);
    if (!std::regex_search(start, m, head)) {
      ADD_FAILURE() << "record " << records << " has no record head: " << start;
      continue;
    }
    const std::string message = line.substr(static_cast<size_t>(m.length(0)));
    if (message == kResetAction) {
      ++resetRecords;
    } else if (message == kUnrmAction) {
      ++unrmRecords;
    } else {
      ADD_FAILURE() << "record " << records << " is not a whole ACTION line (" << line.size()
                    << " bytes): " << line.substr(0, 200);
    }
  }
  EXPECT_EQ(records, 2 * kRunsPerCommand);
  EXPECT_EQ(resetRecords, kRunsPerCommand);
  EXPECT_EQ(unrmRecords, kRunsPerCommand);

  // The service saw each run's start-up probe and its one call.
  int probes = 0, resetCalls = 0, unrmCalls = 0;
  for (const std::string& call : Journal()) {
    probes += call == "SeLinuxShowThreeLevelUserStatus []";
    resetCalls += call == "FileProtectResetFileByName [\"" + kFileName + "\"]";
    unrmCalls += call == "KmodFileSetUninstall [\"" + kModuleName + "\",true]";
  }
  EXPECT_EQ(probes, 2 * kRunsPerCommand);
  EXPECT_EQ(resetCalls, kRunsPerCommand);
  EXPECT_EQ(unrmCalls, kRunsPerCommand);
  EXPECT_EQ(ServiceErrors(), "");
}

}  // namespace
