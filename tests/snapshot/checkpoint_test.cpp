#include "snapshot/checkpoint.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <random>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/fast_engine.h"
#include "simulation/random.h"
#include "support/test_support.h"

namespace dravik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A run 20 ticks into 50, recording statistics and frames, with a model other
// than the window's so that the parameters visibly travel.
std::unique_ptr<CheckpointState> SampleState() {
  auto state = std::make_unique<CheckpointState>();
  RestoreGrownSurface(20);
  CaptureSimulation(*state);
  state->seed = SCENARIO_SEED;
  state->tick = 20;
  state->runTicks = 50;
  state->parameters.temperature = 75.5;
  state->parameters.hopEnergy[4] = 0.07;
  state->parameters.depositChance = 200;
  state->tally.steps = 1200;
  state->tally.hopsByClass[0] = 300;
  state->tally.hopsByClass[2] = 100;
  state->tally.hops = 400;
  state->tally.deposits = 30;
  state->series = "tick,steps\n10,600\n20,1200\n";
  state->lastRowTick = 20;
  state->lastFrameTick = 20;
  state->framesWritten = 20;
  state->engine = "fast";
  return state;
}

const CheckpointState& Sample() {
  static const std::unique_ptr<CheckpointState> sample = SampleState();
  return *sample;
}

const Bytes& SampleBytes() {
  static const Bytes bytes = EncodeCheckpoint(Sample());
  return bytes;
}

// What a refused file must leave alone: a state unlike any decoded one.
std::unique_ptr<CheckpointState> Bystander() {
  auto state = std::make_unique<CheckpointState>();
  std::memset(state->lattice, 1, sizeof state->lattice);
  state->frame[7] = 9;
  state->tick = 777;
  state->series = "untouched";
  return state;
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a well-framed file, in order.
std::vector<Chunk> SplitChunks(const Bytes& bytes) {
  std::vector<Chunk> chunks;
  std::size_t position = CHECKPOINT_SIGNATURE_BYTES;
  while (position < bytes.size()) {
    const std::uint32_t length = bytes[position] << 24 | bytes[position + 1] << 16 |
                                 bytes[position + 2] << 8 | bytes[position + 3];
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&bytes[position + 4]), 4);
    chunk.data.assign(bytes.begin() + position + 8, bytes.begin() + position + 8 + length);
    chunks.push_back(std::move(chunk));
    position += 12 + length;
  }
  return chunks;
}

void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A file of the given chunks with correct lengths and CRCs, so that only what
// the test changed is wrong.
Bytes JoinChunks(const std::vector<Chunk>& chunks) {
  Bytes out(SampleBytes().begin(), SampleBytes().begin() + CHECKPOINT_SIGNATURE_BYTES);
  for (const Chunk& chunk : chunks) {
    PutU32(out, static_cast<std::uint32_t>(chunk.data.size()));
    Bytes typed(chunk.type.begin(), chunk.type.end());
    typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutU32(out, static_cast<std::uint32_t>(crc32(0L, typed.data(), static_cast<uInt>(typed.size()))));
  }
  return out;
}

// Where chunk `type`'s framing begins in the sample.
std::size_t ChunkStart(const std::string& type) {
  std::size_t position = CHECKPOINT_SIGNATURE_BYTES;
  for (const Chunk& chunk : SplitChunks(SampleBytes())) {
    if (chunk.type == type) return position;
    position += 12 + chunk.data.size();
  }
  ADD_FAILURE() << "no chunk " << type;
  return 0;
}

TEST(Checkpoint, EncodedStateDecodesEqual) {
  auto decoded = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(SampleBytes().data(), SampleBytes().size(), *decoded);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_EQ(DescribeCheckpointProblem(result), "");
  EXPECT_TRUE(*decoded == Sample());
  EXPECT_TRUE(LooksLikeCheckpoint(SampleBytes().data(), SampleBytes().size()));
}

TEST(Checkpoint, RunWithoutRecordingsRoundTrips) {
  auto state = SampleState();
  state->series.clear();
  state->lastRowTick = -1;
  state->lastFrameTick = -1;
  state->framesWritten = 0;
  state->engine.clear();
  state->tick = 0;
  state->runTicks = 0;
  state->tally = RunTally{};
  const Bytes bytes = EncodeCheckpoint(*state);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_TRUE(*decoded == *state);
}

