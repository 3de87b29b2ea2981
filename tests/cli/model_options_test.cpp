/*
 * Checks the model options of the command line as typed text, from parsing to printing and
 * registration. ApplyModelOptions turns lists of strings into a ModelParameters and returns an
 * empty string, or returns a message and leaves the parameters as they were. DescribeModelOptions
 * goes the other way, and its text must read back to equal parameters. The last test holds the
 * options that AddModelOptions registers against the rows of ModelValueRows, so the table and the
 * command line cannot drift apart.
 */
#include "cli/model_options.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run/model_table.h"

namespace dravik {
namespace {

struct ModelCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  ModelOptions options;
  const char* error;  // a part of the message, or nullptr when accepted
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelOptionsTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelOptionsTest, AcceptsWhatAPersonMeansAndNamesTheOptionOtherwise) {
  const ModelCase& c = GetParam();
  ModelParameters parameters;
  // Taken before the call, so that a value applied ahead of a later refusal shows up as a
  // difference.
  const ModelParameters before = parameters;
  const std::string error = ApplyModelOptions(c.options, parameters);
  if (c.error == nullptr) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(parameters, before) << "nothing applied from a refused command line";
  }
}

// The three lists in each case are the temperatures, hop energies and deposit chances, one string
// for each time the option is given, so an empty list means it was not given. Two entries make a
// repeat: class 3 is refused twice over even with the same energy. 1e400 is refused because it is
// beyond the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelOptionsTest,
    ::testing::Values(
        ModelCase{"plain", {{"80"}, {"3=0.2", "0=0"}, {"0"}}, nullptr},
        ModelCase{"extremes", {{"1e-300"}, {"8=1e300"}, {"32768"}}, nullptr},
        ModelCase{"zero_kelvin", {{"0"}, {}, {}}, "--temperature '0'"},
        ModelCase{"negative_kelvin", {{"-5"}, {}, {}}, "--temperature '-5'"},
        ModelCase{"nan", {{"nan"}, {}, {}}, "--temperature 'nan'"},
        ModelCase{"inf", {{"inf"}, {}, {}}, "--temperature 'inf'"},
        ModelCase{"overflowing", {{"1e400"}, {}, {}}, "--temperature '1e400'"},
        ModelCase{"trailing_text", {{"60K"}, {}, {}}, "--temperature '60K'"},
        ModelCase{"empty_temperature", {{""}, {}, {}}, "--temperature ''"},
        ModelCase{"temperature_twice", {{"60", "70"}, {}, {}}, "more than once"},
        ModelCase{"negative_energy", {{}, {"3=-0.1"}, {}}, "--hop-energy '3=-0.1'"},
        ModelCase{"infinite_energy", {{}, {"3=inf"}, {}}, "--hop-energy '3=inf'"},
        ModelCase{"class_nine", {{}, {"9=0.1"}, {}}, "--hop-energy '9=0.1'"},
        ModelCase{"class_negative", {{}, {"-1=0.1"}, {}}, "0 ... 8"},
        ModelCase{"no_equals", {{}, {"0.1"}, {}}, "CLASS=EV"},
        ModelCase{"no_energy", {{}, {"3="}, {}}, "--hop-energy '3='"},
        ModelCase{"class_twice", {{}, {"3=0.1", "3=0.1"}, {}}, "class 3 given more than once"},
        ModelCase{"chance_too_big", {{}, {}, {"32769"}}, "--deposit-chance '32769'"},
        ModelCase{"chance_negative", {{}, {}, {"-1"}}, "--deposit-chance '-1'"},
        ModelCase{"chance_fraction", {{}, {}, {"9.5"}}, "--deposit-chance '9.5'"},
        ModelCase{"chance_huge", {{}, {}, {"99999999999999999999999"}}, "0 ... 32768"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(ModelOptions, AppliedValuesAreExactlyTheOnesGiven) {
  ModelParameters parameters;
  ASSERT_EQ(ApplyModelOptions({{"0.1"}, {"8=0.30000000000000004", "1=0"}, {"010"}}, parameters), "");
  // Compared with EXPECT_EQ, since EXPECT_DOUBLE_EQ allows four units in the last place and
  // 0.30000000000000004 is just one away from 0.3.
  EXPECT_EQ(parameters.temperature, 0.1);
  EXPECT_EQ(parameters.hopEnergy[8], 0.30000000000000004);
  EXPECT_EQ(parameters.hopEnergy[1], 0.0);
  // Class 0 was not named, so it keeps its default.
  EXPECT_EQ(parameters.hopEnergy[0], DEFAULT_HOP_ENERGY[0]);
  EXPECT_EQ(parameters.depositChance, 10) << "decimal, not octal";
}

TEST(ModelOptions, DescriptionRepeatsTheRunWhenReadBack) {
  // Values still at their defaults are left out, so untouched parameters give no text at all.
  EXPECT_EQ(DescribeModelOptions(ModelParameters{}), "");
  ModelParameters steered;
  steered.temperature = 1.0 / 3.0;
  // In doubles this sum is 0.30000000000000004, not 0.3, so a description rounded to fewer digits
  // would read back as another value.
  steered.hopEnergy[2] = 0.1 + 0.2;
  steered.depositChance = 32768;
  const std::string text = DescribeModelOptions(steered);
  EXPECT_EQ(text, "--temperature 0.3333333333333333 --hop-energy 2=0.30000000000000004 --deposit-chance 32768");

  // Read the printed options back: the same parameters, bit for bit.
  ModelParameters reread;
  ASSERT_EQ(ApplyModelOptions({{"0.3333333333333333"}, {"2=0.30000000000000004"}, {"32768"}}, reread), "");
  EXPECT_EQ(reread, steered);
}

}  // namespace
}  // namespace dravik

namespace dravik {
namespace {

// Every row of the table of model values is an option of `dravik run`, with
// the row's help and placeholder: a row the command line does not offer fails.
TEST(ModelOptions, EveryValueOfTheTableIsAnOptionWithItsHelp) {
  CLI::App app;
  ModelOptions options;
  AddModelOptions(app, options, true);
  for (const ModelValueRow& row : ModelValueRows()) {
    // The no-throw lookup gives nullptr for an unknown option, so the assertion can name the row.
    const CLI::Option* option = app.get_option_no_throw(row.option);
    ASSERT_NE(option, nullptr) << row.option;
    EXPECT_EQ(option->get_description(), row.help) << row.option;
    EXPECT_EQ(option->get_type_name(), row.typeName) << row.option;
  }
  // Without the kinetics, only the values every kinetics reads.
  CLI::App stepped;
  AddModelOptions(stepped, options, false);
  // Checks both directions: a continuous-only row must be absent, and every other row present.
  for (const ModelValueRow& row : ModelValueRows())
    EXPECT_EQ(stepped.get_option_no_throw(row.option) != nullptr, !row.continuousOnly) << row.option;
}

}  // namespace
}  // namespace dravik
