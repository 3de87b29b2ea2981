// A study's design: the option lists, the points they span, the runs' names
// and study.json.
#include "study/design.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

namespace dravik {
namespace {

// Follows a study from option texts to its JSON record. The list parsers are tested first, by
// themselves; ParseDesign then combines their results and refuses combinations that cannot run,
// EnumeratePoints and EnumerateRuns spread a design into points and named runs, GrowsFrom and
// GrowDesign extend a recorded one, and DesignToJson and DesignFromJson carry it to text and back.
// ContinuousDesign, BondDesign and ThreeListDesign sit between the tests as shared samples, so a
// changed list in one of them moves the indexes, names and counts expected in several tests.
struct ListCase {
  const char* option;  // --temperature, --deposit-chance, --hop-energy or --seeds
  std::string text;
  std::string error;  // expected error text, "" when it parses
};

// The error of parsing `text` as `option`, "" when it parses.
std::string ParseError(const std::string& option, const std::string& text) {
  // The parsers return values of different types, so they are called one by one and only the error
  // text, common to them all, is passed on.
  if (option == "--temperature") return ParseTemperatureList(text).error;
  if (option == "--deposit-chance") return ParseDepositChanceList(text).error;
  if (option == "--hop-energy") return ParseHopEnergyList(text).error;
  if (option == "--size") return ParseSizeList(text).error;
  if (option == "--flux") return ParseFluxList(text).error;
  if (option == "--attempt-frequency") return ParseAttemptFrequencyList(text).error;
  return ParseSeedRange(text).error;
}

// The values 1 ... 3000 as a list, item `at` (from 1; 0 for none) replaced by `item`.
std::string OneToThreeThousand(int at, const std::string& item) {
  std::string text;
  for (int i = 1; i <= 3000; ++i) {
    if (i > 1) text += ',';
    // Items count from 1, so an `at` of 0 matches none and the list stays plain. With `at` 1 and
    // an empty item the text starts with a comma, which makes item 1 the empty one.
    text += i == at ? item : std::to_string(i);
  }
  return text;
}

TEST(StudyLists, ParseOrSayWhatIsWrong) {
  // The wording depends on the length of the list. A single item is shown with the whole text, as
  // in '60K': '60K', while in a longer list the fault is named by its place, as in item 2 of 2.
  // Duplicates are found by value and not by spelling: 60 and 60.0, 0 and -0, 16 and 016 each
  // count as the same.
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
      {"--size", "8,16,4096", ""},
      {"--size", "0016", ""},
      {"--size", "15", "--size '15': '15' is not an even whole number from 8 to 4096"},
      {"--size", "6", "--size '6': '6' is not an even whole number from 8 to 4096"},
      {"--size", "4098", "--size '4098': '4098' is not an even whole number from 8 to 4096"},
      {"--size", "16.0", "--size '16.0': '16.0' is not an even whole number from 8 to 4096"},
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
    EXPECT_EQ(ParseError(c.option, c.text), c.error) << c.option << " " << c.text;
  }
}

TEST(StudyLists, KeepTheValuesInTheOrderGiven) {
  // Values stay as typed and are not sorted: 80 remains ahead of 40.5. The order matters later,
  // since points are numbered along it.
  EXPECT_EQ(*ParseTemperatureList("80,40.5,1e2").value, (std::vector<double>{80, 40.5, 100}));
  EXPECT_EQ(*ParseDepositChanceList("200,0").value, (std::vector<int>{200, 0}));
  const auto energies = *ParseHopEnergyList("7=0.3,0.25").value;
  EXPECT_EQ(energies.first, 7);
  EXPECT_EQ(energies.second, (std::vector<double>{0.3, 0.25}));
  // A single seed is a range whose two ends are equal.
  EXPECT_EQ(*ParseSeedRange("5").value, std::make_pair(5u, 5u));
}

TEST(StudyDesignTexts, DefaultsAreTheWindowsModelAndRunsDefaults) {
  // No text is given at all, so each value checked here is a default. With nothing varied there is
  // exactly one point, and its model must equal a default-built ModelParameters.
  const StudyDesign design = *ParseDesign(DesignTexts{}).value;
  EXPECT_EQ(design.ticks, 600);
  EXPECT_EQ(design.statsEvery, 10);
  EXPECT_EQ(design.engine, "fast");
  EXPECT_EQ(design.firstSeed, 1u);
  EXPECT_EQ(design.lastSeed, 8u);
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].model, ModelParameters{});
}

