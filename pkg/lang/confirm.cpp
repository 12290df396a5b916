// The answer to a confirmation question: one line of standard input, of which only the first
// word counts, and only the exact lower-case "yes" confirms.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pkg/lang/lang.h"
#include "pkg/text/text.h"

namespace quellon::lang {
namespace {

constexpr std::string_view kYes = "yes";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

enum class Read { Byte, End, Error };

// The next byte of standard input. Reading byte by byte leaves everything after the answer's
// line to whoever reads standard input next.
Read NextByte(char& c) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return Read::Byte;
    if (n == 0) return Read::End;
    if (errno != EINTR) return Read::Error;
  }
}

}  // namespace

bool ReadConfirmation() {
  // The question must be on the screen before we wait for its answer.
  text::FlushOutput();

  std::string word;  // the first word, kept only as far as needed to compare it with "yes"
  bool wordEnded = false;
  char c = 0;
  Read read;
  while ((read = NextByte(c)) == Read::Byte && c != '\n') {
    if (wordEnded) continue;
    if (IsBlank(c)) {
      wordEnded = !word.empty();
      continue;
    }
    if (word.size() <= kYes.size()) word.push_back(c);
  }
  // A line cut short by a read error is no answer.
  return read != Read::Error && word == kYes;
}

}  // namespace quellon::lang
