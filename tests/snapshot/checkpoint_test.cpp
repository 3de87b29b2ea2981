/*
 * Tests the checkpoint codec from three sides: states that must survive encoding and decoding
 * unchanged, files that the reader must refuse with an exact reason, and states that the encoder
 * must refuse to write. Builder functions make valid states, and cached encodings of them serve as
 * raw material that helpers split into chunks, alter and reframe with correct lengths and CRCs.
 * Failed reads and writes are given outputs with known contents, so that a partial change shows.
 * Later tests go through real files, bounding memory use, resuming runs under either engine and
 * turning problems into errors. Case tables hold functions instead of bytes or states, so the
 * samples are built when a test first needs them.
 */
#include "snapshot/checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <sstream>

#include "display/frame.h"
#include "scenarios/scenarios.h"
#include "simulation/exact_number.h"
#include "simulation/fast_engine.h"
#include "simulation/random.h"
#include "snapshot/checkpoint_testing.h"
#include "support/test_support.h"
#include "support/window_checkpoint.h"

namespace dravik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::CaptureSimulation;
using testing::RestoreSimulation;

// Computes zlib's CRC-32 from the start value 0, as for a whole series file. An empty text gives
// 0, which agrees with the rule tested below that an empty series file must be listed with CRC 0.
std::uint32_t CrcOf(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Through the checked encoder, which must take every state these tests call valid.
Bytes Encode(const CheckpointState& state) {
  // A refusal is reported with EXPECT, so the function still returns. The encoder leaves its
  // output alone when it refuses, which makes the returned bytes empty, and whatever the caller
  // does next with them will fail as well.
  Bytes bytes;
  const CheckpointReadResult result = EncodeCheckpoint(state, bytes);
  EXPECT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  return bytes;
}

// A stepped run 20 ticks into 50, recording statistics, sizes and frames,
// with a model other than the window's so that the parameters visibly travel.
std::unique_ptr<CheckpointState> SampleState() {
  auto state = std::make_unique<CheckpointState>();
  // The surface has to be in the simulation before CaptureSimulation copies it out, and the
  // assignments below have to follow the capture. The capture fills the model parameters too, so a
  // temperature set before it would be overwritten.
  RestoreGrownSurface(20);
  CaptureSimulation(*state);
  state->seed = SCENARIO_SEED;
  state->tick = 20;
  state->runTicks = 50;
  state->untilCoverage = 0.25;
  state->parameters.temperature = 75.5;
  state->parameters.hopEnergy[4] = 0.07;
  state->parameters.depositChance = 200;
  // Stepped runs count 60 steps per tick, so tick 20 needs exactly 1200. The hops must equal the
  // sum over the classes, 300 + 100 = 400, and neither hops nor deposits may exceed the steps.
  // Changing one of these numbers means changing its partners, or the encoder refuses the state.
  state->tally.steps = 1200;
  state->tally.hopsByClass[0] = 300;
  state->tally.hopsByClass[2] = 100;
  state->tally.hops = 400;
  state->tally.deposits = 30;
  // The listed length is that of the text whose CRC stands beside it: 11 bytes of heading, 7 for
  // the row of tick 10 and 8 for the row of tick 20 make 26. The second entry is an empty file,
  // which must have CRC 0. The 26 returns in the version-1 cases, where the same text is carried
  // in the checkpoint.
  state->seriesFiles = {{SERIES_STATS, 26, CrcOf("tick,steps\n10,600\n20,1200\n")}, {SERIES_SIZES, 0, 0}};
  state->statsEvery = 10;
  state->framesEvery = 1;
  state->coverageMarks = {0.05, 0.1, 0.25};
  state->marksReached = 1;
  // The last row and the last frame may lie at the current tick but not after it. With a frame
  // every tick, 20 frames fit a last frame at tick 20; the invalid-state table shows 23 being too
  // many and 0 too few.
  state->lastRowTick = 20;
  state->lastFrameTick = 20;
  state->framesWritten = 20;
  state->engine = "fast";
  return state;
}

// The generator's words as its stream form prints them, after some draws.
std::array<std::uint64_t, GENERATOR_WORDS> GeneratorWords(std::uint64_t seed, int draws) {
  // Seeding and discarding puts the generator where a run would have it after that many draws, so
  // the words are a state it can really reach. A hand-filled array could break the reader's rules
  // on the position or on an all-zero state.
  std::mt19937_64 generator(seed);
  generator.discard(static_cast<unsigned long long>(draws));
  // The stream form is the portable way to see the private state of a standard generator. With
  // libstdc++ it prints 312 state words and then the position within them, 313 numbers in all,
  // which is what the 2504-byte generator chunk of a continuous run holds at 8 bytes each.
  std::stringstream text;
  text << generator;
  std::array<std::uint64_t, GENERATOR_WORDS> words{};
  for (auto& word : words) text >> word;
  return words;
}

// A continuous run on a 16 x 16 periodic lattice that met its stop time in
// the middle of its third tick.
std::unique_ptr<CheckpointState> ContinuousState() {
  // Starts from a default state instead of a captured one, so size, lattice, frame and generator
  // are all set by hand and the simulation's globals are left alone. The numbers depend on one
  // another; the notes below say which have to move together.
  auto state = std::make_unique<CheckpointState>();
  state->kinetics = KINETICS_CONTINUOUS;
  state->boundary = BOUNDARY_PERIODIC;
  state->size = 16;
  // The lattice has one byte per site, 16 x 16 = 256, and the frame four bytes per site, 1024. The
  // loop colours the first three bytes of an atom's pixel and leaves the fourth at 0, because a
  // nonzero fourth byte is refused.
  state->lattice.assign(256, 0);
  state->frame.assign(4 * 256, 0);
  for (int site : {0, 17, 200, 255}) {
    state->lattice[site] = 1;
    state->frame[4 * site] = state->frame[4 * site + 1] = state->frame[4 * site + 2] = 255;
  }
  // After 450 draws the generator has refilled its 312 words twice and, in libstdc++, stands at
  // position 450 - 312 = 138. That is well inside the range; the position at the very end of the
  // words has a round-trip case of its own.
  state->generatorWords = GeneratorWords(7, 450);
  state->seed = 7;
  state->tick = 3;
  state->runTicks = 10;
  // The next double above the stop time of 0.25, as when the last event carries the clock just
  // past the stop. The smallest possible step also means that a codec dropping the last bit would
  // be noticed.
  state->time = 0.25000000000000006;
  state->untilTime = 0.25;
  state->ended = true;
  state->parameters.depositChance = 0;
  state->parameters.temperature = 300.0;
  state->flux = 0.5;
  state->attemptFrequency = 1e13;
  // An ended run may stop inside its last tick, so at tick 3 the steps may be 121 to 180, and 150
  // lies in the middle. Every event of a continuous run is a hop or a deposit: 140 + 10 = 150. Of
  // the 10 deposits 2 were lost, so 8 stayed on the surface.
  state->tally.steps = 150;
  state->tally.hopsByClass[0] = 100;
  state->tally.hopsByClass[1] = 40;
  state->tally.hops = 140;
  state->tally.deposits = 10;
  state->lostDeposits = 2;
  state->seriesFiles = {{SERIES_SIZES, 1234, 0xdeadbeef}, {SERIES_STATS, 99, 1}};
  state->statsEvery = 1;
  // Four atoms on 256 sites give a coverage of 0.015625, which is above the mark 0.01 and below
  // 0.5. On a periodic lattice the coverage never falls, so the number of marks reached may not be
  // more than 1 here.
  state->coverageMarks = {0.01, 0.5, 1.0};
  state->marksReached = 1;
  state->lastRowTick = 3;
  state->engine = "reference";
  return state;
}

// The flux a continuous state's D/F comes to, which a run records beside it.
double DOverFFlux(const CheckpointState& state) {
  // Collects the state's fields into the model that ContinuousFlux takes, so that the expected
  // flux comes from the library's own formula. The codec compares the stored flux to the last bit,
  // as the case with a flux one bit off shows, so a rounded constant would not do. Size,
  // temperature and barriers must have their final values before this is called.
  ContinuousModel model;
  model.size = state.size;
  model.temperature = state.parameters.temperature;
  model.attemptFrequency = state.attemptFrequency;
  model.hopModel = static_cast<HopModelKind>(state.hopModel);
  model.diffusionBarrier = state.diffusionBarrier;
  model.bondEnergy = state.bondEnergy;
  model.barrierGiven = state.barrierGiven;
  std::copy(state.barriers.begin(), state.barriers.end(), std::begin(model.barrier));
  model.diffusionToFlux = state.diffusionToFlux;
  return ContinuousFlux(model);
}

// The continuous state of a bond-model run with nearest landing and D/F,
// its tally by (f, g): what only version 3 holds.
std::unique_ptr<CheckpointState> BondState() {
  auto state = ContinuousState();
  state->hopModel = HOP_MODEL_BOND;
  state->diffusionBarrier = 0.1;
  state->bondEnergy = 0.25;
  state->landing = LANDING_NEAREST;
  state->diffusionToFlux = 1e5;
  // The flux is computed last, from the barriers, the temperature and the D/F set above it.
  // Changing one of these afterwards without calling DOverFFlux again leaves a flux that its D/F
  // does not come to, and the encoder refuses that.
  state->flux = DOverFFlux(*state);
  // The 40 hops that the base state counts in class 1 are moved to classes 6 and 35, so the sum
  // stays 100 + 30 + 10 = 140. The classes run as 6f + g: f = 1, g = 0 gives 6, and f = 5, g = 5
  // gives 35, the last of the 36.
  state->tally.hopsByClass[1] = 0;
  state->tally.hopsByClass[6] = 30;   // f = 1, g = 0: a detachment
  state->tally.hopsByClass[35] = 10;  // f = 5, g = 5
  return state;
}

// A sparse table's barriers, nothing else new.
std::unique_ptr<CheckpointState> TableState() {
  auto state = ContinuousState();
  state->hopModel = HOP_MODEL_TABLE;
  // One bit per class tells which barriers are given. Bit 0 is the lone atom, 0:0, and bit 20 is
  // 3:2, since 6 x 3 + 2 = 20. A barrier value and its bit have to be set together: a value
  // without its bit is refused as set but not given.
  state->barrierGiven = (std::uint64_t{1} << 0) | (std::uint64_t{1} << 20);
  state->barriers[0] = 0.05;
  state->barriers[20] = 0.5;
  return state;
}

// A version-1 state: what a run that keeps its series in the checkpoint writes.
std::unique_ptr<CheckpointState> Version1State() {
  // Takes the stepped sample and removes what version 1 cannot hold: the stop, the series files,
  // the rhythms and the marks. With recordingKnown false, one leftover of these makes the encoder
  // refuse the state. The frame count and the last frame's tick stay, although the frame rhythm is
  // now 0; a version-2 state with that mix is refused.
  auto state = SampleState();
  state->recordingKnown = false;
  state->untilCoverage.reset();
  state->seriesFiles.clear();
  state->statsEvery = 0;
  state->framesEvery = 0;
  state->coverageMarks.clear();
  state->marksReached = 0;
  // The text has to be there because lastRowTick is still 20, and a row without a series is
  // refused. It also has to end in a newline, or it counts as ending inside a row. It is 26 bytes
  // long, the length the damaged-series cases quote.
  state->series = "tick,steps\n10,600\n20,1200\n";
  return state;
}

// Building the sample runs through the simulation's global state, so it is done once, on first
// use, and shared. Tests that compare with it and those that decode SampleBytes then speak of the
// same state. Being const, it cannot be altered by one test for the next; take a fresh SampleState
// to change something.
const CheckpointState& Sample() {
  static const std::unique_ptr<CheckpointState> sample = SampleState();
  return *sample;
}

// The file most damage cases start from. It is encoded on first use and not at program start,
// which is why the helpers below take functions returning bytes. Callers copy it before changing a
// byte.
const Bytes& SampleBytes() {
  static const Bytes bytes = Encode(Sample());
  return bytes;
}

const Bytes& ContinuousBytes() {
  static const Bytes bytes = Encode(*ContinuousState());
  return bytes;
}

const Bytes& BondBytes() {
  static const Bytes bytes = Encode(*BondState());
  return bytes;
}

// The same kind of cache for version 1, whose recorder chunk has another layout: 32 fixed bytes
// and then the deflated series text. Cases that alter declared lengths or streams have to start
// from this one.
const Bytes& Version1Bytes() {
  static const Bytes bytes = Encode(*Version1State());
  return bytes;
}

// What a refused file must leave alone: a state unlike any decoded one.
std::unique_ptr<CheckpointState> Bystander() {
  // Both the decoder's success and its refusals are checked against this state. After a success, a
  // field the decoder forgot to set still has the value from here and breaks the comparison; after
  // a refusal, comparing with a new Bystander shows that nothing was written.
  auto state = std::make_unique<CheckpointState>();
  std::fill(state->lattice.begin(), state->lattice.end(), 1);
  // Byte 7 is the fourth byte of pixel 1, since 4 x 1 + 3 = 7. A valid file has 0 there, so no
  // accepted checkpoint can decode to this state by chance.
  state->frame[7] = 9;
  state->tick = 777;
  state->series = "untouched";
  return state;
}

// A chunk without its framing: the length is the size of the data, and the CRC is left out because
// ChunkBytes computes it again. A test can therefore change the type or the data freely and still
// get a consistently framed file.
struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a well-framed file, in order.
std::vector<Chunk> SplitChunks(const Bytes& bytes) {
  // Walks the file by its own length fields, without checks against the end, so it must be given
  // bytes that the encoder made. It neither stores nor verifies the CRCs. The end chunk is part of
  // the result, as its last element, which is why insertions elsewhere use end() - 1.
  std::vector<Chunk> chunks;
  std::size_t position = CHECKPOINT_SIGNATURE_BYTES;
  while (position < bytes.size()) {
    // Lengths are stored with the most significant byte first and count the data alone. The type
    // follows in the next four bytes, and the data starts 8 bytes into the chunk.
    const std::uint32_t length =
        bytes[position] << 24 | bytes[position + 1] << 16 | bytes[position + 2] << 8 | bytes[position + 3];
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&bytes[position + 4]), 4);
    chunk.data.assign(bytes.begin() + position + 8, bytes.begin() + position + 8 + length);
    chunks.push_back(std::move(chunk));
    // Besides its data a chunk takes 12 bytes: 4 for the length, 4 for the type and 4 for the CRC.
    // The 56-byte header chunk, which begins at byte 8, is therefore followed by the next chunk at
    // byte 8 + 68 = 76.
    position += 12 + length;
  }
  return chunks;
}

// Appends the value with its most significant byte first, the order the whole format uses: 56
// becomes 0, 0, 0, 56.
void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes the high half first, so that the eight bytes together are again in big-endian order. It
// appends; SetU64 is the one that overwrites a field already in place.
void PutU64(Bytes& out, std::uint64_t value) {
  PutU32(out, static_cast<std::uint32_t>(value >> 32));
  PutU32(out, static_cast<std::uint32_t>(value));
}

