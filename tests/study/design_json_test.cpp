// study.json: a design written and read back, and the numbers in it.

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "study/design_json.h"
#include "study/design_points.h"
#include "study/design_texts.h"
#include "study/designs.h"

namespace dravik {
namespace {

using testing::BondDesign;
using testing::ContinuousDesign;
using testing::ThreeListDesign;

// Takes designs through DesignToJson and DesignFromJson and checks both the recorded fields and
// that the design read back equals the one written. The refusals then come from small edits to a
// valid document, whose error is compared; they show that points and runs are checked against the
// lists rather than taken as they stand. The last test covers FormatExact, whose text must turn
// back into the very same double.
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
  EXPECT_EQ(json["lists"]["hop_energy"]["3"], nlohmann::json::parse("[0.1, 0.2]"));
  // Two temperatures, two deposit chances and two energies of class 3 give 8 points, and two seeds
  // each give 16 runs. The last list moves fastest, so point 2 is 80, 200, 0.1, and seeds move
  // faster still, so run 3 is point 1 with seed 10.
  ASSERT_EQ(json["points"].size(), 8u);
  EXPECT_EQ(json["points"][2]["temperature"], 80.0);
  EXPECT_EQ(json["points"][2]["deposit_chance"], 200);
  EXPECT_EQ(json["points"][2]["hop_energy"][3], 0.1);
  // All nine hop classes are written for a point, not just the varied one.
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
  // First, last and step: 0.01 to 0.03 by 0.01 gives the three marks compared below.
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
  // The stopped and the marked design keep the stepped kinetics, yet a stop or marks alone already
  // call for version 2.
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
  // Point 3 is the second size with the second flux, fluxes moving faster than sizes.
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
  // The lists hold no flux, yet the point records the one worked out from its D/F.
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
              // Both keys have to go: with the snapshots left in, the refusal above would come
              // instead of the one about the rhythm.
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
  // Version 1 is a known version but not the one these contents call for; 5 is not known at all,
  // hence the two wordings.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 1; }), "version 1 is not 2");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 5; }), "version 5 is not 1, 2, 3 or 4");
  // Point 1 was written with flux 2, from size 24 and the second flux, so 3 contradicts the lists.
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
  // A version 1 file records no kept folders, so a run's folder must be the name that follows from
  // its point and seed, even if the one given lies under runs/.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][0]["dir"] = "runs/elsewhere"; }),
            "its points or runs do not follow from its lists");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["version"] = 2; }), "version 2 is not 1");
  // Lists read from the file meet the same checks as typed options, so the error names the option
  // and the item.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["lists"]["temperature"] = {60.0, -1.0}; }),
            "--temperature: item 2 of 2, '-1', is not above 0 K");
  EXPECT_NE(edited([](nlohmann::json& j) { j.erase("ticks"); }), "");
  // Half the text is broken JSON; the failure must come back as an error, not as an exception.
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
    // from_chars leaves this untouched when it fails, so a text that cannot be read shows up as 0
    // against the expected value, in each case but the zero one.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

}  // namespace
}  // namespace dravik
