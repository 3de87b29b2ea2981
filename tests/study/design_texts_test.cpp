// The sweep's options read into a design: the lists, the refusals, and the
// points and names of what they describe.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "study/design_points.h"
#include "study/design_runs.h"
#include "study/design_texts.h"
#include "study/designs.h"

namespace dravik {
namespace {

using testing::BondDesign;
using testing::ContinuousDesign;

// One row of the list table. The text is an owned string, not a pointer, because some rows hold a
// list built at run time by OneToThreeThousand, whose temporary result would be gone before the
// loop reads it.
struct ListCase {
  const char* option;  // --temperature, --deposit-chance, --hop-energy or --seeds
  std::string text;
  std::string error;  // expected error text, "" when it parses
};

// The error of parsing `text` as `option`, "" when it parses.
std::string ParseError(const std::string& option, const std::string& text) {
  if (option == "--temperature") return ParseTemperatureList(text).error;
  if (option == "--deposit-chance") return ParseDepositChanceList(text).error;
  if (option == "--hop-energy") return ParseHopEnergyList(text).error;
  if (option == "--size") return ParseSizeList(text).error;
  if (option == "--flux") return ParseFluxList(text).error;
  if (option == "--attempt-frequency") return ParseAttemptFrequencyList(text).error;
  // Whatever matched none of the names above is read as a seed range, so rows for a new list
  // option need a branch of their own here. Without one they would be judged by the rules for
  // seeds.
  return ParseSeedRange(text).error;
}

// The values 1 ... 3000 as a list, item `at` (from 1; 0 for none) replaced by `item`.
std::string OneToThreeThousand(int at, const std::string& item) {
  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    // The comma depends on the position, not on whether the text is still empty. With item 1
    // replaced by an empty string the result starts ",2,3", which still has 3000 items; a test for
    // empty text would drop that first item.
    if (i > 1) text += ',';
    text += i == at ? item : std::to_string(i);
  }
  return text;
}

// Pins the full wording of each refusal. A list of one item is quoted whole after the option,
// while a longer list names the item by its place, counted from 1. Duplicates are found by value
// and not by spelling: 60 and 60.0, 16 and 016, and 0 and -0 each count as the same value.
TEST(StudyLists, ParseOrSayWhatIsWrong) {
  const ListCase cases[] = {
      {"--temperature", "60", ""},
      {"--temperature", "40,60.5,1e2", ""},
      {"--temperature", "", "--temperature '': an empty item in the list"},
      {"--temperature", "60,", "--temperature: item 2 of 2 is empty"},
      {"--temperature", "60,,80", "--temperature: item 2 of 3 is empty"},
      {"--temperature", "60,x", "--temperature: item 2 of 2, 'x', is not a decimal number"},
      {"--temperature", "60K", "--temperature '60K': '60K' is not a decimal number"},
      {"--temperature", " 60", "--temperature ' 60': ' 60' is not a decimal number"},
      {"--temperature", "0", "--temperature '0': '0' is not above 0 K"},
      {"--temperature", "-5", "--temperature '-5': '-5' is not above 0 K"},
      {"--temperature", "inf", "--temperature 'inf': 'inf' is not a decimal number"},
      {"--temperature", "nan", "--temperature 'nan': 'nan' is not a decimal number"},
      {"--temperature", "60,60.0", "--temperature: item 2 of 2, '60.0', is listed twice (as item 1)"},
      {"--deposit-chance", "0,93,32768", ""},
      {"--deposit-chance", "32769",
       "--deposit-chance '32769': '32769' is not a whole number from 0 to 32768"},
      {"--deposit-chance", "-1", "--deposit-chance '-1': '-1' is not a whole number from 0 to 32768"},
      {"--deposit-chance", "9.5", "--deposit-chance '9.5': '9.5' is not a whole number from 0 to 32768"},
      {"--hop-energy", "3=0.1,0.2", ""},
      {"--hop-energy", "0=0", ""},
      {"--hop-energy", "3", "--hop-energy '3': not CLASS=LIST"},
      {"--hop-energy", "9=0.1", "--hop-energy '9=0.1': '9' is not a hop class 0 ... 8"},
      {"--hop-energy", "x=0.1", "--hop-energy 'x=0.1': 'x' is not a hop class 0 ... 8"},
      {"--hop-energy", "=0.1", "--hop-energy '=0.1': '' is not a hop class 0 ... 8"},
      {"--hop-energy", "3=", "--hop-energy '3=': an empty item in the list"},
      {"--hop-energy", "3=-0.1", "--hop-energy '3=-0.1': '-0.1' is below 0 eV"},
      {"--hop-energy", "3=0,-0", "--hop-energy class 3: item 2 of 2, '-0', is listed twice (as item 1)"},
      {"--seeds", "1-8", ""},
      {"--seeds", "5", ""},
      {"--seeds", "0-4294967295", ""},
      {"--seeds", "8-1", "--seeds '8-1': the range is empty (1 is below 8)"},
      {"--seeds", "1-4294967296", "--seeds '1-4294967296': not a range A-B of seeds 0 ... 4294967295"},
      {"--seeds", "1..8", "--seeds '1..8': not a range A-B of seeds 0 ... 4294967295"},
      {"--seeds", "-3", "--seeds '-3': not a range A-B of seeds 0 ... 4294967295"},
      {"--seeds", "1-", "--seeds '1-': not a range A-B of seeds 0 ... 4294967295"},
      {"--seeds", "1-2-3", "--seeds '1-2-3': not a range A-B of seeds 0 ... 4294967295"},
      {"--size", "8,16,4096,16384", ""},
      {"--size", "0016", ""},
      {"--size", "15", "--size '15': '15' is not an even whole number from 8 to 16384"},
      {"--size", "6", "--size '6': '6' is not an even whole number from 8 to 16384"},
      {"--size", "16386", "--size '16386': '16386' is not an even whole number from 8 to 16384"},
      {"--size", "16.0", "--size '16.0': '16.0' is not an even whole number from 8 to 16384"},
      {"--size", "16,016", "--size: item 2 of 2, '016', is listed twice (as item 1)"},
      {"--flux", "0,0.5,1e3", ""},
      {"--flux", "-1", "--flux '-1': '-1' is below 0 monolayers per second"},
      {"--flux", "0,-0", "--flux: item 2 of 2, '-0', is listed twice (as item 1)"},
      {"--flux", "1,", "--flux: item 2 of 2 is empty"},
      {"--flux", "inf", "--flux 'inf': 'inf' is not a decimal number"},
      {"--attempt-frequency", "1e12,1e13", ""},
      {"--attempt-frequency", "0", "--attempt-frequency '0': '0' is not above 0 per second"},
      {"--attempt-frequency", "1e13x", "--attempt-frequency '1e13x': '1e13x' is not a decimal number"},
      // A list a script made: the item at fault by its place, not the 20 kB list.
      {"--temperature", OneToThreeThousand(2999, "-5"),
       "--temperature: item 2999 of 3000, '-5', is not above 0 K"},
      {"--temperature", OneToThreeThousand(3000, "7"),
       "--temperature: item 3000 of 3000, '7', is listed twice (as item 7)"},
      {"--temperature", OneToThreeThousand(1, ""), "--temperature: item 1 of 3000 is empty"},
  };
  for (const ListCase& c : cases) {
    // The option and text are streamed so that a failure shows which row it came from, as all rows
    // share this one line.
    EXPECT_EQ(ParseError(c.option, c.text), c.error) << c.option << " " << c.text;
  }
}

// The lists here are deliberately not in ascending order, since a sorted input could not tell
// keeping the order from sorting. The texts must be ones that parse, because the value is
// dereferenced without a look at the error.
TEST(StudyLists, KeepTheValuesInTheOrderGiven) {
  EXPECT_EQ(*ParseTemperatureList("80,40.5,1e2").value, (std::vector<double>{80, 40.5, 100}));
  EXPECT_EQ(*ParseDepositChanceList("200,0").value, (std::vector<int>{200, 0}));
  const auto energies = *ParseHopEnergyList("7=0.3,0.25").value;
  EXPECT_EQ(energies.first, 7);
  EXPECT_EQ(energies.second, (std::vector<double>{0.3, 0.25}));
  // A single seed becomes a range whose two ends are equal. The u suffixes make the expected pair
  // unsigned, like the seeds.
  EXPECT_EQ(*ParseSeedRange("5").value, std::make_pair(5u, 5u));
}

// Nothing is set in the texts, so what is checked here comes from the defaults alone: one point
// with seeds 1 to 8, which makes eight runs.
TEST(StudyDesignTexts, DefaultsAreTheWindowsModelAndRunsDefaults) {
  const StudyDesign design = *ParseDesign(DesignTexts{}).value;
  EXPECT_EQ(design.ticks, 600);
  EXPECT_EQ(design.statsEvery, 10);
  EXPECT_EQ(design.engine, "fast");
  EXPECT_EQ(design.firstSeed, 1u);
  EXPECT_EQ(design.lastSeed, 8u);
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  // Asserted rather than expected, because the next line reads the first point and must not run on
  // an empty list.
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].model, ModelParameters{});
}

