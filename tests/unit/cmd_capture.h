// Captures what code under test writes on standard output and standard error, at the level of
// the file descriptors, so that stdio and plain writes are both caught.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace cmdtest {

class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    outFile_ = std::tmpfile();
    errFile_ = std::tmpfile();
    ::dup2(::fileno(outFile_), 1);
    ::dup2(::fileno(errFile_), 2);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() { Finish(); }

  // Restores the streams and collects what was written; later calls do nothing.
  void Finish() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    savedOut_ = savedErr_ = -1;
    out = Slurp(outFile_);
    err = Slurp(errFile_);
  }

  std::string out;
  std::string err;

 private:
  static std::string Slurp(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
  }

  int savedOut_ = -1;
  int savedErr_ = -1;
  std::FILE* outFile_ = nullptr;
  std::FILE* errFile_ = nullptr;
};

}  // namespace cmdtest