// Overwrites eight bytes from `at` and changes no length, for altering one field of a chunk. The
// first byte gets the top eight bits, shifted by 56, and the last gets the bottom eight. The
// caller has to make sure that the eight bytes exist.
void SetU64(Bytes& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

// Puts the framing back around a chunk. The CRC covers the type and the data but not the length,
// so those two are joined in one buffer first. That coverage is what the case flipping the last
// letter of LATT relies on: LATt is still made of letters, and the CRC is what gives it away.
Bytes ChunkBytes(const Chunk& chunk) {
  Bytes out;
  PutU32(out, static_cast<std::uint32_t>(chunk.data.size()));
  Bytes typed(chunk.type.begin(), chunk.type.end());
  typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutU32(out, static_cast<std::uint32_t>(crc32(0L, typed.data(), static_cast<uInt>(typed.size()))));
  return out;
}

// A file of the given chunks with correct lengths and CRCs, so that only what
// the test changed is wrong.
Bytes JoinChunks(const std::vector<Chunk>& chunks) {
  // The signature is taken from the sample whatever file the chunks came from, since the version
  // is recorded in the header chunk and not in the signature. Version-1 and version-4 chunks
  // joined here form proper files of their own version.
  Bytes out(SampleBytes().begin(), SampleBytes().begin() + CHECKPOINT_SIGNATURE_BYTES);
  for (const Chunk& chunk : chunks) {
    const Bytes framed = ChunkBytes(chunk);
    out.insert(out.end(), framed.begin(), framed.end());
  }
  return out;
}

// Where chunk `type`'s framing begins in the sample.
std::size_t ChunkStart(const std::string& type) {
  // Adds up the framed sizes of the chunks in front of the wanted one. The result is the offset of
  // the length field, so callers add 4 for the type and 8 for the first data byte. It holds for
  // SampleBytes and not for the other samples, whose chunks have other sizes.
  std::size_t position = CHECKPOINT_SIGNATURE_BYTES;
  for (const Chunk& chunk : SplitChunks(SampleBytes())) {
    if (chunk.type == type) return position;
    position += 12 + chunk.data.size();
  }
  // The zero returned after this is an offset inside the file, so the caller goes on and flips
  // some byte; the recorded failure is what makes a mistyped chunk name visible.
  ADD_FAILURE() << "no chunk " << type;
  return 0;
}

// The continuous sample on the square lattice at an odd size, its atoms kept.
std::unique_ptr<CheckpointState> SquareState(std::unique_ptr<CheckpointState> state, int size) {
  // Lattice and frame are built anew because the size may change, and both have to match size x
  // size. The tally and the marks are left as they were, so the number of atoms must stay the
  // same: 4 atoms on 81 sites still cover more than the mark 0.01 and less than 0.5.
  std::vector<std::int8_t> lattice(static_cast<std::size_t>(size) * size, 0);
  std::vector<std::uint8_t> frame(lattice.size() * 4, 0);
  int next = 0;
  for (std::size_t i = 0; i < state->lattice.size(); ++i) {
    if (state->lattice[i] != 1) continue;
    // Atoms are laid down seven sites apart from the start: 0, 7, 14 and 21 for the four of the
    // continuous sample. The positions have no physical meaning, but seven times the last index
    // must lie below size x size, so a much fuller state would not fit.
    const auto at = static_cast<std::size_t>(next++ * 7);
    lattice[at] = 1;
    frame[4 * at] = frame[4 * at + 1] = frame[4 * at + 2] = 255;
  }
  state->size = size;
  state->lattice = lattice;
  state->frame = frame;
  // The lattice kind alone raises the file to version 4 and adds the SHAP chunk. It also permits
  // the odd size 9, which the hexagonal lattice refuses.
  state->latticeKind = static_cast<std::uint8_t>(LatticeKind::SQUARE);
  return state;
}

// One state and the file version it has to be written in. The name ends up in the test's own name,
// so it must be unique within the suite and made of letters and digits.
struct RoundTripCase {
  const char* name;
  std::function<std::unique_ptr<CheckpointState>()> state;
  // The version expected in the header. The encoder picks it from the contents, and the cases pin
  // that choice, so a state that begins to use a higher version than before is caught here.
  std::uint32_t version;
  friend std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.name; }
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Encodes through the checked encoder, then decodes over a Bystander so that forgotten fields
// show. Comparing the states would not reveal which version was written, hence the separate look
// at the header byte.
TEST_P(RoundTripTest, EncodedStateDecodesEqual) {
  const auto state = GetParam().state();
  const Bytes bytes = Encode(*state);
  ASSERT_GT(bytes.size(), 16U);
  // The version is the first four bytes of the header chunk's data. With 8 bytes of signature and
  // 8 of length and type before it, its lowest byte is at 8 + 8 + 3 = 19.
  EXPECT_EQ(bytes[8 + 8 + 3], GetParam().version) << "the header's version";
  auto decoded = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(bytes.data(), bytes.size(), *decoded);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_EQ(DescribeCheckpointProblem(result), "");
  EXPECT_TRUE(*decoded == *state);
  EXPECT_TRUE(LooksLikeCheckpoint(bytes.data(), bytes.size()));
}

// The cases follow the encoder's choice of version. Unrecorded recording options give version 1,
// the window's hop classes with lost landing give version 2, and another hop model, nearest
// landing or a D/F gives version 3. Several cases also sit at the edge of a rule whose far side is
// in the table of invalid states.
INSTANTIATE_TEST_SUITE_P(States, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Stepped", SampleState, 2},
                                           RoundTripCase{"Continuous", ContinuousState, 2},
                                           RoundTripCase{"BondNearestDOverF", BondState, 3},
                                           RoundTripCase{"Table", TableState, 3},
                                           RoundTripCase{"WindowNearest",
                                                         [] {
                                                           // Nearest landing is the one change here, and it is
                                                           // enough to need version 3 although the hop classes
                                                           // are still the window's.
                                                           auto state = ContinuousState();
                                                           state->landing = LANDING_NEAREST;
                                                           return state;
                                                         },
                                                         3},
                                           RoundTripCase{"SteppedVersion1", Version1State, 1},
                                           RoundTripCase{"TableDOverF",
                                                         [] {
                                                           auto state = TableState();
                                                           state->diffusionToFlux = 3e4;
                                                           // The table state came with the plain flux of the
                                                           // continuous sample. Once a D/F is set the flux has
                                                           // to be the one it comes to, so it is computed again
                                                           // after the ratio is in place.
                                                           state->flux = DOverFFlux(*state);
                                                           return state;
                                                         },
                                                         3},
                                           // The monomers' integral, also past the largest double.
                                           RoundTripCase{"MonomerIntegral",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // The integral is an optional field that leaves the
                                                           // version at 2. It is accepted because the clock of
                                                           // this state has moved; at time 0 its mere presence
                                                           // is refused, even with the value 0.
                                                           state->monomerIntegral = 0.1875;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"MonomerIntegralInfinite",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // Infinity is valid for the integral, while negative
                                                           // values and NaN are not. The simulated time is
                                                           // stricter and has to be finite.
                                                           state->monomerIntegral =
                                                               std::numeric_limits<double>::infinity();
                                                           return state;
                                                         },
                                                         2},
                                           // 4 atoms of 256: the mark at exactly their coverage is met.
                                           RoundTripCase{"PeriodicMarkMetExactly",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // 4 / 256 is exactly 0.015625 as a double, so the
                                                           // second mark equals the coverage without rounding.
                                                           // Reaching a mark includes equality, and so 2 marks
                                                           // are accepted here, while the same count with a
                                                           // second mark of 0.5 is refused.
                                                           state->coverageMarks = {0.01, 0.015625, 0.5};
                                                           state->marksReached = 2;
                                                           return state;
                                                         },
                                                         2},
                                           // The ring took atoms away after the marks were passed.
                                           RoundTripCase{"AbsorbingMarksAboveTheCoverageLeft",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // An absorbing boundary lets atoms leave, so the
                                                           // coverage now says nothing about how high it once
                                                           // was. All three marks may have been reached with 4
                                                           // atoms left, a count that a periodic lattice would
                                                           // not be allowed.
                                                           state->boundary = BOUNDARY_ABSORBING;
                                                           state->marksReached = 3;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"ContinuousFromASurface",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // The atoms present may not be more than the
                                                           // starting ones plus the deposits that stayed, here
                                                           // 5 + 8 = 13, and the lattice holds 4.
                                                           state->startAtoms = 5;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"ContinuousAbsorbingSmallestFresh",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           state->boundary = BOUNDARY_ABSORBING;
                                                           // 8 is the smallest size, with 64 sites and 256
                                                           // frame bytes. For a run that has not begun the rest
                                                           // must agree: no tick means no steps, and so no
                                                           // hops, no deposits and no lost ones.
                                                           state->size = 8;
                                                           state->lattice.assign(64, 0);
                                                           state->frame.assign(256, 0);
                                                           state->tick = state->runTicks = 0;
                                                           state->tally = RunTally{};
                                                           state->lostDeposits = 0;
                                                           state->time = 0.0;
                                                           state->ended = false;
                                                           state->untilTime.reset();
                                                           state->flux = 0.0;
                                                           state->seriesFiles.clear();
                                                           state->coverageMarks.clear();
                                                           state->marksReached = 0;
                                                           // With the series files cleared no row can have been
                                                           // written, and -1 is the value that says so. Leaving
                                                           // the 3 of the base state would be refused.
                                                           state->lastRowTick = -1;
                                                           state->engine.clear();
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"MarksWithTheirSnapshotsFolder",
                                                         [] {
                                                           auto state = SampleState();
                                                           // The base state has reached 1 mark, which still
                                                           // fits this shorter list of two. The folder is a
                                                           // free text with dots, a slash and spaces, and it
                                                           // has to come back as it was written.
                                                           state->coverageMarks = {0.001, 0.5};
                                                           state->markSnapshotsDirectory =
                                                               "../marks of a run";
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"SteppedEndedMidTickAtACoverage",
                                                         [] {
                                                           auto state = SampleState();
                                                           // An ended run may stop inside its last tick, so
                                                           // 1200 - 7 = 1193 steps are allowed at tick 20,
                                                           // where 1141 to 1200 is the range. Hops and their
                                                           // class go down by the same 7 to keep the sum right:
                                                           // 293 + 100 = 393.
                                                           state->ended = true;
                                                           state->untilCoverage = 0.25;
                                                           state->tally.steps -= 7;
                                                           state->tally.hops -= 7;
                                                           state->tally.hopsByClass[0] -= 7;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"ContinuousEndedAtATicksEnd",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // The upper end of the range for an ended run: 3 x
                                                           // 60 = 180 steps. The deposits rise to 40 along with
                                                           // it, because 140 hops and 40 deposits must again
                                                           // make up all the events.
                                                           state->tally.steps = 180;
                                                           state->tally.deposits = 40;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"ContinuousOneEventIntoItsFirstTick",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // The lower end of the range: at tick 1 an ended run
                                                           // has between 1 and 60 steps. The single event is a
                                                           // deposit that was lost, which equals the deposits
                                                           // without exceeding them. The last row moves to tick
                                                           // 1, since a row may not lie after the current tick.
                                                           state->tick = 1;
                                                           state->tally = RunTally{};
                                                           state->tally.steps = 1;
                                                           state->tally.deposits = 1;
                                                           state->lostDeposits = 1;
                                                           state->lastRowTick = 1;
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"GeneratorAtEveryPositionsEnd",
                                                         [] {
                                                           auto state = ContinuousState();
                                                           // Exactly 312 draws use up one filling of the words,
                                                           // so the position is 312, the largest value allowed,
                                                           // and the next draw would refill them. A reader that
                                                           // took 311 for the limit would fail here.
                                                           state->generatorWords = GeneratorWords(1, 312);
                                                           return state;
                                                         },
                                                         2},
                                           RoundTripCase{"SteppedWithoutRecordings",
                                                         [] {
                                                           auto state = SampleState();
                                                           // Clearing the files goes together with setting the
                                                           // last row to -1, and a last frame of -1 goes
                                                           // together with a count of 0 frames. Setting tick
                                                           // and steps to 0 together keeps the rule of 60 steps
                                                           // per tick.
                                                           state->seriesFiles.clear();
                                                           state->statsEvery = state->framesEvery = 0;
                                                           state->lastRowTick = state->lastFrameTick = -1;
                                                           state->framesWritten = 0;
                                                           state->engine.clear();
                                                           state->tick = state->runTicks = 0;
                                                           state->tally = RunTally{};
                                                           return state;
                                                         },
                                                         2},
                                           // Identical rows deflate far beyond what a reader believes of a
                                           // series; the encoder stores such a text instead.
                                           RoundTripCase{"Version1SeriesOfIdenticalRows",
                                                         [] {
                                                           // 100000 rows of 8 bytes and the 26 bytes already
                                                           // there make 800026. A reader that believes at most
                                                           // 64 times the deflated size needs some 12501 bytes
                                                           // to accept that, more than such a repetitive text
                                                           // deflates to. Both series are tested, since each is
                                                           // kept as a stream of its own.
                                                           auto state = Version1State();
                                                           for (int row = 0; row < 100000; ++row)
                                                             state->series += "0,0,0,0\n";
                                                           state->exactSeries = state->series;
                                                           return state;
                                                         },
                                                         1}),
                         [](const auto& info) { return info.param.name; });

// The square lattice: version 4, with or without a hop model.
INSTANTIATE_TEST_SUITE_P(
    SquareStates, RoundTripTest,
    ::testing::Values(RoundTripCase{"SquareOddSize", [] { return SquareState(ContinuousState(), 9); }, 4},
                      RoundTripCase{"SquareBond", [] { return SquareState(BondState(), 16); }, 4}),
    [](const auto& info) { return info.param.name; });

// Equality of states compares doubles as numbers, which takes -0.0 for 0.0, so this test compares
// bits. The values are ones that rounding, a passage through short decimal text or flushing of
// tiny numbers would alter.
TEST(Checkpoint, DoublesKeepTheirBitPatterns) {
  auto state = ContinuousState();
  state->parameters.temperature = std::nextafter(60.0, 61.0);
  // Negative zero passes the rule that an energy must be >= 0, and its sign bit has to survive.
  // Next to it the smallest denormal checks the other end of the range.
  state->parameters.hopEnergy[1] = -0.0;
  state->parameters.hopEnergy[8] = std::numeric_limits<double>::denorm_min();
  state->flux = std::numeric_limits<double>::denorm_min();
  state->time = std::nextafter(0.25, 1.0);
  state->untilCoverage = std::nextafter(1.0, 0.0);
  const Bytes bytes = Encode(*state);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->parameters.hopEnergy[c]),
              std::bit_cast<std::uint64_t>(state->parameters.hopEnergy[c]))
        << "class " << c;
  }
  // Pairs each decoded value with the original and compares the bits as integers. The two stop
  // coverages are taken out of their optionals, which is possible because the state set one and
  // the decoding above succeeded.
  for (const auto& [read, written] :
       {std::pair{decoded->parameters.temperature, state->parameters.temperature},
        std::pair{decoded->flux, state->flux}, std::pair{decoded->time, state->time},
        std::pair{*decoded->untilCoverage, *state->untilCoverage}}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(written));
  }
}

// The rows differ from one another, so the text deflates well but stays within what the reader
// believes. They run to tick 50000 although the state stands at tick 20: the codec does not match
// the text's ticks against the run.
TEST(Checkpoint, LongVersion1SeriesIsStoredDeflated) {
  auto state = Version1State();
  state->series = "tick,steps,hops\n";
  for (int tick = 1; tick <= 50000; ++tick) {
    state->series += std::to_string(tick) + "," + std::to_string(60 * tick) + ",0\n";
  }
  const Bytes bytes = Encode(*state);
  // Half the text's length is a loose bound that a text merely copied into the file would miss.
  // Version1Bytes stands for everything else in the file, so the bound follows when other chunks
  // grow.
  EXPECT_LT(bytes.size(), Version1Bytes().size() + state->series.size() / 2);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_EQ(decoded->series, state->series);
}

// A type beginning with a small letter may be skipped when unknown, while one beginning with a
// capital may not. The result must equal the sample, so a skipped chunk has no effect on the
// fields that were read.
TEST(Checkpoint, UnknownAncillaryChunkIsSkipped) {
  std::vector<Chunk> chunks = SplitChunks(SampleBytes());
  chunks.insert(chunks.begin() + 2, Chunk{"zzzz", Bytes{1, 2, 3}});
  // 1 << 20 bytes is the largest unknown chunk the reader skips; the damage table has one that is
  // a byte longer and is refused. The type also occurs twice in this file, which is an error for
  // known chunks but not for unknown ones.
  chunks.insert(chunks.end() - 1, Chunk{"zzzz", Bytes(1 << 20, 0)});
  // Version 1's exact series is a chunk version 2 does not have.
  chunks.insert(chunks.end() - 1, Chunk{"xser", Bytes{0}});
  const Bytes bytes = JoinChunks(chunks);
  auto decoded = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(bytes.data(), bytes.size(), *decoded);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_TRUE(*decoded == Sample());
}