TEST(StudyDesignTexts, RefuseWhatNoRunWouldTake) {
  // Takes the texts by value, so a design can be checked, extended and checked again, as huge is
  // below.
  const auto error = [](DesignTexts texts) { return ParseDesign(texts).error; };
  DesignTexts twice;
  // Each text parses by itself; the clash shows only when the two are put together, and the error
  // quotes the second.
  twice.hopEnergies = {"3=0.1", "3=0.2"};
  EXPECT_EQ(error(twice), "--hop-energy '3=0.2': class 3 is given twice");
  DesignTexts huge;
  // Both ends belong to the range, so 0 to 4294967295 is 2^32 seeds, one more than the last
  // number.
  huge.seeds = "0-4294967295";
  EXPECT_EQ(error(huge), "the study has 4294967296 runs, more than 1000000");
  // The real count, beyond what 64 bits hold: 2^32 seeds x 10^10 points.
  huge.temperatures = "10,20,30,40,50,60,70,80,90,100";
  // Nine classes of ten energies give 10^9, and the ten temperatures above make it 10^10 points.
  // Times 2^32 seeds that is about 4.3 x 10^19, while 64 unsigned bits end near 1.8 x 10^19, so a
  // plain product would wrap and give a wrong count.
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    huge.hopEnergies.push_back(std::to_string(hopClass) + "=0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1");
  }
  EXPECT_EQ(error(huge), "the study has 42949672960000000000 runs, more than 1000000");
  DesignTexts engine;
  engine.engine = "turbo";
  EXPECT_EQ(error(engine), "--engine 'turbo': not fast or reference");
  DesignTexts every;
  // Refused here because the design has no coverage marks; with marks a rhythm of 0 stands for
  // none, as the JSON tests show.
  every.statsEvery = 0;
  EXPECT_EQ(error(every), "--stats-every 0: not 1 or more");
  DesignTexts marks;
  // With `at` 0 the list is simply 1 to 3000. The mark 1 is still allowed, being the top of the
  // range, so 2 is the first one refused. The message shows 23 values and the count instead of the
  // full text.
  marks.coverageMarks = OneToThreeThousand(0, "");
  EXPECT_EQ(error(marks),
            "--stats-at-coverage '1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,...' (3000 "
            "values): the mark 2 is not a coverage above 0 and at most 1");
  DesignTexts list;
  list.temperatures = "60,abc";
  EXPECT_EQ(error(list), "--temperature: item 2 of 2, 'abc', is not a decimal number");
}

// What `dravik run` refuses of a model is refused in a design too, named by
// the option as typed.
TEST(StudyDesignTexts, KineticsTakeOnlyTheirOwnValues) {
  const auto error = [](const std::function<void(DesignTexts&)>& set) {
    DesignTexts texts;
    set(texts);
    return ParseDesign(texts).error;
  };
  const struct {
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
         // Only the continuous kinetics has a clock, so it is chosen here to get at the check of
         // the time itself.
         t.kinetics = "continuous";
         t.untilTime = "-1";
       },
       "--until-time '-1': the time must be a finite number of seconds, 0 or more"},
      // Each value is fine alone; together the largest lattice's rates overflow.
      {[](DesignTexts& t) {
         // The error names 4096 and 1e+300, both second in their lists, so the check looks past
         // the first combination to the largest one.
         t.kinetics = "continuous";
         t.sizes = "8,4096";
         t.attemptFrequencies = "1e13,1e300";
       },
       "attempt frequency 1e+300 is so large that the total rate of 4096 x 4096 sites overflows"},
      // The window's own lattice and ring only repeat what it has.
      {[](DesignTexts& t) {
         // Accepted, because 150 sites and the absorbing ring are what the stepped kinetics runs
         // on anyway. A stop by coverage needs no clock, so unlike --until-time it is open to both
         // kinetics.
         t.sizes = "150";
         t.boundary = "absorbing";
         t.untilCoverage = "0.1";
       },
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.set), c.error);
}

// Two sizes and two fluxes give four points, and two seeds make eight runs. Class 0 has one value,
// so it sets the energy at every point without adding points or showing in names. No ticks are
// set, which the checks of a stop without a tick bound rely on.
StudyDesign ContinuousDesign() {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "24,16";
  texts.fluxes = "0.5,2";
  texts.hopEnergies = {"0=0.1"};
  texts.seeds = "1-2";
  texts.untilCoverage = "0.05";
  return *ParseDesign(texts).value;
}

