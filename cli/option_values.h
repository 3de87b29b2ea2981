#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "run/files.h"
#include "run/numbers.h"

namespace dravik {

// The same rule for an integer option: refuses with a message naming the value
// and the range, and hands CLI11 the canonical digits so it never reads octal.
CLI::Validator WholeNumber(long long min, long long max);

// A path option given as "" is a mistake, not a way to turn the output off.
CLI::Validator NonEmptyPath();

// A CLI11 parse error as the one line a usage error gets:
// "dravik: <what went wrong> (see dravik --help)".
std::string UsageErrorLine(const CLI::Error& error);

}  // namespace dravik
