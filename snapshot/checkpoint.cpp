#include "snapshot/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "simulation/fast_engine.h"
#include "simulation/random.h"

namespace dravik {

namespace {

// Like PNG's: a high first byte catches 7-bit transfers, the name tells a reader
// what it looks at, and CR LF, ^Z, LF catch line-ending conversions both ways.
constexpr std::uint8_t SIGNATURE[CHECKPOINT_SIGNATURE_BYTES] = {0x89, 'D', 'C', 'P', '\r', '\n', 0x1a, '\n'};

// A chunk is length (4) + type (4) + data + CRC (4).
constexpr std::size_t CHUNK_FRAMING_BYTES = 12;
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffffU;

enum ChunkKind { HEAD, ENGN, MODL, TALY, LATT, FRAM, RECO, XSER, TAIL, CHUNK_KIND_COUNT };

// A lower-case first letter marks a chunk a reader may skip; all the others
// must be present exactly once.
constexpr const char* CHUNK_TYPES[CHUNK_KIND_COUNT] = {"HEAD", "engn", "MODL", "TALY", "LATT",
                                                       "FRAM", "RECO", "xser", "TAIL"};

constexpr std::size_t HEAD_BYTES = 28;
constexpr std::size_t CLASS_COUNT = HOP_CLASS_COUNT;
constexpr std::size_t MODL_BYTES = 8 + 8 * CLASS_COUNT + 4;
constexpr std::size_t TALY_BYTES = 8 * (3 + CLASS_COUNT);
constexpr std::size_t RECO_HEAD_BYTES = 32;
constexpr std::size_t MAX_ENGINE_NAME_BYTES = 64;
// The series inflates to at most this; a run long enough to need more should
// record less often.
constexpr std::uint64_t MAX_SERIES_BYTES = 1ULL << 30;
// Ticks beyond this would overflow the step count.
constexpr long long MAX_RUN_TICKS = LLONG_MAX / STEPS_PER_TICK;

bool IsCritical(const char* type) { return type[0] >= 'A' && type[0] <= 'Z'; }

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutI64(std::vector<std::uint8_t>& out, long long value) {
  PutU64(out, static_cast<std::uint64_t>(value));
}

// The bit pattern itself, so that a resumed run computes with exactly the same rates.
void PutF64(std::vector<std::uint8_t>& out, double value) {
  PutU64(out, std::bit_cast<std::uint64_t>(value));
}

std::uint32_t GetU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t GetU64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(GetU32(bytes)) << 32 | GetU32(bytes + 4);
}

long long GetI64(const std::uint8_t* bytes) { return static_cast<long long>(GetU64(bytes)); }
double GetF64(const std::uint8_t* bytes) { return std::bit_cast<double>(GetU64(bytes)); }

std::uint32_t ChunkCrc(const std::uint8_t* typeAndData, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), typeAndData, static_cast<uInt>(size)));
}

void PutChunk(std::vector<std::uint8_t>& out, ChunkKind kind, const std::vector<std::uint8_t>& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeStart = out.size();
  out.insert(out.end(), CHUNK_TYPES[kind], CHUNK_TYPES[kind] + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, ChunkCrc(out.data() + typeStart, out.size() - typeStart));
}

std::vector<std::uint8_t> Deflate(const std::string& text) {
  std::vector<std::uint8_t> packed(compressBound(text.size()));
  uLongf packedSize = packed.size();
  // The fastest level: a checkpoint is rewritten up to ten times a second with
  // the whole series, and level 9 costs several times as long for a tenth less.
  if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                Z_BEST_SPEED) != Z_OK) {
    // With a buffer of compressBound's size only memory can run out.
    throw std::bad_alloc();
  }
  packed.resize(packedSize);
  return packed;
}