TEST(StudyDesignTexts, ContinuousPointsFollowTheListsAfterTheHopClasses) {
  const StudyDesign design = ContinuousDesign();
  EXPECT_EQ(design.ticks, MAX_RUN_TICKS) << "a stop condition without --ticks runs until it is met";
  EXPECT_EQ(design.boundary, Boundary::PERIODIC);
  // Deposit chances do not belong to this kinetics and so get no list, while the attempt
  // frequency, not given either, gets a list of one default value.
  EXPECT_TRUE(design.lists.depositChances.empty());
  EXPECT_EQ(design.lists.attemptFrequencies, std::vector<double>{DEFAULT_ATTEMPT_FREQUENCY});
  const std::vector<StudyPoint> points = EnumeratePoints(design);
  ASSERT_EQ(points.size(), 4u);
  // Sizes vary slower than fluxes, so both fluxes at 24 come before the first at 16.
  const std::pair<int, double> expected[] = {{24, 0.5}, {24, 2}, {16, 0.5}, {16, 2}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A default model with just the given values put in; comparing whole models also checks that
    // no other field moved.
    ContinuousModel model;
    model.size = expected[i].first;
    model.flux = expected[i].second;
    model.hopEnergy[0] = 0.1;
    EXPECT_EQ(points[i].kinetics, Kinetics::CONTINUOUS);
    EXPECT_EQ(points[i].continuous, model) << i;
  }
  // Point 2 is size 16 with flux 0.5. Only the size and the flux have several values, so the
  // energy of class 0 and the attempt frequency stay out of the name.
  EXPECT_EQ(RunName(design, 2, 2), "p002-N16-F0.5-s0002");

  DesignTexts bounded;
  bounded.kinetics = "continuous";
  bounded.untilTime = "0.5";
  bounded.ticks = 40;
  EXPECT_EQ(ParseDesign(bounded).value->ticks, 40) << "--ticks stays an upper bound";
}

// A bond study over Eb and D/F, and a table study with one table for all.
StudyDesign BondDesign() {
  // Two bond energies and two D/F ratios give four points, and two seeds make eight runs.
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.hopModel = "bond";
  // The bond model's energy goes into this map, keyed with an underscore, while errors name the
  // same value as --bond-energy.
  texts.own["bond_energy"] = "0.1,0.3";
  texts.diffusionToFlux = "1e3,1e5";
  texts.landing = "nearest";
  texts.seeds = "1-2";
  return *ParseDesign(texts).value;
}

