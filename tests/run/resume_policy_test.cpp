/*
 * Checks when a run may be resumed from a checkpoint and when the request is refused. A fixture
 * executes a short run in a scratch folder, reads the checkpoint it wrote and builds a request
 * that agrees with it. Each test then alters the request, the recording options or the checkpoint
 * in memory and hands them to AgreeToResume, which gives back either a refusal or the plan to go
 * on with. Refusals are compared by kind and by the sentence DescribeResumeRefusal makes of them,
 * so the order in which disagreements are looked for is fixed here too. No run is resumed.
 */
#include "run/resume_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "run/session.h"
#include "simulation/exact_number.h"
#include "snapshot/checkpoint.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using testing::ScratchDir;

// A run of a few ticks that records everything a checkpoint keeps, stopped at
// a coverage it has not reached, so that its checkpoint has every field a
// resume is checked against.
struct Checkpointed {
  // The paths in the plan lie inside this folder, so it has to live as long as they are used; as
  // the first member it is destroyed last.
  ScratchDir scratch;
  RunPlan plan;
  CheckpointState checkpoint;

  // Runs the plan to its end and reads the checkpoint back from disk, so the tests compare against
  // what a real run stores and not against a state filled in by hand.
  explicit Checkpointed(Kinetics kinetics) {
    const std::string directory = scratch.path();
    std::filesystem::create_directories(directory + "/frames");
    std::filesystem::create_directories(directory + "/marks");
    plan.ticks = 3;
    plan.snapshotPath = directory + "/out.dat";
    plan.checkpointPath = directory + "/run.ckpt";
    plan.recording.statsPath = directory + "/stats.csv";
    plan.recording.statsExactPath = directory + "/exact.csv";
    plan.recording.statsEvery = 1;
    plan.recording.statsEveryGiven = true;
    // Two marks, the first at 0.001: the refusals about marks quote both the count and that first
    // value.
    plan.recording.coverageMarks = {0.001, 0.003};
    // captureZonesPath is left empty on purpose: it is the series that a later case adds to a
    // checkpoint written without it.
    plan.recording.sizesPath = directory + "/sizes.csv";
    plan.recording.markSnapshotsDirectory = directory + "/marks";
    plan.recording.framesDirectory = directory + "/frames";
    // Differs from statsEvery, so a message that mixed up the two rhythms would show the wrong
    // number.
    plan.recording.framesEvery = 2;
    plan.durable = false;
    std::unique_ptr<Run> run;
    if (kinetics == Kinetics::STEPPED) {
      ModelParameters model;
      // Quoted as the checkpoint's value when a case asks for 2000 instead.
      model.depositChance = 3000;
      run = std::make_unique<Run>(5, model, EngineKind::FAST);
    } else {
      ContinuousModel model;
      // Size and frequency are set here because later messages quote them, as --size 32 and
      // --attempt-frequency 1e+06.
      model.size = 32;
      model.attemptFrequency = 1e6;
      run = std::make_unique<Run>(5, model, EngineKind::FAST);
    }
    // Set before the run is executed, so that the checkpoint carries the stop. There is a coverage
    // stop and no time stop, which gives the cases one stop to contradict and one to add.
    run->SetStopConditions(StopConditions{0.5, std::nullopt});
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used
    // in a constructor. A failure here is reported, but the test still goes on with whatever
    // checkpoint it has.
    EXPECT_EQ(ExecuteRunPlan(*run, plan, nullptr, {}).end, RunEnd::FINISHED);
    EXPECT_EQ(ReadCheckpoint(plan.checkpointPath, checkpoint).problem, CheckpointProblem::NONE);
  }