TEST(Checkpoint, DoublesKeepTheirBitPatterns) {
  auto state = SampleState();
  state->parameters.temperature = std::nextafter(60.0, 61.0);
  state->parameters.hopEnergy[1] = -0.0;
  state->parameters.hopEnergy[8] = std::numeric_limits<double>::denorm_min();
  const Bytes bytes = EncodeCheckpoint(*state);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->parameters.hopEnergy[c]),
              std::bit_cast<std::uint64_t>(state->parameters.hopEnergy[c]))
        << "class " << c;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->parameters.temperature),
            std::bit_cast<std::uint64_t>(state->parameters.temperature));
}

TEST(Checkpoint, LongSeriesIsStoredDeflated) {
  auto state = SampleState();
  state->series = "tick,steps,hops\n";
  for (int tick = 1; tick <= 50000; ++tick) {
    state->series += std::to_string(tick) + "," + std::to_string(60 * tick) + ",0\n";
  }
  const Bytes bytes = EncodeCheckpoint(*state);
  EXPECT_LT(bytes.size(), SampleBytes().size() + state->series.size() / 2);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_EQ(decoded->series, state->series);
}

TEST(Checkpoint, UnknownAncillaryChunkIsSkipped) {
  std::vector<Chunk> chunks = SplitChunks(SampleBytes());
  chunks.insert(chunks.begin() + 2, Chunk{"zzzz", Bytes{1, 2, 3}});
  chunks.insert(chunks.end() - 1, Chunk{"zzzz", Bytes{}});
  const Bytes bytes = JoinChunks(chunks);
  auto decoded = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(bytes.data(), bytes.size(), *decoded);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_TRUE(*decoded == Sample());
}

TEST(Checkpoint, ChunksMayComeInAnyOrderAfterTheHeader) {
  std::vector<Chunk> chunks = SplitChunks(SampleBytes());
  std::reverse(chunks.begin() + 1, chunks.end() - 1);
  const Bytes bytes = JoinChunks(chunks);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_TRUE(*decoded == Sample());
}

TEST(Checkpoint, MissingEngineNameReadsEmpty) {
  std::vector<Chunk> chunks = SplitChunks(SampleBytes());
  std::erase_if(chunks, [](const Chunk& c) { return c.type == "engn"; });
  const Bytes bytes = JoinChunks(chunks);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_EQ(decoded->engine, "");
}

// A run checkpointed by one engine and resumed by either must go on as if it
// had never stopped: the same lattice, frame and generator after every step.
struct ResumeCase {
  const char* name;
  StepFunction writer;
  StepFunction resumer;
  friend std::ostream& operator<<(std::ostream& os, const ResumeCase& c) { return os << c.name; }
};

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, ContinuesTheUninterruptedRun) {
  const ResumeCase& c = GetParam();
  GrowSurface(SCENARIO_SEED, 15, c.writer);
  ModelParameters hotter;
  hotter.temperature = 90.0;
  hotter.depositChance = 400;
  SetModelParameters(hotter);
  SyncFastEngine();
  for (int i = 0; i < 30; ++i) c.writer();

  auto saved = std::make_unique<CheckpointState>();
  CaptureSimulation(*saved);
  const Bytes bytes = EncodeCheckpoint(*saved);

  constexpr int STEPS = 100;
  struct Moment {
    std::uint64_t lattice;
    std::uint64_t frame;
    std::uint32_t randomState;
  };
  std::vector<Moment> uninterrupted;
  for (int i = 0; i < STEPS; ++i) {
    c.writer();
    uninterrupted.push_back({testing::Fnv1a(g_lattice, sizeof g_lattice), testing::Fnv1a(g_frame, sizeof g_frame),
                             g_randomState});
  }

  // Another run in between leaves nothing behind that the checkpoint does not restore.
  GrowSurface(7, 3, c.resumer);
  auto loaded = std::make_unique<CheckpointState>();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *loaded).problem, CheckpointProblem::NONE);
  RestoreSimulation(*loaded);
  EXPECT_TRUE(CurrentModelParameters() == hotter);
  for (int i = 0; i < STEPS; ++i) {
    c.resumer();
    ASSERT_EQ(testing::Fnv1a(g_lattice, sizeof g_lattice), uninterrupted[i].lattice) << "step " << i;
    ASSERT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), uninterrupted[i].frame) << "step " << i;
    ASSERT_EQ(g_randomState, uninterrupted[i].randomState) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ResumeTest,
                         ::testing::Values(ResumeCase{"FastToFast", FastStep, FastStep},
                                           ResumeCase{"ReferenceToReference", RunStep, RunStep},
                                           ResumeCase{"FastToReference", FastStep, RunStep},
                                           ResumeCase{"ReferenceToFast", RunStep, FastStep}),
                         [](const auto& info) { return info.param.name; });

