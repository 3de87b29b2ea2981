// docs/models.md's tables of the hop models and their own values against the
// registries they describe: a model or value registered without its row
// there, or a row that no longer says what the registry holds, fails here,
// which prints the tables as they should read.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "run/model_table.h"
#include "run/model_values.h"

namespace dravik {
namespace {

// The markers are searched for as exact text, so they must match the lines in the document
// character for character.
constexpr const char* BEGIN =
    "<!-- The hop models' tables: written from their registry, checked by a test. -->";
constexpr const char* END = "<!-- End of the hop models' tables. -->";

// If the file cannot be opened the text is empty, and the tests then fail on the missing marker
// lines.
std::string Readme() {
  std::ifstream in(std::string(DRAVIK_DOCS) + "/models.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Code(const std::string& text) { return "`" + text + "`"; }

// Builds both tables as one text with a blank line between them: a row for each hop model, then a
// row for each of the models' own values. The columns, spaces and line ends are part of what is
// compared.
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
    // The placeholder after the option is the unit in capitals, so eV would read EV. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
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

constexpr const char* VALUES_BEGIN = "<!-- The table of model values: written from it, checked by a test. -->";
constexpr const char* VALUES_END = "<!-- End of the table of model values. -->";

// Its summary columns where a model has it: one, or the first and the last.
std::string SummaryColumnsText(const ModelValueRow& row) {
  // The first shape that takes the row decides the text: stepped before continuous, then the hop
  // models in registry order, one layer before many. A row whose columns differ between models is
  // therefore shown as the first of them has it.
  for (const Kinetics kinetics : {Kinetics::STEPPED, Kinetics::CONTINUOUS}) {
    for (const HopModelDescriptor* model : HopModels()) {
      for (const Layers layers : {Layers::ONE, Layers::MANY}) {
        const ModelShape shape{kinetics, model->kind, DEFAULT_LATTICE, layers};
        if (!row.Takes(shape)) continue;
        const std::vector<std::string> columns = row.Columns(shape);
        if (columns.size() == 1) return Code(columns[0]);
        // The first and last names stand for the whole range. Both calls need a list that is not
        // empty; the model table's own test reports a row without columns.
        std::string both = Code(columns.front());
        both.append(" … ").append(Code(columns.back()));
        return both;
      }
    }
  }
  return "none";
}

// Builds the table with one line for each row of the registry, in the registry's order.
std::string ValuesTable() {
  std::string text =
      "| Value | `dravik run` | `dravik sweep` | Python | Unit | Default | Taken by | In a checkpoint | Summary "
      "columns |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const ModelValueRow& row : ModelValueRows()) {
    // Only a list and a per-class sweep have a fixed placeholder. A sweep of one value reuses the
    // row's own placeholder below, and a row with no sweep prints "none" without an option.
    const char* sweep = row.sweep == SweepForm::LIST        ? " LIST"
                        : row.sweep == SweepForm::PER_CLASS ? " CLASS=LIST"
                                                            : "";
    // A hop model's own value has a separate option for its list; other rows use the same option
    // in a sweep as in a run.
    const std::string sweepOption = row.own != nullptr ? row.own->listOption : row.option;
    text += "| " + Code(row.key) + " | " + Code(row.option + " " + row.typeName) + " | " +
            (row.sweep == SweepForm::NONE ? std::string("none")
                                          : Code(sweepOption + (row.sweep == SweepForm::ONE ? " " + row.typeName
                                                                                             : std::string(sweep)))) +
            " | " + Code(row.python + "=") + " | " + (row.unit.empty() ? "none" : row.unit) + " | " +
            row.defaultText + " | " + TakenByText(row) + " | " + row.checkpoint + " | " + SummaryColumnsText(row) +
            " |\n";
  }
  return text;
}

// The text between two marker lines of docs/models.md.
std::string Between(const std::string& readme, const char* begin, const char* end) {
  const std::size_t from = readme.find(begin);
  const std::size_t to = readme.find(end);
  // These are EXPECT and not ASSERT because the fatal form can only be used in a function
  // returning void. The return below then stops the arithmetic on a position that was not found.
  EXPECT_NE(from, std::string::npos) << "docs/models.md has no line " << begin;
  EXPECT_NE(to, std::string::npos) << "docs/models.md has no line " << end;
  if (from == std::string::npos || to == std::string::npos) return "";
  // Skips the marker and the line end after it, so the text starts on the next line.
  const std::size_t start = from + std::string(begin).size() + 1;
  // Markers in the wrong order give an empty text; the unsigned subtraction would otherwise wrap
  // round to a huge length.
  return start < to ? readme.substr(start, to - start) : "";
}

TEST(Readme, TheTableOfModelValuesIsTheRegistrys) {
  // The document has a blank line on each side of the table. The leading one is this single
  // newline, and the trailing one is the newline added after the last row's own.
  std::string expected(1, '\n');
  expected.append(ValuesTable()).push_back('\n');
  EXPECT_EQ(Between(Readme(), VALUES_BEGIN, VALUES_END), expected)
      << "docs/models.md's table of model values should read:\n\n"
      << ValuesTable();
}

TEST(Readme, HopModelTablesAreTheRegistrys) {
  const std::string readme = Readme();
  const std::size_t begin = readme.find(BEGIN);
  const std::size_t end = readme.find(END);
  ASSERT_NE(begin, std::string::npos) << "docs/models.md has no line " << BEGIN;
  ASSERT_NE(end, std::string::npos) << "docs/models.md has no line " << END;
  const std::size_t start = begin + std::string(BEGIN).size() + 1;
  // Keeps the unsigned length below from wrapping when the end marker comes first.
  ASSERT_LT(start, end);
  std::string expected(1, '\n');
  expected.append(Tables()).push_back('\n');
  EXPECT_EQ(readme.substr(start, end - start), expected) << "docs/models.md's tables should read:\n\n"
                                                         << Tables();
}

}  // namespace
}  // namespace dravik
