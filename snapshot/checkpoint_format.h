#pragma once

// The checkpoint's layout and the pieces its reader, writer and checks share.
// Private to snapshot/checkpoint*.cpp: callers include snapshot/checkpoint.h.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/checkpoint.h"

namespace dravik::checkpoint_detail {

// Like PNG's: a high first byte catches 7-bit transfers, the name tells a reader
// what it looks at, and CR LF, ^Z, LF catch line-ending conversions both ways.
inline constexpr std::uint8_t SIGNATURE[CHECKPOINT_SIGNATURE_BYTES] = {0x89, 'D',  'C',  'P',
                                                                       '\r', '\n', 0x1a, '\n'};

// A chunk is length (4) + type (4) + data + CRC (4).
inline constexpr std::size_t CHUNK_FRAMING_BYTES = 12;
inline constexpr std::size_t CHUNK_HEADER_BYTES = 8;
inline constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffffU;

enum ChunkKind {
  HEAD,
  ENGN,
  MODL,
  TALY,
  LATT,
  FRAM,
  RAND,
  RECO,
  SERS,
  XSER,
  HOPM,
  MSNP,
  STRT,
  VALS,
  SHAP,
  MONO,
  TAIL,
  CHUNK_KIND_COUNT
};

// A lower-case first letter marks a chunk a reader may skip; the critical ones
// of a version must be present exactly once.
inline constexpr const char* CHUNK_TYPES[CHUNK_KIND_COUNT] = {"HEAD", "engn", "MODL", "TALY", "LATT", "FRAM",
                                                              "RAND", "RECO", "SERS", "xser", "HOPM", "msnp",
                                                              "strt", "VALS", "SHAP", "mono", "TAIL"};
bool InVersion(ChunkKind kind, std::uint32_t version);

inline constexpr std::size_t CLASS_COUNT = HOP_CLASS_COUNT;
inline constexpr std::size_t MAX_ENGINE_NAME_BYTES = 64;

inline constexpr std::size_t V1_HEAD_BYTES = 28;
inline constexpr std::size_t V1_MODL_BYTES = 8 + 8 * CLASS_COUNT + 4;
inline constexpr std::size_t V1_TALY_BYTES = 8 * (3 + CLASS_COUNT);
inline constexpr std::size_t V1_RECO_HEAD_BYTES = 32;
inline constexpr std::size_t V1_XSER_HEAD_BYTES = 8;

inline constexpr std::size_t HEAD_BYTES = 56;
inline constexpr std::size_t MODL_BYTES = V1_MODL_BYTES + 16;
inline constexpr std::size_t TALY_BYTES = V1_TALY_BYTES + 8;
inline constexpr std::size_t STEPPED_RAND_BYTES = 4;
inline constexpr std::size_t CONTINUOUS_RAND_BYTES = 8 * GENERATOR_WORDS;
inline constexpr std::size_t RECO_HEAD_BYTES = 48;
inline constexpr std::size_t SERIES_MARK_BYTES = 13;
inline constexpr std::size_t MAX_RECO_BYTES = RECO_HEAD_BYTES + 8 * MAX_COVERAGE_MARKS;
inline constexpr std::size_t MAX_SERS_BYTES = SERIES_MARK_BYTES * SERIES_ROLE_COUNT;
// Model, landing, whether D/F is given and a reserved byte; Ed, Eb, the
// barriers given and their 36 values; D/F; the hops of classes 9 ... 35.
inline constexpr std::size_t EXTRA_CLASS_COUNT = MAX_HOP_CLASS_COUNT - CLASS_COUNT;
inline constexpr std::size_t HOPM_BYTES = 4 + 8 + 8 + 8 + 8 * MAX_HOP_CLASS_COUNT + 8 + 8 * EXTRA_CLASS_COUNT;
// The own values by key: their count, then each key's length, its letters
// and the value.
inline constexpr std::size_t MAX_VALUE_KEY_BYTES = 63;
inline constexpr std::size_t MAX_VALS_BYTES = 4 + MAX_SLOT_VALUES * (1 + MAX_VALUE_KEY_BYTES + 8);
// A chunk this Dravik does not know and may skip is still read for its CRC;
// none a later version adds needs more.
inline constexpr std::size_t MAX_ANCILLARY_CHUNK_BYTES = 1 << 20;
// Where the snapshots at coverage marks go, relative to the checkpoint's
// directory; inside the allowance the bound below keeps for a later chunk.
inline constexpr std::size_t MAX_MARK_DIRECTORY_BYTES = 4096;
static_assert(MAX_MARK_DIRECTORY_BYTES <= MAX_ANCILLARY_CHUNK_BYTES);
// The starting surface's atoms, an i64: with the folder above, still inside
// that allowance.
inline constexpr std::size_t STRT_BYTES = 8;
static_assert(MAX_MARK_DIRECTORY_BYTES + STRT_BYTES + 2 * CHUNK_FRAMING_BYTES <= MAX_ANCILLARY_CHUNK_BYTES);
// The monomers' time integral, an f64, beside them in that allowance.
inline constexpr std::size_t MONO_BYTES = 8;
static_assert(MAX_MARK_DIRECTORY_BYTES + STRT_BYTES + MONO_BYTES + 3 * CHUNK_FRAMING_BYTES <=
              MAX_ANCILLARY_CHUNK_BYTES);
// The lattice's shape: its code and three reserved bytes.
inline constexpr std::size_t SHAP_BYTES = 4;
inline constexpr std::size_t MAX_SITES = static_cast<std::size_t>(MAX_CONTINUOUS_SIZE) * MAX_CONTINUOUS_SIZE;

// Every chunk version 2 knows at its largest, plus a mebibyte of chunks it
// does not: the longest version-2 file, some 1.34 GB, nearly all lattice and
// frame.
inline constexpr std::size_t MAX_CHECKPOINT_V2_BYTES =
    CHECKPOINT_SIGNATURE_BYTES + 10 * CHUNK_FRAMING_BYTES + HEAD_BYTES + MAX_ENGINE_NAME_BYTES + MODL_BYTES +
    TALY_BYTES + MAX_SITES + 4 * MAX_SITES + CONTINUOUS_RAND_BYTES + MAX_RECO_BYTES + MAX_SERS_BYTES +
    CHUNK_FRAMING_BYTES + MAX_ANCILLARY_CHUNK_BYTES;
inline constexpr std::size_t MAX_CHECKPOINT_V3_BYTES =
    MAX_CHECKPOINT_V2_BYTES + CHUNK_FRAMING_BYTES + HOPM_BYTES;
// Version 4: version 3 and the values by key, the lattice's chunk, or both.
inline constexpr std::size_t MAX_CHECKPOINT_V4_BYTES =
    MAX_CHECKPOINT_V3_BYTES + 2 * CHUNK_FRAMING_BYTES + MAX_VALS_BYTES + SHAP_BYTES;
static_assert(MAX_CHECKPOINT_V4_BYTES < static_cast<std::size_t>(MAX_CHECKPOINT_BYTES));

// Each series text of version 1 inflates to at most this.
inline constexpr std::uint64_t MAX_SERIES_BYTES = 1ULL << 30;
// Our series deflate four to six times (measured on 20,000-row runs); a stream
// that claims to inflate more than this many times its size is an attack, and
// refusing it before inflating bounds the memory by the file's own size.
inline constexpr std::uint64_t MAX_INFLATION = 64;
// Ticks beyond this would overflow the step count.
inline constexpr long long MAX_RUN_TICKS = LLONG_MAX / STEPS_PER_TICK;
// A series file's length must fit an off_t, so that the run can truncate it.
inline constexpr std::uint64_t MAX_SERIES_FILE_BYTES = static_cast<std::uint64_t>(LLONG_MAX);

inline bool IsCritical(const char* type) { return type[0] >= 'A' && type[0] <= 'Z'; }

inline void PutU8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void PutI64(std::vector<std::uint8_t>& out, long long value) {
  PutU64(out, static_cast<std::uint64_t>(value));
}

// The bit pattern itself, so that a resumed run computes with exactly the same rates.
inline void PutF64(std::vector<std::uint8_t>& out, double value) {
  PutU64(out, std::bit_cast<std::uint64_t>(value));
}

inline void PutOptional(std::vector<std::uint8_t>& out, const std::optional<double>& value) {
  PutF64(out, value ? *value : std::numeric_limits<double>::quiet_NaN());
}

inline std::uint32_t GetU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

inline std::uint64_t GetU64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(GetU32(bytes)) << 32 | GetU32(bytes + 4);
}