// Inflates exactly `declared` bytes from a zlib stream that must end where the
// data ends. Grows the text as it comes, so a lying length costs nothing.
bool Inflate(const std::uint8_t* packed, std::size_t packedSize, std::uint64_t declared, std::string& text) {
  if (declared > MAX_SERIES_BYTES) {
    return false;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    throw std::bad_alloc();
  }
  stream.next_in = const_cast<Bytef*>(packed);
  stream.avail_in = static_cast<uInt>(packedSize);
  // One byte of room past the declared length shows a stream that is longer.
  const std::size_t limit = static_cast<std::size_t>(declared) + 1;
  std::string buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t produced = stream.total_out;
    if (produced == buffer.size()) {
      if (buffer.size() == limit) {
        break;
      }
      buffer.resize(std::min(limit, std::max<std::size_t>(2 * buffer.size(), 1 << 16)));
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size() - produced, UINT_MAX));
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const bool whole = status == Z_STREAM_END && stream.total_out == declared && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    return false;
  }
  buffer.resize(static_cast<std::size_t>(declared));
  text = std::move(buffer);
  return true;
}

CheckpointReadResult Problem(CheckpointProblem problem) {
  CheckpointReadResult result;
  result.problem = problem;
  return result;
}

CheckpointReadResult ChunkProblem(CheckpointProblem problem, const char* type) {
  CheckpointReadResult result = Problem(problem);
  result.chunk.assign(type, 4);
  return result;
}

CheckpointReadResult LengthProblem(const char* type, std::size_t length, std::size_t expected) {
  CheckpointReadResult result = ChunkProblem(CheckpointProblem::WRONG_CHUNK_LENGTH, type);
  result.value = static_cast<long long>(length);
  result.expected = static_cast<long long>(expected);
  return result;
}

CheckpointReadResult ValueProblem(CheckpointProblem problem, long long value, long long expected = 0) {
  CheckpointReadResult result = Problem(problem);
  result.value = value;
  result.expected = expected;
  return result;
}

bool LooksLikeSnapshot(const std::uint8_t* data, std::size_t size) {
  return size == SITE_COUNT && std::all_of(data, data + size, [](std::uint8_t b) { return b <= 1; });
}

// Reads one known chunk's data into `state`; the chunk's CRC has been checked.
CheckpointReadResult ParseChunk(ChunkKind kind, const std::uint8_t* data, std::size_t length,
                                CheckpointState& state) {
  const char* type = CHUNK_TYPES[kind];
  switch (kind) {
    case HEAD: {
      // The version first: another version's header may be laid out differently.
      if (length < 4) {
        return LengthProblem(type, length, HEAD_BYTES);
      }
      const std::uint32_t version = GetU32(data);
      if (version != CHECKPOINT_VERSION) {
        return ValueProblem(CheckpointProblem::WRONG_VERSION, version, CHECKPOINT_VERSION);
      }
      if (length != HEAD_BYTES) {
        return LengthProblem(type, length, HEAD_BYTES);
      }
      state.seed = GetU32(data + 4);
      state.randomState = GetU32(data + 8);
      state.tick = GetI64(data + 12);
      state.runTicks = GetI64(data + 20);
      return {};
    }
    case ENGN:
      if (length > MAX_ENGINE_NAME_BYTES ||
          !std::all_of(data, data + length, [](std::uint8_t b) { return b >= 0x20 && b < 0x7f; })) {
        return Problem(CheckpointProblem::BAD_ENGINE_NAME);
      }
      state.engine.assign(reinterpret_cast<const char*>(data), length);
      return {};
    case MODL:
      if (length != MODL_BYTES) {
        return LengthProblem(type, length, MODL_BYTES);
      }
      state.parameters.temperature = GetF64(data);
      for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        state.parameters.hopEnergy[c] = GetF64(data + 8 + 8 * c);
      }
      state.parameters.depositChance = static_cast<std::int32_t>(GetU32(data + 8 + 8 * CLASS_COUNT));
      return {};
    case TALY:
      if (length != TALY_BYTES) {
        return LengthProblem(type, length, TALY_BYTES);
      }
      state.tally.steps = GetI64(data);
      state.tally.hops = GetI64(data + 8);
      for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        state.tally.hopsByClass[c] = GetI64(data + 16 + 8 * c);
      }
      state.tally.deposits = GetI64(data + 16 + 8 * CLASS_COUNT);
      return {};
    case LATT:
      if (length != SITE_COUNT) {
        return LengthProblem(type, length, SITE_COUNT);
      }
      std::memcpy(state.lattice, data, SITE_COUNT);
      return {};
    case FRAM:
      if (length != FRAME_BYTES) {
        return LengthProblem(type, length, FRAME_BYTES);
      }
      std::memcpy(state.frame, data, FRAME_BYTES);
      return {};
    case RECO: {
      if (length < RECO_HEAD_BYTES) {
        return LengthProblem(type, length, RECO_HEAD_BYTES);
      }
      state.lastRowTick = GetI64(data);
      state.lastFrameTick = GetI64(data + 8);
      state.framesWritten = GetI64(data + 16);
      const std::uint64_t declared = GetU64(data + 24);
      if (!Inflate(data + RECO_HEAD_BYTES, length - RECO_HEAD_BYTES, declared, state.series)) {
        return ValueProblem(CheckpointProblem::BAD_SERIES, static_cast<long long>(declared));
      }
      return {};
    }
    case XSER: {
      if (length < 8) {
        return LengthProblem(type, length, 8);
      }
      const std::uint64_t declared = GetU64(data);
      if (!Inflate(data + 8, length - 8, declared, state.exactSeries)) {
        return ValueProblem(CheckpointProblem::BAD_SERIES, static_cast<long long>(declared));
      }
      return {};
    }
    case TAIL:
      if (length != 0) {
        return LengthProblem(type, length, 0);
      }
      return {};
    case CHUNK_KIND_COUNT:
      break;
  }
  return {};
}

