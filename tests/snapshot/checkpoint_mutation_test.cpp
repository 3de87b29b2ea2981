// Real runs' checkpoints of every version, damaged thousands of ways with
// fixed seeds (bits flipped, files cut, chunk lengths changed, every field of
// every chunk changed with its CRC made right again), each resumed as
// `dravik run --resume` resumes it. Each is refused with one line and every
// output left byte for byte, or it is a state the encoder writes back to the
// very same bytes, and then it resumes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "run/resume_policy.h"
#include "run/session.h"
#include "snapshot/checkpoint.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;

// Fewer of each kind under the sanitizers, which run every decode many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SCALE = 2;
#else
constexpr int SCALE = 1;
#endif
constexpr int BIT_FLIPS = 160 / SCALE;
constexpr int TRUNCATIONS = 60 / SCALE;
constexpr int LENGTH_CHANGES = 60 / SCALE;
// Sampled from the long chunks (lattice, frame, generator), whose fields are
// alike; every field of the others is changed in every way below.
constexpr int LONG_CHUNK_FIELDS = 24 / SCALE;

// A run that leaves a checkpoint and the outputs it records, and the request
// that resumes it as its command line repeated would.
struct Setting {
  const char* name;
  std::function<std::unique_ptr<Run>()> start;  // unset: the version-1 fixture
  bool coverageMarks = true;
  bool frames = false;
  friend std::ostream& operator<<(std::ostream& os, const Setting& s) { return os << s.name; }
};

std::string FixturePath(const std::string& name) { return std::string(DRAVIK_FIXTURES) + "/" + name; }

ContinuousModel Continuous(int size, Boundary boundary) {
  ContinuousModel model;
  model.size = size;
  model.boundary = boundary;
  model.attemptFrequency = 1e6;
  model.flux = 2;
  return model;
}

const Setting SETTINGS[] = {
    {"SteppedWindow",
     [] {
       ModelParameters model;
       model.depositChance = 3000;
       return std::make_unique<Run>(5, model, EngineKind::FAST);
     }},
    {"ContinuousWindowWithFrames",
     [] { return std::make_unique<Run>(6, Continuous(16, Boundary::PERIODIC), EngineKind::FAST); }, true,
     true},
    {"BondNearestDOverFAbsorbing",
     [] {
       ContinuousModel model = Continuous(16, Boundary::ABSORBING);
       model.hopModel = HopModelKind::BOND;
       model.diffusionBarrier = 0.1;
       model.bondEnergy = 0.15;
       model.landing = Landing::NEAREST;
       model.temperature = 300;
       model.diffusionToFlux = 1e3;
       return std::make_unique<Run>(7, model, EngineKind::REFERENCE);
     }},
    {"TableDOverF",
     [] {
       ContinuousModel model = Continuous(12, Boundary::PERIODIC);
       model.hopModel = HopModelKind::TABLE;
       model.temperature = 250;
       model.barrierGiven = (std::uint64_t{1} << 0) | (std::uint64_t{1} << 6) | (std::uint64_t{1} << 13);
       model.barrier[0] = 0.3;
       model.barrier[6] = 0.45;
       model.barrier[13] = 0.6;
       model.diffusionToFlux = 1e4;
       return std::make_unique<Run>(8, model, EngineKind::FAST);
     }},
    {"WindowNearestWithoutMarks",
     [] {
       ContinuousModel model = Continuous(10, Boundary::PERIODIC);
       model.landing = Landing::NEAREST;
       return std::make_unique<Run>(9, model, EngineKind::FAST);
     },
     false},
    {"Version1", nullptr, false},
};

// Every regular file under a folder, by its path relative to it.
std::map<std::string, std::string> Files(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), directory).string()] =
          testing::ReadFile(entry.path().string());
    }
  }
  return files;
}

// The folder's files as `files` lists them, its folders kept.
void Restore(const std::string& directory, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : Files(directory)) {
    if (!files.contains(name)) std::filesystem::remove(directory + "/" + name);
  }
  for (const auto& [name, bytes] : files) testing::WriteFile(directory + "/" + name, bytes);
}

struct Chunk {
  std::size_t start;  // of its framing, in the file
  std::uint32_t length;
  std::string type;
};