  // What `dravik run` gives when its command line is repeated word for word.
  ResumeRequest Repeated(const RecordingOptions& recording) const {
    ResumeRequest request;
    request.seed = 5;
    // The function is handed a model that already holds the checkpoint's values and returns an
    // error text, empty for none. Leaving the model untouched therefore repeats it, and a case
    // needs to change only the field it is about.
    request.model = [](RunModel&) { return std::string(); };
    // The inner optional is the stop itself, the outer one tells whether the request speaks of it.
    // An empty inner value says "no stop" and is refused against 0.5, while a request that never
    // sets the field takes the checkpoint's stop.
    request.untilCoverage = std::optional<double>(0.5);
    // Only the address is kept: the options must outlive the request, and changes made to them
    // afterwards are seen through it.
    request.recording = &recording;
    return request;
  }
};

struct RefusalCase {
  const char* name;
  // Takes the options beside the request because the request only points at them, through a
  // pointer to const.
  std::function<void(ResumeRequest&, RecordingOptions&)> change;
  ResumeDisagreement what;
  // With 'P' for the checkpoint's path.
  std::string message;
};

// Each option that must repeat the checkpoint, given otherwise, is refused by
// name with both values; the first in the options' order wins.
TEST(ResumePolicy, WhatDisagreesWithTheCheckpointIsRefusedByName) {
  const Checkpointed run(Kinetics::STEPPED);
  const std::vector<RefusalCase> cases = {
      {"another seed", [](ResumeRequest& r, RecordingOptions&) { r.seed = 6; }, ResumeDisagreement::SEED,
       "--seed 6 disagrees with the checkpoint 'P', which continues seed 5"},
      {"the seed before the series",
       [](ResumeRequest& r, RecordingOptions& o) {
         // Two disagreements at once: the seed is the one told, the missing series is not
         // mentioned.
         r.seed = 6;
         o.sizesPath.clear();
       },
       ResumeDisagreement::SEED, "--seed 6 disagrees with the checkpoint 'P', which continues seed 5"},
      {"model options that cannot be read",
       [](ResumeRequest& r, RecordingOptions&) {
         // A text returned from here is passed on as the whole refusal, without the checkpoint's
         // path or a second value.
         r.model = [](RunModel&) { return std::string("--temperature 'x': not a number"); };
       },
       ResumeDisagreement::MODEL_UNREADABLE, "--temperature 'x': not a number"},
      {"another model",
       [](ResumeRequest& r, RecordingOptions&) {
         r.model = [](RunModel& model) {
           model.stepped.depositChance = 2000;
           return std::string();
         };
       },
       ResumeDisagreement::MODEL,
       "--deposit-chance 2000 disagrees with the checkpoint 'P', which runs with --deposit-chance 3000"},
      {"another kinetics",
       [](ResumeRequest& r, RecordingOptions&) {
         r.model = [](RunModel& model) {
           // The two kinetics have different options, yet the message names --kinetics alone and
           // none of the values that belong to one of them.
           model.kinetics = Kinetics::CONTINUOUS;
           return std::string();
         };
       },
       ResumeDisagreement::MODEL,
       "--kinetics continuous disagrees with the checkpoint 'P', which runs with --kinetics stepped"},
      {"another coverage to stop at",
       [](ResumeRequest& r, RecordingOptions&) { r.untilCoverage = std::optional<double>(0.25); },
       ResumeDisagreement::STOP,
       "--until-coverage 0.25 disagrees with the checkpoint 'P', which stops at 0.5"},
      {"a stop the checkpoint has not",
       [](ResumeRequest& r, RecordingOptions&) { r.untilTime = std::optional<double>(3.0); },
       ResumeDisagreement::STOP, "--until-time 3 disagrees with the checkpoint 'P', which has no such stop"},
      {"no stop where the checkpoint has one",
       [](ResumeRequest& r, RecordingOptions&) { r.untilCoverage = std::optional<double>(); },
       ResumeDisagreement::STOP, "--until-coverage is missing but the checkpoint 'P' stops at 0.5"},
      {"a series left out", [](ResumeRequest&, RecordingOptions& o) { o.sizesPath.clear(); },
       ResumeDisagreement::SERIES, "--sizes is missing but the checkpoint 'P' was written with it"},
      {"a series added", [](ResumeRequest&, RecordingOptions& o) { o.captureZonesPath = "zones.csv"; },
       ResumeDisagreement::SERIES, "--capture-zones is given but the checkpoint 'P' was written without it"},
      {"the exact series left out", [](ResumeRequest&, RecordingOptions& o) { o.statsExactPath.clear(); },
       ResumeDisagreement::SERIES, "--stats-exact is missing but the checkpoint 'P' was written with it"},
      {"the first of two series left out",
       [](ResumeRequest&, RecordingOptions& o) {
         // Cleared in the opposite order to the one expected in the message, as it is the options'
         // order that decides: --stats comes before --sizes.
         o.sizesPath.clear();
         o.statsPath.clear();
       },
       ResumeDisagreement::SERIES, "--stats is missing but the checkpoint 'P' was written with it"},
      {"a series before the frames and the marks",
       [](ResumeRequest&, RecordingOptions& o) {
         // Three disagreements: --sizes is named ahead of --frames, although both are of kind
         // SERIES, and ahead of the coverage marks, which have a kind of their own.
         o.framesDirectory.clear();
         o.coverageMarks = {0.002};
         o.sizesPath.clear();
       },
       ResumeDisagreement::SERIES, "--sizes is missing but the checkpoint 'P' was written with it"},
      {"the frames left out", [](ResumeRequest&, RecordingOptions& o) { o.framesDirectory.clear(); },
       ResumeDisagreement::SERIES, "--frames is missing but the checkpoint 'P' was written with it"},
      {"other coverage marks", [](ResumeRequest&, RecordingOptions& o) { o.coverageMarks = {0.002}; },
       ResumeDisagreement::COVERAGE_MARKS,
       "--stats-at-coverage disagrees with the checkpoint 'P', which takes rows at 2 coverage marks from "
       "0.001"},
      {"the coverage marks left out",
       [](ResumeRequest&, RecordingOptions& o) {
         // The snapshots go with the marks they are taken at, so both are cleared; the marks are
         // compared first and give the refusal.
         o.coverageMarks.clear();
         o.markSnapshotsDirectory.clear();
       },
       ResumeDisagreement::COVERAGE_MARKS,
       "--stats-at-coverage is missing but the checkpoint 'P', which takes rows at 2 coverage marks from "
       "0.001"},
      {"the mark snapshots elsewhere",
       [](ResumeRequest&, RecordingOptions& o) { o.markSnapshotsDirectory = "other-marks"; },
       ResumeDisagreement::MARK_SNAPSHOTS,
       "--snapshots-at-coverage 'other-marks' disagrees with the checkpoint 'P', which writes them to "
       "'marks' beside "
       "it"},
      {"the mark snapshots left out",
       [](ResumeRequest&, RecordingOptions& o) { o.markSnapshotsDirectory.clear(); },
       ResumeDisagreement::MARK_SNAPSHOTS,
       "--snapshots-at-coverage is missing but the checkpoint 'P', which writes them to 'marks' beside it"},
      {"another row rhythm", [](ResumeRequest&, RecordingOptions& o) { o.statsEvery = 2; },
       ResumeDisagreement::STATS_EVERY,
       "--stats-every 2 disagrees with the checkpoint 'P', which records a row every 1 ticks"},
      {"another frame rhythm", [](ResumeRequest&, RecordingOptions& o) { o.framesEvery = 3; },
       ResumeDisagreement::FRAMES_EVERY,
       "--frames-every 3 disagrees with the checkpoint 'P', which records a frame every 2 ticks"},
      {"ticks that end before the checkpoint", [](ResumeRequest& r, RecordingOptions&) { r.ticks = 2; },
       ResumeDisagreement::TICKS, "--ticks 2 ends before the checkpoint 'P', which is at tick 3"},
  };
  const std::string path = run.plan.checkpointPath;
  for (const RefusalCase& c : cases) {
    // A fresh copy for each case, so that one case's change does not reach the next.
    RecordingOptions recording = run.plan.recording;
    ResumeRequest request = run.Repeated(recording);
    // The request was built before this change, but it points at the same recording and so sees
    // the altered options.
    c.change(request, recording);
    const ResumeAgreement agreement = AgreeToResume(request, run.checkpoint, path);
    // Must stop the test on failure, as the lines below dereference the refusal.
    ASSERT_TRUE(agreement.refusal) << c.name;
    EXPECT_EQ(agreement.refusal->what, c.what) << c.name;
    std::string expected = c.message;
    // Searching with the quotes avoids hitting another P in the text, and at + 1 steps over the
    // opening quote so that just the letter is replaced. The message for an unreadable model has
    // no 'P' and stays as it is.
    if (const std::size_t at = expected.find("'P'"); at != std::string::npos)
      expected.replace(at + 1, 1, path);
    EXPECT_EQ(DescribeResumeRefusal(*agreement.refusal, path), expected) << c.name;
  }
}