inline long long GetI64(const std::uint8_t* bytes) { return static_cast<long long>(GetU64(bytes)); }
inline double GetF64(const std::uint8_t* bytes) { return std::bit_cast<double>(GetU64(bytes)); }

// NaN stands for a stop condition the run does not have.
inline std::optional<double> GetOptional(const std::uint8_t* bytes) {
  const double value = GetF64(bytes);
  return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);
void PutChunk(std::vector<std::uint8_t>& out, ChunkKind kind, const std::vector<std::uint8_t>& data);

// The refusals, each with the fields its message reads.
inline CheckpointReadResult Problem(CheckpointProblem problem) {
  CheckpointReadResult result;
  result.problem = problem;
  return result;
}

inline CheckpointReadResult ChunkProblem(CheckpointProblem problem, const char* type) {
  CheckpointReadResult result = Problem(problem);
  result.chunk.assign(type, 4);
  return result;
}

inline CheckpointReadResult ValueProblem(CheckpointProblem problem, long long value, long long expected = 0) {
  CheckpointReadResult result = Problem(problem);
  result.value = static_cast<unsigned long long>(value);
  result.expected = static_cast<unsigned long long>(expected);
  return result;
}

inline CheckpointReadResult UnsignedProblem(CheckpointProblem problem, unsigned long long value,
                                            unsigned long long expected = 0) {
  CheckpointReadResult result = Problem(problem);
  result.value = value;
  result.expected = expected;
  result.isSigned = false;
  return result;
}

