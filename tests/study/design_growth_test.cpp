// A design grown from a recorded one, and where the grown study's runs live.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "study/design_growth.h"
#include "study/design_json.h"
#include "study/design_runs.h"
#include "study/design_texts.h"

namespace dravik {
namespace {

// Checks when one design counts as an earlier one grown, and what then happens to the folders of
// its runs. Texts fills in option texts that ParseDesign turns into designs; the first test hands
// pairs of them to GrowsFrom, and the second follows one GrowDesign result through EnumerateRuns,
// DesignToJson and DesignFromJson, then grows it once more. Parsed values are dereferenced at
// once, so the texts written here must be ones that parse.
struct GrowthCase {
  const char* name;
  DesignTexts recorded;
  DesignTexts given;
  bool grows;
};

// Ticks are set in every design built here, at 600 unless a row passes its own, so two designs
// differ in ticks only where a row says so.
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
  // Seeds grow when the given range still covers the recorded one: 1-8 covers 5-8, while 2-9 loses
  // seed 1. In a list the recorded values must all remain in their order: 60,65,70 still has 60
  // before 70, while 70,60,80 has both but turned round.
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
  // Temperatures grow from 60 to 60,70 here, which would pass by itself, so the refusal comes from
  // the added mark alone.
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
  // 65 takes point 1 and moves 70 from point 1 to point 2. The recorded runs of 70 for seeds 1 and
  // 2 still stay under p001-T70, and only the new seed 3 gets a p002-T70 name.
  const StudyDesign grown = GrowDesign(*ParseDesign(Texts("60,65,70", "1-3")).value, recorded);
  const std::vector<StudyRun> runs = EnumerateRuns(grown);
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
  const std::vector<StudyRun> again = EnumerateRuns(twice);
  ASSERT_EQ(again.size(), 12u);
  // The three runs at 55 now come first, so what was run 0 is run 3, and so on up to run 8 at 11.
  for (std::size_t run = 0; run < runs.size(); ++run)
    EXPECT_EQ(again[run + 3].directory, expected[run]) << run;
  EXPECT_EQ(again[0].directory, "runs/p000-T55-s0001");

  // Seeds added at the end keep every name: nothing to record.
  const StudyDesign seeds = GrowDesign(*ParseDesign(Texts("60,70", "1-5")).value, recorded);
  EXPECT_TRUE(seeds.runFolders.empty());
  EXPECT_EQ(DesignToJson(seeds), DesignToJson(*ParseDesign(Texts("60,70", "1-5")).value));

  const auto edited = [&json](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json copy = nlohmann::json::parse(json);
    edit(copy);
    return DesignFromJson(copy.dump()).error;
  };
  // Run 0 already has this folder, so the name is well formed but shared.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][1]["dir"] = "runs/p000-T60-s0001"; }),
            "run folder \"runs/p000-T60-s0001\" is not a folder of its own under runs/");
  // Each folder breaks the form of one plain name under runs/: by climbing out, lying elsewhere,
  // having no name, being the parent, or nesting.
  for (const char* folder : {"runs/../elsewhere", "elsewhere/p000", "runs/", "runs/..", "runs/a/b"}) {
    EXPECT_EQ(edited([folder](nlohmann::json& j) { j["runs"][0]["dir"] = folder; }),
              "run folder \"" + std::string(folder) + "\" is not a folder of its own under runs/");
  }
  // Eight runs remain where three temperatures and three seeds give nine.
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"].erase(0); }),
            "its points or runs do not follow from its lists");
  EXPECT_EQ(edited([](nlohmann::json& j) { j["runs"][0]["seed"] = 9; }),
            "its points or runs do not follow from its lists");
}

}  // namespace
}  // namespace dravik
