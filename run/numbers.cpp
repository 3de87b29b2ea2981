#include "run/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace dravik {

std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max) {
  // from_chars would accept a minus sign by itself, so this test is what keeps "-1" out whatever
  // min is.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Leading zeros carry no value, and would otherwise count against the digits
  // a long long can hold.
  const std::size_t first = text.find_first_not_of('0');
  // A text of zeros alone has no other digit to start at, so its last zero is kept: "000" becomes
  // "0", while "0012" becomes "12".
  text = first == std::string_view::npos ? text.substr(text.size() - 1) : text.substr(first);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // from_chars reports an error for a number beyond a long long, so overflow is refused here
  // together with values outside the bounds.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// The caller's value may change even when false is returned: "5k" stores 5 before the leftover
// letter refuses the text.
bool ReadFiniteDouble(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The isfinite test is needed because from_chars also reads "inf" and "nan" as numbers.
  return error == std::errc() && stop == end && std::isfinite(value);
}

std::string ParseCoverageMarks(std::string_view text, std::vector<double>& marks, std::size_t most) {
  std::vector<double> parsed;
  // Each mark as it was written (a range's as it was rounded), for messages:
  // a typed 0.1 is told as 0.1, not as the 0.10000000000000001 stored.
  std::vector<std::string> written;
  const auto number = [](std::string_view part, double& value) {
    std::string problem;
    if (!ReadFiniteDouble(part, value)) problem.append("'").append(part).append("' is not a number");
    return problem;
  };
  if (text.find(':') != std::string_view::npos) {
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) {
      return "a range is START:STOP:STEP, e.g. 0.01:0.3:0.01";
    }
    double start = 0, stop = 0, step = 0;
    for (const auto& [part, value] : {std::pair{text.substr(0, first), &start},
                                      {text.substr(first + 1, second - first - 1), &stop},
                                      {text.substr(second + 1), &step}}) {
      if (std::string error = number(part, *value); !error.empty()) return error;
    }
    if (!(step > 0)) return "the step of a range must be above 0";
    if (!(stop >= start)) return "a range must not end before it starts";
    // Counted rather than summed, so that no rounding accumulates.
    const double count = std::floor((stop - start) / step + 1e-6) + 1;
    if (count > static_cast<double>(most)) {
      return "the range holds more than " + std::to_string(most) + " marks";
    }
    for (long long i = 0; i < static_cast<long long>(count); ++i) {
      // To twelve digits, so that 0.01:0.1:0.01 gives 0.06 and not
      // 0.060000000000000005, as a person listing them would.
      char rounded[40];
      std::snprintf(rounded, sizeof rounded, "%.12g", start + static_cast<double>(i) * step);
      // One past a double's range is no coverage, and is refused as such below.
      double mark = 0;
      if (!ReadFiniteDouble(rounded, mark)) mark = 0;
      parsed.push_back(mark);
      written.emplace_back(rounded);
    }
  } else {
    std::size_t begin = 0;
    while (true) {
      const std::size_t comma = text.find(',', begin);
      double value = 0;
      const std::string_view part =
          text.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
      if (std::string error = number(part, value); !error.empty()) {
        return error;
      }
      if (parsed.size() == most) return "more than " + std::to_string(most) + " marks";
      parsed.push_back(value);
      written.emplace_back(part);
      if (comma == std::string_view::npos) break;
      begin = comma + 1;
    }
  }
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::string& shown = written[i];
    if (!(parsed[i] > 0) || parsed[i] > 1) return std::string("the mark ") + shown + " is not a coverage above 0 and at most 1";
    if (i > 0 && !(parsed[i] > parsed[i - 1])) return std::string("the marks must rise: ") + shown + " follows a mark as large";
  }
  marks = std::move(parsed);
  return "";
}

}  // namespace dravik
