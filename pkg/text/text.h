// Text helpers shared by every area: printf-style formatting, widths counted in code points,
// %q quoting, and printing whole lines on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quellon::text {

std::string VFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <class T>
decltype(auto) PrintfArg(const T& value) {
  if constexpr (std::is_same_v<T, std::string>)
    return value.c_str();
  else
    return value;
}

// printf-style formatting; std::string arguments are accepted for %s.
template <class... A>
std::string Sprintf(const char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0)
    return format;
  else
    return VFormat(format, PrintfArg(args)...);
}

// Number of Unicode code points (UTF-8 lead bytes; an invalid byte counts as one).
size_t CodePoints(std::string_view s);

// "%-Ns": s, then blanks up to `width` code points; a longer text is kept whole.
std::string PadRight(std::string_view s, size_t width);
// "%Ns" with `fill`: fill characters before s up to `width` code points ("%04s" uses '0').
std::string PadLeft(std::string_view s, size_t width, char fill = ' ');

// "%q": a double-quoted literal with backslash escapes.
std::string Quote(std::string_view s);

// One line on standard output (the line feed is added).
void PrintLine(std::string_view line);

// Flushes standard output and ends the process with `status`.
[[noreturn]] void Exit(int status);

}  // namespace quellon::text