// What may be left out is taken from the checkpoint, and only the ticks may
// change; the plan is the checkpoint's run.
TEST(ResumePolicy, WhatIsRepeatedOrLeftOutGoesOnAsTheCheckpointRuns) {
  for (const Kinetics kinetics : {Kinetics::STEPPED, Kinetics::CONTINUOUS}) {
    const Checkpointed run(kinetics);
    const RecordingOptions recording = run.plan.recording;
    // Seed, model, stops and ticks stay unset, so what the plan holds of them can come only from
    // the checkpoint.
    ResumeRequest leftOut;
    leftOut.recording = &recording;
    ResumeRequest longer = run.Repeated(recording);
    longer.ticks = 10;
    // The recording is not asked about: whatever it is, the run goes on.
    ResumeRequest unrecorded = run.Repeated(recording);
    unrecorded.recording = nullptr;
    // The tuples in the braced list must have one type, hence 3LL beside 10LL: a plain 3 would
    // make an int tuple and the list would not compile.
    for (const auto& [name, request, ticks] :
         {std::tuple{"repeated", run.Repeated(recording), 3LL}, std::tuple{"left out", leftOut, 3LL},
          std::tuple{"longer", longer, 10LL}, std::tuple{"recording not asked", unrecorded, 3LL}}) {
      const ResumeAgreement agreement = AgreeToResume(request, run.checkpoint, run.plan.checkpointPath);
      // The refusal is dereferenced in the streamed message, which is evaluated only when the
      // expectation fails, and then there is a refusal to describe.
      EXPECT_FALSE(agreement.refusal) << KineticsName(kinetics) << ", " << name << ": "
                                      << DescribeResumeRefusal(*agreement.refusal, run.plan.checkpointPath);
      EXPECT_EQ(agreement.plan.model.kinetics, kinetics) << name;
      EXPECT_TRUE(SameModel(agreement.plan.model, CheckpointModel(run.checkpoint))) << name;
      EXPECT_EQ(agreement.plan.stops.untilCoverage, std::optional<double>(0.5)) << name;
      EXPECT_FALSE(agreement.plan.stops.untilTime) << name;
      // Ticks that are not given come out as the 3 the checkpointed run was planned for; given as
      // 10, they replace it.
      EXPECT_EQ(agreement.plan.ticks, ticks) << name;
    }
  }
}

