#pragma once

#include <charconv>
#include <string>

namespace dravik {

// The shortest text that reads back as exactly `value`, whatever the locale:
// how every file of ours that others compute with prints a double (the exact
// series, a study's summary, the options that repeat a run).
inline std::string FormatExact(double value) {
  char text[32];  // the longest shortest form, "-2.2250738585072014e-308", fits
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

}  // namespace dravik