TEST(StudyDesignTexts, RefuseWhatNoRunWouldTake) {
  // The texts are taken by value, so a case can be parsed, extended and parsed again, as the huge
  // one is below.
  const auto error = [](DesignTexts texts) { return ParseDesign(texts).error; };
  DesignTexts twice;
  // The two texts differ in their values and each parses alone; the refusal is for the repeated
  // class, across separate uses of the option.
  twice.hopEnergies = {"3=0.1", "3=0.2"};
  EXPECT_EQ(error(twice), "--hop-energy '3=0.2': class 3 is given twice");
  DesignTexts huge;
  // Both ends of the range count, so 0 to 4294967295 is 4294967296 seeds, and with the single
  // default point that is also the number of runs.
  huge.seeds = "0-4294967295";
  EXPECT_EQ(error(huge), "the study has 4294967296 runs, more than 1000000");
  // The real count, beyond what 64 bits hold: 2^32 seeds x 10^10 points.
  huge.temperatures = "10,20,30,40,50,60,70,80,90,100";
  // Ten energies for each of the nine classes give 10^9 combinations, and the ten temperatures
  // make that 10^10 points. Times 2^32 seeds this is about 4.3e19, above the 1.8e19 an unsigned
  // 64-bit integer can hold, so a wrapped count would show in the message.
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    huge.hopEnergies.push_back(std::to_string(hopClass) + "=0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1");
  }
  EXPECT_EQ(error(huge), "the study has 42949672960000000000 runs, more than 1000000");
  // A hop model's own lists and D/F's count as every other list does.
  DesignTexts bond;
  bond.seeds = "1-2000";
  bond.kinetics = "continuous";
  bond.hopModel = "bond";
  // The sizes are chosen so that each list matters: 2000 seeds x 10 x 10 x 10 is 2000000 runs. If
  // one of the three lists were left out of the count, it would come to 200000, below the limit,
  // and the design would be accepted. The keys of own are spelled with underscores, while messages
  // show them as options, such as --bond-energy.
  bond.own["bond_energy"] = "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1";
  bond.own["diffusion_barrier"] = "0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1";
  bond.diffusionToFlux = "1e3,1e4,1e5,1e6,1e7,1e8,1e9,1e10,1e11,1e12";
  EXPECT_EQ(error(bond), "the study has 2000000 runs, more than 1000000");
  DesignTexts engine;
  engine.engine = "turbo";
  EXPECT_EQ(error(engine), "--engine 'turbo': not fast or reference");
  DesignTexts every;
  every.statsEvery = 0;
  EXPECT_EQ(error(every), "--stats-every 0: not 1 or more");
  DesignTexts marks;
  // Position 0 matches no item, so the list is the plain 1 to 3000. Its first value, 1, is still a
  // permitted coverage, which is why the message names 2. The list is quoted by its first 23
  // values and its length.
  marks.coverageMarks = OneToThreeThousand(0, "");
  EXPECT_EQ(error(marks),
            "--stats-at-coverage '1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,...' (3000 "
            "values): the mark 2 is not a coverage above 0 and at most 1");
  DesignTexts list;
  // The error of the list parser comes through ParseDesign unchanged, in the same form as in the
  // list table above.
  list.temperatures = "60,abc";
  EXPECT_EQ(error(list), "--temperature: item 2 of 2, 'abc', is not a decimal number");
}

