// The checkpoint format's document against the code: the series-file roles a
// checkpoint records are those the outputs register, each under its option;
// the hop models' codes are the registry's, and every chunk is listed.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>

#include "run/outputs/output.h"
#include "simulation/hop_models/registry.h"
#include "snapshot/checkpoint.h"
#include "snapshot/checkpoint_format.h"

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
  for (std::size_t at = entry.find("(`--"); at != std::string::npos; at = entry.find("(`--", at + 1)) {
    const std::size_t end = entry.find("`)", at);
    // The role's number begins its item, after "role: " or ", ".
    const std::size_t item = entry.find_last_of(":,", at) + 2;
    ASSERT_NE(end, std::string::npos) << entry;
    EXPECT_TRUE(documented.emplace(std::stoi(entry.substr(item)), entry.substr(at + 2, end - at - 2)).second)
        << entry;
  }
  EXPECT_EQ(documented, registered) << entry;

  // The chunk's length in the version's list, and the reader's rule.
  const std::string length = LineStarting(document, "| `SERS` | critical |");
  const std::size_t most = length.find("*k* ≤ ");
  ASSERT_NE(most, std::string::npos) << length;
  EXPECT_EQ(std::stoul(length.substr(most + std::string("*k* ≤ ").size())), SERIES_ROLE_COUNT) << length;

  const std::string rule = LineStarting(document, "| series files |");
  const std::size_t count = rule.find("at most "), roles = rule.find("; roles "), each = rule.find(", each");
  ASSERT_TRUE(count != std::string::npos && roles != std::string::npos && each != std::string::npos) << rule;
  EXPECT_EQ(std::stoul(rule.substr(count + 8)), SERIES_ROLE_COUNT) << rule;
  std::string expected;
  for (const auto& [number, option] : registered) {
    const bool last = number == registered.rbegin()->first;
    if (!expected.empty()) expected += last ? " or " : ", ";
    expected += std::to_string(number);
  }
  EXPECT_EQ(rule.substr(roles + 8, each - roles - 8), expected) << rule;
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

// HOPM's code of each hop model is the model's kind, as the registry numbers
// them; a model registered without its code in the document fails here, and
// so does a checkpoint's refusal of a code no model has.
TEST(CheckpointDocument, ListsTheHopModelCodesTheRegistryNumbers) {
  const std::string document = Document();
  std::string codes;
  const std::span<const HopModelDescriptor* const> models = HopModels();
  for (const HopModelDescriptor* model : models) {
    codes += (codes.empty() ? "" : ", ") + std::to_string(static_cast<int>(model->kind)) + " " + model->name;
  }
  EXPECT_EQ(LineStarting(document, "| 0 | 1 | `u8` | hop model:"),
            "| 0 | 1 | `u8` | hop model: " + codes + " |");

  CheckpointState state;
  state.kinetics = KINETICS_CONTINUOUS;
  state.size = 16;
  state.lattice.assign(256, 0);
  state.frame.assign(4 * 256, 0);
  state.generatorWords[0] = 1;
  state.flux = 1.0;
  state.attemptFrequency = 1e13;
  state.runTicks = 1;
  state.parameters.depositChance = 0;
  state.hopModel = static_cast<std::uint8_t>(models.size());
  std::vector<std::uint8_t> bytes;
  const std::string message = DescribeCheckpointProblem(EncodeCheckpoint(state, bytes));
  for (const HopModelDescriptor* model : models) {
    EXPECT_NE(message.find(std::to_string(static_cast<int>(model->kind)) + " (" + model->name + ")"),
              std::string::npos)
        << message;
  }
}

// Every chunk the reader knows is in the document's list of chunks.
TEST(CheckpointDocument, ListsEveryChunkTheReaderKnows) {
  const std::string document = Document();
  for (const char* type : checkpoint_detail::CHUNK_TYPES) {
    EXPECT_FALSE(LineStarting(document, std::string("| `") + type + "` |").empty()) << type;
  }
}

}  // namespace
}  // namespace dravik