// The continuous model is compared as a whole, its size too; the window's
// half of a continuous run's model is not compared.
TEST(ResumePolicy, AContinuousRunIsComparedByItsContinuousModel) {
  const Checkpointed run(Kinetics::CONTINUOUS);
  const RecordingOptions recording = run.plan.recording;
  ResumeRequest request = run.Repeated(recording);
  request.model = [](RunModel& model) {
    model.stepped.depositChance = 1;
    return std::string();
  };
  EXPECT_FALSE(AgreeToResume(request, run.checkpoint, run.plan.checkpointPath).refusal);
  request.model = [](RunModel& model) {
    // The other values still come from the checkpoint, so 34 against 32 is the one difference left
    // to name.
    model.continuous.size = 34;
    return std::string();
  };
  const ResumeAgreement agreement = AgreeToResume(request, run.checkpoint, run.plan.checkpointPath);
  ASSERT_TRUE(agreement.refusal);
  EXPECT_EQ(agreement.refusal->what, ResumeDisagreement::MODEL);
  EXPECT_EQ(agreement.refusal->option, "--size");
  EXPECT_EQ(DescribeResumeRefusal(*agreement.refusal, "P"),
            "--size 34 disagrees with the checkpoint 'P', which runs with --size 32");
}

// A continuous model's disagreement is named by its first option that
// differs, in the options' order, with both values as typed.
TEST(ResumePolicy, AContinuousModelsDisagreementNamesTheOptionAndBothValues) {
  const Checkpointed run(Kinetics::CONTINUOUS);
  const RecordingOptions recording = run.plan.recording;
  const struct {
    const char* name;
    std::function<void(ContinuousModel&)> change;
    // The option the refusal is filed under, which can differ from the one its text begins with: a
    // changed D/F is filed under --flux but told as --diffusion-to-flux 10000, the two being ways
    // of giving one quantity.
    const char* option;
    const char* message;
  } cases[] = {
      {"temperature", [](ContinuousModel& m) { m.temperature = 400; }, "--temperature",
       "--temperature 400 disagrees with the checkpoint 'P', which runs with --temperature 60"},
      {"D/F for a flux", [](ContinuousModel& m) { m.diffusionToFlux = 1e4; }, "--flux",
       "--diffusion-to-flux 10000 disagrees with the checkpoint 'P', which runs with --flux 1"},
      {"another flux", [](ContinuousModel& m) { m.flux = 2; }, "--flux",
       "--flux 2 disagrees with the checkpoint 'P', which runs with --flux 1"},
      {"a hop energy", [](ContinuousModel& m) { m.hopEnergy[3] = 0.5; }, "--hop-energy",
       "--hop-energy 3=0.5 disagrees with the checkpoint 'P', which runs with --hop-energy 3="},
      {"the hop model before its barriers",
       [](ContinuousModel& m) {
         // The barrier has to be marked as given in the bit mask as well as set. Both differ from
         // the checkpoint, but the hop model comes earlier in the order and is named.
         m.hopModel = HopModelKind::TABLE;
         m.barrierGiven = 1;
         m.barrier[0] = 0.2;
       },
       "--hop-model",
       "--hop-model table disagrees with the checkpoint 'P', which runs with --hop-model window"},
      {"the landing, after the frequency",
       [](ContinuousModel& m) {
         // The landing is changed first and still loses to the frequency, so the order of the
         // options counts and not that of the changes.
         m.landing = Landing::NEAREST;
         m.attemptFrequency = 2e6;
       },
       "--attempt-frequency",
       "--attempt-frequency 2e+06 disagrees with the checkpoint 'P', which runs with --attempt-frequency "
       "1e+06"},
      {"the landing", [](ContinuousModel& m) { m.landing = Landing::NEAREST; }, "--landing",
       "--landing nearest disagrees with the checkpoint 'P', which runs with --landing lost"},
  };
  for (const auto& c : cases) {
    ResumeRequest request = run.Repeated(recording);
    request.model = [&c](RunModel& model) {
      c.change(model.continuous);
      return std::string();
    };
    const ResumeAgreement agreement = AgreeToResume(request, run.checkpoint, "P");
    ASSERT_TRUE(agreement.refusal) << c.name;
    EXPECT_EQ(agreement.refusal->what, ResumeDisagreement::MODEL) << c.name;
    EXPECT_EQ(agreement.refusal->option, c.option) << c.name;
    std::string expected = c.message;
    // The table's message stops after "3=", and the default energy is appended here in the
    // program's own format, so the test follows the default if it changes. The comparison goes
    // through std::string because two char pointers would be compared by address.
    if (c.option == std::string("--hop-energy")) expected += FormatExact(ContinuousModel{}.hopEnergy[3]);
    EXPECT_EQ(DescribeResumeRefusal(*agreement.refusal, "P"), expected) << c.name;
  }
}