// What `dravik run` refuses of a model is refused in a design too, named by
// the option as typed.
TEST(StudyDesignTexts, KineticsTakeOnlyTheirOwnValues) {
  // Each case starts from fresh texts and changes only what it is about, so no setting leaks from
  // one row into the next.
  const auto error = [](const std::function<void(DesignTexts&)>& set) {
    DesignTexts texts;
    set(texts);
    return ParseDesign(texts).error;
  };
  const struct {
    // A std::function is needed because every lambda has its own type, and the rows of an array
    // must share one.
    std::function<void(DesignTexts&)> set;
    const char* error;
  } cases[] = {
      {[](DesignTexts& t) { t.kinetics = "fast"; }, "--kinetics 'fast': expected stepped or continuous"},
      {[](DesignTexts& t) { t.fluxes = "1,2"; },
       "--flux '1,2': the stepped kinetics has no flux; it needs --kinetics continuous"},
      // A long list is shown by its first values and its length.
      {[](DesignTexts& t) { t.fluxes = OneToThreeThousand(0, ""); },
       "--flux '1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,...' (3000 values): the "
       "stepped kinetics has no flux; it needs --kinetics continuous"},
      {[](DesignTexts& t) { t.sizes = "150,16"; },
       "--size '150,16': the stepped kinetics runs on 150 x 150 sites only; other sizes need --kinetics "
       "continuous"},
      {[](DesignTexts& t) { t.boundary = "periodic"; },
       "--boundary 'periodic': the stepped kinetics has the absorbing ring only; periodic edges need "
       "--kinetics "
       "continuous"},
      {[](DesignTexts& t) { t.attemptFrequencies = "1e12"; },
       "--attempt-frequency '1e12': the stepped kinetics has no clock; it needs --kinetics continuous"},
      {[](DesignTexts& t) { t.untilTime = "2"; },
       "--until-time '2': the stepped kinetics has no clock; it needs --kinetics continuous"},
      {[](DesignTexts& t) {
         // The kinetics must be set here, as a deposit chance is refused only for the continuous
         // kinetics; the stepped one, used when none is given, takes it.
         t.kinetics = "continuous";
         t.depositChances = "93";
       },
       "--deposit-chance '93': the continuous kinetics deposits by --flux, not by a chance per step"},
      {[](DesignTexts& t) {
         t.kinetics = "continuous";
         t.boundary = "open";
       },
       "--boundary 'open': expected periodic or absorbing"},
      {[](DesignTexts& t) { t.untilCoverage = "1.5"; },
       "--until-coverage '1.5': the coverage must be a number above 0 and at most 1"},
      {[](DesignTexts& t) {
         t.kinetics = "continuous";
         t.untilTime = "-1";
       },
       "--until-time '-1': the time must be a finite number of seconds, 0 or more"},
      // Each value is fine alone; together the largest lattice's rates overflow.
      {[](DesignTexts& t) {
         // Each list begins with a harmless value, so a check of only the first size with the
         // first frequency would miss the fault. The message names the pair at fault and no
         // option, since neither option is wrong by itself.
         t.kinetics = "continuous";
         t.sizes = "8,4096";
         t.attemptFrequencies = "1e13,1e300";
       },
       "attempt frequency 1e+300 is so large that the total rate of 4096 x 4096 sites overflows"},
      // The window's own lattice and ring only repeat what it has.
      {[](DesignTexts& t) {
         // The expected error is empty: the stepped kinetics accepts a size and boundary equal to
         // its own, and a stop at a coverage, though it refuses a stop at a time.
         t.sizes = "150";
         t.boundary = "absorbing";
         t.untilCoverage = "0.1";
       },
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.set), c.error);
}