std::uint32_t GetU32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void SetU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::vector<Chunk> Chunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (std::size_t at = CHECKPOINT_SIGNATURE_BYTES; at + 12 <= file.size();) {
    Chunk chunk{at, GetU32(file, at), std::string(file.begin() + at + 4, file.begin() + at + 8)};
    chunks.push_back(chunk);
    at += 12 + chunk.length;
  }
  return chunks;
}

// The chunk's CRC made right again for whatever its data now holds.
void FixCrc(Bytes& file, const Chunk& chunk) {
  const auto crc = crc32(0L, file.data() + chunk.start + 4, static_cast<uInt>(4 + chunk.length));
  SetU32(file, chunk.start + 8 + chunk.length, static_cast<std::uint32_t>(crc));
}

// The fields of a chunk's data as (offset, width), in the layout of
// docs/checkpoint-format.md; a long chunk's are alike, and sampled.
std::vector<std::pair<std::size_t, std::size_t>> Fields(const Chunk& chunk, std::uint32_t version,
                                                        std::mt19937_64& random) {
  std::vector<std::size_t> widths;
  const auto repeat = [&widths](std::size_t width, std::size_t count) {
    widths.insert(widths.end(), count, width);
  };
  std::size_t sampledWidth = 0;
  if (chunk.type == "HEAD") {
    widths = version == 1 ? std::vector<std::size_t>{4, 4, 4, 8, 8}
                          : std::vector<std::size_t>{4, 4, 1, 1, 1, 1, 4, 8, 8, 8, 8, 8};
  } else if (chunk.type == "MODL") {
    repeat(8, 10);
    widths.push_back(4);
    if (version > 1) repeat(8, 2);
  } else if (chunk.type == "TALY") {
    repeat(8, version == 1 ? 12 : 13);
  } else if (chunk.type == "RECO") {
    // Version 1's stream after its fixed part is the series text's, which a
    // change inflates to other text or to none.
    repeat(8, version == 1 ? 4 : chunk.length / 8);
  } else if (chunk.type == "SERS") {
    for (std::size_t i = 0; i < chunk.length / 13; ++i) widths.insert(widths.end(), {1, 8, 4});
  } else if (chunk.type == "HOPM") {
    widths = {1, 1, 1, 1, 8, 8, 8};
    repeat(8, 36 + 1 + 27);
  } else if (chunk.type == "xser") {
    widths = {8};
  } else if (chunk.type == "RAND") {
    sampledWidth = chunk.length == 4 ? 4 : 8;
  } else if (chunk.type == "LATT" || chunk.type == "FRAM" || chunk.type == "engn" || chunk.type == "msnp") {
    sampledWidth = 1;
  }
  std::vector<std::pair<std::size_t, std::size_t>> fields;
  if (sampledWidth != 0) {
    const std::size_t count = chunk.length / sampledWidth;
    for (int i = 0; i < LONG_CHUNK_FIELDS && count > 0; ++i) {
      // The last word too: the generator's position.
      const std::size_t index = i == 0 ? count - 1 : random() % count;
      fields.emplace_back(index * sampledWidth, sampledWidth);
    }
    return fields;
  }
  std::size_t at = 0;
  for (const std::size_t width : widths) {
    if (at + width > chunk.length) break;
    fields.emplace_back(at, width);
    at += width;
  }
  return fields;
}

std::uint64_t Get(const Bytes& file, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | file[at + i];
  return value;
}

void Set(Bytes& file, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i)
    file[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// What a field is changed to: near its value, at the ends of its range, and,
// for 8 bytes, the doubles no field may hold and those next to its own.
std::vector<std::uint64_t> Changes(std::uint64_t value, std::size_t width, std::mt19937_64& random) {
  const std::uint64_t mask = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
  const std::uint64_t top = 1ULL << (8 * width - 1);
  std::vector<std::uint64_t> changes = {
      value + 1, value - 1, 0, mask, value ^ top, value ^ (1ULL << (random() % (8 * width))), random(), 1, 2};
  if (width == 8) {
    const double number = std::bit_cast<double>(value);
    for (const double other :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -number,
          number * 2, number / 2, std::nextafter(number, 0.0), -1.0, 1e308}) {
      changes.push_back(std::bit_cast<std::uint64_t>(other));
    }
    changes.push_back(0x7ff8000000000001ULL);  // a NaN other than the one that means none
  }
  for (std::uint64_t& change : changes) change &= mask;
  std::erase(changes, value);
  return changes;
}

