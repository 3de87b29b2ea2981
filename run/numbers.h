#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// FormatExact, the one way a number is written in every file and message.
#include "simulation/exact_number.h"

namespace dravik {

// A whole number as a person writes it, the one reading every option and list
// of Dravik's uses: decimal digits only, so "010" is ten (not eight) and "+5",
// "-1", "-0", " 5", "5k" and "0x10" are refused, as is any value outside
// min ... max (never clamped). Leading zeros are allowed however many.
std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max);

// A finite decimal number, the whole text and nothing else: no leading blank,
// no '+', never the locale's decimal comma.
[[nodiscard]] bool ReadFiniteDouble(std::string_view text, double& value);

// Coverage marks as a person lists them: "0.01,0.02,0.05" or a range
// "START:STOP:STEP" (START + i STEP up to STOP, which counts when it is within
// a millionth of a step). Each mark in (0, 1], strictly ascending, at most
// `most` of them. Returns "" or why the list is refused.
[[nodiscard]] std::string ParseCoverageMarks(std::string_view text, std::vector<double>& marks,
                                             std::size_t most);

}  // namespace dravik