TEST(StudyDesignTexts, HopModelsTakeTheirOwnValuesAndEveryPointHasThem) {
  const StudyDesign bond = BondDesign();
  const std::vector<StudyPoint> points = EnumeratePoints(bond);
  ASSERT_EQ(points.size(), 4u);
  // Bond energies vary slower than D/F, so point 1 is 0.1 with 1e5, the one the name check below
  // uses.
  const std::pair<double, double> expected[] = {{0.1, 1e3}, {0.1, 1e5}, {0.3, 1e3}, {0.3, 1e5}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    ContinuousModel model;
    model.size = 16;
    model.hopModel = HopModelKind::BOND;
    model.bondEnergy = expected[i].first;
    model.diffusionToFlux = expected[i].second;
    model.landing = Landing::NEAREST;
    EXPECT_EQ(points[i].continuous, model) << i;
  }
  EXPECT_TRUE(bond.lists.fluxes.empty()) << "D/F sets the fluxes";
  EXPECT_EQ(RunName(bond, 1, 2), "p001-Eb0.1-R1e+05-s0002");

  DesignTexts table;
  table.kinetics = "continuous";
  table.hopModel = "table";
  // The wildcard gives every class a barrier, and the second text, coming after it, replaces the
  // one for 1:0.
  table.barriers = {"*:*=0.5", "1:0=0.3"};
  const StudyDesign tableDesign = *ParseDesign(table).value;
  const ContinuousModel tableModel = EnumeratePoints(tableDesign).front().continuous;
  // The lowest 36 bits must all be set, which the wildcard brings about, as only one class is
  // named outright. The 1 is made 64 bits wide first, because a 32-bit value cannot be shifted by
  // 36.
  EXPECT_EQ(tableModel.barrierGiven, (std::uint64_t{1} << 36) - 1);
  EXPECT_EQ(tableModel.barrier[TableClass(1, 0)], 0.3);
  EXPECT_EQ(tableModel.barrier[TableClass(2, 0)], 0.5);

  // Starts from the continuous kinetics, unlike the helper of the same name in the test before,
  // because hop models are refused without it.
  const auto error = [](const std::function<void(DesignTexts&)>& set) {
    DesignTexts texts;
    texts.kinetics = "continuous";
    set(texts);
    return ParseDesign(texts).error;
  };
  const struct {
    std::function<void(DesignTexts&)> set;
    // Held as std::string, since one expected text is put together with HopModelNames while the
    // table is built; a pointer into that temporary would not outlive it.
    std::string error;
  } cases[] = {
      {[](DesignTexts& t) {
         // Takes back the kinetics the helper has set, which leaves the stepped one.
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
         t.hopModel = "bond";
         t.own["bond_energy"] = "0.1,-1";
       },
       "--bond-energy: item 2 of 2, '-1', is below 0 eV"},
      {[](DesignTexts& t) {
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

// Two temperatures, two deposit chances and two energies give eight points, and seeds 9 and 10
// make sixteen runs. The temperatures fall, which tells the order given from a sorted one, and the
// seeds differ in digits, which puts the zero padding of names to the test.
StudyDesign ThreeListDesign() {
  DesignTexts texts;
  texts.temperatures = "80,60";
  texts.depositChances = "93,200";
  texts.hopEnergies = {"3=0.1,0.2"};
  texts.seeds = "9-10";
  return *ParseDesign(texts).value;
}

TEST(StudyPoints, FollowTheListsTemperatureSlowest) {
  const std::vector<StudyPoint> points = EnumeratePoints(ThreeListDesign());
  ASSERT_EQ(points.size(), 8u);
  // Point numbers can be read as three binary digits, temperature first and energy last: point 5
  // is 101, so 60, 93, 0.2.
  const struct {
    double temperature;
    int depositChance;
    double energy3;
  } expected[] = {{80, 93, 0.1},  {80, 93, 0.2},  {80, 200, 0.1}, {80, 200, 0.2},
                  {60, 93, 0.1},  {60, 93, 0.2},  {60, 200, 0.1}, {60, 200, 0.2}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].model.temperature, expected[i].temperature) << i;
    EXPECT_EQ(points[i].model.depositChance, expected[i].depositChance) << i;
    EXPECT_EQ(points[i].model.hopEnergy[3], expected[i].energy3) << i;
    for (int hopClass : {0, 1, 2, 4, 5, 6, 7, 8}) {
      EXPECT_EQ(points[i].model.hopEnergy[hopClass], DEFAULT_HOP_ENERGY[hopClass]) << i;
    }
  }
}

TEST(StudyRuns, NamedByPointWhatVariesAndSeedUniquelyInStudyOrder) {
  const StudyDesign design = ThreeListDesign();
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  ASSERT_EQ(runs.size(), 16u);
  // A name holds the point, the varied values and the seed; the seed is padded to four digits, so
  // s0009 sorts before s0010, where s9 would come after s10.
  EXPECT_EQ(runs[0].directory, "runs/p000-T80-D93-E3_0.1-s0009");
  EXPECT_EQ(runs[1].directory, "runs/p000-T80-D93-E3_0.1-s0010");
  EXPECT_EQ(runs[15].directory, "runs/p007-T60-D200-E3_0.2-s0010");
  EXPECT_EQ(runs[15].point, 7);
  EXPECT_EQ(runs[15].seed, 10u);
  EXPECT_EQ(RunName(design, 5, 9), "p005-T60-D93-E3_0.2-s0009");
  std::set<std::string> names;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    names.insert(runs[i].directory);
    // Names sort as the study runs, so a listing reads in order.
    if (i > 0) {
      EXPECT_LT(runs[i - 1].directory, runs[i].directory);
    }
  }
  EXPECT_EQ(names.size(), runs.size());

  // Only what varies; widths grow with the study.
  DesignTexts seedsOnly;
  // The highest seed, 12345, has five digits, so 77 is padded to five as well. One point with
  // nothing varied leaves only p000 and the seed.
  seedsOnly.seeds = "1-12345";
  EXPECT_EQ(RunName(*ParseDesign(seedsOnly).value, 0, 77), "p000-s00077");
}

// Ten varying values of 22 digits each would name a folder beyond what a file
// system takes: the name keeps its start, the point and the seed, and ends its
// values with a hash of them all (64-bit FNV-1a), the same on every machine.
TEST(StudyRuns, NamesTooLongForAFolderAreCutShortWithAStableHash) {
  DesignTexts texts;
  texts.seeds = "1-2";
  // Two temperatures times two energies for each of nine classes are 2^10 = 1024 points, and two
  // seeds make 2048 runs. The last point is 1023, which is why the point number here has four
  // digits.
  texts.temperatures = "61.23456789012345,62.23456789012345";
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
    texts.hopEnergies.push_back(std::to_string(hopClass) + "=1.2345678901234567e-10,2.2345678901234567e-10");
  }
  const StudyDesign design = *ParseDesign(texts).value;
  const std::vector<StudyRun> runs = EnumerateRuns(design);
  ASSERT_EQ(runs.size(), 2048u);
  std::set<std::string> names;
  for (const StudyRun& run : runs) {
    // Drops the leading runs/, five characters, since the limit applies to the folder name alone.
    const std::string name = run.directory.substr(5);
    EXPECT_LE(name.size(), MAX_FOLDER_NAME) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), runs.size());
  const std::string first = runs[0].directory.substr(5);
  EXPECT_EQ(first.size(), MAX_FOLDER_NAME);
  // rfind with position 0 matches only at the start, so a result of 0 means the prefix is there.
  // The energies end in 68 although 67 was typed, as names are written from the parsed number and
  // not from the text.
  EXPECT_EQ(first.rfind("p0000-T61.23456789012345-E0_1.2345678901234568e-10-E1_1.2345678901234568e-10-", 0),
            0u)
      << first;
  // The 23 characters are the tilde, 16 hex digits of the hash and -s0001: 1 + 16 + 6.
  EXPECT_EQ(first.substr(first.size() - 23), "~a35a021a87bfaed0-s0001") << first;
  // A name that fits stays whole.
  texts.hopEnergies.resize(2);
  // Classes 0 and 1 remain, which gives 2 x 2 x 2 = 8 points; point 4 is the first with the second
  // temperature, and its energies are the first of each list.
  const std::string fits = RunName(*ParseDesign(texts).value, 4, 2);
  EXPECT_EQ(fits, "p004-T62.23456789012345-E0_1.2345678901234568e-10-E1_1.2345678901234568e-10-s0002");
}