inline CheckpointReadResult LengthProblem(const char* type, std::size_t length, std::size_t expected) {
  CheckpointReadResult result = UnsignedProblem(CheckpointProblem::WRONG_CHUNK_LENGTH, length, expected);
  result.chunk.assign(type, 4);
  return result;
}

// `index` tells the message which of its cases it is.
inline CheckpointReadResult IndexedProblem(CheckpointProblem problem, int index, double number = 0.0) {
  CheckpointReadResult result = Problem(problem);
  result.index = index;
  result.number = number;
  return result;
}

inline CheckpointReadResult TruncatedAt(std::uint64_t offset, const char* type = nullptr) {
  CheckpointReadResult result = Problem(CheckpointProblem::TRUNCATED);
  result.offset = static_cast<long long>(offset);
  if (type != nullptr) {
    result.chunk.assign(type, 4);
  }
  return result;
}

inline bool NotFinite(double value) { return !std::isfinite(value); }

inline std::size_t Sites(const CheckpointState& state) {
  return static_cast<std::size_t>(state.size) * static_cast<std::size_t>(state.size);
}

// The size and kinetics decide how long the other chunks are, so they are
// checked as soon as the header is read.
// Before the chunks that follow the header are read (`latticeKnown` false)
// an odd size passes, the square lattice's being stored after the header.
[[nodiscard]] CheckpointReadResult CheckShape(const CheckpointState& state, bool latticeKnown = true);

// Whether the state needs version 3: anything but the window's hop classes
// with lost deposits and a flux given as such.
bool HasHopModel(const CheckpointState& state);

// The checks a CRC cannot make: every field within its range and the counts
// agreeing with each other, so that a resumed run starts from a state some run
// could have reached.
[[nodiscard]] CheckpointReadResult CheckState(const CheckpointState& state);

// Version 1: a stepped run of the window's size whose recording options went
// unrecorded and whose series text rode along in the file.
void ParseVersion1Head(const std::uint8_t* data, CheckpointState& state);
[[nodiscard]] CheckpointReadResult ParseVersion1Recording(const std::uint8_t* data, std::size_t length,
                                                          CheckpointState& state);
[[nodiscard]] CheckpointReadResult ParseExactSeries(const std::uint8_t* data, std::size_t length,
                                                    CheckpointState& state);
// The state's chunks after the signature; the series are deflated here.
void EncodeVersion1(const CheckpointState& state, std::vector<std::uint8_t>& out);

}  // namespace dravik::checkpoint_detail