// Covers the three layouts, since their chunks differ. The expectation is decoded from the
// unaltered file instead of coming from a builder, so one loop serves them all.
TEST(Checkpoint, ChunksMayComeInAnyOrderAfterTheHeader) {
  for (const Bytes* file : {&SampleBytes(), &ContinuousBytes(), &Version1Bytes()}) {
    std::vector<Chunk> chunks = SplitChunks(*file);
    // The header stays first because it gives the version and the size by which later chunks are
    // judged, and the end chunk stays last. What lies between is reversed, so the generator, for
    // one, is now read before the lattice.
    std::reverse(chunks.begin() + 1, chunks.end() - 1);
    const Bytes bytes = JoinChunks(chunks);
    auto decoded = Bystander();
    auto expected = Bystander();
    ASSERT_EQ(DecodeCheckpoint(file->data(), file->size(), *expected).problem, CheckpointProblem::NONE);
    ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
    EXPECT_TRUE(*decoded == *expected);
  }
}

// The engine's name is an optional chunk, unlike the frame or the generator, whose absence is
// refused further down. A file without it is accepted, and the name is simply empty.
TEST(Checkpoint, MissingEngineNameReadsEmpty) {
  std::vector<Chunk> chunks = SplitChunks(SampleBytes());
  std::erase_if(chunks, [](const Chunk& c) { return c.type == "engn"; });
  const Bytes bytes = JoinChunks(chunks);
  auto decoded = Bystander();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *decoded).problem, CheckpointProblem::NONE);
  EXPECT_EQ(decoded->engine, "");
}

// The run takes the series it writes from the file: version 2 lists each
// file by role, in the order written; version 1 carries the texts themselves.
std::vector<std::uint8_t> DecodedRoles(const CheckpointState& state) {
  // Encodes the state, decodes it and gathers the roles from both places where series can be. The
  // two never mix: the encoder refuses series text in version 2 and series files in version 1.
  const Bytes file = Encode(state);
  auto decoded = Bystander();
  EXPECT_EQ(DecodeCheckpoint(file.data(), file.size(), *decoded).problem, CheckpointProblem::NONE);
  std::vector<std::uint8_t> roles;
  for (const SeriesFileMark& mark : decoded->seriesFiles) {
    roles.push_back(mark.role);
  }
  // In version 1 a series has no role of its own; which field holds the text decides it. An empty
  // text means that the series was not written, so it adds nothing.
  if (!decoded->series.empty()) {
    roles.push_back(SERIES_STATS);
  }
  if (!decoded->exactSeries.empty()) {
    roles.push_back(SERIES_STATS_EXACT);
  }
  return roles;
}

TEST(Checkpoint, SeriesRolesComeFromTheFilesOrFromVersion1Text) {
  EXPECT_EQ(DecodedRoles(Sample()), (std::vector<std::uint8_t>{SERIES_STATS, SERIES_SIZES}));
  // The continuous sample lists its sizes file before its stats file, and the order has to come
  // back that way. Sorted by role the list would be the other way round.
  EXPECT_EQ(DecodedRoles(*ContinuousState()), (std::vector<std::uint8_t>{SERIES_SIZES, SERIES_STATS}));
  auto old = Version1State();
  EXPECT_EQ(DecodedRoles(*old), (std::vector<std::uint8_t>{SERIES_STATS}));
  old->exactSeries = "tick\n";
  EXPECT_EQ(DecodedRoles(*old), (std::vector<std::uint8_t>{SERIES_STATS, SERIES_STATS_EXACT}));
  old->series.clear();
  old->exactSeries.clear();
  // Once both texts are gone there is no series, so the last row has to be given up as well; the
  // encoder would refuse a row at tick 20 with no series to hold it.
  old->lastRowTick = -1;
  EXPECT_TRUE(DecodedRoles(*old).empty());
}

std::string FixturePath(const std::string& name) { return std::string(DRAVIK_FIXTURES) + "/" + name; }

// A real run's version-1 checkpoint, stopped at tick 28 of 50 (see the
// fixtures' README), must read as that run stood, its series text being the
// first rows of the series the uninterrupted run wrote.
TEST(CheckpointVersion1, RealFileReadsAsTheRunStood) {
  // The numbers are those of one recorded run. Reading over a Bystander makes sure that fields
  // version 1 does not have, such as the marks, the stops and the time, are set to their empty
  // values and not merely left.
  auto state = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(FixturePath("checkpoint-v1.dck"), *state);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_EQ(state->kinetics, KINETICS_STEPPED);
  EXPECT_EQ(state->boundary, BOUNDARY_ABSORBING);
  EXPECT_EQ(state->size, 150);
  EXPECT_FALSE(state->recordingKnown);
  EXPECT_EQ(state->seed, 7U);
  EXPECT_EQ(state->tick, 28);
  EXPECT_EQ(state->runTicks, 50);
  EXPECT_EQ(state->parameters.temperature, 70.0);
  EXPECT_EQ(state->parameters.depositChance, 3000);
  // 28 ticks of 60 steps. Hops, deposits and the 135 atoms counted below belong to the same
  // moment, so a mix-up between tally fields would show in one of them.
  EXPECT_EQ(state->tally.steps, 1680);
  EXPECT_EQ(state->tally.hops, 1663);
  EXPECT_EQ(state->tally.deposits, 148);
  // The last row at tick 25 and two frames up to tick 20 show that rows and frames kept rhythms of
  // their own, yet the rhythms themselves read as 0 below, since version 1 does not record them.
  EXPECT_EQ(state->lastRowTick, 25);
  EXPECT_EQ(state->lastFrameTick, 20);
  EXPECT_EQ(state->framesWritten, 2);
  EXPECT_EQ(state->engine, "fast");
  EXPECT_EQ(std::count(state->lattice.begin(), state->lattice.end(), 1), 135);
  EXPECT_EQ(state->time, 0.0);
  EXPECT_FALSE(state->untilCoverage || state->untilTime || state->ended);
  EXPECT_TRUE(state->seriesFiles.empty() && state->coverageMarks.empty());
  EXPECT_EQ(state->statsEvery, 0);
  EXPECT_EQ(state->framesEvery, 0);

  // Each text is paired with the file that the uninterrupted run wrote. Pointers to the strings
  // are enough here, as the state outlives the loop.
  for (const auto& [text, whole] : {std::pair{&state->series, "checkpoint-v1-whole-stats.csv"},
                                    std::pair{&state->exactSeries, "checkpoint-v1-whole-stats-exact.csv"}}) {
    const std::string all = testing::ReadFile(FixturePath(whole));
    // The run stood at tick 28 with its last row at tick 25, so the next row of the whole series
    // is the one for tick 30. Searching for it with the newline in front avoids a match inside
    // another number, and row30 + 1 keeps that newline, the end of the row for tick 25.
    const std::size_t row30 = all.find("\n30,");
    ASSERT_NE(row30, std::string::npos) << whole;
    EXPECT_EQ(*text, all.substr(0, row30 + 1)) << whole;
  }
}

// A run resumed from version 1 that still carries the series text goes on
// writing version 1, byte for byte as the Dravik that wrote the fixture.
TEST(CheckpointVersion1, RealFileEncodesToItsOwnBytes) {
  const std::string file = testing::ReadFile(FixturePath("checkpoint-v1.dck"));
  auto state = std::make_unique<CheckpointState>();
  ASSERT_EQ(ReadCheckpoint(FixturePath("checkpoint-v1.dck"), *state).problem, CheckpointProblem::NONE);
  // The series is a zlib stream in this version, so equality to the byte also asks that deflating
  // gives the same stream as when the fixture was made. A failure here with the decoding test
  // passing points to the encoding side.
  const Bytes bytes = Encode(*state);
  EXPECT_TRUE(bytes == Bytes(file.begin(), file.end()));
}

// A run checkpointed by one engine and resumed by either must go on as if it
// had never stopped: the same lattice, frame and generator after every step.
struct ResumeCase {
  const char* name;
  // The step function used up to the checkpoint and for the uninterrupted continuation. The
  // resumer takes over after the restore, and when the two differ the test also demands that both
  // engines agree step by step.
  StepFunction writer;
  StepFunction resumer;
  friend std::ostream& operator<<(std::ostream& os, const ResumeCase& c) { return os << c.name; }
};

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {};

// The order matters throughout: capture, then let the writer run on and record what it does, then
// disturb the simulation, restore and repeat the same number of steps with the resumer. All of
// this acts on the same global lattice, frame and generator.
TEST_P(ResumeTest, ContinuesTheUninterruptedRun) {
  const ResumeCase& c = GetParam();
  GrowSurface(SCENARIO_SEED, 15, c.writer);
  // Values other than the defaults are set in the middle of the run, so that a restore which left
  // the parameters alone would be found by the comparison after it.
  ModelParameters hotter;
  hotter.temperature = 90.0;
  hotter.depositChance = 400;
  SetModelParameters(hotter);
  SyncFastEngine();
  for (int i = 0; i < 30; ++i) c.writer();

  auto saved = std::make_unique<CheckpointState>();
  // The state is taken before the reference steps below. Run fields such as tick and tally keep
  // their defaults, which form a valid state without progress, so the checked encoder takes it.
  CaptureSimulation(*saved);
  const Bytes bytes = Encode(*saved);

  constexpr int STEPS = 100;
  // Two hashes and the generator's word stand for a whole step, so that a hundred steps can be
  // kept without a hundred copies of the lattice and the frame.
  struct Moment {
    std::uint64_t lattice;
    std::uint64_t frame;
    std::uint32_t randomState;
  };
  std::vector<Moment> uninterrupted;
  for (int i = 0; i < STEPS; ++i) {
    c.writer();
    uninterrupted.push_back({testing::Fnv1a(g_lattice, sizeof g_lattice),
                             testing::Fnv1a(g_frame, sizeof g_frame), g_randomState});
  }

  // Another run in between leaves nothing behind that the checkpoint does not restore.
  GrowSurface(7, 3, c.resumer);
  auto loaded = std::make_unique<CheckpointState>();
  ASSERT_EQ(DecodeCheckpoint(bytes.data(), bytes.size(), *loaded).problem, CheckpointProblem::NONE);
  // By now another run has replaced the lattice, the frame and the generator, so an agreement
  // below has to come from the checkpoint and not from leftovers in memory.
  RestoreSimulation(*loaded);
  EXPECT_TRUE(CurrentModelParameters() == hotter);
  for (int i = 0; i < STEPS; ++i) {
    c.resumer();
    // ASSERT ends the test at the first step that differs. The steps after it would differ as a
    // consequence, and the first one is the useful one. The generator is compared as well, since
    // it can run out of line before an atom moves differently.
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

// A file that must be refused. The description is compared as a whole, so offsets, lengths and
// chunk names in the message are part of what is tested, and rewording a message means changing
// its cases here.
struct DamagedCase {
  const char* name;
  // A function, because the table is a global built at program start, while the bytes depend on
  // samples that go through the simulation. They are made when the case runs.
  std::function<Bytes()> bytes;
  CheckpointProblem problem;
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const DamagedCase& c) { return os << c.name; }
};

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

// Goes through the decoder in memory. The last comparison matters as much as the message: a reader
// that filled in the header's fields before finding a damaged later chunk would fail it.
TEST_P(DamagedFileTest, IsRefusedWithItsReasonAndChangesNothing) {
  const DamagedCase& c = GetParam();
  const Bytes bytes = c.bytes();
  auto out = Bystander();
  const CheckpointReadResult result = DecodeCheckpoint(bytes.data(), bytes.size(), *out);
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(result), c.description);
  EXPECT_TRUE(*out == *Bystander());
}

// Keeps the first `size` bytes of the sample. The sample is looked up inside the lambda, so naming
// a case does not build it; the size must not be larger than the file.
std::function<Bytes()> Truncated(std::size_t size) {
  return [size] { return Bytes(SampleBytes().begin(), SampleBytes().begin() + size); };
}

// Flips the bits of `mask` in one byte and leaves the CRCs alone, as damage in storage would. The
// position is a function because finding a chunk needs the sample. The mask decides what is hit:
// 0x80 in a type makes it no letter and the chunk header bad, while the default in a chunk's data
// leaves the header sound and the CRC wrong.
std::function<Bytes()> Flipped(std::function<std::size_t()> position, std::uint8_t mask = 0x10) {
  return [position, mask] {
    Bytes bytes = SampleBytes();
    // at() checks the position, so one beyond the file fails the case with an exception instead of
    // changing memory elsewhere.
    bytes.at(position()) ^= mask;
    return bytes;
  };
}

// A byte of chunk `type`'s data, or of its CRC when it has none.
std::function<Bytes()> FlippedIn(std::string type) {
  return Flipped([type] { return ChunkStart(type) + 8; });
}

// The counterpart of Flipped: the file is taken apart, changed and framed anew with matching CRCs,
// so the reader gets past the CRC check to the rule under test. `file` chooses the sample, since
// offsets inside a chunk depend on the version; it is passed as a function and called when the
// case runs.
std::function<Bytes()> Rechunked(std::function<void(std::vector<Chunk>&)> change,
                                 const Bytes& (*file)() = SampleBytes) {
  return [change, file] {
    std::vector<Chunk> chunks = SplitChunks(file());
    change(chunks);
    return JoinChunks(chunks);
  };
}

// Gives a reference into the vector, so a change goes to the chunk itself. The chunk has to exist,
// for nothing checks that the search succeeded. An insertion into the vector or a removal ends the
// reference's use.
Chunk& Find(std::vector<Chunk>& chunks, const std::string& type) {
  return *std::find_if(chunks.begin(), chunks.end(), [&type](const Chunk& c) { return c.type == type; });
}

// LATT's data begins after the signature and the fixed-size chunks before it.
constexpr std::size_t LATT_DATA = 8 + (12 + 56) + (12 + 4) + (12 + 100) + (12 + 104) + 8;

// The square sample's bytes, whose lattice chunk the cases below change.
const Bytes& SquareBytes() {
  // Size 9 is odd, so this file is valid only as long as its lattice chunk says square. The cases
  // that change this chunk expect the reader to report the chunk itself.
  static const Bytes bytes = Encode(*SquareState(ContinuousState(), 9));
  return bytes;
}