struct Mutation {
  std::string what;
  Bytes bytes;
};

std::vector<Mutation> Mutations(const Bytes& file, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Mutation> mutations;
  const std::vector<Chunk> chunks = Chunks(file);
  const std::uint32_t version = GetU32(file, chunks.front().start + 8);
  for (int i = 0; i < BIT_FLIPS; ++i) {
    Mutation m{"bit flips " + std::to_string(i), file};
    for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips) {
      m.bytes[random() % m.bytes.size()] ^= static_cast<std::uint8_t>(1U << (random() % 8));
    }
    mutations.push_back(std::move(m));
  }
  for (int i = 0; i < TRUNCATIONS; ++i) {
    // Near the ends of chunks as often as anywhere.
    const std::size_t cut =
        i % 2 == 0 ? random() % file.size()
                   : std::min(file.size() - 1, chunks[random() % chunks.size()].start + random() % 16);
    mutations.push_back({"cut at " + std::to_string(cut), Bytes(file.begin(), file.begin() + cut)});
  }
  for (int i = 0; i < LENGTH_CHANGES; ++i) {
    const Chunk& chunk = chunks[random() % chunks.size()];
    Mutation m{"length of " + chunk.type + " " + std::to_string(i), file};
    if (i % 2 == 0) {
      // The declared length alone.
      const std::uint32_t lengths[] = {chunk.length + 1,
                                       chunk.length - 1,
                                       chunk.length + 13,
                                       0,
                                       0x7fffffffU,
                                       0x80000000U,
                                       static_cast<std::uint32_t>(random())};
      SetU32(m.bytes, chunk.start, lengths[random() % std::size(lengths)]);
    } else {
      // The data made longer or shorter, framed and checked as the encoder would.
      const std::size_t end = chunk.start + 8 + chunk.length;
      const int delta = static_cast<int>(random() % 33) - 16;
      const std::size_t by = static_cast<std::size_t>(std::abs(delta));
      if (delta >= 0) {
        m.bytes.insert(m.bytes.begin() + static_cast<std::ptrdiff_t>(end), by,
                       static_cast<std::uint8_t>(random()));
      } else {
        m.bytes.erase(
            m.bytes.begin() + static_cast<std::ptrdiff_t>(end - std::min<std::size_t>(by, chunk.length)),
            m.bytes.begin() + static_cast<std::ptrdiff_t>(end));
      }
      Chunk changed = chunk;
      changed.length = static_cast<std::uint32_t>(m.bytes.size() - (file.size() - chunk.length - 12) - 12);
      SetU32(m.bytes, chunk.start, changed.length);
      FixCrc(m.bytes, changed);
    }
    mutations.push_back(std::move(m));
  }
  for (const Chunk& chunk : chunks) {
    for (const auto& [offset, width] : Fields(chunk, version, random)) {
      const std::size_t at = chunk.start + 8 + offset;
      for (const std::uint64_t change : Changes(Get(file, at, width), width, random)) {
        if (random() % SCALE != 0) continue;
        Mutation m{chunk.type + " field at " + std::to_string(offset) + " to " + std::to_string(change),
                   file};
        Set(m.bytes, at, width, change);
        FixCrc(m.bytes, chunk);
        mutations.push_back(std::move(m));
      }
    }
  }
  return mutations;
}

class CheckpointMutationTest : public ::testing::TestWithParam<Setting> {};