// The checks a CRC cannot make: every field within its range and the counts
// agreeing with each other, so that a resumed run starts from a state some run
// could have reached.
CheckpointReadResult CheckState(const CheckpointState& state) {
  if (state.runTicks < 0 || state.runTicks > MAX_RUN_TICKS) {
    return ValueProblem(CheckpointProblem::BAD_RUN_LENGTH, state.runTicks, MAX_RUN_TICKS);
  }
  if (state.tick < 0 || state.tick > state.runTicks) {
    return ValueProblem(CheckpointProblem::BAD_TICK, state.tick, state.runTicks);
  }

  const ModelParameters& parameters = state.parameters;
  if (!std::isfinite(parameters.temperature) || parameters.temperature <= 0.0) {
    CheckpointReadResult result = Problem(CheckpointProblem::BAD_TEMPERATURE);
    result.number = parameters.temperature;
    return result;
  }
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (!std::isfinite(parameters.hopEnergy[c]) || parameters.hopEnergy[c] < 0.0) {
      CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_ENERGY);
      result.index = c;
      result.number = parameters.hopEnergy[c];
      return result;
    }
  }
  if (parameters.depositChance < 0 || parameters.depositChance > MAX_DEPOSIT_CHANCE) {
    return ValueProblem(CheckpointProblem::BAD_DEPOSIT_CHANCE, parameters.depositChance, MAX_DEPOSIT_CHANCE);
  }

  const RunTally& tally = state.tally;
  const bool negative = tally.steps < 0 || tally.hops < 0 || tally.deposits < 0 ||
                        std::any_of(std::begin(tally.hopsByClass), std::end(tally.hopsByClass),
                                    [](long long n) { return n < 0; });
  if (negative) {
    return Problem(CheckpointProblem::NEGATIVE_TALLY);
  }
  if (tally.steps != STEPS_PER_TICK * state.tick) {
    return ValueProblem(CheckpointProblem::TALLY_STEPS, tally.steps, STEPS_PER_TICK * state.tick);
  }
  // A step hops at most once and deposits at most once.
  if (tally.hops > tally.steps || tally.deposits > tally.steps) {
    return Problem(CheckpointProblem::TALLY_EXCESS);
  }
  // Stops once past the hops, so that the sum cannot overflow.
  unsigned long long byClass = 0;
  for (const long long hops : tally.hopsByClass) {
    byClass += static_cast<unsigned long long>(hops);
    if (byClass > static_cast<unsigned long long>(tally.hops)) {
      break;
    }
  }
  if (byClass != static_cast<unsigned long long>(tally.hops)) {
    return ValueProblem(CheckpointProblem::TALLY_HOPS, tally.hops,
                        static_cast<long long>(std::min<unsigned long long>(byClass, LLONG_MAX)));
  }

  for (int i = 0; i < SITE_COUNT; ++i) {
    if (state.lattice[i] != 0 && state.lattice[i] != 1) {
      CheckpointReadResult result =
          ValueProblem(CheckpointProblem::BAD_LATTICE_SITE, static_cast<std::uint8_t>(state.lattice[i]));
      result.index = i;
      return result;
    }
  }
  // The fourth byte of a pixel is never written, so it stays as ClearFrame left it.
  for (int pixel = 0; pixel < FRAME_SIZE * FRAME_SIZE; ++pixel) {
    const std::uint8_t fourth = state.frame[pixel * FRAME_BYTES_PER_PIXEL + 3];
    if (fourth != 0) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FRAME_BYTE, fourth);
      result.index = pixel;
      return result;
    }
  }

  if (state.lastRowTick < -1 || state.lastRowTick > state.tick ||
      (state.series.empty() && state.lastRowTick != -1)) {
    return ValueProblem(CheckpointProblem::BAD_ROW_TICK, state.lastRowTick, state.tick);
  }
  for (const std::string* series : {&state.series, &state.exactSeries}) {
    if (!series->empty() && series->back() != '\n') {
      return Problem(CheckpointProblem::PARTIAL_SERIES);
    }
  }
  if (state.lastFrameTick < -1 || state.lastFrameTick > state.tick) {
    return ValueProblem(CheckpointProblem::BAD_FRAME_TICK, state.lastFrameTick, state.tick);
  }
  // At most one frame per tick, tick 0 included; none exactly when there is no last one.
  if (state.framesWritten < 0 || state.framesWritten > state.tick + 1 ||
      (state.framesWritten == 0) != (state.lastFrameTick == -1)) {
    return ValueProblem(CheckpointProblem::BAD_FRAME_COUNT, state.framesWritten, state.lastFrameTick);
  }
  return {};
}

