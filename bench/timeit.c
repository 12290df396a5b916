/* Wall-clock timing of commands run in alternation, so that a slow spell of the machine hurts
 * every command alike.
 *
 *   timeit [-r ROUNDS] [-w WARMUP] NAME COMMAND... [:: NAME COMMAND...]...
 *       Runs each command once per round, in the given order, after WARMUP untimed rounds.
 *       Prints one line per command: median, 10th and 90th percentile and mean in ms, and the
 *       ratio of its median to the first command's. Standard input and output of the commands
 *       are /dev/null; a command that fails ends the measurement (status 1).
 *   timeit -l [-r ROUNDS] COMMAND...
 *       Line times: runs the command ROUNDS times and prints for each run one line
 *       "run K: T1 T2 ... exit TE", the times in ms (from the start) at which each line of its
 *       standard output arrived and at which it ended.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 8

struct command {
  const char* name;
  char** argv;
  double* ms;
};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Starts argv with standard input from /dev/null and standard output to out_fd (or
 * /dev/null when out_fd < 0). */
static pid_t start(char** argv, int out_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  execvp(argv[0], argv);
  fprintf(stderr, "timeit: cannot run %s: %s\n", argv[0], strerror(errno));
  _exit(127);
}

static int finish(pid_t pid, char** argv) {
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  fprintf(stderr, "timeit: %s failed (status %d)\n", argv[0],
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return -1;
}

static double run_once(char** argv) {
  double begin = now_ms();
  pid_t pid = start(argv, -1);
  if (pid < 0 || finish(pid, argv) < 0) exit(1);
  return now_ms() - begin;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double percentile(const double* sorted, int n, double p) {
  int k = (int)(p * (n - 1) + 0.5);
  return sorted[k];
}

static int line_times(int rounds, char** argv) {
  for (int k = 1; k <= rounds; ++k) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return 1;
    double begin = now_ms();
    pid_t pid = start(argv, fds[1]);
    close(fds[1]);
    printf("run %d:", k);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      double t = now_ms() - begin;
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') printf(" %.3f", t);
    }
    close(fds[0]);
    if (finish(pid, argv) < 0) return 1;
    printf(" exit %.3f\n", now_ms() - begin);
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  int rounds = 100, warmup = 5, lines = 0, opt;
  while ((opt = getopt(argc, argv, "+r:w:l")) != -1) {
    if (opt == 'r')
      rounds = atoi(optarg);
    else if (opt == 'w')
      warmup = atoi(optarg);
    else if (opt == 'l')
      lines = 1;
    else
      goto usage;
  }
  if (rounds < 1 || optind >= argc) goto usage;
  if (lines) return line_times(rounds, argv + optind);

  struct command commands[MAX_COMMANDS];
  int n = 0;
  for (int i = optind; i < argc;) {
    if (n == MAX_COMMANDS || i + 1 >= argc) goto usage;
    commands[n].name = argv[i];
    commands[n].argv = argv + i + 1;
    int j = i + 1;
    while (j < argc && strcmp(argv[j], "::") != 0) ++j;
    if (j < argc) argv[j] = NULL; /* ends this command's argv */
    commands[n].ms = calloc(rounds, sizeof(double));
    ++n;
    i = j + 1;
  }

  for (int k = 0; k < warmup; ++k)
    for (int c = 0; c < n; ++c) run_once(commands[c].argv);
  for (int k = 0; k < rounds; ++k)
    for (int c = 0; c < n; ++c) commands[c].ms[k] = run_once(commands[c].argv);

  double first = 0;
  printf("%-14s %9s %9s %9s %9s %11s\n", "command", "median", "p10", "p90", "mean", "first/this");
  for (int c = 0; c < n; ++c) {
    double sum = 0;
    for (int k = 0; k < rounds; ++k) sum += commands[c].ms[k];
    qsort(commands[c].ms, rounds, sizeof(double), by_value);
    double median = percentile(commands[c].ms, rounds, 0.5);
    if (c == 0) first = median;
    printf("%-14s %7.2fms %7.2fms %7.2fms %7.2fms %11.2f\n", commands[c].name, median,
           percentile(commands[c].ms, rounds, 0.1), percentile(commands[c].ms, rounds, 0.9),
           sum / rounds, first > 0 ? first / median : 0);
  }
  return 0;
usage:
  fprintf(stderr,
          "usage: timeit [-r ROUNDS] [-w WARMUP] NAME COMMAND... [:: NAME COMMAND...]...\n"
          "       timeit -l [-r ROUNDS] COMMAND...\n");
  return 2;
}
