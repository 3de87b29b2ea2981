#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "simulation/continuous.h"
#include "simulation/driver.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

namespace dravik {

// A checkpoint holds everything a headless run needs to go on exactly as if it
// had never stopped. The layout is described in docs/checkpoint-format.md.
// Version 3 adds the continuous kinetics' hop model; a state without one (the
// window's classes, lost landing, a flux given as such) is still written in
// version 2, byte for byte as before. Version 4 adds the hop model's own
// values by key, for a model whose values the hop model's fixed fields do not
// hold, and the lattice, for a state of another lattice than the hexagonal
// (either or both); every other state is written in version 2 or 3 as before.
inline constexpr std::uint32_t CHECKPOINT_VERSION = 4;
inline constexpr std::size_t CHECKPOINT_SIGNATURE_BYTES = 8;

// No checkpoint of any version is longer: files over this are refused unread.
// Each version's own, smaller bound (some 1.34 GB: the largest lattice and its
// frame) is applied as soon as the header is read; docs/checkpoint-format.md
// has it.
inline constexpr long long MAX_CHECKPOINT_BYTES = 1LL << 31;

// The kinetics a run follows: the window's (150 x 150, a step at a time, the
// 15-bit generator) or continuous time with a flux on any even size.
inline constexpr std::uint8_t KINETICS_STEPPED = 0;
inline constexpr std::uint8_t KINETICS_CONTINUOUS = 1;

// What happens at the lattice's edge. The stepped kinetics empties its ring,
// so its boundary is always BOUNDARY_ABSORBING.
inline constexpr std::uint8_t BOUNDARY_PERIODIC = 0;
inline constexpr std::uint8_t BOUNDARY_ABSORBING = 1;

// The continuous kinetics' hop models and landing rules, as HopModelKind and
// Landing number them.
inline constexpr std::uint8_t HOP_MODEL_WINDOW = 0;
inline constexpr std::uint8_t HOP_MODEL_BOND = 1;
inline constexpr std::uint8_t HOP_MODEL_TABLE = 2;
inline constexpr std::uint8_t LANDING_LOST = 0;
inline constexpr std::uint8_t LANDING_NEAREST = 1;

// The series files a run may write as it goes.
inline constexpr std::uint8_t SERIES_STATS = 0;        // --stats
inline constexpr std::uint8_t SERIES_STATS_EXACT = 1;  // --stats-exact
inline constexpr std::uint8_t SERIES_SIZES = 2;        // --sizes
inline constexpr std::uint8_t SERIES_CAPTURE_ZONES = 3;  // --capture-zones
inline constexpr std::uint8_t SERIES_VORONOI_ZONES = 4;  // --voronoi-zones
inline constexpr std::size_t SERIES_ROLE_COUNT = 5;

// std::mt19937_64 as its stream form prints it: 312 state words, then the position.
inline constexpr std::size_t GENERATOR_WORDS = GENERATOR_STATE_WORDS;
inline constexpr std::size_t MAX_COVERAGE_MARKS = 10000;

// How far a series file had got when the checkpoint was written; a resume
// cuts the file back to `length` after checking the CRC of those bytes.
struct SeriesFileMark {
  std::uint8_t role = SERIES_STATS;  // SERIES_STATS ... SERIES_VORONOI_ZONES
  std::uint64_t length = 0;          // bytes
  std::uint32_t crc = 0;             // zlib crc32 of the first `length` bytes

  bool operator==(const SeriesFileMark&) const = default;
};

struct CheckpointState {
  // The kinetics and the surface.
  std::uint8_t kinetics = KINETICS_STEPPED;    // KINETICS_STEPPED or KINETICS_CONTINUOUS
  std::uint8_t boundary = BOUNDARY_ABSORBING;  // BOUNDARY_PERIODIC or BOUNDARY_ABSORBING
  int size = LATTICE_SIZE;                     // N: 150 for stepped, even 8 ... 16384 for continuous
  // N x N sites, site (x, y) at y * N + x, each 0 or 1.
  std::vector<std::int8_t> lattice = std::vector<std::int8_t>(SITE_COUNT);
  // N x N pixels in the same order, 4 bytes each: blue, green, red, 0.
  std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(4 * SITE_COUNT);

  // The generator before the next draw: `randomState` for stepped runs,
  // `generatorWords` for continuous ones; the other stays zero.
  std::uint32_t randomState = 0;
  std::array<std::uint64_t, GENERATOR_WORDS> generatorWords = {};
  std::uint32_t seed = 0;  // what the run was seeded with

  // Where the run is and where it stops.
  // Ticks done; a continuous run that ended mid-tick counts that tick too
  // (a tick counts once its first event happened).
  long long tick = 0;
  long long runTicks = 0;               // ticks the run was started for
  double time = 0.0;                    // simulated seconds (continuous; 0 for stepped)
  std::optional<double> untilCoverage;  // stop once the coverage reaches this, in (0, 1]
  std::optional<double> untilTime;      // stop once the simulated time reaches this (continuous)
  bool ended = false;                   // a stop condition was met, or nothing could happen: the run is over