CheckpointReadResult DecodeInto(const std::uint8_t* data, std::size_t size, CheckpointState& state) {
  if (size < CHECKPOINT_SIGNATURE_BYTES || std::memcmp(data, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) != 0) {
    // A beginning of the signature is a checkpoint cut short; the empty file too.
    if (size < CHECKPOINT_SIGNATURE_BYTES && (size == 0 || std::memcmp(data, SIGNATURE, size) == 0)) {
      CheckpointReadResult result = Problem(CheckpointProblem::TRUNCATED);
      result.offset = static_cast<long long>(size);
      return result;
    }
    if (LooksLikeSnapshot(data, size)) {
      return Problem(CheckpointProblem::SNAPSHOT);
    }
    if (size >= 4 && std::memcmp(data, SIGNATURE, 4) == 0) {
      return Problem(CheckpointProblem::SIGNATURE_DAMAGED);
    }
    return Problem(CheckpointProblem::FOREIGN);
  }

  bool seen[CHUNK_KIND_COUNT] = {};
  std::size_t position = CHECKPOINT_SIGNATURE_BYTES;
  for (;;) {
    if (size - position < 8) {
      CheckpointReadResult result = Problem(CheckpointProblem::TRUNCATED);
      result.offset = static_cast<long long>(size);
      return result;
    }
    const std::uint32_t length = GetU32(data + position);
    const char* type = reinterpret_cast<const char*>(data + position + 4);
    const bool lettered =
        std::all_of(type, type + 4, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (!lettered || length > MAX_CHUNK_LENGTH) {
      CheckpointReadResult result = Problem(CheckpointProblem::BAD_CHUNK_HEADER);
      result.offset = static_cast<long long>(position);
      return result;
    }
    if (size - position - 8 < std::size_t{length} + 4) {
      CheckpointReadResult result = ChunkProblem(CheckpointProblem::TRUNCATED, type);
      result.offset = static_cast<long long>(size);
      return result;
    }
    const std::uint8_t* body = data + position + 8;
    if (GetU32(body + length) != ChunkCrc(data + position + 4, std::size_t{length} + 4)) {
      return ChunkProblem(CheckpointProblem::DAMAGED_CHUNK, type);
    }
    // The header comes first, so that another version is refused by its number.
    if (position == CHECKPOINT_SIGNATURE_BYTES && std::memcmp(type, CHUNK_TYPES[HEAD], 4) != 0) {
      return ChunkProblem(CheckpointProblem::MISPLACED_CHUNK, type);
    }
    position += CHUNK_FRAMING_BYTES + length;

    const auto* const known =
        std::find_if(std::begin(CHUNK_TYPES), std::end(CHUNK_TYPES),
                     [type](const char* name) { return std::memcmp(name, type, 4) == 0; });
    if (known == std::end(CHUNK_TYPES)) {
      if (IsCritical(type)) {
        return ChunkProblem(CheckpointProblem::UNKNOWN_CRITICAL, type);
      }
      continue;
    }
    const auto kind = static_cast<ChunkKind>(known - std::begin(CHUNK_TYPES));
    if (seen[kind]) {
      return ChunkProblem(CheckpointProblem::DUPLICATE_CHUNK, type);
    }
    seen[kind] = true;
    if (CheckpointReadResult result = ParseChunk(kind, body, length, state);
        result.problem != CheckpointProblem::NONE) {
      return result;
    }
    if (kind == TAIL) {
      break;
    }
  }
  if (position != size) {
    CheckpointReadResult result = Problem(CheckpointProblem::TRAILING_BYTES);
    result.offset = static_cast<long long>(size - position);
    return result;
  }
  for (int kind = 0; kind < CHUNK_KIND_COUNT; ++kind) {
    if (!seen[kind] && IsCritical(CHUNK_TYPES[kind])) {
      return ChunkProblem(CheckpointProblem::MISSING_CHUNK, CHUNK_TYPES[kind]);
    }
  }
  return CheckState(state);
}

// Reads until the end, or until past MAX_CHECKPOINT_BYTES; -1 with errno set on failure.
long long ReadAll(int fd, std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t PIECE = 1 << 16;
  for (;;) {
    const std::size_t done = bytes.size();
    if (done > static_cast<std::size_t>(MAX_CHECKPOINT_BYTES)) {
      return static_cast<long long>(done);
    }
    bytes.resize(done + PIECE);
    const ssize_t got = read(fd, bytes.data() + done, PIECE);
    if (got < 0) {
      bytes.resize(done);
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    bytes.resize(done + static_cast<std::size_t>(got));
    if (got == 0) {
      return static_cast<long long>(done);
    }
  }
}

CheckpointReadResult ReadOpenFile(int fd, CheckpointState& out) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
    result.systemError = errno;
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
    result.systemError = EISDIR;
    return result;
  }
  // A pipe or a device might never end, or never begin.
  if (!S_ISREG(info.st_mode)) {
    return Problem(CheckpointProblem::NOT_REGULAR);
  }
  if (info.st_size > MAX_CHECKPOINT_BYTES) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = info.st_size;
    return result;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  const long long got = ReadAll(fd, bytes);
  if (got < 0) {
    CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
    result.systemError = errno;
    return result;
  }
  if (got > MAX_CHECKPOINT_BYTES) {
    // It grew while being read.
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = -1;
    return result;
  }
  return DecodeCheckpoint(bytes.data(), bytes.size(), out);
}

