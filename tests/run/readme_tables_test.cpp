// docs/models.md's tables of the hop models and their own values against the
// registries they describe: a model or value registered without its row
// there, or a row that no longer says what the registry holds, fails here,
// which prints the tables as they should read.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "run/model_values.h"

namespace dravik {
namespace {

constexpr const char* BEGIN =
    "<!-- The hop models' tables: written from their registry, checked by a test. -->";
constexpr const char* END = "<!-- End of the hop models' tables. -->";

std::string Readme() {
  std::ifstream in(std::string(DRAVIK_DOCS) + "/models.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Code(const std::string& text) { return "`" + text + "`"; }

std::string Tables() {
  std::string text = "| Hop model | What it is | Its own values |\n|---|---|---|\n";
  for (const HopModelDescriptor* model : HopModels()) {
    std::string values;
    for (const HopModelValue& value : model->ownValues)
      values += (values.empty() ? "" : ", ") + Code(value.option);
    text +=
        "| " + Code(model->name) + " | " + model->help + " | " + (values.empty() ? "none" : values) + " |\n";
  }
  text +=
      "\n| Value | `dravik run` | `dravik sweep` | Python | Range | Default | Taken by | In a checkpoint | "
      "Summary column |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const HopModelValue* value : OwnHopValues()) {
    std::string models;
    for (const HopModelDescriptor* model : HopModelsTaking(*value))
      models += (models.empty() ? "" : ", ") + Code(model->name);
    std::string unit = value->unit;
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += std::string("| ") + value->symbol + ", " + value->help + " | " +
            Code(std::string(value->option) + " " + unit) + " | " +
            Code(std::string(value->listOption) + " LIST") + " | " +
            Code(SpelledName(*value, Spelling::PYTHON) + "=") + " | finite, " + FormatExact(value->minimum) +
            " or more, in " + value->unit + " | " + FormatExact(value->defaultValue) + " | " + models +
            " | " + (value->field != nullptr ? std::string("a field of `HOPM`") : "`VALS`, by its key") +
            " | " + Code(value->key) + " |\n";
  }
  return text;
}

TEST(Readme, HopModelTablesAreTheRegistrys) {
  const std::string readme = Readme();
  const std::size_t begin = readme.find(BEGIN);
  const std::size_t end = readme.find(END);
  ASSERT_NE(begin, std::string::npos) << "docs/models.md has no line " << BEGIN;
  ASSERT_NE(end, std::string::npos) << "docs/models.md has no line " << END;
  const std::size_t start = begin + std::string(BEGIN).size() + 1;
  ASSERT_LT(start, end);
  std::string expected(1, '\n');
  expected.append(Tables()).push_back('\n');
  EXPECT_EQ(readme.substr(start, end - start), expected) << "docs/models.md's tables should read:\n\n"
                                                         << Tables();
}

}  // namespace
}  // namespace dravik