struct GrowthCase {
  const char* name;
  DesignTexts recorded;
  DesignTexts given;
  bool grows;
};

// Sets the ticks in every design, 600 like the default, so the rows are equal in length unless one
// passes another number. The energies are taken by value and moved in.
DesignTexts Texts(const char* temperatures, const char* seeds, std::vector<std::string> energies = {},
                  long long ticks = 600) {
  DesignTexts texts;
  texts.temperatures = temperatures;
  texts.seeds = seeds;
  texts.hopEnergies = std::move(energies);
  texts.ticks = ticks;
  return texts;
}

// A design grows by seeds and by values added to its lists, the recorded
// values in their order; anything else changed is another study.
TEST(StudyGrowth, SeedsAndListValuesAddedGrowADesignAndNothingElseDoes) {
  // The recorded seeds must lie within the given range: 5-8 lies within 1-8, while 1-8 does not
  // lie within 2-9, as seed 1 is gone. A list may grow at the front, in the middle or at the end
  // as long as the recorded values keep their sequence. A class that had no list before is refused
  // even with a single value.
  const GrowthCase cases[] = {
      {"the same", Texts("60,70", "1-8"), Texts("60,70", "1-8"), true},
      {"more seeds", Texts("60,70", "1-8"), Texts("60,70", "1-16"), true},
      {"seeds below", Texts("60,70", "5-8"), Texts("60,70", "1-8"), true},
      {"seeds moved", Texts("60,70", "1-8"), Texts("60,70", "2-9"), false},
      {"fewer seeds", Texts("60,70", "1-8"), Texts("60,70", "1-7"), false},
      {"a value first", Texts("60,70", "1-8"), Texts("50,60,70", "1-8"), true},
      {"a value between", Texts("60,70", "1-8"), Texts("60,65,70", "1-8"), true},
      {"a second value", Texts("60", "1-8"), Texts("60,70", "1-8"), true},
      {"reordered", Texts("60,70", "1-8"), Texts("70,60", "1-8"), false},
      {"reordered and grown", Texts("60,70", "1-8"), Texts("70,60,80", "1-8"), false},
      {"a value dropped", Texts("60,70", "1-8"), Texts("60", "1-8"), false},
      {"a value changed", Texts("60,70", "1-8"), Texts("60,75", "1-8"), false},
      {"energies grown", Texts("60", "1-8", {"2=0.2"}), Texts("60", "1-8", {"2=0.1,0.2"}), true},
      {"a class newly varied", Texts("60", "1-8"), Texts("60", "1-8", {"2=0.2"}), false},
      {"other ticks", Texts("60", "1-8"), Texts("60,70", "1-8", {}, 700), false},
  };
  for (const GrowthCase& c : cases) {
    const StudyDesign recorded = *ParseDesign(c.recorded).value;
    const StudyDesign given = *ParseDesign(c.given).value;
    EXPECT_EQ(GrowsFrom(given, recorded), c.grows) << c.name;
  }
  // Only the marks can cause the refusal, since growing from 60 to 60,70 is accepted in the table
  // above.
  DesignTexts marks = Texts("60", "1-8");
  marks.coverageMarks = "0.01,0.02";
  DesignTexts moreMarks = Texts("60,70", "1-8");
  moreMarks.coverageMarks = "0.01,0.02,0.03";
  EXPECT_FALSE(GrowsFrom(*ParseDesign(moreMarks).value, *ParseDesign(marks).value))
      << "a mark is a row of every run, not a point";
}