  // The model.
  ModelParameters parameters;  // temperature and hop energies; deposit chance for stepped (0 for continuous)
  double flux = 0.0;           // monolayers per second (continuous; 0 for stepped)
  double attemptFrequency = 0.0;  // nu, per second (continuous; 0 for stepped)
  // The continuous kinetics' hop model (version 3); the defaults for the
  // stepped kinetics and every earlier version.
  std::uint8_t hopModel = HOP_MODEL_WINDOW;
  double diffusionBarrier = DEFAULT_DIFFUSION_BARRIER;  // bond
  double bondEnergy = DEFAULT_BOND_ENERGY;              // bond
  std::uint64_t barrierGiven = 0;                       // table: bit c, class c has barriers[c]
  std::array<double, MAX_HOP_CLASS_COUNT> barriers = {};
  std::uint8_t landing = LANDING_LOST;
  std::optional<double> diffusionToFlux;  // R: the flux is D / R and `flux` is not read
  // Version 4: the hop model's own values that have no fixed field above, by
  // the key their row registers ("edge_barrier"), in the registered order.
  std::vector<std::pair<std::string, double>> ownValues;
  // The lattice's shape, a LatticeKind (continuous only): stored, in a chunk
  // of its own, only when not the hexagonal lattice, so that every hexagonal
  // run writes the file it always did.
  std::uint8_t latticeKind = static_cast<std::uint8_t>(LatticeKind::HEXAGONAL);

  RunTally tally;              // a continuous run counts one step per event
  long long lostDeposits = 0;  // deposits onto an occupied site (continuous; 0 for stepped)
  // Atoms of the surface a continuous run started from (0 for an empty one and
  // for stepped runs), which with the deposits, the lost ones and the lattice
  // give the atoms the absorbing ring removed. Stored only when not 0, so a
  // run from an empty surface writes the file it always did.
  long long startAtoms = 0;
  // The time integral of the monomers from the run's start, atom seconds
  // (continuous): stored once the clock has moved, so that a run that has not
  // waited yet writes the file it always did; none in a file written before
  // it was kept.
  std::optional<double> monomerIntegral;

  // The recorders. `recordingKnown` is false only for a run checkpointed in
  // version 1, which did not record its recording options: the run then takes
  // whatever options it is given, and `series` / `exactSeries` hold the text
  // written so far, which only that version carries.
  bool recordingKnown = true;
  std::vector<SeriesFileMark> seriesFiles;  // one per series file written, each role at most once
  long long statsEvery = 0;                 // a row every this many ticks; 0: no tick rhythm
  long long framesEvery = 0;                // a frame every this many ticks; 0: no frames
  std::vector<double> coverageMarks;        // rows at these coverages, ascending, each in (0, 1]
  long long marksReached = 0;               // how many of the coverage marks were passed
  long long lastRowTick = -1;               // -1: no row yet
  long long lastFrameTick = -1;             // -1: no frame yet
  long long framesWritten = 0;
  // Where the snapshots at coverage marks go, relative to the checkpoint's
  // directory ("" for none), recorded for runs with coverage marks; unset for
  // a run without marks and in checkpoints written before it was recorded.
  std::optional<std::string> markSnapshotsDirectory;
  std::string series;       // version 1 only: the statistics series text (header included)
  std::string exactSeries;  // version 1 only: the same series in exact form
  std::string engine;       // "fast" or "reference", for information only

