#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/frame.h"
#include "simulation/driver.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"

namespace dravik {

// A checkpoint holds everything a headless run needs to go on exactly as if it
// had never stopped. The layout is described in docs/checkpoint-format.md.
inline constexpr std::uint32_t CHECKPOINT_VERSION = 1;
inline constexpr std::size_t CHECKPOINT_SIGNATURE_BYTES = 8;

// Reading stops here: a real checkpoint is about 113 KB plus its deflated series.
inline constexpr long long MAX_CHECKPOINT_BYTES = 1LL << 30;

struct CheckpointState {
  std::int8_t lattice[SITE_COUNT] = {};
  std::uint8_t frame[FRAME_BYTES] = {};
  std::uint32_t randomState = 0;  // the generator before the next draw
  std::uint32_t seed = 0;         // the generator when the run began
  long long tick = 0;             // ticks completed
  long long runTicks = 0;         // ticks the run was started for
  ModelParameters parameters;
  RunTally tally;
  // The recorders: the series text so far (header included; empty when the
  // run records none), and where the series and the frames have got to.
  std::string series;
  long long lastRowTick = -1;    // -1: no row yet
  long long lastFrameTick = -1;  // -1: no frame yet
  long long framesWritten = 0;
  std::string engine;  // "fast" or "reference", for information only

  bool operator==(const CheckpointState&) const = default;
};

enum class CheckpointProblem {
  NONE,
  MISSING,            // no file at the path
  UNREADABLE,         // there is something, but it cannot be opened or read
  NOT_REGULAR,        // a pipe, a device or a socket
  TOO_LARGE,          // longer than MAX_CHECKPOINT_BYTES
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
  TALLY_STEPS,   // steps != STEPS_PER_TICK * tick
  TALLY_HOPS,    // hops != the sum of the hops by class
  TALLY_EXCESS,  // more hops or more deposits than steps
  BAD_LATTICE_SITE,
  BAD_FRAME_BYTE,
  BAD_ROW_TICK,
  BAD_FRAME_TICK,
  BAD_FRAME_COUNT,
  BAD_ENGINE_NAME,
};

struct CheckpointReadResult {
  CheckpointProblem problem = CheckpointProblem::NONE;
  int systemError = 0;    // errno, for MISSING and UNREADABLE
  long long offset = 0;   // byte where the problem lies (TRUNCATED, BAD_CHUNK_HEADER), or the
                          // file's length (TOO_LARGE), or the bytes after the end (TRAILING_BYTES)
  std::string chunk;      // the chunk type concerned, when there is one
  long long value = 0;    // the offending integer: version, length, tick, count, chance, byte
  long long expected = 0; // what it should have been, where one value is right
  int index = 0;          // site, pixel or hop class
  double number = 0.0;    // the offending temperature or energy
};

// The state as a checkpoint file's bytes. Any state encodes, valid or not.
std::vector<std::uint8_t> EncodeCheckpoint(const CheckpointState& state);

// Decodes and checks a whole checkpoint. `out` changes only on success.
CheckpointReadResult DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointState& out);

// Reads and decodes the checkpoint at `path`; never blocks on a pipe. `out`
// changes only on success.
CheckpointReadResult ReadCheckpoint(const std::string& path, CheckpointState& out);

// The problem as a short clause to follow the file's name, e.g. "chunk LATT is
// damaged (CRC mismatch)". Empty for NONE.
std::string DescribeCheckpointProblem(const CheckpointReadResult& result);

// Whether the bytes begin with the checkpoint signature, to tell file kinds apart.
bool LooksLikeCheckpoint(const std::uint8_t* data, std::size_t size);

// Copies the lattice, the frame, the generator and the model parameters from
// the running simulation into `state`; the other fields are the run's to fill.
void CaptureSimulation(CheckpointState& state);

// Puts the captured simulation back and syncs the fast engine, so that either
// engine continues the run exactly.
void RestoreSimulation(const CheckpointState& state);

}  // namespace dravik