// The runs of the recorded design keep their folders in the grown one; the new
// ones take their own names; study.json records and reads back where each is.
TEST(StudyGrowth, RecordedRunsKeepTheirFoldersThroughStudyJson) {
  const StudyDesign recorded = *ParseDesign(Texts("60,70", "1-2")).value;
  // The new 65 comes between, so 70 turns from point 1 into point 2. GrowDesign lets its recorded
  // runs stay in p001-T70, and only its seed 3 is named after the new number.
  const StudyDesign grown = GrowDesign(*ParseDesign(Texts("60,65,70", "1-3")).value, recorded);
  const std::vector<StudyRun> runs = EnumerateRuns(grown);
  // Folders of different points may share a point number, here p001 for 65 and for 70; the
  // temperature in the name keeps them apart.
  const std::vector<std::string> expected = {
      "runs/p000-T60-s0001", "runs/p000-T60-s0002", "runs/p000-T60-s0003",  // kept, kept, new
      "runs/p001-T65-s0001", "runs/p001-T65-s0002", "runs/p001-T65-s0003",  // new
      "runs/p001-T70-s0001", "runs/p001-T70-s0002", "runs/p002-T70-s0003",  // kept, kept, new
  };
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t run = 0; run < runs.size(); ++run) EXPECT_EQ(runs[run].directory, expected[run]) << run;

  const std::string json = DesignToJson(grown);
  EXPECT_EQ(nlohmann::json::parse(json)["version"], STUDY_VERSION_FOLDERS);
  const Parsed<StudyDesign> read = DesignFromJson(json);
  ASSERT_TRUE(read.value) << read.error;
  EXPECT_EQ(read.value->runFolders, grown.runFolders);
  EXPECT_EQ(DesignToJson(*read.value), json);

  // Grown again, every run keeps the folder it has.
  const StudyDesign twice = GrowDesign(*ParseDesign(Texts("55,60,65,70", "1-3")).value, *read.value);
  // Four temperatures and three seeds make twelve runs. The three at 55 come first and push each
  // earlier run up by three places, so run 0 is now run 3.
  const std::vector<StudyRun> again = EnumerateRuns(twice);
  ASSERT_EQ(again.size(), 12u);
  for (std::size_t run = 0; run < runs.size(); ++run)
    EXPECT_EQ(again[run + 3].directory, expected[run]) << run;
  EXPECT_EQ(again[0].directory, "runs/p000-T55-s0001");

  // Seeds added at the end keep every name: nothing to record.
  const StudyDesign seeds = GrowDesign(*ParseDesign(Texts("60,70", "1-5")).value, recorded);
  // Temperatures and point numbers are unchanged, and so are the names of seeds 1 and 2. An empty
  // runFolders then gives the same record as a design that was never grown.
  EXPECT_TRUE(seeds.runFolders.empty());
  EXPECT_EQ(DesignToJson(seeds), DesignToJson(*ParseDesign(Texts("60,70", "1-5")).value));

  const auto edited = [&json](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json copy = nlohmann::json::parse(json);
    edit(copy);
    return DesignFromJson(copy.dump()).error;
  };
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][1]["dir"] = "runs/p000-T60-s0001"; }),
            "run folder \"runs/p000-T60-s0001\" is not a folder of its own under runs/");
  // In turn these climb out of runs/, lie outside it, name nothing, name the parent and nest one
  // folder in another.
  for (const char* folder : {"runs/../elsewhere", "elsewhere/p000", "runs/", "runs/..", "runs/a/b"}) {
    EXPECT_EQ(edited([folder](nlohmann::json& j) { j["runs"][0]["dir"] = folder; }),
              "run folder \"" + std::string(folder) + "\" is not a folder of its own under runs/");
  }
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"].erase(0); }),
            "its points or runs do not follow from its lists");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][0]["seed"] = 9; }),
            "its points or runs do not follow from its lists");
}