  bool operator==(const CheckpointState&) const = default;
};

enum class CheckpointProblem {
  NONE,
  MISSING,            // no file at the path
  UNREADABLE,         // there is something, but it cannot be opened or read
  NOT_REGULAR,        // a pipe, a device or a socket
  TOO_LARGE,          // longer than any checkpoint, or than one of its version
  FOREIGN,            // no checkpoint signature
  SNAPSHOT,           // a lattice snapshot given where a checkpoint belongs
  SIGNATURE_DAMAGED,  // our signature with its line-ending bytes changed
  TRUNCATED,          // ends before its end chunk
  BAD_CHUNK_HEADER,   // a chunk type that is not four letters, or an impossible length
  DAMAGED_CHUNK,      // CRC mismatch
  UNKNOWN_CRITICAL,   // an unknown chunk that may not be skipped
  DUPLICATE_CHUNK,
  MISSING_CHUNK,
  MISPLACED_CHUNK,  // the first chunk is not the header
  WRONG_CHUNK_LENGTH,
  LARGE_CHUNK,  // an unknown ancillary chunk over its limit
  WRONG_VERSION,
  TRAILING_BYTES,  // anything after the end chunk
  BAD_SERIES,      // the deflated series does not inflate to its declared length
  PARTIAL_SERIES,  // the series ends inside a row
  BAD_TICK,
  BAD_RUN_LENGTH,
  BAD_TEMPERATURE,
  BAD_HOP_ENERGY,
  BAD_DEPOSIT_CHANCE,
  NEGATIVE_TALLY,
  TALLY_STEPS,   // steps do not fit the tick
  TALLY_HOPS,    // hops != the sum of the hops by class
  TALLY_EXCESS,  // more hops or more deposits than steps
  TALLY_EVENTS,  // continuous: hops + deposits != steps
  TALLY_LOST,    // more lost deposits than deposits, or any for stepped
  BAD_LATTICE_SITE,
  BAD_FRAME_BYTE,
  BAD_ROW_TICK,
  BAD_FRAME_TICK,
  BAD_FRAME_COUNT,
  BAD_ENGINE_NAME,
  BAD_KINETICS,
  BAD_BOUNDARY,
  BAD_SIZE,
  BAD_FLUX,
  BAD_ATTEMPT_FREQUENCY,
  BAD_TIME,
  BAD_HOP_MODEL,  // `chunk` says why: a hop model, landing rule or D/F no run can have
  BAD_MODEL,      // `chunk` says why: values each in range that no run's engine takes together
  BAD_LATTICE,    // `value`: a lattice code no run has, or (index 1) one the stepped kinetics has not
  BAD_STOP,       // a stop condition out of range, or one the kinetics cannot have
  BAD_FLAG,       // a flag byte other than 0 and 1
  BAD_GENERATOR,  // not a state the generator can be in
  BAD_RHYTHM,     // a negative row or frame rhythm, or frames without a frame rhythm
  BAD_COVERAGE_MARK,
  BAD_MARKS_REACHED,
  BAD_SERIES_FILE,     // unknown or repeated role, impossible length or CRC
  NOT_VERSION_1,       // an unrecorded recording with what only version 2 holds
  SERIES_TEXT,         // series text in a state with a recorded recording
  BAD_MARK_DIRECTORY,  // the snapshots' folder holds a NUL byte, is too long, or is in version 1
  BAD_START_ATOMS,     // starting atoms beyond the lattice, in a stepped run, or fewer than the run holds
};

struct [[nodiscard]] CheckpointReadResult {
  CheckpointProblem problem = CheckpointProblem::NONE;
  int systemError = 0;              // errno, for MISSING and UNREADABLE
  long long offset = 0;             // byte where the problem lies (TRUNCATED, BAD_CHUNK_HEADER), or the
                                    // file's length (TOO_LARGE), or the bytes after the end (TRAILING_BYTES)
  std::string chunk;                // the chunk type concerned, when there is one, or the field's name
  unsigned long long value = 0;     // the offending integer's bits; `isSigned` says how to read them
  unsigned long long expected = 0;  // what it should have been, or a bound
  bool isSigned = true;             // whether `value` and `expected` are two's complement
  int index = 0;                    // site, pixel, hop class, mark or word
  double number = 0.0;              // the offending floating-point value
};

// The state as a checkpoint file's bytes, after checking it as a reader would:
// a state a reader would refuse is refused here with the same reason, and
// `bytes` is left as it was. A state whose recording is unrecorded (one
// resumed from version 1 that still carries its series text) is written in
// version 1, every other in version 2.
CheckpointReadResult EncodeCheckpoint(const CheckpointState& state, std::vector<std::uint8_t>& bytes);

// Decodes and checks a whole checkpoint of either version. `out` changes only on success.
CheckpointReadResult DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointState& out);

// Reads and decodes the checkpoint at `path`, chunk by chunk, never holding
// much more than the file's own size; never blocks on a pipe. `out` changes
// only on success.
CheckpointReadResult ReadCheckpoint(const std::string& path, CheckpointState& out);

// The problem as a short clause to follow the file's name, e.g. "chunk LATT is
// damaged (CRC mismatch)". Empty for NONE.
[[nodiscard]] std::string DescribeCheckpointProblem(const CheckpointReadResult& result);

// The problem as the library's Error, the one line being `doing`, the file
// and the clause: "cannot resume from 'run.dck': chunk LATT is damaged (CRC
// mismatch)". A missing file is NOT_FOUND, one that cannot be read
// UNREADABLE, one that is no regular file NOT_A_FILE, and any other problem
// INVALID_FILE. No failure for NONE.
Error CheckpointError(const CheckpointReadResult& result, const std::string& doing, const std::string& path);

// Whether the bytes begin with the checkpoint signature, to tell file kinds apart.
[[nodiscard]] bool LooksLikeCheckpoint(const std::uint8_t* data, std::size_t size);
// Whether they begin with the signature's name, its first four bytes, whatever
// became of the line-ending bytes after them: a file the checkpoint reader
// should judge, damaged or not.
[[nodiscard]] bool NamedLikeCheckpoint(const std::uint8_t* data, std::size_t size);

}  // namespace dravik