TEST_P(CheckpointMutationTest, EachIsRefusedInOneLineLeavingTheOutputsOrResumes) {
  const Setting& setting = GetParam();
  ScratchDir scratch;
  const std::string directory = scratch.path();
  RunPlan plan;
  plan.ticks = 4;
  plan.snapshotPath = directory + "/out.dat";
  plan.checkpointPath = directory + "/run.ckpt";
  plan.recording.statsPath = directory + "/stats.csv";
  plan.recording.statsExactPath = directory + "/exact.csv";
  plan.recording.statsEvery = 1;
  plan.recording.statsEveryGiven = true;
  plan.durable = false;
  std::optional<double> stop;
  if (setting.start) {
    plan.recording.sizesPath = directory + "/sizes.csv";
    plan.recording.captureZonesPath = directory + "/zones.csv";
    if (setting.coverageMarks) {
      std::filesystem::create_directories(directory + "/marks");
      plan.recording.coverageMarks = {0.001, 0.02, 0.5};
      plan.recording.markSnapshotsDirectory = directory + "/marks";
    }
    if (setting.frames) {
      std::filesystem::create_directories(directory + "/frames");
      plan.recording.framesDirectory = directory + "/frames";
      plan.recording.framesEvery = 2;
    }
    std::unique_ptr<dravik::Run> run = setting.start();
    stop = 0.9;
    run->SetStopConditions(StopConditions{stop, std::nullopt});
    const RunResult first = ExecuteRunPlan(*run, plan, nullptr, {});
    ASSERT_EQ(first.end, RunEnd::FINISHED) << first.error.message;
  } else {
    std::filesystem::copy_file(FixturePath("checkpoint-v1.dck"), plan.checkpointPath);
  }
  const std::string original = testing::ReadFile(plan.checkpointPath);
  const Bytes file(original.begin(), original.end());
  const std::map<std::string, std::string> before = Files(directory);
  CheckpointState written;
  ASSERT_EQ(ReadCheckpoint(plan.checkpointPath, written).problem, CheckpointProblem::NONE);

  RunPlan resume = plan;
  resume.ticks = written.tick + 2;
  const std::string input = directory + "/in.ckpt";
  int refused = 0, resumed = 0;
  const std::vector<Mutation> mutations =
      Mutations(file, 20270105 + std::hash<std::string>{}(setting.name) % 1000);
  for (const Mutation& mutation : mutations) {
    SCOPED_TRACE(mutation.what);
    testing::WriteFile(input, std::string(mutation.bytes.begin(), mutation.bytes.end()));
    const auto untouched = Files(directory);
    const auto expectUntouched = [&](const std::string& line) {
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_TRUE(Files(directory) == untouched) << line;
      ++refused;
    };

    auto state = std::make_unique<CheckpointState>();
    const CheckpointReadResult read = ReadCheckpoint(input, *state);
    if (read.problem != CheckpointProblem::NONE) {
      expectUntouched(CheckpointError(read, "cannot resume from", input).message);
      continue;
    }
    // One encoding per state: what is taken is what the encoder writes back.
    Bytes again;
    ASSERT_EQ(EncodeCheckpoint(*state, again).problem, CheckpointProblem::NONE);
    EXPECT_TRUE(again == mutation.bytes) << "taken, but written back otherwise";

    ResumeRequest request;
    request.seed = written.seed;
    if (setting.start) request.untilCoverage = stop;
    request.recording = &resume.recording;
    request.ticks = resume.ticks;
    const ResumeAgreement agreement = AgreeToResume(request, *state, input);
    if (agreement.refusal) {
      expectUntouched(DescribeResumeRefusal(*agreement.refusal, input));
      continue;
    }
    RunPlan plan2 = resume;
    plan2.ticks = agreement.plan.ticks;
    dravik::Run run(*state, std::nullopt);
    const RunResult result = ExecuteRunPlan(run, plan2, state.get(), {});
    if (result.end == RunEnd::REFUSED) {
      expectUntouched(result.error.message);
      continue;
    }
    EXPECT_EQ(result.end, RunEnd::FINISHED) << result.error.message;
    ++resumed;
    Restore(directory, before);
  }
  // The campaign went both ways: some damage is a state that still resumes.
  EXPECT_GT(refused, 0);
  EXPECT_GT(resumed, 0);
  RecordProperty("mutations", static_cast<int>(mutations.size()));
  RecordProperty("resumed", resumed);
}

INSTANTIATE_TEST_SUITE_P(Settings, CheckpointMutationTest, ::testing::ValuesIn(SETTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