std::string Plural(long long count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::vector<std::uint8_t> EncodeCheckpoint(const CheckpointState& state) {
  std::vector<std::uint8_t> out(std::begin(SIGNATURE), std::end(SIGNATURE));
  std::vector<std::uint8_t> data;

  PutU32(data, CHECKPOINT_VERSION);
  PutU32(data, state.seed);
  PutU32(data, state.randomState);
  PutI64(data, state.tick);
  PutI64(data, state.runTicks);
  PutChunk(out, HEAD, data);

  data.assign(state.engine.begin(), state.engine.end());
  PutChunk(out, ENGN, data);

  data.clear();
  PutF64(data, state.parameters.temperature);
  for (const double energy : state.parameters.hopEnergy) {
    PutF64(data, energy);
  }
  PutU32(data, static_cast<std::uint32_t>(state.parameters.depositChance));
  PutChunk(out, MODL, data);

  data.clear();
  PutI64(data, state.tally.steps);
  PutI64(data, state.tally.hops);
  for (const long long hops : state.tally.hopsByClass) {
    PutI64(data, hops);
  }
  PutI64(data, state.tally.deposits);
  PutChunk(out, TALY, data);

  data.assign(reinterpret_cast<const std::uint8_t*>(state.lattice),
              reinterpret_cast<const std::uint8_t*>(state.lattice) + SITE_COUNT);
  PutChunk(out, LATT, data);
  data.assign(std::begin(state.frame), std::end(state.frame));
  PutChunk(out, FRAM, data);

  data.clear();
  PutI64(data, state.lastRowTick);
  PutI64(data, state.lastFrameTick);
  PutI64(data, state.framesWritten);
  PutU64(data, state.series.size());
  const std::vector<std::uint8_t> packed = Deflate(state.series);
  data.insert(data.end(), packed.begin(), packed.end());
  PutChunk(out, RECO, data);

  if (!state.exactSeries.empty()) {
    data.clear();
    PutU64(data, state.exactSeries.size());
    const std::vector<std::uint8_t> exact = Deflate(state.exactSeries);
    data.insert(data.end(), exact.begin(), exact.end());
    PutChunk(out, XSER, data);
  }

  PutChunk(out, TAIL, {});
  return out;
}

CheckpointReadResult DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointState& out) {
  // Decoded aside, so that a file refused half-way leaves `out` as it was.
  auto state = std::make_unique<CheckpointState>();
  CheckpointReadResult result = DecodeInto(data, size, *state);
  if (result.problem == CheckpointProblem::NONE) {
    out = std::move(*state);
  }
  return result;
}