// Two tables are told apart by the first pair whose barrier differs.
TEST(ResumePolicy, AnotherTableIsNamedByThePairThatDiffers) {
  const Checkpointed run(Kinetics::CONTINUOUS);
  // The run itself used the window model, so a copy of its checkpoint is turned into a table's in
  // memory; it is never written to disk.
  CheckpointState table = run.checkpoint;
  table.hopModel = HOP_MODEL_TABLE;
  // Bit i says that barrier i is given: here bits 0 and 1, the pairs 0:0 and 0:1. The first stays
  // equal in the cases below, so a comparison has to get past it.
  table.barrierGiven = 0b11;
  table.barriers[0] = 0.1;
  table.barriers[1] = 0.3;
  const RecordingOptions recording = run.plan.recording;
  const struct {
    std::function<void(ContinuousModel&)> change;
    const char* message;
  } cases[] = {
      {[](ContinuousModel& m) { m.barrier[1] = 0.4; },
       "--barrier 0:1=0.4 disagrees with the checkpoint 'P', which runs with --barrier 0:1=0.3"},
      {[](ContinuousModel& m) {
         // Index 7 is the pair 1:1, six to a row: 1 * 6 + 1 = 7. The checkpoint's mask 0b11 lacks
         // this bit, so its side is told as (none) and not as a number.
         m.barrierGiven |= 1U << 7;
         m.barrier[7] = 1;
       },
       "--barrier 1:1=1 disagrees with the checkpoint 'P', which runs with --barrier 1:1=(none)"},
  };
  for (const auto& c : cases) {
    ResumeRequest request = run.Repeated(recording);
    request.model = [&c](RunModel& model) {
      c.change(model.continuous);
      return std::string();
    };
    const ResumeAgreement agreement = AgreeToResume(request, table, "P");
    ASSERT_TRUE(agreement.refusal) << c.message;
    EXPECT_EQ(DescribeResumeRefusal(*agreement.refusal, "P"), c.message);
  }
}