// Many cases change single bytes at known places. In the header's data, byte 3 is the low byte of
// the version, bytes 4 to 7 are the size, byte 10 is the flag for an ended run, byte 11 is
// reserved and byte 55 is the last byte of the stop time. In the hop model's data, byte 1 is the
// landing, byte 2 the D/F flag and byte 3 reserved. Where several rules are broken, the message
// shows which check comes first.
const DamagedCase DAMAGED_CASES[] = {
    {"Empty", Truncated(0), CheckpointProblem::TRUNCATED, "it is empty"},
    // The lattice's chunk is version 4's, once, four bytes long, never of
    // the hexagonal lattice.
    {"LatticeChunkOfTheHexagonalLattice",
     Rechunked([](std::vector<Chunk>& chunks) { Find(chunks, "SHAP").data[0] = 0; }, SquareBytes),
     CheckpointProblem::BAD_LATTICE,
     "the lattice code 0 is none of 1 (square); the hexagonal lattice, 0, is never stored"},
    {"LatticeChunkReservedByte",
     Rechunked([](std::vector<Chunk>& chunks) { Find(chunks, "SHAP").data[3] = 1; }, SquareBytes),
     CheckpointProblem::BAD_FLAG, "the lattice's reserved bytes are 1, not 0"},
    {"LatticeChunkShort",
     Rechunked([](std::vector<Chunk>& chunks) { Find(chunks, "SHAP").data.pop_back(); }, SquareBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk SHAP is 3 bytes long, not 4"},
    {"LatticeChunkTwice",
     Rechunked(
         [](std::vector<Chunk>& chunks) {
           // The copy is as valid as the first, so the repetition is the one thing wrong. It goes
           // before the end chunk, as bytes after that would be refused for another reason.
           chunks.insert(chunks.end() - 1, Find(chunks, "SHAP"));
         },
         SquareBytes),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk SHAP appears more than once"},
    {"LatticeChunkLost",
     Rechunked(
         [](std::vector<Chunk>& chunks) {
           // The header still says version 4, so the reader goes on to expect what that version
           // adds to version 3.
           chunks.erase(std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "SHAP"; }));
         },
         SquareBytes),
     // A version-4 file holds one of its chunks or both; which one this lacks, nothing says.
     CheckpointProblem::MISSING_CHUNK, "chunk VALS or SHAP is missing"},
    {"LatticeChunkInVersion3",
     Rechunked([](std::vector<Chunk>& chunks) { Find(chunks, "HEAD").data[3] = 3; }, SquareBytes),
     CheckpointProblem::UNKNOWN_CRITICAL, "it holds chunk SHAP, which this Dravik does not know and may not skip"},
    {"OneByte", Truncated(1), CheckpointProblem::TRUNCATED, "it is truncated at byte 1"},
    {"SevenBytes", Truncated(7), CheckpointProblem::TRUNCATED, "it is truncated at byte 7"},
    {"SignatureOnly", Truncated(8), CheckpointProblem::TRUNCATED, "it is truncated at byte 8"},
    {"MidChunkHeader", Truncated(13), CheckpointProblem::TRUNCATED, "it is truncated at byte 13"},
    {"MidHeaderChunk", Truncated(30), CheckpointProblem::TRUNCATED,
     "it is truncated at byte 30, inside chunk HEAD"},
    {"MidLattice", Truncated(LATT_DATA + 10000), CheckpointProblem::TRUNCATED,
     "it is truncated at byte " + std::to_string(LATT_DATA + 10000) + ", inside chunk LATT"},
    {"FirstSignatureByte", Flipped([] { return 0; }), CheckpointProblem::FOREIGN,
     "it is not a Dravik checkpoint"},
    {"SignatureName", Flipped([] { return 2; }), CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"SignatureLineEnd", Flipped([] { return 7; }), CheckpointProblem::SIGNATURE_DAMAGED,
     "its signature is damaged, as by a text-mode transfer"},
    {"CrLfToLf",
     [] {
       // Removing a byte of the signature shifts the whole file by one, the chunks included. The
       // reader still has to name the signature as the cause and not the first chunk that no
       // longer lines up.
       Bytes bytes = SampleBytes();
       bytes.erase(bytes.begin() + 4);
       return bytes;
     },
     CheckpointProblem::SIGNATURE_DAMAGED, "its signature is damaged, as by a text-mode transfer"},

    {"InHead", FlippedIn("HEAD"), CheckpointProblem::DAMAGED_CHUNK, "chunk HEAD is damaged (CRC mismatch)"},
    {"InEngine", FlippedIn("engn"), CheckpointProblem::DAMAGED_CHUNK, "chunk engn is damaged (CRC mismatch)"},
    {"InModel", FlippedIn("MODL"), CheckpointProblem::DAMAGED_CHUNK, "chunk MODL is damaged (CRC mismatch)"},
    {"InTally", FlippedIn("TALY"), CheckpointProblem::DAMAGED_CHUNK, "chunk TALY is damaged (CRC mismatch)"},
    {"InLattice", FlippedIn("LATT"), CheckpointProblem::DAMAGED_CHUNK,
     "chunk LATT is damaged (CRC mismatch)"},
    {"InFrame", FlippedIn("FRAM"), CheckpointProblem::DAMAGED_CHUNK, "chunk FRAM is damaged (CRC mismatch)"},
    {"InGenerator", FlippedIn("RAND"), CheckpointProblem::DAMAGED_CHUNK,
     "chunk RAND is damaged (CRC mismatch)"},
    {"InRecorders", FlippedIn("RECO"), CheckpointProblem::DAMAGED_CHUNK,
     "chunk RECO is damaged (CRC mismatch)"},
    {"InSeriesFiles", FlippedIn("SERS"), CheckpointProblem::DAMAGED_CHUNK,
     "chunk SERS is damaged (CRC mismatch)"},
    {"InEndCrc", FlippedIn("TAIL"), CheckpointProblem::DAMAGED_CHUNK, "chunk TAIL is damaged (CRC mismatch)"},
    {"LastLatticeByte", Flipped([] { return LATT_DATA + SITE_COUNT - 1; }, 1),
     CheckpointProblem::DAMAGED_CHUNK, "chunk LATT is damaged (CRC mismatch)"},
    {"InLatticeType", Flipped([] { return ChunkStart("LATT") + 7; }, 0x20), CheckpointProblem::DAMAGED_CHUNK,
     "chunk LATt is damaged (CRC mismatch)"},
    {"TypeNotLetters", Flipped([] { return ChunkStart("MODL") + 5; }, 0x80),
     CheckpointProblem::BAD_CHUNK_HEADER, "the chunk header at byte 92 is damaged"},
    {"HugeLength", Flipped([] { return ChunkStart("HEAD"); }, 0x80), CheckpointProblem::BAD_CHUNK_HEADER,
     "the chunk header at byte 8 is damaged"},

    {"NewerVersion", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[3] = 7; }),
     CheckpointProblem::WRONG_VERSION, "it is version 7; this Dravik reads versions 1 to 4"},
    {"NewerVersionWithLongerHeader", Rechunked([](auto& chunks) {
       // A later version may have a longer header, so the version must be judged before the
       // header's length. Otherwise the message would complain of 80 bytes instead of 56 and hide
       // the real reason. Only after a known version is the length checked, as the short headers
       // below show.
       Find(chunks, "HEAD").data[3] = 5;
       Find(chunks, "HEAD").data.resize(80);
     }),
     CheckpointProblem::WRONG_VERSION, "it is version 5; this Dravik reads versions 1 to 4"},
    {"VersionZero", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[3] = 0; }),
     CheckpointProblem::WRONG_VERSION, "it is version 0; this Dravik reads versions 1 to 4"},
    {"HopModelMissing",
     Rechunked([](auto& chunks) { std::erase_if(chunks, [](const Chunk& c) { return c.type == "HOPM"; }); },
               BondBytes),
     CheckpointProblem::MISSING_CHUNK, "chunk HOPM is missing"},
    {"HopModelInVersion2", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[3] = 2; }, BondBytes),
     CheckpointProblem::UNKNOWN_CRITICAL,
     "it holds chunk HOPM, which this Dravik does not know and may not skip"},
    {"StartAtomsZero",
     Rechunked(
         [](auto& chunks) {
           // A run without a starting surface leaves this chunk out. A stored 0 would be a second
           // way to say the same, so the reader refuses it.
           chunks.insert(chunks.end() - 1, Chunk{"strt", Bytes(8, 0)});
         },
         ContinuousBytes),
     CheckpointProblem::BAD_START_ATOMS,
     "its starting surface's atoms, 0, are not 1 ... 256, the lattice's sites"},
    {"StartAtomsShort",
     Rechunked(
         [](auto& chunks) {
           // Seven bytes with a valid value in them: the length is checked before the number is
           // read.
           chunks.insert(chunks.end() - 1, Chunk{"strt", Bytes{0, 0, 0, 0, 0, 0, 1}});
         },
         ContinuousBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk strt is 7 bytes long, not 8"},
    {"StartAtomsTwice",
     Rechunked(
         [](auto& chunks) {
           // Both chunks hold the valid value 1. The type may be skipped by readers that do not
           // know it, but this reader does, and a known chunk may not be repeated, even with the
           // same contents.
           const Chunk start{"strt", Bytes{0, 0, 0, 0, 0, 0, 0, 1}};
           chunks.insert(chunks.end() - 1, {start, start});
         },
         ContinuousBytes),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk strt appears more than once"},
    {"HopModelShort", Rechunked([](auto& chunks) { Find(chunks, "HOPM").data.pop_back(); }, BondBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk HOPM is 539 bytes long, not 540"},
    {"HopModelReservedByte", Rechunked([](auto& chunks) { Find(chunks, "HOPM").data[3] = 1; }, BondBytes),
     CheckpointProblem::BAD_FLAG, "the hop model's reserved byte is 1, not 0"},
    {"HopModelDOverFFlag", Rechunked([](auto& chunks) { Find(chunks, "HOPM").data[2] = 2; }, BondBytes),
     CheckpointProblem::BAD_FLAG, "the hop model's flag 'D/F given' is 2, not 0 or 1"},
    // NaN means no stop, and only the encoder's NaN: one state, one encoding.
    {"StopTimeOtherNaN", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[55] = 1; }),
     CheckpointProblem::BAD_STOP, "the stop time is the NaN 0x7ff8000000000001, not the one that means none"},
    // A window run with lost landing, its hop model's chunk added to it.
    {"Version3WithTheWindowsModel",
     Rechunked(
         [](auto& chunks) {
           // Borrows a real hop-model chunk from a run with nearest landing and sets its landing
           // back to lost. The file is then consistent in itself but says nothing that version 2
           // could not, and the reader insists that such a state be stored as version 2. That
           // keeps one encoding per state.
           auto nearest = ContinuousState();
           nearest->landing = LANDING_NEAREST;
           std::vector<Chunk> other = SplitChunks(Encode(*nearest));
           Chunk hopModel = Find(other, "HOPM");
           hopModel.data[1] = LANDING_LOST;
           Find(chunks, "HEAD").data[3] = 3;
           // Position 4 is after the header, the engine, the model and the tally. The place is
           // free, since chunks may follow the header in any order.
           chunks.insert(chunks.begin() + 4, hopModel);
         },
         ContinuousBytes),
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: a version-3 checkpoint holds one version 2 cannot, yet this one is the "
     "window's, "
     "with lost landing and a flux given as such"},
    // Without D/F its field is 0: a value there is a flag cleared by damage.
    {"HopModelDOverFStoredWithoutItsFlag",
     Rechunked([](auto& chunks) { Find(chunks, "HOPM").data[2] = 0; }, BondBytes),
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its D/F field holds 1e+05 while its flag 'D/F given' is 0"},
    {"UnknownCritical", Rechunked([](auto& chunks) {
       // A capital first letter marks a chunk that a reader must understand. Its being empty does
       // not help: what it would have meant is unknown, so the file is refused.
       chunks.insert(chunks.begin() + 1, Chunk{"ZZZZ", {}});
     }),
     CheckpointProblem::UNKNOWN_CRITICAL,
     "it holds chunk ZZZZ, which this Dravik does not know and may not skip"},
    {"Version2ChunkInVersion1",
     Rechunked(
         [](auto& chunks) {
           // The series-file chunk is known to this reader, but not as a part of version 1. Which
           // chunks are known is decided by the header's version, in the same way as HOPM and SHAP
           // are refused in versions before theirs.
           chunks.insert(chunks.begin() + 1, Chunk{"SERS", {}});
         },
         Version1Bytes),
     CheckpointProblem::UNKNOWN_CRITICAL,
     "it holds chunk SERS, which this Dravik does not know and may not skip"},
    {"HugeUnknownAncillary", Rechunked([](auto& chunks) {
       // One byte more than the largest chunk that is skipped. The chunk is well formed with a
       // right CRC, so the size alone is what gets it refused.
       chunks.insert(chunks.begin() + 1, Chunk{"zzzz", Bytes((1 << 20) + 1, 0)});
     }),
     CheckpointProblem::LARGE_CHUNK,
     "chunk zzzz is 1048577 bytes long, more than the 1048576 a chunk this Dravik skips may be"},
    {"DuplicateModel",
     Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 3, Find(chunks, "MODL")); }),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk MODL appears more than once"},
    {"DuplicateEngine",
     Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 3, Find(chunks, "engn")); }),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk engn appears more than once"},
    {"DuplicateHeader",
     Rechunked([](auto& chunks) { chunks.insert(chunks.begin() + 3, Find(chunks, "HEAD")); }),
     CheckpointProblem::DUPLICATE_CHUNK, "chunk HEAD appears more than once"},
    {"MissingFrame",
     Rechunked([](auto& chunks) { std::erase_if(chunks, [](const Chunk& c) { return c.type == "FRAM"; }); }),
     CheckpointProblem::MISSING_CHUNK, "chunk FRAM is missing"},
    {"MissingGenerator",
     Rechunked([](auto& chunks) { std::erase_if(chunks, [](const Chunk& c) { return c.type == "RAND"; }); }),
     CheckpointProblem::MISSING_CHUNK, "chunk RAND is missing"},
    {"MissingSeriesFiles",
     Rechunked([](auto& chunks) { std::erase_if(chunks, [](const Chunk& c) { return c.type == "SERS"; }); }),
     CheckpointProblem::MISSING_CHUNK, "chunk SERS is missing"},
    {"HeaderNotFirst", Rechunked([](auto& chunks) { std::swap(chunks[0], chunks[1]); }),
     CheckpointProblem::MISPLACED_CHUNK, "its first chunk is engn, not HEAD"},
    {"ShortHeader", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data.resize(3); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk HEAD is 3 bytes long, not 56"},
    {"ShortModel", Rechunked([](auto& chunks) { Find(chunks, "MODL").data.resize(76); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk MODL is 76 bytes long, not 100"},
    {"LongLattice", Rechunked([](auto& chunks) { Find(chunks, "LATT").data.push_back(0); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk LATT is 22501 bytes long, not 22500"},
    {"LatticeOfAnotherSize", Rechunked([](auto& chunks) { Find(chunks, "LATT").data.resize(256); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk LATT is 256 bytes long, not 22500"},
    {"ContinuousLatticeTooLong",
     Rechunked([](auto& chunks) { Find(chunks, "LATT").data.resize(22500); }, ContinuousBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk LATT is 22500 bytes long, not 256"},
    {"ContinuousFrameShort",
     Rechunked([](auto& chunks) { Find(chunks, "FRAM").data.pop_back(); }, ContinuousBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk FRAM is 1023 bytes long, not 1024"},
    {"SteppedGeneratorOfContinuousLength",
     Rechunked([](auto& chunks) { Find(chunks, "RAND").data.resize(2504); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RAND is 2504 bytes long, not 4"},
    {"ContinuousGeneratorShort",
     Rechunked([](auto& chunks) { Find(chunks, "RAND").data.resize(2496); }, ContinuousBytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RAND is 2496 bytes long, not 2504"},
    {"ShortRecorders", Rechunked([](auto& chunks) { Find(chunks, "RECO").data.resize(10); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RECO is 10 bytes long, less than 48"},
    {"RecordersWithHalfAMark", Rechunked([](auto& chunks) { Find(chunks, "RECO").data.resize(52); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RECO is 52 bytes long, not 48 plus 8 per coverage mark"},
    {"TooManyCoverageMarks",
     Rechunked([](auto& chunks) { Find(chunks, "RECO").data.resize(48 + 8 * 10001); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RECO is 80056 bytes long, more than 80048"},
    {"SeriesFileCut", Rechunked([](auto& chunks) { Find(chunks, "SERS").data.pop_back(); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk SERS is 25 bytes long, not 13 per series file"},
    {"SixSeriesFiles", Rechunked([](auto& chunks) {
       Bytes& data = Find(chunks, "SERS").data;
       // The copy is needed because a vector cannot insert a range of its own elements. Two
       // entries of 13 bytes repeated twice more give 6 x 13 = 78, against a limit of 5 x 13 = 65,
       // and the length is refused before a role listed twice is noticed.
       const Bytes two = data;
       data.insert(data.end(), two.begin(), two.end());
       data.insert(data.end(), two.begin(), two.end());
     }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk SERS is 78 bytes long, more than 65"},
    {"LongEngineName", Rechunked([](auto& chunks) { Find(chunks, "engn").data.assign(65, 'f'); }),
     CheckpointProblem::BAD_ENGINE_NAME, "the engine name is not a short line of printable text"},
    {"EndWithData", Rechunked([](auto& chunks) { chunks.back().data.push_back(0); }),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk TAIL is 1 byte long, not 0"},
    {"TrailingBytes",
     [] {
       Bytes bytes = SampleBytes();
       // The file before these bytes is complete and valid. Reading stops at the end chunk, and
       // anything after it is an error in its own right, counted in the message.
       bytes.insert(bytes.end(), {'\n', '\n', 0});
       return bytes;
     },
     CheckpointProblem::TRAILING_BYTES, "it goes on for 3 bytes after its end chunk"},
    {"EndedFlagTwo", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[10] = 2; }),
     CheckpointProblem::BAD_FLAG, "the header's flag 'ended' is 2, not 0 or 1"},
    {"ReservedByteSet", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[11] = 4; }),
     CheckpointProblem::BAD_FLAG, "the header's reserved byte is 4, not 0"},
    // The size is checked with the header, before any chunk it sizes is read.
    {"HugeSize", Rechunked([](auto& chunks) { Find(chunks, "HEAD").data[4] = 0xff; }, ContinuousBytes),
     CheckpointProblem::BAD_SIZE, "the lattice size 4278190096 is not an even number in 8 ... 16384"},

    // Version 1's series, deflated inside the checkpoint.
    {"SeriesLongerThanDeclared",
     Rechunked([](auto& chunks) { --Find(chunks, "RECO").data[31]; }, Version1Bytes),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 25 bytes it declares)"},
    {"SeriesShorterThanDeclared",
     Rechunked([](auto& chunks) { ++Find(chunks, "RECO").data[31]; }, Version1Bytes),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 27 bytes it declares)"},
    {"SeriesCutShort", Rechunked([](auto& chunks) { Find(chunks, "RECO").data.pop_back(); }, Version1Bytes),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 26 bytes it declares)"},
    {"SeriesNotDeflated",
     Rechunked(
         [](auto& chunks) {
           Bytes& data = Find(chunks, "RECO").data;
           // The first 32 bytes are the fixed part, whose last eight are the declared length,
           // still 26. Cutting there drops the stream, and the four characters put in its place
           // are plain text, not a zlib stream.
           data.resize(32);
           data.insert(data.end(), {'t', 'i', 'c', 'k'});
         },
         Version1Bytes),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 26 bytes it declares)"},
    // Shown unsigned: the largest length is not "-1 bytes".
    {"SeriesOfTheLargestLength",
     Rechunked([](auto& chunks) { SetU64(Find(chunks, "RECO").data, 24, ~0ULL); }, Version1Bytes),
     CheckpointProblem::BAD_SERIES,
     "its statistics series is damaged (it does not inflate to the 18446744073709551615 bytes it declares)"},
    {"ShortVersion1Recorders",
     Rechunked([](auto& chunks) { Find(chunks, "RECO").data.resize(31); }, Version1Bytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk RECO is 31 bytes long, less than 32"},
    {"ShortVersion1Header",
     Rechunked([](auto& chunks) { Find(chunks, "HEAD").data.resize(27); }, Version1Bytes),
     CheckpointProblem::WRONG_CHUNK_LENGTH, "chunk HEAD is 27 bytes long, not 28"},

    {"Snapshot", [] { return Bytes(SITE_COUNT, 1); }, CheckpointProblem::SNAPSHOT,
     "it is a lattice snapshot, not a checkpoint"},
    {"AlmostASnapshot", [] { return Bytes(SITE_COUNT, 2); }, CheckpointProblem::FOREIGN,
     "it is not a Dravik checkpoint"},
    {"Png", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}; },
     CheckpointProblem::FOREIGN, "it is not a Dravik checkpoint"},
    {"Garbage",
     [] {
       // The seed is fixed, and the sequence of this generator is laid down by the standard, so
       // the bytes are the same in every run and the expected reason cannot change by chance.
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
       // With the signature right the file is no longer foreign, and the first eight random bytes
       // are read as a chunk's length and type. The refusal at byte 8 shows that they are checked
       // before a length is acted on.
       for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
       return bytes;
     },
     CheckpointProblem::BAD_CHUNK_HEADER, "the chunk header at byte 8 is damaged"},
};

// The sample's length depends on how its chunks come out, so these are measured from its end.
TEST(Checkpoint, FileCutAtTheEndIsTruncated) {
  const Bytes& whole = SampleBytes();
  auto out = Bystander();
  // The end chunk has no data, so the last byte of the file belongs to its CRC. Without it the
  // chunk's header can still be read, and the message can name the chunk.
  const Bytes oneShort(whole.begin(), whole.end() - 1);
  CheckpointReadResult result = DecodeCheckpoint(oneShort.data(), oneShort.size(), *out);
  EXPECT_EQ(DescribeCheckpointProblem(result),
            "it is truncated at byte " + std::to_string(whole.size() - 1) + ", inside chunk TAIL");
  // An end chunk is 12 bytes in all. Taking it away leaves a file that ends cleanly between two
  // chunks, and the reader reports that as truncated too, this time without a chunk to name.
  const Bytes noEnd(whole.begin(), whole.end() - 12);
  result = DecodeCheckpoint(noEnd.data(), noEnd.size(), *out);
  EXPECT_EQ(DescribeCheckpointProblem(result),
            "it is truncated at byte " + std::to_string(whole.size() - 12));
  // A length past the end is weighed against the file before the data is read.
  Bytes longFrame = whole;
  // The flip adds 0x40000000 to the length, so the frame's 90000 bytes become 1073831824. Such a
  // length still passes as a chunk header, unlike one with the top bit set, and the comparison
  // with the bytes that are left is what refuses it.
  longFrame[ChunkStart("FRAM")] ^= 0x40;
  result = DecodeCheckpoint(longFrame.data(), longFrame.size(), *out);
  EXPECT_EQ(DescribeCheckpointProblem(result),
            "it is truncated at byte " + std::to_string(whole.size()) + ", inside chunk FRAM");
  EXPECT_TRUE(*out == *Bystander());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::ValuesIn(DAMAGED_CASES),
                         [](const auto& info) { return info.param.name; });

// A state no run reaches: the reader refuses its file and the encoder refuses
// to write it, both with the same reason, and neither changes its output.
struct InvalidStateCase {
  const char* name;
  // Builds a valid state, which `change` then breaks. As few fields as possible are changed, and
  // others are moved along where a different rule would answer first, so that the description
  // belongs to the rule the case is named after.
  std::function<std::unique_ptr<CheckpointState>()> base;
  std::function<void(CheckpointState&)> change;
  CheckpointProblem problem;
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const InvalidStateCase& c) { return os << c.name; }
};

class InvalidStateTest : public ::testing::TestWithParam<InvalidStateCase> {};

// The unchecked encoder is needed to get a file of such a state at all. The same problem and the
// same words are demanded from both directions, so a rule added to the reader alone, or to the
// encoder alone, fails here.
TEST_P(InvalidStateTest, IsRefusedByTheReaderAndTheEncoderAlike) {
  const InvalidStateCase& c = GetParam();
  auto state = c.base();
  c.change(*state);
  const Bytes file = EncodeCheckpointUnchecked(*state);
  auto out = Bystander();
  const CheckpointReadResult read = DecodeCheckpoint(file.data(), file.size(), *out);
  EXPECT_EQ(read.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(read), c.description);
  EXPECT_TRUE(*out == *Bystander());

  // The buffer starts with three bytes of no meaning. Finding them again shows that the encoder
  // neither cleared nor appended to its output before it refused.
  Bytes written = {1, 2, 3};
  const CheckpointReadResult encoded = EncodeCheckpoint(*state, written);
  EXPECT_EQ(encoded.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(encoded), c.description);
  EXPECT_TRUE(written == (Bytes{1, 2, 3}));
}

using S = CheckpointState;
// These name the builder functions and do not call them, so the table below costs no simulation at
// program start. The short names keep the cases readable.
const auto STEPPED = SampleState;
const auto CONTINUOUS = ContinuousState;
const auto VERSION_1 = Version1State;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The order of the reader's checks shows in the cases that set more than one field. The
// descriptions built with FormatExact contain the flux computed from the bond state, so they
// follow that state when its barriers, its temperature or its D/F change.
const InvalidStateCase INVALID_STATES[] = {
    {"NegativeTick", STEPPED, [](S& s) { s.tick = -1; }, CheckpointProblem::BAD_TICK,
     "the tick -1 is negative"},
    {"TickPastTheEnd", STEPPED,
     [](S& s) {
       s.tick = 51;
       // 51 x 60 = 3060 keeps the steps right for the new tick, so that the tick past the run's
       // end is the one thing wrong.
       s.tally.steps = 3060;
     },
     CheckpointProblem::BAD_TICK, "the tick 51 lies past the run's end at tick 50"},
    {"NegativeRunLength", STEPPED, [](S& s) { s.runTicks = -3; }, CheckpointProblem::BAD_RUN_LENGTH,
     "the run length of -3 ticks is outside 0 ... 153722867280912930"},
    {"EndlessRun", STEPPED, [](S& s) { s.runTicks = std::numeric_limits<long long>::max(); },
     CheckpointProblem::BAD_RUN_LENGTH,
     "the run length of 9223372036854775807 ticks is outside 0 ... 153722867280912930"},
    {"ZeroTemperature", STEPPED, [](S& s) { s.parameters.temperature = 0.0; },
     CheckpointProblem::BAD_TEMPERATURE, "the temperature 0 K is not a finite positive number"},
    {"NegativeTemperature", CONTINUOUS, [](S& s) { s.parameters.temperature = -5.0; },
     CheckpointProblem::BAD_TEMPERATURE, "the temperature -5 K is not a finite positive number"},
    {"NanTemperature", STEPPED, [](S& s) { s.parameters.temperature = NaN; },
     CheckpointProblem::BAD_TEMPERATURE, "the temperature nan K is not a finite positive number"},
    {"InfiniteTemperature", STEPPED, [](S& s) { s.parameters.temperature = INF; },
     CheckpointProblem::BAD_TEMPERATURE, "the temperature inf K is not a finite positive number"},
    {"NegativeEnergy", STEPPED, [](S& s) { s.parameters.hopEnergy[3] = -0.1; },
     CheckpointProblem::BAD_HOP_ENERGY, "the hop energy of class 3, -0.1 eV, is not a finite number >= 0"},
    {"InfiniteEnergy", CONTINUOUS, [](S& s) { s.parameters.hopEnergy[8] = INF; },
     CheckpointProblem::BAD_HOP_ENERGY, "the hop energy of class 8, inf eV, is not a finite number >= 0"},
    {"DepositChanceTooHigh", STEPPED, [](S& s) { s.parameters.depositChance = 40000; },
     CheckpointProblem::BAD_DEPOSIT_CHANCE, "the deposit chance 40000 is outside 0 ... 32768"},
    {"NegativeDepositChance", STEPPED, [](S& s) { s.parameters.depositChance = -1; },
     CheckpointProblem::BAD_DEPOSIT_CHANCE, "the deposit chance -1 is outside 0 ... 32768"},
    {"ContinuousDepositChance", CONTINUOUS, [](S& s) { s.parameters.depositChance = 93; },
     CheckpointProblem::BAD_DEPOSIT_CHANCE, "a continuous run has no deposit chance, yet it is 93"},
    {"NegativeDeposits", STEPPED, [](S& s) { s.tally.deposits = -1; }, CheckpointProblem::NEGATIVE_TALLY,
     "the tally holds a negative count"},
    {"NegativeClassCount", STEPPED,
     [](S& s) {
       // The two changes cancel: 301 + 100 - 1 is still 400, the number of hops. The negative
       // count has to be found in the class itself, as the sum gives no hint of it.
       s.tally.hopsByClass[5] = -1;
       s.tally.hopsByClass[0] = 301;
     },
     CheckpointProblem::NEGATIVE_TALLY, "the tally holds a negative count"},
    {"NegativeLostDeposits", CONTINUOUS, [](S& s) { s.lostDeposits = -1; }, CheckpointProblem::NEGATIVE_TALLY,
     "the tally holds a negative count"},
    {"StepsNotSixtyPerTick", STEPPED, [](S& s) { s.tally.steps = 1199; }, CheckpointProblem::TALLY_STEPS,
     "the tally counts 1199 steps, not 1200 (60 per tick)"},
    {"SteppedEndedPastItsTick", STEPPED,
     [](S& s) {
       s.ended = true;
       s.untilCoverage = 0.5;
       // One step more than 20 ticks can hold. For an ended run the range starts at 19 x 60 + 1 =
       // 1141, because its last tick must at least have begun.
       s.tally.steps = 1201;
     },
     CheckpointProblem::TALLY_STEPS,
     "the tally counts 1201 steps, not 1141 ... 1200 (60 per tick, the last cut short)"},
    {"ContinuousPastItsTick", CONTINUOUS,
     [](S& s) {
       // One step past tick 3, whose last is the 180th. The deposits go up to 41 so that 140 + 41
       // still makes 181 events.
       s.tally.steps = 181;
       s.tally.deposits = 41;
     },
     CheckpointProblem::TALLY_STEPS,
     "the tally counts 181 steps, not 121 ... 180 (60 per tick, the last cut short)"},
    {"ContinuousTickNotBegun", CONTINUOUS,
     [](S& s) {
       // 120 steps are exactly two full ticks, so the third has not begun and the tick should not
       // be 3 yet. The hops fall to 100 + 10 = 110, which with the 10 deposits gives 120 events
       // again.
       s.tally.steps = 120;
       s.tally.hopsByClass[1] = 10;
       s.tally.hops = 110;
     },
     CheckpointProblem::TALLY_STEPS,
     "the tally counts 120 steps, not 121 ... 180 (60 per tick, the last cut short)"},
    {"ContinuousMidTickWithoutEnding", CONTINUOUS, [](S& s) { s.ended = false; },
     CheckpointProblem::TALLY_STEPS, "the tally counts 150 steps, not 180 (60 per tick)"},
    {"ContinuousStepsWithoutATick", CONTINUOUS,
     [](S& s) {
       // The last row moves to 0 too, since a row at tick 3 would break the rule that rows lie no
       // later than the current tick.
       s.tick = 0;
       s.lastRowTick = 0;
     },
     CheckpointProblem::TALLY_STEPS, "the tally counts 150 steps, not 0 (no tick has begun)"},
    {"HopsNotTheSumByClass", STEPPED, [](S& s) { s.tally.hops = 401; }, CheckpointProblem::TALLY_HOPS,
     "the tally counts 401 hops in all but 400 by class"},
    {"HugeClassCounts", STEPPED,
     [](S& s) {
       // Adding these up in a plain 64-bit sum would overflow, which is undefined for signed
       // numbers. The message names the largest value, so the sum has to stop there instead of
       // wrapping to something that might match.
       for (auto& n : s.tally.hopsByClass) n = std::numeric_limits<long long>::max();
     },
     CheckpointProblem::TALLY_HOPS, "the tally counts 400 hops in all but 9223372036854775807 by class"},
    {"MoreHopsThanSteps", STEPPED,
     [](S& s) {
       // 1101 + 100 = 1201, so the hops agree with their classes and are one more than the 1200
       // steps.
       s.tally.hops = 1201;
       s.tally.hopsByClass[0] = 1101;
     },
     CheckpointProblem::TALLY_EXCESS, "the tally counts more hops or deposits than steps"},
    {"MoreDepositsThanSteps", STEPPED, [](S& s) { s.tally.deposits = 1201; }, CheckpointProblem::TALLY_EXCESS,
     "the tally counts more hops or deposits than steps"},
    {"ContinuousEventNeitherHopNorDeposit", CONTINUOUS, [](S& s) { s.tally.deposits = 9; },
     CheckpointProblem::TALLY_EVENTS,
     "the tally's hops and deposits come to 149, not its 150 steps (every event is one or the other)"},
    {"MoreLostThanDeposited", CONTINUOUS, [](S& s) { s.lostDeposits = 11; }, CheckpointProblem::TALLY_LOST,
     "the tally counts 11 lost deposits, more than its 10 deposits"},
    {"SteppedLostDeposits", STEPPED, [](S& s) { s.lostDeposits = 1; }, CheckpointProblem::TALLY_LOST,
     "a stepped run loses no deposits, yet the tally counts 1"},
    {"SteppedStartAtoms", STEPPED, [](S& s) { s.startAtoms = 1; }, CheckpointProblem::BAD_START_ATOMS,
     "a stepped run has no starting surface's atoms, yet it records 1"},
    {"StartAtomsBeyondTheLattice", CONTINUOUS, [](S& s) { s.startAtoms = 257; },
     CheckpointProblem::BAD_START_ATOMS,
     "its starting surface's atoms, 257, are not 1 ... 256, the lattice's sites"},
    {"NegativeStartAtoms", CONTINUOUS, [](S& s) { s.startAtoms = -1; }, CheckpointProblem::BAD_START_ATOMS,
     "its starting surface's atoms, -1, are not 1 ... 256, the lattice's sites"},
    // 4 atoms, where 1 and the 8 deposits that stayed leave at most 9: fine;
    // a full lattice is not.
    {"MoreAtomsThanCame", CONTINUOUS,
     [](S& s) {
       s.startAtoms = 1;
       // The limit is 1 starting atom and 10 - 2 = 8 deposits that stayed, together 9. A full
       // lattice of 256 is far above it, while the four atoms of the base state would have passed.
       s.lattice.assign(256, 1);
     },
     CheckpointProblem::BAD_START_ATOMS,
     "the lattice holds 256 atoms, more than the 9 its starting surface and deposits leave"},
    {"LatticeTwo", STEPPED, [](S& s) { s.lattice[17] = 2; }, CheckpointProblem::BAD_LATTICE_SITE,
     "the lattice holds a byte other than 0 and 1 at site 17 (x 17, y 0): 2"},
    {"LatticeNegative", STEPPED, [](S& s) { s.lattice[SITE_COUNT - 1] = -1; },
     CheckpointProblem::BAD_LATTICE_SITE,
     "the lattice holds a byte other than 0 and 1 at site 22499 (x 149, y 149): 255"},
    {"ContinuousLatticeSite", CONTINUOUS, [](S& s) { s.lattice[35] = 7; },
     CheckpointProblem::BAD_LATTICE_SITE,
     "the lattice holds a byte other than 0 and 1 at site 35 (x 3, y 2): 7"},
    {"FrameFourthByte", STEPPED, [](S& s) { s.frame[4 * 151 + 3] = 255; }, CheckpointProblem::BAD_FRAME_BYTE,
     "the frame's pixel 151 (x 1, y 1) has 255 in its fourth byte, not 0"},
    {"ContinuousFrameFourthByte", CONTINUOUS, [](S& s) { s.frame[4 * 255 + 3] = 1; },
     CheckpointProblem::BAD_FRAME_BYTE, "the frame's pixel 255 (x 15, y 15) has 1 in its fourth byte, not 0"},
    {"RowAfterTheTick", STEPPED, [](S& s) { s.lastRowTick = 21; }, CheckpointProblem::BAD_ROW_TICK,
     "the last statistics row's tick 21 is outside -1 ... 20"},
    {"RowWithoutSeries", STEPPED, [](S& s) { s.seriesFiles.clear(); }, CheckpointProblem::BAD_ROW_TICK,
     "no series is written, yet its last row is at tick 20"},
    {"RowWithoutVersion1Series", VERSION_1, [](S& s) { s.series.clear(); }, CheckpointProblem::BAD_ROW_TICK,
     "no series is written, yet its last row is at tick 20"},
    {"SeriesEndsInsideARow", VERSION_1, [](S& s) { s.series += "30,18"; }, CheckpointProblem::PARTIAL_SERIES,
     "its statistics series ends inside a row"},
    {"ExactSeriesEndsInsideARow", VERSION_1, [](S& s) { s.exactSeries = "tick"; },
     CheckpointProblem::PARTIAL_SERIES, "its statistics series ends inside a row"},
    {"FrameTickBelowNone", STEPPED, [](S& s) { s.lastFrameTick = -2; }, CheckpointProblem::BAD_FRAME_TICK,
     "the last frame's tick -2 is outside -1 ... 20"},
    {"FramesWithoutALastOne", STEPPED,
     [](S& s) {
       // -1 says that no frame was written, so a count of 3 contradicts it. The next case has the
       // contradiction the other way round.
       s.lastFrameTick = -1;
       s.framesWritten = 3;
     },
     CheckpointProblem::BAD_FRAME_COUNT, "the count of 3 frames does not fit the last frame's tick -1"},
    {"NoFramesButALastOne", STEPPED, [](S& s) { s.framesWritten = 0; }, CheckpointProblem::BAD_FRAME_COUNT,
     "the count of 0 frames does not fit the last frame's tick 20"},
    {"MoreFramesThanTicksAndMarks", STEPPED, [](S& s) { s.framesWritten = 23; },
     CheckpointProblem::BAD_FRAME_COUNT, "the count of 23 frames does not fit the last frame's tick 20"},
    {"FramesWithoutAFrameRhythm", STEPPED, [](S& s) { s.framesEvery = 0; },
     CheckpointProblem::BAD_FRAME_COUNT, "the count of 20 frames does not fit a run that writes none"},
    {"EngineNameWithNewline", STEPPED, [](S& s) { s.engine = "fast\n"; }, CheckpointProblem::BAD_ENGINE_NAME,
     "the engine name is not a short line of printable text"},
    {"EngineNameTooLong", STEPPED, [](S& s) { s.engine = std::string(65, 'f'); },
     CheckpointProblem::BAD_ENGINE_NAME, "the engine name is not a short line of printable text"},

    {"UnknownKinetics", CONTINUOUS, [](S& s) { s.kinetics = 2; }, CheckpointProblem::BAD_KINETICS,
     "the kinetics code 2 is neither 0 (stepped) nor 1 (continuous)"},
    {"UnknownBoundary", CONTINUOUS, [](S& s) { s.boundary = 2; }, CheckpointProblem::BAD_BOUNDARY,
     "the boundary code 2 is neither 0 (periodic) nor 1 (absorbing)"},
    {"SteppedPeriodic", STEPPED, [](S& s) { s.boundary = BOUNDARY_PERIODIC; },
     CheckpointProblem::BAD_BOUNDARY, "a stepped run's boundary is absorbing (1), not 0"},
    {"SteppedOfAnotherSize", STEPPED,
     [](S& s) {
       // Lattice and frame are cut to the new size, 256 sites and 1024 bytes, so that they agree
       // with it. What is left to refuse is a stepped run on a lattice other than 150 x 150.
       s.size = 16;
       s.lattice.resize(256);
       s.frame.resize(1024);
     },
     CheckpointProblem::BAD_SIZE, "a stepped run's lattice is 150 x 150, not 16 x 16"},
    {"SteppedSquare", STEPPED, [](S& s) { s.latticeKind = static_cast<std::uint8_t>(LatticeKind::SQUARE); },
     CheckpointProblem::BAD_LATTICE, "a stepped run has the hexagonal lattice only, yet its lattice is square"},
    {"UnknownLattice", CONTINUOUS, [](S& s) { s.latticeKind = 2; }, CheckpointProblem::BAD_LATTICE,
     "the lattice code 2 is none of 1 (square); the hexagonal lattice, 0, is never stored"},
    {"SquareBelowEight", CONTINUOUS,
     [](S& s) {
       // The square lattice may have odd sizes, so 7 is refused for being below 8. The arrays are
       // given 7 x 7 = 49 sites and 196 frame bytes to match.
       s.latticeKind = static_cast<std::uint8_t>(LatticeKind::SQUARE);
       s.size = 7;
       s.lattice.assign(49, 0);
       s.frame.assign(196, 0);
     },
     CheckpointProblem::BAD_SIZE, "the lattice size 7 is not an even number in 8 ... 16384"},
    {"SquareBarrierOfFourNeighbours",
     [] { return SquareState(TableState(), 16); },
     [](S& s) {
       // The bit and the value are set together, as a value without its bit would be refused first
       // for not being given. A site of the square lattice has four neighbours, one of which is
       // the empty site in a hop, so the counts end at 3 and class 4:1 cannot occur.
       s.barrierGiven |= std::uint64_t{1} << TableClass(4, 1);
       s.barriers[TableClass(4, 1)] = 0.3;
     },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: barrier of 4:1 is beyond the square lattice, whose F and G are 0 ... 3"},
    {"OddSize", CONTINUOUS,
     [](S& s) {
       // 15 lies within the limits and is refused for being odd on the hexagonal lattice. 225
       // sites and 900 frame bytes keep the arrays in step with it.
       s.size = 15;
       s.lattice.resize(225);
       s.frame.resize(900);
     },
     CheckpointProblem::BAD_SIZE, "the lattice size 15 is not an even number in 8 ... 16384"},
    {"SizeBelowEight", CONTINUOUS,
     [](S& s) {
       s.size = 6;
       s.lattice.resize(36);
       s.frame.resize(144);
     },
     CheckpointProblem::BAD_SIZE, "the lattice size 6 is not an even number in 8 ... 16384"},
    {"SizeAboveTheLargest", CONTINUOUS, [](S& s) { s.size = 16386; }, CheckpointProblem::BAD_SIZE,
     "the lattice size 16386 is not an even number in 8 ... 16384"},
    {"NegativeFlux", CONTINUOUS, [](S& s) { s.flux = -1.0; }, CheckpointProblem::BAD_FLUX,
     "the flux -1 ML/s is not a finite number >= 0"},
    {"InfiniteFlux", CONTINUOUS, [](S& s) { s.flux = INF; }, CheckpointProblem::BAD_FLUX,
     "the flux inf ML/s is not a finite number >= 0"},
    {"SteppedFlux", STEPPED, [](S& s) { s.flux = 1.0; }, CheckpointProblem::BAD_FLUX,
     "a stepped run has no flux, yet it is 1"},
    {"ZeroAttemptFrequency", CONTINUOUS, [](S& s) { s.attemptFrequency = 0.0; },
     CheckpointProblem::BAD_ATTEMPT_FREQUENCY, "the attempt frequency 0 /s is not a finite positive number"},
    {"NanAttemptFrequency", CONTINUOUS, [](S& s) { s.attemptFrequency = NaN; },
     CheckpointProblem::BAD_ATTEMPT_FREQUENCY,
     "the attempt frequency nan /s is not a finite positive number"},
    {"SteppedAttemptFrequency", STEPPED, [](S& s) { s.attemptFrequency = 1e13; },
     CheckpointProblem::BAD_ATTEMPT_FREQUENCY, "a stepped run has no attempt frequency, yet it is 1e+13"},
    {"NegativeTime", CONTINUOUS, [](S& s) { s.time = -0.5; }, CheckpointProblem::BAD_TIME,
     "the simulated time -0.5 s is not a finite number >= 0"},
    {"InfiniteTime", CONTINUOUS, [](S& s) { s.time = INF; }, CheckpointProblem::BAD_TIME,
     "the simulated time inf s is not a finite number >= 0"},
    {"SteppedTime", STEPPED, [](S& s) { s.time = 2.0; }, CheckpointProblem::BAD_TIME,
     "a stepped run has no simulated time, yet it is 2"},
    {"NegativeMonomerIntegral", CONTINUOUS, [](S& s) { s.monomerIntegral = -1.0; }, CheckpointProblem::BAD_TIME,
     "the monomers' time integral -1 is not a number >= 0"},
    {"NanMonomerIntegral", CONTINUOUS, [](S& s) { s.monomerIntegral = NaN; }, CheckpointProblem::BAD_TIME,
     "the monomers' time integral nan is not a number >= 0"},
    {"MonomerIntegralBeforeTheClockMoved", CONTINUOUS,
     [](S& s) {
       // The integral is 0, the value one might expect at time 0, and is refused all the same:
       // before the clock has moved the field must be absent. Zero and absent are two different
       // states.
       s.time = 0.0;
       s.untilTime.reset();
       s.monomerIntegral = 0.0;
     },
     CheckpointProblem::BAD_TIME, "a run whose clock has not moved has no monomers' time integral, yet it is 0"},
    {"SteppedMonomerIntegral", STEPPED, [](S& s) { s.monomerIntegral = 3.0; }, CheckpointProblem::BAD_TIME,
     "a stepped run has no monomers' time integral, yet it is 3"},
    {"StopCoverageZero", STEPPED, [](S& s) { s.untilCoverage = 0.0; }, CheckpointProblem::BAD_STOP,
     "the stop coverage 0 is outside (0, 1]"},
    {"StopCoverageAboveOne", CONTINUOUS, [](S& s) { s.untilCoverage = 1.5; }, CheckpointProblem::BAD_STOP,
     "the stop coverage 1.5 is outside (0, 1]"},
    {"StopTimeNegative", CONTINUOUS, [](S& s) { s.untilTime = -1.0; }, CheckpointProblem::BAD_STOP,
     "the stop time -1 s is not a finite number >= 0"},
    {"SteppedStopTime", STEPPED, [](S& s) { s.untilTime = 3.0; }, CheckpointProblem::BAD_STOP,
     "a stepped run has no simulated time to stop at, yet it stops at 3 s"},
    {"GeneratorPositionPastTheEnd", CONTINUOUS, [](S& s) { s.generatorWords[312] = 313; },
     CheckpointProblem::BAD_GENERATOR, "the generator's position 313 is outside 0 ... 312"},
    {"GeneratorPositionHuge", CONTINUOUS, [](S& s) { s.generatorWords[312] = ~0ULL; },
     CheckpointProblem::BAD_GENERATOR, "the generator's position 18446744073709551615 is outside 0 ... 312"},
    {"GeneratorAllZero", CONTINUOUS,
     [](S& s) {
       // The position 5 is valid, so the words themselves are what is refused. From a state of
       // zeros a Mersenne Twister would produce zeros for ever, and seeding does not lead there.
       s.generatorWords = {};
       s.generatorWords[312] = 5;
     },
     CheckpointProblem::BAD_GENERATOR, "the generator's state words are all zero, a state it never reaches"},
    {"NegativeRowRhythm", STEPPED, [](S& s) { s.statsEvery = -10; }, CheckpointProblem::BAD_RHYTHM,
     "the row rhythm of -10 ticks is negative"},
    {"NegativeFrameRhythm", STEPPED, [](S& s) { s.framesEvery = -1; }, CheckpointProblem::BAD_RHYTHM,
     "the frame rhythm of -1 ticks is negative"},
    {"CoverageMarkZero", STEPPED, [](S& s) { s.coverageMarks[0] = 0.0; },
     CheckpointProblem::BAD_COVERAGE_MARK,
     "coverage mark 0, 0, is not in (0, 1] and above the mark before it"},
    {"CoverageMarkAboveOne", CONTINUOUS, [](S& s) { s.coverageMarks[2] = 1.25; },
     CheckpointProblem::BAD_COVERAGE_MARK,
     "coverage mark 2, 1.25, is not in (0, 1] and above the mark before it"},
    {"CoverageMarksDescending", STEPPED,
     [](S& s) {
       // Each value is a valid coverage; it is the order that is wrong. The message names mark 1,
       // the first that is not above the one before it. The count of 1 mark reached still fits the
       // shorter list.
       s.coverageMarks = {0.2, 0.1};
     },
     CheckpointProblem::BAD_COVERAGE_MARK,
     "coverage mark 1, 0.1, is not in (0, 1] and above the mark before it"},
    {"CoverageMarkRepeated", STEPPED,
     [](S& s) {
       // Marks have to rise strictly, so an equal neighbour is refused like a lower one.
       s.coverageMarks = {0.1, 0.1};
     },
     CheckpointProblem::BAD_COVERAGE_MARK,
     "coverage mark 1, 0.1, is not in (0, 1] and above the mark before it"},
    {"CoverageMarkNan", STEPPED, [](S& s) { s.coverageMarks[1] = NaN; }, CheckpointProblem::BAD_COVERAGE_MARK,
     "coverage mark 1, nan, is not in (0, 1] and above the mark before it"},
    {"MoreMarksReachedThanListed", STEPPED, [](S& s) { s.marksReached = 4; },
     CheckpointProblem::BAD_MARKS_REACHED, "the count of 4 coverage marks reached is outside 0 ... 3"},
    {"NegativeMarksReached", STEPPED, [](S& s) { s.marksReached = -1; }, CheckpointProblem::BAD_MARKS_REACHED,
     "the count of -1 coverage marks reached is outside 0 ... 3"},
    {"UnknownSeriesRole", STEPPED, [](S& s) { s.seriesFiles[1].role = 5; },
     CheckpointProblem::BAD_SERIES_FILE,
     "the series file role 5 is not 0 (stats), 1 (stats-exact), 2 (sizes), 3 (capture-zones) or 4 "
     "(voronoi-zones)"},
    {"SeriesRoleTwice", CONTINUOUS, [](S& s) { s.seriesFiles[1].role = SERIES_SIZES; },
     CheckpointProblem::BAD_SERIES_FILE, "the sizes series file is listed twice"},
    {"SeriesFileBeyondAnOffset", STEPPED, [](S& s) { s.seriesFiles[0].length = 1ULL << 63; },
     CheckpointProblem::BAD_SERIES_FILE,
     "the stats series file's length 9223372036854775808 is more than 9223372036854775807"},
    {"EmptySeriesFileWithACrc", STEPPED, [](S& s) { s.seriesFiles[1].crc = 77; },
     CheckpointProblem::BAD_SERIES_FILE, "the empty sizes series file's CRC is 77, not 0"},
    {"SteppedHopModel", STEPPED, [](S& s) { s.hopModel = HOP_MODEL_BOND; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: a stepped run has the window's hop classes and landing only"},
    {"SteppedLanding", STEPPED, [](S& s) { s.landing = LANDING_NEAREST; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: a stepped run has the window's hop classes and landing only"},
    {"UnknownHopModel", BondState, [](S& s) { s.hopModel = 3; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: the hop model code 3 is none of 0 (window), 1 (bond) and 2 (table)"},
    {"UnknownLanding", BondState, [](S& s) { s.landing = 2; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: the landing code 2 is neither 0 (lost) nor 1 (nearest)"},
    {"NegativeBondEnergy", BondState, [](S& s) { s.bondEnergy = -0.5; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: bond energy -0.5 must be a finite number of eV >= 0"},
    {"TableWithoutBarriers", TableState,
     [](S& s) {
       // The values are cleared along with the mask. Left in place, they would count as barriers
       // that are set but not given.
       s.barrierGiven = 0;
       s.barriers = {};
     },
     CheckpointProblem::BAD_HOP_MODEL, "its hop model cannot be: the table hop model has no barrier"},
    {"BarrierNotGiven", TableState, [](S& s) { s.barriers[7] = 0.3; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: barrier of 1:1 is set but not given"},
    {"DOverFWithoutTheLoneAtom", TableState,
     [](S& s) {
       // Removes the lone atom's barrier, bit and value together, and then asks for a D/F. The
       // ratio needs the hop of a lone atom, class 0:0, to turn into a flux; without a D/F the
       // remaining barrier at class 20 would be enough.
       s.barrierGiven &= ~std::uint64_t{1};
       s.barriers[0] = 0;
       s.diffusionToFlux = 10.0;
     },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: diffusion-to-flux ratio 10 needs the table's barrier for 0:0, the lone atom's "
     "hop"},
    {"BarrierMaskBitBeyondTheClasses", TableState, [](S& s) { s.barrierGiven |= std::uint64_t{1} << 36; },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its barrier mask sets bit 36, beyond the table's classes 0 ... 35"},
    {"BarrierMaskTopBit", TableState, [](S& s) { s.barrierGiven |= std::uint64_t{1} << 63; },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its barrier mask sets bit 63, beyond the table's classes 0 ... 35"},
    {"BarrierMaskBitOfABondModel", BondState, [](S& s) { s.barrierGiven = std::uint64_t{1} << 50; },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its barrier mask sets bit 50, beyond the table's classes 0 ... 35"},
    {"FluxZeroUnderDOverF", BondState, [](S& s) { s.flux = 0.0; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its flux 0 ML/s is not the " + FormatExact(DOverFFlux(*BondState())) +
         " ML/s its D/F 1e+05 comes to"},
    {"FluxOtherThanDOverFGives", BondState, [](S& s) { s.flux = 0.5; }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its flux 0.5 ML/s is not the " + FormatExact(DOverFFlux(*BondState())) +
         " ML/s its D/F 1e+05 comes to"},
    {"FluxOneBitOffDOverF", BondState,
     [](S& s) { s.flux = std::nextafter(s.flux, 1.0); }, CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: its flux " + FormatExact(std::nextafter(DOverFFlux(*BondState()), 1.0)) +
         " ML/s is not the " + FormatExact(DOverFFlux(*BondState())) + " ML/s its D/F 1e+05 comes to"},
    // Each in range, yet no engine is made of them.
    {"TemperatureWhoseProductWithBoltzmannsConstantIsZero", CONTINUOUS,
     [](S& s) { s.parameters.temperature = 5e-324; }, CheckpointProblem::BAD_MODEL,
     "its model cannot be run: temperature 5e-324 is so small that its product with Boltzmann's constant is 0"},
    {"SteppedTemperatureWhoseProductIsZero", STEPPED, [](S& s) { s.parameters.temperature = 5e-324; },
     CheckpointProblem::BAD_MODEL,
     "its model cannot be run: temperature 5e-324 is so small that its product with Boltzmann's constant is 0"},
    {"FluxWhoseDepositionRateOverflows", CONTINUOUS, [](S& s) { s.flux = 1e306; }, CheckpointProblem::BAD_MODEL,
     "its model cannot be run: flux 1e+306 is so large that the deposition rate of 16 x 16 sites overflows"},
    {"MarksReachedAboveAPeriodicCoverage", CONTINUOUS, [](S& s) { s.marksReached = 2; },
     CheckpointProblem::BAD_MARKS_REACHED,
     "the count of 2 coverage marks reached is more than the 1 at or below its coverage 0.015625, which "
     "never fell"},
    {"MarksReachedOnAnEmptyPeriodicLattice", CONTINUOUS,
     [](S& s) {
       // Takes away all four atoms, so the coverage is 0 and lies below even the lowest mark. On a
       // periodic lattice it can never have been higher, and the 1 mark reached becomes
       // impossible.
       for (int site : {0, 17, 200, 255}) s.lattice[site] = 0;
     },
     CheckpointProblem::BAD_MARKS_REACHED,
     "the count of 1 coverage marks reached is more than the 0 at or below its coverage 0, which never fell"},
    {"WindowHopsOfATableClass", CONTINUOUS,
     [](S& s) {
       // Nearest landing makes this a version-3 state, whose tally has room for all 36 classes.
       // One hop is moved from class 1 to class 20, so the sum remains 140 and the complaint is
       // about a class that the window's model does not have.
       s.landing = LANDING_NEAREST;
       s.tally.hopsByClass[1] = 39;
       s.tally.hopsByClass[20] = 1;
     },
     CheckpointProblem::BAD_HOP_MODEL,
     "its hop model cannot be: it counts hops of class 20, which the window has not"},
};

INSTANTIATE_TEST_SUITE_P(States, InvalidStateTest, ::testing::ValuesIn(INVALID_STATES),
                         [](const auto& info) { return info.param.name; });

// What the encoder alone must refuse: states that no version can hold as they are.
struct UnwritableCase {
  const char* name;
  std::function<std::unique_ptr<CheckpointState>()> base;
  // Applied to a valid base as in the table before. These states have no file to give to the
  // reader, because the format cannot express them or would lose a part of them, so the encoder
  // alone is asked.
  std::function<void(CheckpointState&)> change;
  CheckpointProblem problem;
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const UnwritableCase& c) { return os << c.name; }
};

class UnwritableStateTest : public ::testing::TestWithParam<UnwritableCase> {};

// The output again begins with known bytes. The encoder has to refuse before it writes, or a
// caller that replaced a good checkpoint with the result would lose it.
TEST_P(UnwritableStateTest, IsRefusedWithItsReasonAndNothingWritten) {
  const UnwritableCase& c = GetParam();
  auto state = c.base();
  c.change(*state);
  Bytes written = {1, 2, 3};
  const CheckpointReadResult result = EncodeCheckpoint(*state, written);
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(result), c.description);
  EXPECT_TRUE(written == (Bytes{1, 2, 3}));
}

// The common beginning of the messages for a state whose recordingKnown is false. Each case adds
// the one thing that keeps it out of version 1, so the order of those checks does not matter here.
const std::string NOT_VERSION_1 =
    "its recording options are unrecorded, as only version 1 leaves them, yet it holds ";

INSTANTIATE_TEST_SUITE_P(
    States, UnwritableStateTest,
    ::testing::Values(
        UnwritableCase{
            "SeriesTextInVersion2", STEPPED, [](S& s) { s.series = "tick\n"; },
            CheckpointProblem::SERIES_TEXT,
            "it holds series text, which only a version-1 checkpoint carries: version 2 keeps series in "
            "their files"},
        UnwritableCase{
            "ExactSeriesTextInVersion2", CONTINUOUS, [](S& s) { s.exactSeries = "tick\n"; },
            CheckpointProblem::SERIES_TEXT,
            "it holds series text, which only a version-1 checkpoint carries: version 2 keeps series in "
            "their files"},
        UnwritableCase{"ContinuousUnrecorded", CONTINUOUS, [](S& s) { s.recordingKnown = false; },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "a continuous run, which version 1 cannot"},
        UnwritableCase{"Version1WithAStop", VERSION_1, [](S& s) { s.untilCoverage = 0.5; },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "a stop condition, which version 1 cannot"},
        UnwritableCase{"Version1Ended", VERSION_1, [](S& s) { s.ended = true; },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "an ended run, which version 1 cannot"},
        UnwritableCase{"Version1WithSeriesFiles", VERSION_1,
                       [](S& s) {
                         // An empty file with CRC 0 is a valid entry by itself, so the refusal
                         // comes from having a list of files at all.
                         s.seriesFiles = {{SERIES_STATS, 0, 0}};
                       },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "series files, which version 1 cannot"},
        UnwritableCase{"Version1WithARhythm", VERSION_1, [](S& s) { s.statsEvery = 10; },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "a row or frame rhythm, which version 1 cannot"},
        UnwritableCase{"Version1WithMarks", VERSION_1, [](S& s) { s.coverageMarks = {0.5}; },
                       CheckpointProblem::NOT_VERSION_1,
                       NOT_VERSION_1 + "coverage marks, which version 1 cannot"},
        UnwritableCase{"TooManyCoverageMarks", STEPPED,
                       [](S& s) {
                         s.coverageMarks.clear();
                         // The marks i / 10001 rise strictly and end at exactly 1, so each one
                         // would be accepted. The limit of 10000 is what the list breaks, by one.
                         for (int i = 1; i <= 10001; ++i) s.coverageMarks.push_back(i / 10001.0);
                       },
                       CheckpointProblem::BAD_COVERAGE_MARK,
                       "it lists 10001 coverage marks, more than 10000"},
        // What the file cannot even say: a NaN is an absent stop, a generator
        // of the other kinetics and a sixth series file have no place in it.
        UnwritableCase{"StopCoverageNan", CONTINUOUS, [](S& s) { s.untilCoverage = NaN; },
                       CheckpointProblem::BAD_STOP, "the stop coverage nan is outside (0, 1]"},
        UnwritableCase{"SteppedWithGeneratorWords", STEPPED, [](S& s) { s.generatorWords[0] = 1; },
                       CheckpointProblem::BAD_GENERATOR,
                       "a stepped run has no 64-bit generator, yet its state words are set"},
        UnwritableCase{"ContinuousWithSteppedGenerator", CONTINUOUS, [](S& s) { s.randomState = 12; },
                       CheckpointProblem::BAD_GENERATOR,
                       "a continuous run has no 15-bit generator, yet its state is 12"},
        UnwritableCase{"SixSeriesFiles", STEPPED, [](S& s) { s.seriesFiles.resize(6); },
                       CheckpointProblem::BAD_SERIES_FILE, "it lists 6 series files, more than 5"},
        UnwritableCase{"LatticeNotOfItsSize", CONTINUOUS, [](S& s) { s.lattice.resize(255); },
                       CheckpointProblem::BAD_SIZE,
                       "the lattice or the frame does not have the 256 sites of its size"},
        UnwritableCase{"FrameNotOfItsSize", CONTINUOUS, [](S& s) { s.frame.resize(1020); },
                       CheckpointProblem::BAD_SIZE,
                       "the lattice or the frame does not have the 256 sites of its size"}),
    [](const auto& info) { return info.param.name; });

// `count` zero bytes as one zlib stream, deflated in pieces so that making it
// costs no more memory than the stream.
Bytes DeflatedZeros(std::size_t count) {
  // Zeroing the struct sets zlib's allocator fields to null, which asks for its default ones;
  // deflateInit reads them, so this has to come first.
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
  // The same mebibyte of zeros is fed again and again. For 2^28 bytes that is 256 rounds, with
  // never more in memory than this block, the 64 KiB of output space and the stream so far.
  const Bytes zeros(1 << 20, 0);
  Bytes packed;
  Bytes out(1 << 16);
  std::size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t piece = std::min(left, zeros.size());
    // zlib declares its input pointer without const unless told otherwise, but deflate does not
    // write through it, so the cast is harmless to the const buffer.
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    // The last piece is deflated with Z_FINISH, which makes zlib write out what it holds back and
    // close the stream. With a count of 0 the first round is already the last and gives the stream
    // of an empty text.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means that there may be more to come, so the call is repeated with
    // fresh space. Space left over shows that the input is used up, and under Z_FINISH that the
    // stream is complete.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return packed;
}

// A quarter gibibyte of zeros: some 250 KB deflated.
const Bytes& QuarterGibibyteOfZeros() {
  // Several cases below use the stream, and making it means deflating 268435456 bytes, so it is
  // made once.
  static const Bytes packed = DeflatedZeros(std::size_t{1} << 28);
  return packed;
}

// The version-1 sample with its series (or exact series) replaced by `packed`, declared `declared` long.
Bytes Version1WithSeries(const char* type, const Bytes& packed, std::uint64_t declared) {
  // Produces a file whose framing and CRCs are right, so the reader gets as far as judging the
  // series. Length and stream are given apart, which lets a case declare the true length, one too
  // large or one too small.
  std::vector<Chunk> chunks = SplitChunks(Version1Bytes());
  // The version-1 sample has no exact series, so an empty chunk for it is added first, in front of
  // the end chunk. Without this Find would have nothing to return.
  if (std::string(type) == "xser") chunks.insert(chunks.end() - 1, Chunk{"xser", {}});
  Bytes& data = Find(chunks, type).data;
  // The recorder chunk keeps its first 24 bytes and loses the old length and stream; the exact
  // series' chunk has no such part and starts with the length. After this both go on alike: eight
  // bytes of declared length, then the stream.
  data.resize(std::string(type) == "xser" ? 0 : 24);
  PutU64(data, declared);
  data.insert(data.end(), packed.begin(), packed.end());
  return JoinChunks(chunks);
}

// The peak resident memory's growth while `work` runs, in KiB, or -1 where
// the peak cannot be reset.
long long PeakGrowthKiB(const std::function<void()>& work) {
  // Reads the peak resident size that Linux keeps for the process. Six is the length of the label;
  // the conversion skips the blanks after it and stops at the unit, so the result is in KiB.
  const auto peak = [] {
    const std::string status = testing::ReadFile("/proc/self/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1LL : std::stoll(status.substr(at + 6));
  };
  // Writing 5 resets the peak to the present size.
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  // Without the file, or without the right to write to it, the peak would still include everything
  // earlier tests used and the growth would mean nothing. -1 tells the caller so, and a file that
  // did open is closed first.
  if (fd < 0 || write(fd, "5", 1) != 1) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  // Read after the reset, so it is the size at this moment. Memory that `work` frees again still
  // counts, since the peak does not go down.
  const long long before = peak();
  work();
  return peak() - before;
}

// Writes the real beginning and lets truncate extend the file. The added part reads as zeros and
// takes up no disk space on file systems with holes, which is how a case can have a file of
// gigabytes.
void WriteSparse(const std::string& path, const Bytes& start, off_t length) {
  testing::WriteFile(path, std::string(start.begin(), start.end()));
  ASSERT_EQ(truncate(path.c_str(), length), 0);
}

struct AttackCase {
  const char* name;
  // Writes the file at the given path. A function with a path, unlike the bytes of the damage
  // cases, because some of these files are too long to be built in memory.
  std::function<void(const std::string&)> make;
  CheckpointProblem problem;
  std::string description;
  friend std::ostream& operator<<(std::ostream& os, const AttackCase& c) { return os << c.name; }
};

class BoundedReaderTest : public ::testing::TestWithParam<AttackCase> {};

// Files made to cost a reader gigabytes are refused at the cost of their own
// size: no declared length is believed beyond the file, no series beyond 64
// times its deflated size, and a file longer than its version can be is not read.
TEST_P(BoundedReaderTest, RefusesWithoutTakingMoreMemoryThanTheFile) {
  const AttackCase& c = GetParam();
  testing::ScratchDir scratch;
  const std::string path = scratch.File("attack.dck");
  // The file is made, and the large stream with it, before the measurement begins, so the cost of
  // preparing it is not counted against the reader. The Bystander below is also allocated in
  // advance.
  c.make(path);
  auto out = Bystander();
  CheckpointReadResult result;
  const long long growth = PeakGrowthKiB([&] { result = ReadCheckpoint(path, *out); });
  EXPECT_EQ(result.problem, c.problem);
  EXPECT_EQ(DescribeCheckpointProblem(result), c.description);
  EXPECT_TRUE(*out == *Bystander());
  // The checks of the refusal stand before this, so they still count where the memory cannot be
  // measured. Only the bound on the growth is skipped.
  if (growth < 0) GTEST_SKIP() << "the peak resident size cannot be reset here";
  // 64 x 1024 KiB are 64 MiB. That is far above the some 250 KB of the packed files, yet far below
  // the 256 MiB that inflating them, or the 1 GiB that believing a declared length, would take.
  EXPECT_LT(growth, 64 * 1024) << "KiB more at the peak";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BoundedReaderTest,
    ::testing::Values(
        AttackCase{
            "SeriesDeclaringAGibibyte",
            [](const std::string& path) {
              // Declares 2^30 bytes, four times what the stream really holds. With a stream of
              // about 250 KB the reader believes some 16 MB at most, so it can refuse by comparing
              // two numbers.
              const Bytes bytes = Version1WithSeries("RECO", QuarterGibibyteOfZeros(), 1ULL << 30);
              testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
            },
            CheckpointProblem::BAD_SERIES,
            "its statistics series is damaged (it does not inflate to the 1073741824 bytes it declares)"},
        AttackCase{
            "SeriesInflatingToWhatItDeclares",
            [](const std::string& path) {
              // Here the declared 2^28 is the truth, and the file is still refused: the ratio of
              // about a thousand to one is beyond the 64 that the reader accepts. The encoder
              // avoids such streams, so no file of its own is lost to this.
              const Bytes bytes = Version1WithSeries("RECO", QuarterGibibyteOfZeros(), 1ULL << 28);
              testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
            },
            CheckpointProblem::BAD_SERIES,
            "its statistics series is damaged (it does not inflate to the 268435456 bytes it declares)"},
        AttackCase{
            "ExactSeriesInflatingToWhatItDeclares",
            [](const std::string& path) {
              // The exact series has a chunk of its own, and the same bound has to hold on that
              // path. The message does not tell the two series apart.
              const Bytes bytes = Version1WithSeries("xser", QuarterGibibyteOfZeros(), 1ULL << 28);
              testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
            },
            CheckpointProblem::BAD_SERIES,
            "its statistics series is damaged (it does not inflate to the 268435456 bytes it declares)"},
        // Believable by its length, the stream is inflated, but no further than declared.
        AttackCase{
            "SeriesInflatingPastWhatItDeclares",
            [](const std::string& path) {
              // Within 64 times the stream's 250 KB or so.
              ASSERT_GT(64 * QuarterGibibyteOfZeros().size(), 16000000U);
              // 16000000 is within the 64-fold bound, so this one does get inflated. The stream
              // goes on to 268435456 bytes, and the reader has to stop once the declared length is
              // exceeded.
              const Bytes bytes = Version1WithSeries("RECO", QuarterGibibyteOfZeros(), 16000000);
              testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
            },
            CheckpointProblem::BAD_SERIES,
            "its statistics series is damaged (it does not inflate to the 16000000 bytes it declares)"},
        AttackCase{"SignatureThenAGibibyteOfZeros",
                   [](const std::string& path) {
                     // The zeros after the signature read as a chunk of length 0 whose type is
                     // four zero bytes. Those are no letters, so the reader stops at the first
                     // chunk header, with a gibibyte still ahead of it.
                     WriteSparse(path, Bytes(SampleBytes().begin(), SampleBytes().begin() + 8),
                                 off_t{1} << 30);
                   },
                   CheckpointProblem::BAD_CHUNK_HEADER, "the chunk header at byte 8 is damaged"},
        AttackCase{"LongerThanAnyCheckpoint",
                   [](const std::string& path) { WriteSparse(path, SampleBytes(), (off_t{1} << 31) + 1); },
                   CheckpointProblem::TOO_LARGE,
                   "it is 2147483649 bytes long, more than the 2 GiB a checkpoint may be"},
        AttackCase{"LongerThanAnyVersion2Checkpoint",
                   [](const std::string& path) { WriteSparse(path, SampleBytes(), 1400000000); },
                   CheckpointProblem::TOO_LARGE,
                   "it is 1400000000 bytes long, more than the 1343308937 a version-2 checkpoint may be"},
        AttackCase{"LargestLatticeInASmallFile",
                   [](const std::string& path) {
                     // Takes the valid header of the continuous sample and sets the two low bytes
                     // of its size to 0x4000, which is 16384, the largest size allowed. The header
                     // alone would justify a lattice of 268435456 bytes.
                     Chunk head = SplitChunks(ContinuousBytes()).front();
                     head.data[6] = 0x40;  // 16384
                     head.data[7] = 0;
                     Bytes bytes(SampleBytes().begin(), SampleBytes().begin() + 8);
                     const Bytes framed = ChunkBytes(head);
                     bytes.insert(bytes.end(), framed.begin(), framed.end());
                     // The length agrees with the size in the header, so neither looks wrong on
                     // its own. Only 1000 bytes follow: 8 of signature, 68 of header chunk, 8 of
                     // framing and 1000 of data end the file at byte 1084, and that has to be
                     // noticed before memory for the lattice is taken.
                     PutU32(bytes, 16384 * 16384);
                     bytes.insert(bytes.end(), {'L', 'A', 'T', 'T'});
                     bytes.resize(bytes.size() + 1000, 0);
                     testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
                   },
                   CheckpointProblem::TRUNCATED, "it is truncated at byte 1084, inside chunk LATT"}),
    [](const auto& info) { return info.param.name; });

// The largest valid file, read for real: what the bound above is made of.
TEST(BoundedReader, LargestContinuousLatticeRoundTripsThroughAFile) {
  auto state = ContinuousState();
  state->size = 16384;
  state->lattice.assign(std::size_t{16384} * 16384, 0);
  state->frame.assign(std::size_t{4} * 16384 * 16384, 0);
  // The one atom is on the very last site, so a lattice cut short or handled with too small an
  // index would not compare equal.
  state->lattice.back() = 1;
  state->marksReached = 0;  // its one atom reaches no mark
  // Byte 5 belongs to pixel 1 and is its second byte, so the rule on fourth bytes is kept. It
  // makes the frame differ from one that was merely zeroed.
  state->frame[5] = 200;
  const Bytes bytes = Encode(*state);
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("big.dck"), std::string(bytes.begin(), bytes.end()));
  auto read = std::make_unique<CheckpointState>();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("big.dck"), *read);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_TRUE(*read == *state);
  // The limit quoted for a version-2 file in the table above. Lattice and frame alone are
  // 268435456 + 1073741824 = 1342177280 bytes, and the remaining 1131657 are left for the other
  // chunks. A new or longer chunk in version 2 has to fit in there.
  EXPECT_LE(bytes.size(), 1343308937U);
}

// The way through a file has to give the same state as the bytes in memory did. The extension
// differs from that of the other files here, and the contents alone decide.
TEST(CheckpointFile, ReadsWhatWasWritten) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("run.ckpt"), std::string(SampleBytes().begin(), SampleBytes().end()));
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("run.ckpt"), *read);
  ASSERT_EQ(result.problem, CheckpointProblem::NONE) << DescribeCheckpointProblem(result);
  EXPECT_TRUE(*read == Sample());
}

TEST(CheckpointFile, DamagedFileIsRefusedAsInMemory) {
  testing::ScratchDir scratch;
  Bytes bytes = SampleBytes();
  // Flipping the lowest bit turns an empty site into an atom or the reverse, and both are valid
  // values. The rule on site values has nothing to object to, so the CRC is the one check that can
  // tell.
  bytes[LATT_DATA + 3] ^= 1;
  testing::WriteFile(scratch.File("run.ckpt"), std::string(bytes.begin(), bytes.end()));
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("run.ckpt"), *read);
  EXPECT_EQ(DescribeCheckpointProblem(result), "chunk LATT is damaged (CRC mismatch)");
  EXPECT_TRUE(*read == *Bystander());
}

// An absent file is a problem of its own kind, apart from files that exist but cannot be read, and
// it leaves the state alone as well.
TEST(CheckpointFile, MissingFile) {
  testing::ScratchDir scratch;
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.File("none.ckpt"), *read);
  EXPECT_EQ(result.problem, CheckpointProblem::MISSING);
  EXPECT_EQ(DescribeCheckpointProblem(result), "no such file");
  EXPECT_TRUE(*read == *Bystander());
}

// Linux lets a directory be opened for reading and fails the read with EISDIR, so the system's
// reason has to be carried from there into the message. strerror is asked for the text, because
// its wording belongs to the C library.
TEST(CheckpointFile, DirectoryIsUnreadable) {
  testing::ScratchDir scratch;
  auto read = Bystander();
  const CheckpointReadResult result = ReadCheckpoint(scratch.path(), *read);
  EXPECT_EQ(result.problem, CheckpointProblem::UNREADABLE);
  EXPECT_EQ(DescribeCheckpointProblem(result), std::string("cannot read it: ") + std::strerror(EISDIR));
}

// Opening a named pipe for reading normally waits until someone opens it for writing. The reader
// has to look at the kind of file without getting caught in that wait.
TEST(CheckpointFile, PipeIsRefusedWithoutWaitingForAWriter) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // On its own thread, so that a reader that blocks fails the test instead of hanging it.
  auto reading = std::async(std::launch::async, [path] {
    // The state is created inside the task, so nothing is shared with the test's own thread even
    // if the read is still going on when the time is up.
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

// This device can be read without end, so neither a length nor an end of file would ever stop a
// reader. It must be refused by its kind.
TEST(CheckpointFile, DeviceIsNotARegularFile) {
  auto read = Bystander();
  EXPECT_EQ(ReadCheckpoint("/dev/zero", *read).problem, CheckpointProblem::NOT_REGULAR);
}

// The signature is 8 bytes long, and 7 of them are not enough even if they are right. A snapshot
// has no signature, so its contents must not be taken for one.
TEST(CheckpointFile, SignatureTellsFileKindsApart) {
  const Bytes snapshot(SITE_COUNT, 0);
  EXPECT_FALSE(LooksLikeCheckpoint(snapshot.data(), snapshot.size()));
  EXPECT_FALSE(LooksLikeCheckpoint(SampleBytes().data(), 7));
  EXPECT_TRUE(LooksLikeCheckpoint(SampleBytes().data(), 8));
}

// Each problem as the library's one error: a file absent, unreadable or not a
// file at all is told apart from one that is there but no sound checkpoint.
TEST(CheckpointFile, ProblemsBecomeErrorsOfTheirKind) {
  testing::ScratchDir scratch;
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  testing::WriteFile(scratch.File("good.dck"), text(SampleBytes()));
  testing::WriteFile(scratch.File("snapshot.dat"), std::string(SITE_COUNT, '\0'));
  // 40 bytes end inside the header chunk, whose data takes up bytes 16 to 71, so the file is
  // recognised as a checkpoint and then found cut short.
  testing::WriteFile(scratch.File("cut.dck"), text(SampleBytes()).substr(0, 40));
  // One row per kind of error. systemError is set where the operating system gave the reason,
  // ENOENT and EISDIR, and is 0 where the reader judged for itself. /dev/zero and the damaged
  // files belong to the second group.
  const struct {
    std::string path;
    ErrorKind kind;
    int systemError;
  } cases[] = {
      {scratch.File("good.dck"), ErrorKind::NONE, 0},
      {scratch.File("missing.dck"), ErrorKind::NOT_FOUND, ENOENT},
      {scratch.path(), ErrorKind::UNREADABLE, EISDIR},
      {"/dev/zero", ErrorKind::NOT_A_FILE, 0},
      {scratch.File("snapshot.dat"), ErrorKind::INVALID_FILE, 0},
      {scratch.File("cut.dck"), ErrorKind::INVALID_FILE, 0},
  };
  for (const auto& c : cases) {
    auto read = Bystander();
    const CheckpointReadResult result = ReadCheckpoint(c.path, *read);
    const Error error = CheckpointError(result, "cannot resume from", c.path);
    // The kinds are compared by name, so a failure prints words and not two numbers. The path in
    // the message tells which row it was.
    EXPECT_STREQ(ErrorKindName(error.kind), ErrorKindName(c.kind)) << c.path;
    EXPECT_EQ(error.Failed(), c.kind != ErrorKind::NONE) << c.path;
    EXPECT_EQ(error.systemError, c.systemError) << c.path;
    if (c.kind == ErrorKind::NONE) {
      // A successful read gives an error object that says nothing: no message and no path, though
      // a path was passed in. Callers may thus convert every result and ask Failed() afterwards.
      EXPECT_EQ(error.message, "");
      EXPECT_EQ(error.path, "");
    } else {
      // The message is put together from the caller's words, the path in quotes and the reader's
      // description. The path is also kept as a field, so a caller need not pick it out of the
      // text.
      EXPECT_EQ(error.message, "cannot resume from '" + c.path + "': " + DescribeCheckpointProblem(result));
      EXPECT_EQ(error.path, c.path);
    }
  }
}

}  // namespace
}  // namespace dravik