CheckpointReadResult ReadCheckpoint(const std::string& path, CheckpointState& out) {
  // Non-blocking, so that opening a pipe nobody writes to returns at once.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    CheckpointReadResult result =
        Problem(errno == ENOENT ? CheckpointProblem::MISSING : CheckpointProblem::UNREADABLE);
    result.systemError = errno;
    return result;
  }
  CheckpointReadResult result = ReadOpenFile(fd, out);
  close(fd);
  return result;
}

bool LooksLikeCheckpoint(const std::uint8_t* data, std::size_t size) {
  return size >= CHECKPOINT_SIGNATURE_BYTES && std::memcmp(data, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) == 0;
}

std::string DescribeCheckpointProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string& chunk = result.chunk;
  switch (result.problem) {
    case P::NONE:
      return "";
    case P::MISSING:
      return "no such file";
    case P::UNREADABLE:
      return std::string("cannot read it: ") + std::strerror(result.systemError);
    case P::NOT_REGULAR:
      return "it is not a regular file";
    case P::TOO_LARGE:
      if (result.offset < 0) {
        return "it is longer than the 1 GiB a checkpoint may be";
      }
      return "it is " + Plural(result.offset, "byte") + " long, more than the 1 GiB a checkpoint may be";
    case P::FOREIGN:
      return "it is not a Dravik checkpoint";
    case P::SNAPSHOT:
      return "it is a lattice snapshot, not a checkpoint";
    case P::SIGNATURE_DAMAGED:
      return "its signature is damaged, as by a text-mode transfer";
    case P::TRUNCATED:
      if (result.offset == 0) {
        return "it is empty";
      }
      if (chunk.empty()) {
        return "it is truncated at byte " + std::to_string(result.offset);
      }
      return "it is truncated at byte " + std::to_string(result.offset) + ", inside chunk " + chunk;
    case P::BAD_CHUNK_HEADER:
      return "the chunk header at byte " + std::to_string(result.offset) + " is damaged";
    case P::DAMAGED_CHUNK:
      return "chunk " + chunk + " is damaged (CRC mismatch)";
    case P::UNKNOWN_CRITICAL:
      return "it holds chunk " + chunk + ", which this Dravik does not know and may not skip";
    case P::DUPLICATE_CHUNK:
      return "chunk " + chunk + " appears more than once";
    case P::MISSING_CHUNK:
      return "chunk " + chunk + " is missing";
    case P::MISPLACED_CHUNK:
      return "its first chunk is " + chunk + ", not HEAD";
    case P::WRONG_CHUNK_LENGTH:
      if (chunk == CHUNK_TYPES[RECO]) {
        return "chunk RECO is " + Plural(result.value, "byte") + " long, less than " +
               std::to_string(result.expected);
      }
      return "chunk " + chunk + " is " + Plural(result.value, "byte") + " long, not " +
             std::to_string(result.expected);
    case P::WRONG_VERSION:
      return "it is version " + std::to_string(result.value) + "; this Dravik reads version " +
             std::to_string(result.expected);
    case P::TRAILING_BYTES:
      return "it goes on for " + Plural(result.offset, "byte") + " after its end chunk";
    case P::BAD_SERIES:
      return "its statistics series is damaged (it does not inflate to the " + Plural(result.value, "byte") +
             " it declares)";
    case P::PARTIAL_SERIES:
      return "its statistics series ends inside a row";
    case P::BAD_TICK:
      if (result.value < 0) {
        return "the tick " + std::to_string(result.value) + " is negative";
      }
      return "the tick " + std::to_string(result.value) + " lies past the run's end at tick " +
             std::to_string(result.expected);
    case P::BAD_RUN_LENGTH:
      return "the run length of " + Plural(result.value, "tick") + " is outside 0 ... " +
             std::to_string(result.expected);
    case P::BAD_TEMPERATURE:
      return "the temperature " + Number(result.number) + " K is not a finite positive number";
    case P::BAD_HOP_ENERGY:
      return "the hop energy of class " + std::to_string(result.index) + ", " + Number(result.number) +
             " eV, is not a finite number >= 0";
    case P::BAD_DEPOSIT_CHANCE:
      return "the deposit chance " + std::to_string(result.value) + " is outside 0 ... " +
             std::to_string(result.expected);
    case P::NEGATIVE_TALLY:
      return "the tally holds a negative count";
    case P::TALLY_STEPS:
      return "the tally counts " + Plural(result.value, "step") + ", not " + std::to_string(result.expected) +
             " (" + std::to_string(STEPS_PER_TICK) + " per tick)";
    case P::TALLY_HOPS:
      return "the tally counts " + Plural(result.value, "hop") + " in all but " +
             std::to_string(result.expected) + " by class";
    case P::TALLY_EXCESS:
      return "the tally counts more hops or deposits than steps";
    case P::BAD_LATTICE_SITE:
      return "the lattice holds a byte other than 0 and 1 at site " + std::to_string(result.index) + " (x " +
             std::to_string(result.index % LATTICE_SIZE) + ", y " +
             std::to_string(result.index / LATTICE_SIZE) + "): " + std::to_string(result.value);
    case P::BAD_FRAME_BYTE:
      return "the frame's pixel " + std::to_string(result.index) + " (x " +
             std::to_string(result.index % FRAME_SIZE) + ", y " + std::to_string(result.index / FRAME_SIZE) +
             ") has " + std::to_string(result.value) + " in its fourth byte, not 0";
    case P::BAD_ROW_TICK:
      if (result.value >= -1 && result.value <= result.expected) {
        return "the statistics series is empty, yet its last row is at tick " + std::to_string(result.value);
      }
      return "the last statistics row's tick " + std::to_string(result.value) + " is outside -1 ... " +
             std::to_string(result.expected);
    case P::BAD_FRAME_TICK:
      return "the last frame's tick " + std::to_string(result.value) + " is outside -1 ... " +
             std::to_string(result.expected);
    case P::BAD_FRAME_COUNT:
      return "the count of " + Plural(result.value, "frame") + " does not fit the last frame's tick " +
             std::to_string(result.expected);
    case P::BAD_ENGINE_NAME:
      return "the engine name is not a short line of printable text";
  }
  return "";
}

void CaptureSimulation(CheckpointState& state) {
  std::memcpy(state.lattice, g_lattice, sizeof g_lattice);
  std::memcpy(state.frame, g_frame, sizeof g_frame);
  state.randomState = g_randomState;
  state.parameters = CurrentModelParameters();
}

void RestoreSimulation(const CheckpointState& state) {
  std::memcpy(g_lattice, state.lattice, sizeof g_lattice);
  std::memcpy(g_frame, state.frame, sizeof g_frame);
  g_randomState = state.randomState;
  SetModelParameters(state.parameters);
  SyncFastEngine();
}

}  // namespace dravik