struct DamagedCase {
  const char* name;
  std::function<Bytes()> bytes;
  CheckpointProblem problem;
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const DamagedCase& c) { return os << c.name; }
};

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFileTest, IsRefusedWithItsReasonAndChangesNothing) {
  const DamagedCase& c = GetParam();
  const Bytes bytes = c.bytes();
  auto out = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(bytes.data(), bytes.size(), *out);
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(result), c.description);
  EXPECT_TRUE(*out == *Bystander());
}

std::function<Bytes()> Truncated(std::size_t size) {
  return [size] { return Bytes(SampleBytes().begin(), SampleBytes().begin() + size); };
}

std::function<Bytes()> Flipped(std::function<std::size_t()> position, std::uint8_t mask = 0x10) {
  return [position, mask] {
    Bytes bytes = SampleBytes();
    bytes.at(position()) ^= mask;
    return bytes;
  };
}

// A byte of chunk `type`'s data, or of its CRC when it has none.
std::function<Bytes()> FlippedIn(std::string type) {
  return Flipped([type] { return ChunkStart(type) + 8; });
}

std::function<Bytes()> Rechunked(std::function<void(std::vector<Chunk>&)> change) {
  return [change] {
    std::vector<Chunk> chunks = SplitChunks(SampleBytes());
    change(chunks);
    return JoinChunks(chunks);
  };
}

Chunk& Find(std::vector<Chunk>& chunks, const std::string& type) {
  return *std::find_if(chunks.begin(), chunks.end(), [&type](const Chunk& c) { return c.type == type; });
}

// Re-encoded whole, so that the framing is sound and the value's own check refuses it.
std::function<Bytes()> Encoded(std::function<void(CheckpointState&)> change) {
  return [change] {
    auto state = SampleState();
    change(*state);
    return EncodeCheckpoint(*state);
  };
}

// LATT's data begins after the signature and the fixed-size chunks before it.
constexpr std::size_t LATT_DATA = 8 + (12 + 28) + (12 + 4) + (12 + 84) + (12 + 96) + 8;

