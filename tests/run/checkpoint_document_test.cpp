// The checkpoint format's document against the code: the series-file roles a
// checkpoint records are those the outputs register, each under its option.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "run/outputs/output.h"
#include "snapshot/checkpoint.h"

namespace dravik {
namespace {

std::string Document() {
  std::ifstream in(std::string(DRAVIK_DOCS) + "/checkpoint-format.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line of the document that begins with `start`, "" when none does.
std::string LineStarting(const std::string& document, const std::string& start) {
  std::istringstream lines(document);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// Every role the code gives a series file, with the option that asks for it.
std::map<int, std::string> RegisteredRoles() {
  std::map<int, std::string> roles;
  for (const OutputFiles& files : RegisteredOutputFiles()) {
    for (const SeriesKind& kind : files.series) {
      EXPECT_TRUE(roles.emplace(kind.role, kind.option).second) << "role " << int{kind.role} << " twice";
    }
  }
  return roles;
}

TEST(CheckpointDocument, ListsTheSeriesRolesTheOutputsRegister) {
  const std::string document = Document();
  ASSERT_FALSE(document.empty()) << "docs/checkpoint-format.md is not readable";
  const std::map<int, std::string> registered = RegisteredRoles();
  ASSERT_EQ(registered.size(), SERIES_ROLE_COUNT);
  // Numbered 0 ... count - 1, as the reader takes them.
  EXPECT_EQ(registered.rbegin()->first, static_cast<int>(SERIES_ROLE_COUNT) - 1);

  // SERS's entry: "role: 0 statistics (`--stats`), 1 exact statistics (...), ...".
  const std::string entry = LineStarting(document, "| 0 | 1 | `u8` | role:");
  ASSERT_FALSE(entry.empty()) << "no role row in SERS's entry";
  std::map<int, std::string> documented;
  const std::regex role(R"((\d+) [a-z ]+ \(`(--[a-z-]+)`\))");
  for (std::sregex_iterator it(entry.begin(), entry.end(), role), end; it != end; ++it) {
    EXPECT_TRUE(documented.emplace(std::stoi((*it)[1]), (*it)[2]).second) << entry;
  }
  EXPECT_EQ(documented, registered) << entry;

  // The chunk's length in the version's list, and the reader's rule.
  std::smatch match;
  const std::string length = LineStarting(document, "| `SERS` | critical |");
  ASSERT_TRUE(std::regex_search(length, match, std::regex(R"(\*k\* ≤ (\d+) series files)"))) << length;
  EXPECT_EQ(std::stoul(match[1]), SERIES_ROLE_COUNT) << length;

  const std::string rule = LineStarting(document, "| series files |");
  ASSERT_TRUE(std::regex_search(rule, match, std::regex(R"(at most (\d+); roles ([0-9, or]+), each)")))
      << rule;
  EXPECT_EQ(std::stoul(match[1]), SERIES_ROLE_COUNT) << rule;
  std::string expected;
  for (const auto& [number, option] : registered) {
    const bool last = number == registered.rbegin()->first;
    expected += (expected.empty() ? "" : last ? " or " : ", ") + std::to_string(number);
  }
  EXPECT_EQ(std::string(match[2]), expected) << rule;
}

// The reader's refusal of an unknown role names every known one by its option.
TEST(CheckpointDocument, UnknownRoleRefusalNamesEveryRegisteredRole) {
  CheckpointReadResult result;
  result.problem = CheckpointProblem::BAD_SERIES_FILE;
  result.value = SERIES_ROLE_COUNT;
  result.isSigned = false;
  const std::string message = DescribeCheckpointProblem(result);
  for (const auto& [number, option] : RegisteredRoles()) {
    EXPECT_NE(message.find(std::to_string(number) + " (" + option.substr(2) + ")"), std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace dravik