TEST(StudyJson, RecordsTheDesignAndReadsItBack) {
  const StudyDesign design = ThreeListDesign();
  const std::string text = DesignToJson(design);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["ticks"], 600);
  EXPECT_EQ(json["stats_every"], 10);
  EXPECT_EQ(json["engine"], "fast");
  EXPECT_EQ(json["seeds"]["first"], 9);
  EXPECT_EQ(json["seeds"]["last"], 10);
  // JSON keys are strings, so class 3 is found under "3" in the lists, while a point holds its
  // energies as an array over all nine classes.
  EXPECT_EQ(json["lists"]["hop_energy"]["3"], nlohmann::json::parse("[0.1, 0.2]"));
  ASSERT_EQ(json["points"].size(), 8u);
  // Point 2 is 80, 200 and 0.1: the energy has run through both values at 93 and starts again.
  EXPECT_EQ(json["points"][2]["temperature"], 80.0);
  EXPECT_EQ(json["points"][2]["deposit_chance"], 200);
  EXPECT_EQ(json["points"][2]["hop_energy"][3], 0.1);
  EXPECT_EQ(json["points"][2]["hop_energy"].size(), 9u);
  ASSERT_EQ(json["runs"].size(), 16u);
  EXPECT_EQ(json["runs"][3]["point"], 1);
  EXPECT_EQ(json["runs"][3]["seed"], 10);
  EXPECT_EQ(json["runs"][3]["dir"], "runs/p001-T80-D93-E3_0.2-s0010");

  const Parsed<StudyDesign> back = DesignFromJson(text);
  ASSERT_TRUE(back.value) << back.error;
  EXPECT_EQ(*back.value, design);
}

// Designs of the window's kinetics without a stop are recorded as before, so
// that earlier versions read them; the others record their kinetics, values
// and stop as version 2, and read back to the same design.
TEST(StudyJson, RecordsKineticsAndStopsAsVersionTwo) {
  DesignTexts stopped;
  stopped.untilCoverage = "0.1";
  stopped.ticks = 900;
  // Marks alone: no tick rhythm, recorded as stats_every 0.
  DesignTexts marked;
  marked.coverageMarks = "0.01:0.03:0.01";
  marked.sizeHistograms = true;
  marked.markSnapshots = true;
  const StudyDesign withMarks = *ParseDesign(marked).value;
  EXPECT_EQ(withMarks.statsEvery, 0);
  EXPECT_EQ(withMarks.coverageMarks, (std::vector<double>{0.01, 0.02, 0.03}));
  DesignTexts table;
  table.kinetics = "continuous";
  table.hopModel = "table";
  table.barriers = {"0:0=0.1", "2:1=0.4"};
  table.diffusionToFlux = "1e4";
  // Each design leaves the plain form in another way: by kinetics, by a stop, by marks, by the
  // bond model and by a barrier table.
  for (const StudyDesign& design : {ContinuousDesign(), *ParseDesign(stopped).value, withMarks, BondDesign(),
                                    *ParseDesign(table).value}) {
    const std::string text = DesignToJson(design);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 2);
    const Parsed<StudyDesign> back = DesignFromJson(text);
    ASSERT_TRUE(back.value) << back.error;
    EXPECT_EQ(*back.value, design);
  }
  const auto json = nlohmann::json::parse(DesignToJson(ContinuousDesign()));
  EXPECT_EQ(json["kinetics"], "continuous");
  EXPECT_EQ(json["boundary"], "periodic");
  EXPECT_EQ(json["until_coverage"], 0.05);
  EXPECT_EQ(json["lists"]["size"], nlohmann::json::parse("[24, 16]"));
  EXPECT_FALSE(json["lists"].contains("deposit_chance"));
  EXPECT_EQ(json["points"][3]["size"], 16);
  EXPECT_EQ(json["points"][3]["flux"], 2.0);
  EXPECT_EQ(json["points"][3]["attempt_frequency"], 1e13);
  EXPECT_EQ(json["points"][3]["hop_energy"][0], 0.1);
  EXPECT_FALSE(json["points"][3].contains("deposit_chance"));
  // No tick bound with a stop condition: null, and read back as none; a file
  // of an earlier version records it as the largest tick count.
  EXPECT_TRUE(json["ticks"].is_null());
  for (const nlohmann::json& ticks : {nlohmann::json(nullptr), nlohmann::json(MAX_RUN_TICKS)}) {
    nlohmann::json copy = json;
    copy["ticks"] = ticks;
    const Parsed<StudyDesign> back = DesignFromJson(copy.dump());
    ASSERT_TRUE(back.value) << back.error;
    EXPECT_EQ(back.value->ticks, MAX_RUN_TICKS);
  }
  EXPECT_FALSE(json.contains("hop_model")) << "a study of the window's model records what it always did";
  const auto bond = nlohmann::json::parse(DesignToJson(BondDesign()));
  EXPECT_EQ(bond["hop_model"], "bond");
  EXPECT_EQ(bond["landing"], "nearest");
  EXPECT_EQ(bond["lists"]["bond_energy"], nlohmann::json::parse("[0.1, 0.3]"));
  EXPECT_EQ(bond["lists"]["diffusion_to_flux"], nlohmann::json::parse("[1000.0, 100000.0]"));
  EXPECT_FALSE(bond["lists"].contains("flux"));
  EXPECT_EQ(bond["points"][1]["diffusion_to_flux"], 1e5);
  // The list of fluxes is absent, but the point still records the flux that follows from its D/F
  // ratio.
  EXPECT_EQ(bond["points"][1]["flux"], ContinuousFlux(EnumeratePoints(BondDesign())[1].continuous))
      << "the flux D/F came to";
  const auto tableJson = nlohmann::json::parse(DesignToJson(*ParseDesign(table).value));
  EXPECT_EQ(tableJson["barriers"], nlohmann::json::parse(R"({"0:0": 0.1, "2:1": 0.4})"));
  const auto marks = nlohmann::json::parse(DesignToJson(withMarks));
  EXPECT_EQ(marks["stats_at_coverage"], nlohmann::json::parse("[0.01, 0.02, 0.03]"));
  EXPECT_EQ(marks["stats_every"], 0);
  EXPECT_EQ(marks["sizes"], true);
  EXPECT_EQ(marks["snapshots_at_coverage"], true);
  const auto editedMarks = [&marks](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json copy = marks;
    edit(copy);
    return DesignFromJson(copy.dump()).error;
  };
  EXPECT_EQ(editedMarks([](nlohmann::json& j) { j.erase("stats_at_coverage"); }),
            "--snapshots-at-coverage needs --stats-at-coverage to say at which coverages");
  // No rhythm is only for a study of marks.
  EXPECT_EQ(editedMarks([](nlohmann::json& j) {
              // Snapshots go too, or the case would repeat the refusal before it.
              j.erase("stats_at_coverage");
              j.erase("snapshots_at_coverage");
            }),
            "--stats-every 0: not 1 or more");
  EXPECT_NE(editedMarks([](nlohmann::json& j) { j["sizes"] = "yes"; }), "");

  const auto edited = [&json](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json copy = json;
    edit(copy);
    return DesignFromJson(copy.dump()).error;
  };
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 1; }), "version 1 is not 2");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 5; }), "version 5 is not 1, 2, 3 or 4");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["points"][1]["flux"] = 3.0; }),
            "its points or runs do not follow from its lists");
  // Without its kinetics the file is of the stepped kinetics, which has no such sizes.
  EXPECT_EQ(edited([](nlohmann::json& j) { j.erase("kinetics"); }),
            "--size '24,16': the stepped kinetics runs on 150 x 150 sites only; other sizes need --kinetics "
            "continuous");
}

