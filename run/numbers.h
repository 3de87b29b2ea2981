#pragma once

#include <optional>
#include <string_view>

namespace dravik {

// A whole number as a person writes it, the one reading every option and list
// of Dravik's uses: decimal digits only, so "010" is ten (not eight) and "+5",
// "-1", "-0", " 5", "5k" and "0x10" are refused, as is any value outside
// min ... max (never clamped). Leading zeros are allowed however many.
std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max);

}  // namespace dravik