// Follows one continuous design from its parsed lists through its points to a run name.
TEST(StudyDesignTexts, ContinuousPointsFollowTheListsAfterTheHopClasses) {
  const StudyDesign design = ContinuousDesign();
  EXPECT_EQ(design.ticks, MAX_RUN_TICKS) << "a stop condition without --ticks runs until it is met";
  EXPECT_EQ(design.boundary, Boundary::PERIODIC);
  EXPECT_TRUE(design.lists.depositChances.empty());
  // An option left out still yields a list, holding just the default, so it adds one value to the
  // combinations and no extra points.
  EXPECT_EQ(design.lists.attemptFrequencies, std::vector<double>{DEFAULT_ATTEMPT_FREQUENCY});
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  ASSERT_EQ(points.size(), 4u);
  // The size varies slowest and the flux fastest, and sizes stay in the given order, 24 before 16.
  // Points are numbered in this order, so changing the nesting would change which model a run name
  // refers to.
  const std::pair<int, double> expected[] = {{24, 0.5}, {24, 2}, {16, 0.5}, {16, 2}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Built from the defaults plus the values the design sets, then compared as a whole, so an
    // unintended change in another compared field fails too.
    ContinuousModel model;
    model.size = expected[i].first;
    model.flux = expected[i].second;
    model.hopEnergy[0] = 0.1;
    EXPECT_EQ(points[i].kinetics, Kinetics::CONTINUOUS);
    EXPECT_EQ(points[i].continuous, model) << i;
  }
  // Points count from 0, so point 2 is the third pair above, size 16 with flux 0.5. The hop energy
  // is the same at every point and does not appear in the name.
  EXPECT_EQ(RunName(design, 2, 2), "p002-N16-F0.5-s0002");

  DesignTexts bounded;
  bounded.kinetics = "continuous";
  bounded.untilTime = "0.5";
  // With a stop condition but no ticks the limit would be MAX_RUN_TICKS, as checked above; a given
  // number must not be replaced by it.
  bounded.ticks = 40;
  EXPECT_EQ(ParseDesign(bounded).value->ticks, 40) << "--ticks stays an upper bound";
}