const DamagedCase DAMAGED_CASES[] = {
    {"Empty", Truncated(0), CheckpointProblem::TRUNCATED, "it is empty"},
    {"OneByte", Truncated(1), CheckpointProblem::TRUNCATED, "it is truncated at byte 1"},
    {"SevenBytes", Truncated(7), CheckpointProblem::TRUNCATED, "it is truncated at byte 7"},
    {"SignatureOnly", Truncated(8), CheckpointProblem::TRUNCATED, "it is truncated at byte 8"},
    {"MidChunkHeader", Truncated(13), CheckpointProblem::TRUNCATED, "it is truncated at byte 13"},
    {"MidHeaderChunk", Truncated(30), CheckpointProblem::TRUNCATED,
     "it is truncated at byte 30, inside chunk HEAD"},
    {"MidLattice", Truncated(LATT_DATA + 10000), CheckpointProblem::TRUNCATED,
     "it is truncated at byte " + std::to_string(LATT_DATA + 10000) + ", inside chunk LATT"},
    {"FirstSignatureByte", Flipped([] { return 0; }), CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"SignatureName", Flipped([] { return 2; }), CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"SignatureLineEnd", Flipped([] { return 7; }), CheckpointProblem::SIGNATURE_DAMAGED,
     "its signature is damaged, as by a text-mode transfer"},
    {"CrLfToLf",
     [] {
       Bytes bytes = SampleBytes();
       bytes.erase(bytes.begin() + 4);
       return bytes;
     },
     CheckpointProblem::SIGNATURE_DAMAGED, "its signature is damaged, as by a text-mode transfer"},

    {"InHead", FlippedIn("HEAD"), CheckpointProblem::DAMAGED_CHUNK, "chunk HEAD is damaged (CRC mismatch)"},
    {"InEngine", FlippedIn("engn"), CheckpointProblem::DAMAGED_CHUNK, "chunk engn is damaged (CRC mismatch)"},
    {"InModel", FlippedIn("MODL"), CheckpointProblem::DAMAGED_CHUNK, "chunk MODL is damaged (CRC mismatch)"},
    {"InTally", FlippedIn("TALY"), CheckpointProblem::DAMAGED_CHUNK, "chunk TALY is damaged (CRC mismatch)"},
    {"InLattice", FlippedIn("LATT"), CheckpointProblem::DAMAGED_CHUNK, "chunk LATT is damaged (CRC mismatch)"},
    {"InFrame", FlippedIn("FRAM"), CheckpointProblem::DAMAGED_CHUNK, "chunk FRAM is damaged (CRC mismatch)"},
    {"InRecorders", FlippedIn("RECO"), CheckpointProblem::DAMAGED_CHUNK, "chunk RECO is damaged (CRC mismatch)"},
    {"InEndCrc", FlippedIn("TAIL"), CheckpointProblem::DAMAGED_CHUNK, "chunk TAIL is damaged (CRC mismatch)"},
    {"LastLatticeByte", Flipped([] { return LATT_DATA + SITE_COUNT - 1; }, 1), CheckpointProblem::DAMAGED_CHUNK,
     "chunk LATT is damaged (CRC mismatch)"},
    {"InLatticeType", Flipped([] { return ChunkStart("LATT") + 7; }, 0x20), CheckpointProblem::DAMAGED_CHUNK,
     "chunk LATt is damaged (CRC mismatch)"},
    {"TypeNotLetters", Flipped([] { return ChunkStart("MODL") + 5; }, 0x80), CheckpointProblem::BAD_CHUNK_HEADER,
     "the chunk header at byte 64 is damaged"},
    {"HugeLength", Flipped([] { return ChunkStart("HEAD"); }, 0x80), CheckpointProblem::BAD_CHUNK_HEADER,
     "the chunk header at byte 8 is damaged"},

    {"NewerVersion", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[3] = 7; }),
     CheckpointProblem::WRONG_VERSION, "it is version 7; this Dravik reads version 1"},
    {"NewerVersionWithLongerHeader",
     Rechunked([](auto& chunks) {
       Find(chunks, "HEAD").data[3] = 2;
       Find(chunks, "HEAD").data.resize(40);
     }),
     CheckpointProblem::WRONG_VERSION, "it is version 2; this Dravik reads version 1"},
    {"UnknownCritical", Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 1, Chunk{"ZZZZ", {}}); }),
     CheckpointProblem::UNKNOWN_CRITICAL, "it holds chunk ZZZZ, which this Dravik does not know and may not skip"},
    {"DuplicateModel", Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 3, Find(chunks, "MODL")); }),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk MODL appears more than once"},
    {"DuplicateEngine", Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 3, Find(chunks, "engn")); }),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk engn appears more than once"},
    {"MissingFrame",
     Rechunked([](auto& chunks) { std::erase_if(chunks, [](const Chunk& c) { return c.type == "FRAM"; }); }),
     CheckpointProblem::MISSING_CHUNK, "chunk FRAM is missing"},
    {"HeaderNotFirst", Rechunked([](auto& chunks) { std::swap(chunks[0], chunks[1]); }),
     CheckpointProblem::MISPLACED_CHUNK, "its first chunk is engn, not HEAD"},
    {"ShortModel", Rechunked([](auto& chunks) { Find(chunks, "MODL").data.resize(76); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk MODL is 76 bytes long, not 84"},
    {"LongLattice", Rechunked([](auto& chunks) { Find(chunks, "LATT").data.push_back(0); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk LATT is 22501 bytes long, not 22500"},
    {"ShortRecorders", Rechunked([](auto& chunks) { Find(chunks, "RECO").data.resize(10); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RECO is 10 bytes long, less than 32"},
    {"EndWithData", Rechunked([](auto& chunks) { chunks.back().data.push_back(0); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk TAIL is 1 byte long, not 0"},
    {"TrailingBytes",
     [] {
       Bytes bytes = SampleBytes();
       bytes.insert(bytes.end(), {'\n', '\n', 0});
       return bytes;
     },
     CheckpointProblem::TRAILING_BYTES, "it goes on for 3 bytes after its end chunk"},
    {"SeriesLongerThanDeclared", Rechunked([](auto& chunks) { --Find(chunks, "RECO").data[31]; }),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 25 bytes it declares)"},
    {"SeriesShorterThanDeclared", Rechunked([](auto& chunks) { ++Find(chunks, "RECO").data[31]; }),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 27 bytes it declares)"},
    {"SeriesCutShort", Rechunked([](auto& chunks) { Find(chunks, "RECO").data.pop_back(); }),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 26 bytes it declares)"},
    {"SeriesNotDeflated",
     Rechunked([](auto& chunks) {
       Bytes& data = Find(chunks, "RECO").data;
       data.resize(32);
       data.insert(data.end(), {'t', 'i', 'c', 'k'});
     }),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 26 bytes it declares)"},

    {"Snapshot", [] { return Bytes(SITE_COUNT, 1); }, CheckpointProblem::SNAPSHOT,
     "it is a lattice snapshot, not a checkpoint"},
    {"AlmostASnapshot", [] { return Bytes(SITE_COUNT, 2); }, CheckpointProblem::FOREIGN,
     "it is not a Dravik checkpoint"},
    {"Png", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}; },
     CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"Garbage",
     [] {
       std::mt19937 random(5);
       Bytes bytes(5000);
       for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
       return bytes;
     },
     CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"GarbageAfterSignature",
     [] {
       std::mt19937 random(5);
       Bytes bytes(SampleBytes().begin(), SampleBytes().begin() + 8);
       for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
       return bytes;
     },
     CheckpointProblem::BAD_CHUNK_HEADER, "the chunk header at byte 8 is damaged"},

    {"NegativeTick", Encoded([](auto& s) { s.tick = -1; }), CheckpointProblem::BAD_TICK, "the tick -1 is negative"},
    {"TickPastTheEnd",
     Encoded([](auto& s) {
       s.tick = 51;
       s.tally.steps = 3060;
     }),
     CheckpointProblem::BAD_TICK, "the tick 51 lies past the run's end at tick 50"},
    {"NegativeRunLength", Encoded([](auto& s) { s.runTicks = -3; }), CheckpointProblem::BAD_RUN_LENGTH,
     "the run length of -3 ticks is outside 0 ... 153722867280912930"},
    {"EndlessRun", Encoded([](auto& s) { s.runTicks = std::numeric_limits<long long>::max(); }),
     CheckpointProblem::BAD_RUN_LENGTH,
     "the run length of 9223372036854775807 ticks is outside 0 ... 153722867280912930"},
    {"ZeroTemperature", Encoded([](auto& s) { s.parameters.temperature = 0.0; }),
     CheckpointProblem::BAD_TEMPERATURE, "the temperature 0 K is not a finite positive number"},
    {"NegativeTemperature", Encoded([](auto& s) { s.parameters.temperature = -5.0; }),
     CheckpointProblem::BAD_TEMPERATURE, "the temperature -5 K is not a finite positive number"},
    {"NanTemperature",
     Encoded([](auto& s) { s.parameters.temperature = std::numeric_limits<double>::quiet_NaN(); }),
     CheckpointProblem::BAD_TEMPERATURE, "the temperature nan K is not a finite positive number"},
    {"InfiniteTemperature",
     Encoded([](auto& s) { s.parameters.temperature = std::numeric_limits<double>::infinity(); }),
     CheckpointProblem::BAD_TEMPERATURE, "the temperature inf K is not a finite positive number"},
    {"NegativeEnergy", Encoded([](auto& s) { s.parameters.hopEnergy[3] = -0.1; }),
     CheckpointProblem::BAD_HOP_ENERGY, "the hop energy of class 3, -0.1 eV, is not a finite number >= 0"},
    {"InfiniteEnergy",
     Encoded([](auto& s) { s.parameters.hopEnergy[8] = std::numeric_limits<double>::infinity(); }),
     CheckpointProblem::BAD_HOP_ENERGY, "the hop energy of class 8, inf eV, is not a finite number >= 0"},
    {"DepositChanceTooHigh", Encoded([](auto& s) { s.parameters.depositChance = 40000; }),
     CheckpointProblem::BAD_DEPOSIT_CHANCE, "the deposit chance 40000 is outside 0 ... 32768"},
    {"NegativeDepositChance", Encoded([](auto& s) { s.parameters.depositChance = -1; }),
     CheckpointProblem::BAD_DEPOSIT_CHANCE, "the deposit chance -1 is outside 0 ... 32768"},
    {"NegativeDeposits", Encoded([](auto& s) { s.tally.deposits = -1; }), CheckpointProblem::NEGATIVE_TALLY,
     "the tally holds a negative count"},
    {"NegativeClassCount",
     Encoded([](auto& s) {
       s.tally.hopsByClass[5] = -1;
       s.tally.hopsByClass[0] = 301;
     }),
     CheckpointProblem::NEGATIVE_TALLY, "the tally holds a negative count"},
    {"StepsNotSixtyPerTick", Encoded([](auto& s) { s.tally.steps = 1199; }), CheckpointProblem::TALLY_STEPS,
     "the tally counts 1199 steps, not 1200 (60 per tick)"},
    {"HopsNotTheSumByClass", Encoded([](auto& s) { s.tally.hops = 401; }), CheckpointProblem::TALLY_HOPS,
     "the tally counts 401 hops in all but 400 by class"},
    {"HugeClassCounts",
     Encoded([](auto& s) {
       for (auto& n : s.tally.hopsByClass) n = std::numeric_limits<long long>::max();
     }),
     CheckpointProblem::TALLY_HOPS, "the tally counts 400 hops in all but 9223372036854775807 by class"},
    {"MoreHopsThanSteps",
     Encoded([](auto& s) {
       s.tally.hops = 1201;
       s.tally.hopsByClass[0] = 1101;
     }),
     CheckpointProblem::TALLY_EXCESS, "the tally counts more hops or deposits than steps"},
    {"MoreDepositsThanSteps", Encoded([](auto& s) { s.tally.deposits = 1201; }), CheckpointProblem::TALLY_EXCESS,
     "the tally counts more hops or deposits than steps"},
    {"LatticeTwo", Encoded([](auto& s) { s.lattice[17] = 2; }), CheckpointProblem::BAD_LATTICE_SITE,
     "the lattice holds a byte other than 0 and 1 at site 17 (x 17, y 0): 2"},
    {"LatticeNegative", Encoded([](auto& s) { s.lattice[SITE_COUNT - 1] = -1; }),
     CheckpointProblem::BAD_LATTICE_SITE, "the lattice holds a byte other than 0 and 1 at site 22499 (x 149, y 149): 255"},
    {"FrameFourthByte", Encoded([](auto& s) { s.frame[4 * 151 + 3] = 255; }), CheckpointProblem::BAD_FRAME_BYTE,
     "the frame's pixel 151 (x 1, y 1) has 255 in its fourth byte, not 0"},
    {"RowAfterTheTick", Encoded([](auto& s) { s.lastRowTick = 21; }), CheckpointProblem::BAD_ROW_TICK,
     "the last statistics row's tick 21 is outside -1 ... 20"},
    {"RowWithoutSeries", Encoded([](auto& s) { s.series.clear(); }), CheckpointProblem::BAD_ROW_TICK,
     "the statistics series is empty, yet its last row is at tick 20"},
    {"SeriesEndsInsideARow", Encoded([](auto& s) { s.series += "30,18"; }), CheckpointProblem::PARTIAL_SERIES,
     "its statistics series ends inside a row"},
    {"FrameTickBelowNone", Encoded([](auto& s) { s.lastFrameTick = -2; }), CheckpointProblem::BAD_FRAME_TICK,
     "the last frame's tick -2 is outside -1 ... 20"},
    {"FramesWithoutALastOne",
     Encoded([](auto& s) {
       s.lastFrameTick = -1;
       s.framesWritten = 3;
     }),
     CheckpointProblem::BAD_FRAME_COUNT, "the count of 3 frames does not fit the last frame's tick -1"},
    {"NoFramesButALastOne", Encoded([](auto& s) { s.framesWritten = 0; }), CheckpointProblem::BAD_FRAME_COUNT,
     "the count of 0 frames does not fit the last frame's tick 20"},
    {"MoreFramesThanTicks", Encoded([](auto& s) { s.framesWritten = 22; }), CheckpointProblem::BAD_FRAME_COUNT,
     "the count of 22 frames does not fit the last frame's tick 20"},
    {"EngineNameWithNewline", Encoded([](auto& s) { s.engine = "fast\n"; }), CheckpointProblem::BAD_ENGINE_NAME,
     "the engine name is not a short line of printable text"},
    {"EngineNameTooLong", Encoded([](auto& s) { s.engine = std::string(65, 'f'); }),
     CheckpointProblem::BAD_ENGINE_NAME, "the engine name is not a short line of printable text"},
};

// The sample's length depends on how its series deflates, so these are measured from its end.
TEST(Checkpoint, FileCutAtTheEndIsTruncated) {
  const Bytes& whole = SampleBytes();
  auto out = Bystander();
  const Bytes oneShort(whole.begin(), whole.end() - 1);
  CheckpointReadResult result = DecodeCheckpoint(oneShort.data(), oneShort.size(), *out);
  EXPECT_EQ(DescribeCheckpointProblem(result),
            "it is truncated at byte " + std::to_string(whole.size() - 1) + ", inside chunk TAIL");
  const Bytes noEnd(whole.begin(), whole.end() - 12);
  result = DecodeCheckpoint(noEnd.data(), noEnd.size(), *out);
  EXPECT_EQ(DescribeCheckpointProblem(result), "it is truncated at byte " + std::to_string(whole.size() - 12));
  EXPECT_TRUE(*out == *Bystander());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::ValuesIn(DAMAGED_CASES),
                         [](const auto& info) { return info.param.name; });

TEST(CheckpointFile, ReadsWhatWasWritten) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("run.ckpt"),
                     std::string(SampleBytes().begin(), SampleBytes().end()));
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("run.ckpt"), *read);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_TRUE(*read == Sample());
}

TEST(CheckpointFile, DamagedFileIsRefusedAsInMemory) {
  testing::ScratchDir scratch;
  Bytes bytes = SampleBytes();
  bytes[LATT_DATA + 3] ^= 1;
  testing::WriteFile(scratch.File("run.ckpt"), std::string(bytes.begin(), bytes.end()));
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("run.ckpt"), *read);
  EXPECT_EQ(DescribeCheckpointProblem(result), "chunk LATT is damaged (CRC mismatch)");
  EXPECT_TRUE(*read == *Bystander());
}

TEST(CheckpointFile, MissingFile) {
  testing::ScratchDir scratch;
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("none.ckpt"), *read);
  EXPECT_EQ(result.problem, CheckpointProblem::MISSING);
  EXPECT_EQ(DescribeCheckpointProblem(result), "no such file");
  EXPECT_TRUE(*read == *Bystander());
}

TEST(CheckpointFile, DirectoryIsUnreadable) {
  testing::ScratchDir scratch;
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.path(), *read);
  EXPECT_EQ(result.problem, CheckpointProblem::UNREADABLE);
  EXPECT_EQ(DescribeCheckpointProblem(result), std::string("cannot read it: ") + std::strerror(EISDIR));
}

TEST(CheckpointFile, PipeIsRefusedWithoutWaitingForAWriter) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // On its own thread, so that a reader that blocks fails the test instead of hanging it.
  auto reading = std::async(std::launch::async, [path] {
    auto read = std::make_unique<CheckpointState>();
    return ReadCheckpoint(path, *read);
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer's arrival and departure lets a blocked reader go, so the failure is reported.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the reader waited for a writer";
  }
  const CheckpointReadResult result = reading.get();
  EXPECT_EQ(result.problem, CheckpointProblem::NOT_REGULAR);
  EXPECT_EQ(DescribeCheckpointProblem(result), "it is not a regular file");
}

TEST(CheckpointFile, DeviceIsNotARegularFile) {
  auto read = Bystander();
  EXPECT_EQ(ReadCheckpoint("/dev/zero", *read).problem, CheckpointProblem::NOT_REGULAR);
}

TEST(CheckpointFile, SignatureTellsFileKindsApart) {
  const Bytes snapshot(SITE_COUNT, 0);
  EXPECT_FALSE(LooksLikeCheckpoint(snapshot.data(), snapshot.size()));
  EXPECT_FALSE(LooksLikeCheckpoint(SampleBytes().data(), 7));
  EXPECT_TRUE(LooksLikeCheckpoint(SampleBytes().data(), 8));
}

}  // namespace
}  // namespace dravik