// A folder recorded with a control character in its name (a damaged
// checkpoint's, or a name typed so) is told on one line all the same.
TEST(ResumePolicy, AMarkFolderIsToldOnOneLine) {
  Checkpointed run(Kinetics::STEPPED);
  // The altered name no longer matches the folder in the options, which is what brings about the
  // refusal that has to print it.
  run.checkpoint.markSnapshotsDirectory = "mar\nks\x7f";
  const RecordingOptions recording = run.plan.recording;
  const ResumeAgreement agreement = AgreeToResume(run.Repeated(recording), run.checkpoint, "P");
  ASSERT_TRUE(agreement.refusal);
  EXPECT_EQ(agreement.refusal->what, ResumeDisagreement::MARK_SNAPSHOTS);
  // The newline is expected as the four characters \x0a and the delete character as \x7f, while
  // the folder from the options appears as it was given.
  EXPECT_EQ(DescribeResumeRefusal(*agreement.refusal, "P"),
            "--snapshots-at-coverage '" + recording.markSnapshotsDirectory +
                "' disagrees with the checkpoint 'P', which writes them to 'mar\\x0aks\\x7f' beside it");
}

// A checkpoint of the first version kept no recording: any is taken.
TEST(ResumePolicy, ACheckpointWithoutItsRecordingTakesWhatIsGiven) {
  Checkpointed run(Kinetics::STEPPED);
  // With this false, the changes below are accepted, though a missing --sizes, another row rhythm
  // and other marks are each refused when the recording is known. Seed and stop are still
  // repeated, so only the recording is put to the test.
  run.checkpoint.recordingKnown = false;
  RecordingOptions recording = run.plan.recording;
  recording.sizesPath.clear();
  recording.statsEvery = 7;
  recording.coverageMarks = {0.25};
  EXPECT_FALSE(AgreeToResume(run.Repeated(recording), run.checkpoint, run.plan.checkpointPath).refusal);
}

}  // namespace
}  // namespace dravik
