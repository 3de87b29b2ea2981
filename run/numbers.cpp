#include "run/numbers.h"

#include <charconv>

namespace dravik {

std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Leading zeros carry no value, and would otherwise count against the digits
  // a long long can hold.
  const std::size_t first = text.find_first_not_of('0');
  text = first == std::string_view::npos ? text.substr(text.size() - 1) : text.substr(first);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace dravik
