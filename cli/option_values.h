#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace dravik {

// A whole number as a person writes it: decimal digits only, so "010" is ten
// (not eight) and "+5", "-1", " 5", "5k" and "0x10" are refused, as is any
// value outside min ... max (never clamped).
std::optional<long long> ParseWholeNumber(std::string_view text, long long min, long long max);

// The same rule for an integer option: refuses with a message naming the value
// and the range, and hands CLI11 the canonical digits so it never reads octal.
CLI::Validator WholeNumber(long long min, long long max);

// A path option given as "" is a mistake, not a way to turn the output off.
CLI::Validator NonEmptyPath();

// The one wording of a failed write: "cannot write <what> '<path>': <reason>".
std::string WriteFailure(const std::string& what, const std::string& path, const std::string& reason);

// A CLI11 parse error as the one line a usage error gets:
// "dravik: <what went wrong> (see dravik --help)".
std::string UsageErrorLine(const CLI::Error& error);

}  // namespace dravik
