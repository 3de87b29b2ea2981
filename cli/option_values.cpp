/*
 * Checks option text for CLI11 and turns CLI11's parse errors into the program's own single line.
 * The validators follow CLI11's convention: an empty string accepts the value, and other text
 * refuses it and becomes the message.
 */
#include "cli/option_values.h"


namespace dravik {

CLI::Validator WholeNumber(long long min, long long max) {
  const std::string range = std::to_string(min) + " ... " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& value) {
        const std::optional<long long> number = ParseWholeNumber(value, min, max);
        if (!number) {
          return "'" + value + "' is not a whole number from " + range;
        }
        value = std::to_string(*number);
        return std::string();
      },
      "", "WHOLE_NUMBER");
}

CLI::Validator NonEmptyPath() {
  return CLI::Validator(
      [](const std::string& value) { return value.empty() ? std::string("'' is not a path") : std::string(); },
      "", "NON_EMPTY");
}

std::string UsageErrorLine(const CLI::Error& error) {
  // CLI11 spreads some messages over lines and adds its own pointer to --help.
  std::string message = error.what();
  const std::string ownHint = "Run with --help for more information.";
  if (const std::size_t at = message.find(ownHint); at != std::string::npos) {
    message.erase(at, ownHint.size());
  }
  for (char& c : message) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  // Breaks in front of the removed hint have become spaces by now, so the trimming has to come
  // after both steps above.
  while (!message.empty() && message.back() == ' ') {
    message.pop_back();
  }
  // A message that held nothing else falls back to the error's name.
  if (message.empty()) {
    message = error.get_name();
  }
  return "dravik: " + message + " (see dravik --help)";
}

}  // namespace dravik