// A bond study over Eb and D/F, and a table study with one table for all.
TEST(StudyDesignTexts, HopModelsTakeTheirOwnValuesAndEveryPointHasThem) {
  const StudyDesign bond = BondDesign();
  const std::vector<StudyPoint> points = EnumeratePoints(bond);
  ASSERT_EQ(points.size(), 4u);
  // The bond energy varies slowest and D/F fastest, so point 1 is 0.1 with 1e5, the one named in
  // the RunName check below.
  const std::pair<double, double> expected[] = {{0.1, 1e3}, {0.1, 1e5}, {0.3, 1e3}, {0.3, 1e5}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    ContinuousModel model;
    model.size = 16;
    model.hopModel = HopModelKind::BOND;
    model.bondEnergy = expected[i].first;
    // The expected model carries the ratio itself and leaves its flux at the default.
    model.diffusionToFlux = expected[i].second;
    model.landing = Landing::NEAREST;
    EXPECT_EQ(points[i].continuous, model) << i;
  }
  EXPECT_TRUE(bond.lists.fluxes.empty()) << "D/F sets the fluxes";
  EXPECT_EQ(RunName(bond, 1, 2), "p001-Eb0.1-R1e+05-s0002");

  DesignTexts table;
  table.kinetics = "continuous";
  table.hopModel = "table";
  // The wildcard gives every class 0.5 and the second text replaces that for 1:0 alone. The
  // wildcard comes first here, so this does not show what the reverse order would give.
  table.barriers = {"*:*=0.5", "1:0=0.3"};
  const StudyDesign tableDesign = *ParseDesign(table).value;
  // The model is copied out, because the vector of points is a temporary that ends with this
  // statement and a reference into it would dangle.
  const ContinuousModel tableModel = EnumeratePoints(tableDesign).front().continuous;
  // The low 36 bits are all set, one for each class the wildcard filled. The 1 has to be 64 bits
  // wide, as shifting a 32-bit integer by 36 is undefined.
  EXPECT_EQ(tableModel.barrierGiven, (std::uint64_t{1} << 36) - 1);
  EXPECT_EQ(tableModel.barrier[TableClass(1, 0)], 0.3);
  EXPECT_EQ(tableModel.barrier[TableClass(2, 0)], 0.5);

  const auto error = [](const std::function<void(DesignTexts&)>& set) {
    DesignTexts texts;
    // Unlike the helper in the test before, this one starts from the continuous kinetics, which
    // the hop models need.
    texts.kinetics = "continuous";
    set(texts);
    return ParseDesign(texts).error;
  };
  const struct {
    std::function<void(DesignTexts&)> set;
    // An owned string here, because one row joins its message with HopModelNames at run time.
    // Taking the names from that function keeps the row right when a model is added.
    std::string error;
  } cases[] = {
      {[](DesignTexts& t) {
         // Takes back the kinetics the helper has set, so the design falls to the stepped default.
         t.kinetics.reset();
         t.hopModel = "bond";
       },
       "--hop-model 'bond': the stepped kinetics has the window's hop classes only; hop models need "
       "--kinetics continuous"},
      {[](DesignTexts& t) { t.hopModel = "cubic"; }, "--hop-model 'cubic': expected " + HopModelNames("or")},
      {[](DesignTexts& t) { t.own["bond_energy"] = "0.1"; },
       "--bond-energy '0.1': an option of --hop-model bond, not of --hop-model window"},
      {[](DesignTexts& t) {
         t.hopModel = "bond";
         t.hopEnergies = {"3=0.1"};
       },
       "--hop-energy '3=0.1': an option of --hop-model window, not of --hop-model bond"},
      {[](DesignTexts& t) { t.hopModel = "table"; },
       "--hop-model 'table': the table needs at least one --barrier F:G=EV"},
      {[](DesignTexts& t) {
         t.hopModel = "table";
         t.barriers = {"1:0=x"};
       },
       "--barrier '1:0=x': the barrier must be a finite number of eV, 0 or more"},
      {[](DesignTexts& t) {
         // A hop model's own list is reported like the others, with the item at fault named by its
         // place.
         t.hopModel = "bond";
         t.own["bond_energy"] = "0.1,-1";
       },
       "--bond-energy: item 2 of 2, '-1', is below 0 eV"},
      {[](DesignTexts& t) {
         // Either option is accepted alone; only the two together are refused, since both would
         // decide the flux.
         t.fluxes = "1";
         t.diffusionToFlux = "1e4";
       },
       "--diffusion-to-flux '1e4': sets the flux as D over it; give it or --flux, not both"},
      {[](DesignTexts& t) { t.diffusionToFlux = "1e4,0"; },
       "--diffusion-to-flux: item 2 of 2, '0', is not above 0"},
      {[](DesignTexts& t) { t.landing = "far"; }, "--landing 'far': expected lost or nearest"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.set), c.error);
}

}  // namespace
}  // namespace dravik