TEST(StudyJson, RefusesAFileThatIsNotADesign) {
  const std::string good = DesignToJson(ThreeListDesign());
  const auto edited = [&good](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json json = nlohmann::json::parse(good);
    edit(json);
    return DesignFromJson(json.dump()).error;
  };
  EXPECT_EQ(edited([](nlohmann::json& j) { j["points"][0]["temperature"] = 70.0; }),
            "its points or runs do not follow from its lists");
  // Version 1 records no kept folders, so a folder must be the run's own name, and even a
  // well-formed one under runs/ is refused here.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][0]["dir"] = "runs/elsewhere"; }),
            "its points or runs do not follow from its lists");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 2; }), "version 2 is not 1");
  // The number -1.0 appears as '-1' under the option's name, so values from the file meet the same
  // checks as typed ones.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["lists"]["temperature"] = {60.0, -1.0}; }),
            "--temperature: item 2 of 2, '-1', is not above 0 K");
  // A missing ticks key is an error, while a null one, as in the continuous record, means no
  // bound.
  EXPECT_NE(edited([](nlohmann::json& j) { j.erase("ticks"); }), "");
  EXPECT_NE(DesignFromJson(good.substr(0, good.size() / 2)).error, "");
}

TEST(FormatExact, ShortestTextThatReadsBackExactly) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{60, "60"}, {0.1, "0.1"}, {0.04, "0.04"}, {1.0 / 3.0, "0.3333333333333333"},
               {4.449999999999999e-05, "4.449999999999999e-05"}, {1e-300, "1e-300"}, {0, "0"}};
  for (const auto& c : cases) {
    const std::string text = FormatExact(c.value);
    EXPECT_EQ(text, c.text);
    // from_chars does not write to this on failure, so an unreadable text leaves 0 and fails the
    // comparison for each value but 0 itself.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

}  // namespace
}  // namespace dravik
