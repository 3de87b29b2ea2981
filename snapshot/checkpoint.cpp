/*
 * Turns a CheckpointState into the bytes of a checkpoint file and back: a signature, then chunks
 * of length, type, data and CRC. Writing runs CheckState, then EncodeVersion1 or EncodeVersion2,
 * chosen by recordingKnown, which frame their data with PutChunk. Reading runs DecodeInto, which
 * weighs each length before taking bytes from a ByteSource, hands known chunks to ParseChunk and
 * ends in the same CheckState. HEAD must come first, because its version, size and kinetics bound
 * the other chunks. Failures travel as a CheckpointReadResult, worded by
 * DescribeCheckpointProblem. CaptureSimulation and RestoreSimulation move a stepped run between
 * the simulation's globals and a state.
 */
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
#include <limits>
#include <memory>
#include <new>

#include "display/frame.h"
#include "simulation/fast_engine.h"
#include "simulation/random.h"

namespace dravik {

namespace {

// Like PNG's: a high first byte catches 7-bit transfers, the name tells a reader
// what it looks at, and CR LF, ^Z, LF catch line-ending conversions both ways.
constexpr std::uint8_t SIGNATURE[CHECKPOINT_SIGNATURE_BYTES] = {0x89, 'D', 'C', 'P', '\r', '\n', 0x1a, '\n'};

// A chunk is length (4) + type (4) + data + CRC (4).
constexpr std::size_t CHUNK_FRAMING_BYTES = 12;
// Length and type, taken first so that DecodeInto can judge a chunk before it reads the rest; the
// other 12 - 8 = 4 bytes of framing are the CRC behind the data.
constexpr std::size_t CHUNK_HEADER_BYTES = 8;
// A length field with its top bit set is refused as a damaged header. Whatever passes also fits
// zlib's uInt, which Inflate relies on for avail_in.
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffffU;

// The order must match CHUNK_TYPES, because a kind is the index of its type there and in
// DecodeInto's seen table. CHUNK_KIND_COUNT doubles as the kind of a chunk the reader does not
// know.
enum ChunkKind { HEAD, ENGN, MODL, TALY, LATT, FRAM, RAND, RECO, SERS, XSER, HOPM, MSNP, TAIL, CHUNK_KIND_COUNT };

// A lower-case first letter marks a chunk a reader may skip; the critical ones
// of a version must be present exactly once.
constexpr const char* CHUNK_TYPES[CHUNK_KIND_COUNT] = {"HEAD", "engn", "MODL", "TALY", "LATT", "FRAM",
                                                       "RAND", "RECO", "SERS", "xser", "HOPM", "msnp", "TAIL"};

// Tells which known chunks belong to a version. DecodeInto treats the others as unknown: an xser
// in version 2 is skipped, being ancillary, while a HOPM in version 2 is refused, being critical.
// The same answer decides which critical chunks must be present at the end.
bool InVersion(ChunkKind kind, std::uint32_t version) {
  if (version == 1) {
    return kind != RAND && kind != SERS && kind != HOPM && kind != MSNP;
  }
  return kind != XSER && (kind != HOPM || version >= 3);
}

// The classes MODL and TALY have room for; the counts of higher classes go to HOPM. Changing it
// would shift each field behind the class arrays and so misread files already written.
constexpr std::size_t CLASS_COUNT = HOP_CLASS_COUNT;
// Bounds the chunk when read and the name in CheckState, so that a name that was accepted for
// writing is accepted for reading.
constexpr std::size_t MAX_ENGINE_NAME_BYTES = 64;

// Version, seed and random state at 4 bytes each, then tick and run length at 8 each: 12 + 16 =
// 28.
constexpr std::size_t V1_HEAD_BYTES = 28;
// Temperature, one hop energy per class and the 4-byte deposit chance; with 9 classes 8 + 72 + 4 =
// 84.
constexpr std::size_t V1_MODL_BYTES = 8 + 8 * CLASS_COUNT + 4;
// Steps, hops and deposits beside one count per class, 8 bytes each; with 9 classes 8 * 12 = 96.
constexpr std::size_t V1_TALY_BYTES = 8 * (3 + CLASS_COUNT);
// Last row tick, last frame tick, frames written and the inflated length of the series; its zlib
// stream fills the rest of the chunk.
constexpr std::size_t V1_RECO_HEAD_BYTES = 32;
// The inflated length of the text, ahead of its zlib stream.
constexpr std::size_t V1_XSER_HEAD_BYTES = 8;

// Version, size, four one-byte fields and the seed make 16 bytes; tick, run length, time and the
// two stop conditions add 5 * 8 = 40.
constexpr std::size_t HEAD_BYTES = 56;
// The version-1 layout with flux and attempt frequency behind it, so that ParseChunk reads the
// common front at the same offsets.
constexpr std::size_t MODL_BYTES = V1_MODL_BYTES + 16;
// The version-1 layout with the lost deposits behind it.
constexpr std::size_t TALY_BYTES = V1_TALY_BYTES + 8;
constexpr std::size_t STEPPED_RAND_BYTES = 4;
constexpr std::size_t CONTINUOUS_RAND_BYTES = 8 * GENERATOR_WORDS;
// Row and frame rhythm, last row and last frame tick, frames written and marks reached. The
// coverage marks follow as doubles, and their number is given by the chunk's length alone.
constexpr std::size_t RECO_HEAD_BYTES = 48;
// Role (1), file length (8) and file CRC (4).
constexpr std::size_t SERIES_MARK_BYTES = 13;
constexpr std::size_t MAX_RECO_BYTES = RECO_HEAD_BYTES + 8 * MAX_COVERAGE_MARKS;
// One entry per role at most, since CheckRecording refuses a role listed twice.
constexpr std::size_t MAX_SERS_BYTES = SERIES_MARK_BYTES * SERIES_ROLE_COUNT;
// Model, landing, whether D/F is given and a reserved byte; Ed, Eb, the
// barriers given and their 36 values; D/F; the hops of classes 9 ... 35.
constexpr std::size_t EXTRA_CLASS_COUNT = MAX_HOP_CLASS_COUNT - CLASS_COUNT;
// With 9 window classes out of 36 this is 4 + 24 + 288 + 8 + 216 = 540 bytes.
constexpr std::size_t HOPM_BYTES = 4 + 8 + 8 + 8 + 8 * MAX_HOP_CLASS_COUNT + 8 + 8 * EXTRA_CLASS_COUNT;
// A chunk this Dravik does not know and may skip is still read for its CRC;
// none a later version adds needs more.
constexpr std::size_t MAX_ANCILLARY_CHUNK_BYTES = 1 << 20;
// Where the snapshots at coverage marks go, relative to the checkpoint's
// directory; inside the allowance the bound below keeps for a later chunk.
constexpr std::size_t MAX_MARK_DIRECTORY_BYTES = 4096;
static_assert(MAX_MARK_DIRECTORY_BYTES <= MAX_ANCILLARY_CHUNK_BYTES);
// The sites of the largest lattice. A site costs 1 byte in LATT and 4 in FRAM, so the bound below
// counts it five times.
constexpr std::size_t MAX_SITES = static_cast<std::size_t>(MAX_CONTINUOUS_SIZE) * MAX_CONTINUOUS_SIZE;

// Every chunk version 2 knows at its largest, plus a mebibyte of chunks it
// does not: the longest version-2 file, 85 MB, nearly all lattice and frame.
constexpr std::size_t MAX_CHECKPOINT_V2_BYTES =
    CHECKPOINT_SIGNATURE_BYTES + 10 * CHUNK_FRAMING_BYTES + HEAD_BYTES + MAX_ENGINE_NAME_BYTES + MODL_BYTES +
    TALY_BYTES + MAX_SITES + 4 * MAX_SITES + CONTINUOUS_RAND_BYTES + MAX_RECO_BYTES + MAX_SERS_BYTES +
    CHUNK_FRAMING_BYTES + MAX_ANCILLARY_CHUNK_BYTES;
// Version 3 adds one framed HOPM chunk and nothing else.
constexpr std::size_t MAX_CHECKPOINT_V3_BYTES = MAX_CHECKPOINT_V2_BYTES + CHUNK_FRAMING_BYTES + HOPM_BYTES;
// The general limit is applied before the version is known, so it has to lie above each version's
// own bound; otherwise a legal file could be refused by its length.
static_assert(MAX_CHECKPOINT_V3_BYTES < static_cast<std::size_t>(MAX_CHECKPOINT_BYTES));

// Each series text of version 1 inflates to at most this.
constexpr std::uint64_t MAX_SERIES_BYTES = 1ULL << 30;
// Our series deflate four to six times (measured on 20,000-row runs); a stream
// that claims to inflate more than this many times its size is an attack, and
// refusing it before inflating bounds the memory by the file's own size.
constexpr std::uint64_t MAX_INFLATION = 64;
// Ticks beyond this would overflow the step count.
constexpr long long MAX_RUN_TICKS = LLONG_MAX / STEPS_PER_TICK;
// A series file's length must fit an off_t, so that the run can truncate it.
constexpr std::uint64_t MAX_SERIES_FILE_BYTES = static_cast<std::uint64_t>(LLONG_MAX);

// The case of the first letter alone decides, for unknown types as for known ones.
bool IsCritical(const char* type) { return type[0] >= 'A' && type[0] <= 'Z'; }

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }

// Big-endian: 0x01020304 becomes the bytes 01 02 03 04 on any machine. GetU32 is the inverse.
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

// Negative values travel as two's complement: the -1 that marks a missing last tick becomes eight
// bytes of 0xff, and GetI64 turns them back into -1.
void PutI64(std::vector<std::uint8_t>& out, long long value) {
  PutU64(out, static_cast<std::uint64_t>(value));
}

// The bit pattern itself, so that a resumed run computes with exactly the same rates.
void PutF64(std::vector<std::uint8_t>& out, double value) {
  PutU64(out, std::bit_cast<std::uint64_t>(value));
}

// An absent value is written as NaN, so that the field keeps its 8 bytes. A NaN that is present
// would read back as absent, but CheckModel refuses one before writing.
void PutOptional(std::vector<std::uint8_t>& out, const std::optional<double>& value) {
  PutF64(out, value ? *value : std::numeric_limits<double>::quiet_NaN());
}

// Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
// run into the sign bit. The caller must know that 4 bytes are there.
std::uint32_t GetU32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t GetU64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(GetU32(bytes)) << 32 | GetU32(bytes + 4);
}

long long GetI64(const std::uint8_t* bytes) { return static_cast<long long>(GetU64(bytes)); }
double GetF64(const std::uint8_t* bytes) { return std::bit_cast<double>(GetU64(bytes)); }

// NaN stands for a stop condition the run does not have.
std::optional<double> GetOptional(const std::uint8_t* bytes) {
  // Any NaN pattern counts as absent, not only the one PutOptional writes.
  const double value = GetF64(bytes);
  return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

// Continues a running CRC: start with 0 and pass each result back in, as DecodeInto does for the
// type and then the data. An empty piece leaves the value unchanged.
std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  // crc32 takes a uInt; a series may be longer.
  while (size > 0) {
    // A piece of 2^30 bytes fits a 32-bit uInt; 2.5 GiB would take three rounds of 1, 1 and 0.5
    // GiB.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1U << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, piece));
    bytes += piece;
    size -= piece;
  }
  return crc;
}

// Appends one framed chunk. The CRC covers type and data but not the length, the same span
// DecodeInto sums, and an empty chunk such as TAIL still takes 12 bytes. The data must stay within
// MAX_CHUNK_LENGTH, or a reader refuses the header.
void PutChunk(std::vector<std::uint8_t>& out, ChunkKind kind, const std::vector<std::uint8_t>& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // An offset and not a pointer, because the insertions below may move the buffer.
  const std::size_t typeStart = out.size();
  out.insert(out.end(), CHUNK_TYPES[kind], CHUNK_TYPES[kind] + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, Crc(0, out.data() + typeStart, out.size() - typeStart));
}

// compressBound gives the worst case, so one call is enough; compress2 then reports the bytes it
// used in packedSize and the buffer is cut to them. Even empty text yields a short stream that is
// not empty.
std::vector<std::uint8_t> Deflate(const std::string& text, int level) {
  std::vector<std::uint8_t> packed(compressBound(text.size()));
  uLongf packedSize = packed.size();
  if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                level) != Z_OK) {
    // With a buffer of compressBound's size only memory can run out.
    throw std::bad_alloc();
  }
  packed.resize(packedSize);
  return packed;
}

// The fastest level: a version-1 checkpoint is rewritten up to ten times a
// second with the whole series. A text that deflates beyond what a reader
// accepts (a run of identical rows) is stored instead, which always reads.
std::vector<std::uint8_t> DeflateSeries(const std::string& text) {
  std::vector<std::uint8_t> packed = Deflate(text, Z_BEST_SPEED);
  // Mirrors the test in Inflate. A million bytes packed to 10,000 is a factor of 100 and gets
  // stored; packed to 20,000, a factor of 50, it stays deflated.
  if (text.size() > MAX_INFLATION * packed.size()) {
    packed = Deflate(text, Z_NO_COMPRESSION);
  }
  return packed;
}

// Inflates exactly `declared` bytes from a zlib stream that must end where the
// data ends. A declared length beyond the bounds is refused before any work,
// and the text grows as it comes, so that a lying length costs nothing.
bool Inflate(const std::uint8_t* packed, std::size_t packedSize, std::uint64_t declared, std::string& text) {
  // As a product the bound needs no division: 100 packed bytes may declare up to 6,400, and an
  // empty stream nothing but 0, which then fails for want of a stream end.
  if (declared > MAX_SERIES_BYTES || declared > MAX_INFLATION * packedSize) {
    return false;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    throw std::bad_alloc();
  }
  stream.next_in = const_cast<Bytef*>(packed);
  // The cast loses nothing, because the stream is part of a chunk of at most MAX_CHUNK_LENGTH
  // bytes.
  stream.avail_in = static_cast<uInt>(packedSize);
  // One byte of room past the declared length shows a stream that is longer.
  const std::size_t limit = static_cast<std::size_t>(declared) + 1;
  std::string buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    // total_out counts over all calls of inflate, so it is also the place in the buffer where the
    // next output goes.
    const std::size_t produced = stream.total_out;
    if (produced == buffer.size()) {
      // Even the spare byte is filled, so the stream holds more than it declared. Leaving with the
      // status still Z_OK makes `whole` false.
      if (buffer.size() == limit) {
        break;
      }
      // Starts at 64 KiB, or at the limit if that is less, and then doubles. For a declared
      // 100,000 bytes the sizes are 65,536 and 100,001.
      buffer.resize(std::min(limit, std::max<std::size_t>(2 * buffer.size(), 1 << 16)));
    }
    // Set anew in each round, because resize may have moved the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + produced);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(buffer.size() - produced, UINT_MAX));
    // Input that runs out before the stream's end gives Z_BUF_ERROR and damaged data an error of
    // its own; both end the loop.
    status = inflate(&stream, Z_NO_FLUSH);
  }
  // Z_STREAM_END also means that zlib's own checksum matched. The other two conditions refuse a
  // wrong declared length and bytes left over behind the stream.
  const bool whole = status == Z_STREAM_END && stream.total_out == declared && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    return false;
  }
  // Drops the spare byte of room.
  buffer.resize(static_cast<std::size_t>(declared));
  text = std::move(buffer);
  return true;
}

CheckpointReadResult Problem(CheckpointProblem problem) {
  CheckpointReadResult result;
  result.problem = problem;
  return result;
}

// `type` need not be terminated: exactly 4 characters are copied, because DecodeInto passes a bare
// char[4].
CheckpointReadResult ChunkProblem(CheckpointProblem problem, const char* type) {
  CheckpointReadResult result = Problem(problem);
  result.chunk.assign(type, 4);
  return result;
}

// Negative numbers are kept as their unsigned bit pattern; Integer casts them back for results
// marked as signed.
CheckpointReadResult ValueProblem(CheckpointProblem problem, long long value, long long expected = 0) {
  CheckpointReadResult result = Problem(problem);
  result.value = static_cast<unsigned long long>(value);
  result.expected = static_cast<unsigned long long>(expected);
  return result;
}

// For numbers that may lie above LLONG_MAX, such as a declared length read by GetU64; without the
// cleared flag Integer would print them as negative.
CheckpointReadResult UnsignedProblem(CheckpointProblem problem, unsigned long long value,
                                     unsigned long long expected = 0) {
  CheckpointReadResult result = Problem(problem);
  result.value = value;
  result.expected = expected;
  result.isSigned = false;
  return result;
}

// Callers set `index` to 1 afterwards where the length must be a multiple of something, which
// changes the wording of the message.
CheckpointReadResult LengthProblem(const char* type, std::size_t length, std::size_t expected) {
  CheckpointReadResult result = UnsignedProblem(CheckpointProblem::WRONG_CHUNK_LENGTH, length, expected);
  result.chunk.assign(type, 4);
  return result;
}

// `index` tells the message which of its cases it is.
CheckpointReadResult IndexedProblem(CheckpointProblem problem, int index, double number = 0.0) {
  CheckpointReadResult result = Problem(problem);
  result.index = index;
  result.number = number;
  return result;
}

// Offset 0 is worded as an empty file. The type, if given, names the chunk in which the bytes ran
// out.
CheckpointReadResult TruncatedAt(std::uint64_t offset, const char* type = nullptr) {
  CheckpointReadResult result = Problem(CheckpointProblem::TRUNCATED);
  result.offset = static_cast<long long>(offset);
  if (type != nullptr) {
    result.chunk.assign(type, 4);
  }
  return result;
}

bool NotFinite(double value) { return !std::isfinite(value); }

// Widened before multiplying. The size must have passed CheckShape, because a negative one would
// turn into a huge count.
std::size_t Sites(const CheckpointState& state) {
  return static_cast<std::size_t>(state.size) * static_cast<std::size_t>(state.size);
}

// The bytes of a file, in order: from memory or from a descriptor, so that one
// decoder serves both and a file is only ever read as far as it is believed.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;
  // The next `count` bytes, valid until the next call; nullptr when the source
  // ends first or fails (then `Error` is the errno, or 0 for an early end).
  virtual const std::uint8_t* Next(std::size_t count) = 0;
  virtual int Error() const { return 0; }
  // Whether anything follows what was taken.
  virtual bool More() = 0;
};

// Hands out pointers into the caller's bytes without copying, so those bytes must outlive the
// source.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  const std::uint8_t* Next(std::size_t count) override {
    // m_position stays at or below m_size, so the subtraction cannot wrap, whereas m_position +
    // count could.
    if (m_size - m_position < count) {
      return nullptr;
    }
    const std::uint8_t* bytes = m_data + m_position;
    m_position += count;
    return bytes;
  }
  bool More() override { return m_position < m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
};

// Reads each piece into one buffer that is reused: at any time it holds the
// largest chunk so far, which the checks against the file's size have bounded.
class FileSource final : public ByteSource {
 public:
  // Borrows the descriptor; ReadCheckpoint closes it.
  explicit FileSource(int fd) : m_fd(fd) {}
  const std::uint8_t* Next(std::size_t count) override {
    // Resizing may move the buffer and reading overwrites it, so a pointer from the call before is
    // dead from here on. With a count of 0 the result may be null although nothing failed.
    m_buffer.resize(count);
    std::size_t done = 0;
    // read may deliver less than asked for, hence the loop; a call interrupted by a signal before
    // any byte came is repeated.
    while (done < count) {
      const ssize_t got = read(m_fd, m_buffer.data() + done, count - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        // 0 bytes mean the end of the file and leave the error at 0, by which DecodeInto tells a
        // truncated file from an unreadable one.
        m_error = got < 0 ? errno : 0;
        return nullptr;
      }
      done += static_cast<std::size_t>(got);
    }
    return m_buffer.data();
  }
  int Error() const override { return m_error; }
  // Takes a byte off the descriptor, so it may be asked only when decoding is done. A failed read
  // counts as nothing following.
  bool More() override {
    std::uint8_t byte = 0;
    ssize_t got = 0;
    do {
      got = read(m_fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got > 0;
  }

 private:
  int m_fd;
  int m_error = 0;
  std::vector<std::uint8_t> m_buffer;
};

// The longest data chunk `kind` may have in this file, given the header read so far.
std::size_t MaxChunkLength(ChunkKind kind, std::uint32_t version, const CheckpointState& state) {
  const bool v1 = version == 1;
  switch (kind) {
    case HEAD:
      return v1 ? V1_HEAD_BYTES : HEAD_BYTES;
    case ENGN:
      return MAX_ENGINE_NAME_BYTES;
    case MODL:
      return v1 ? V1_MODL_BYTES : MODL_BYTES;
    case TALY:
      return v1 ? V1_TALY_BYTES : TALY_BYTES;
    // One byte per site. For version 2 and later ParseHead has checked the size by now; version 1
    // stores none, so the state's default size applies.
    case LATT:
      return Sites(state);
    case FRAM:
      return 4 * Sites(state);
    case RAND:
      return state.kinetics == KINETICS_STEPPED ? STEPPED_RAND_BYTES : CONTINUOUS_RAND_BYTES;
    case RECO:
      // Version 1 carries the series text itself, so only the chunk format and the file's own size
      // bound it.
      return v1 ? MAX_CHUNK_LENGTH : MAX_RECO_BYTES;
    case SERS:
      return MAX_SERS_BYTES;
    case XSER:
      return MAX_CHUNK_LENGTH;
    case MSNP:
      return MAX_MARK_DIRECTORY_BYTES;
    case HOPM:
      return HOPM_BYTES;
    // TAIL must be empty, and DecodeInto bounds unknown chunks without asking here.
    case TAIL:
    case CHUNK_KIND_COUNT:
      break;
  }
  return 0;
}

// The size and kinetics decide how long the other chunks are, so they are
// checked as soon as the header is read.
CheckpointReadResult CheckShape(const CheckpointState& state) {
  // Both codes are checked before anything branches on them, so that below a run that is not
  // stepped can only be continuous.
  if (state.kinetics != KINETICS_STEPPED && state.kinetics != KINETICS_CONTINUOUS) {
    return ValueProblem(CheckpointProblem::BAD_KINETICS, state.kinetics);
  }
  if (state.boundary != BOUNDARY_PERIODIC && state.boundary != BOUNDARY_ABSORBING) {
    return ValueProblem(CheckpointProblem::BAD_BOUNDARY, state.boundary);
  }
  // A stepped run has a single shape. index 1 makes the message name that rule instead of the
  // general range.
  if (state.kinetics == KINETICS_STEPPED) {
    if (state.boundary != BOUNDARY_ABSORBING) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_BOUNDARY, state.boundary);
      result.index = 1;
      return result;
    }
    if (state.size != LATTICE_SIZE) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_SIZE, state.size);
      result.index = 1;
      return result;
    }
  } else if (state.size < MIN_CONTINUOUS_SIZE || state.size > MAX_CONTINUOUS_SIZE || state.size % 2 != 0) {
    return ValueProblem(CheckpointProblem::BAD_SIZE, state.size);
  }
  return {};
}

CheckpointReadResult ParseHead(std::uint32_t version, const std::uint8_t* data, std::size_t length,
                               CheckpointState& state) {
  const std::size_t expected = version == 1 ? V1_HEAD_BYTES : HEAD_BYTES;
  // The length must be exact, as no field is optional; DecodeInto has only made sure of the 4
  // version bytes.
  if (length != expected) {
    return LengthProblem(CHUNK_TYPES[HEAD], length, expected);
  }
  if (version == 1) {
    // What version 1 could not say: a stepped run of the window's size,
    // with its recording options unrecorded.
    state.seed = GetU32(data + 4);
    state.randomState = GetU32(data + 8);
    state.tick = GetI64(data + 12);
    state.runTicks = GetI64(data + 20);
    // Selects the version-1 rules in CheckRecording and EncodeVersion1 on writing, so that a state
    // read from version 1 is also written as version 1.
    state.recordingKnown = false;
    return {};
  }
  const std::uint32_t size = GetU32(data + 4);
  // A size beyond int is clamped, as a plain cast would make it negative. CheckShape refuses the
  // clamped value just as well.
  state.size = size > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  state.kinetics = data[8];
  state.boundary = data[9];
  // Nothing but 0 and 1 is accepted, so that writing the state again gives the same byte.
  if (data[10] > 1) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FLAG, data[10]);
    result.chunk = "ended";
    return result;
  }
  state.ended = data[10] == 1;
  if (data[11] != 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FLAG, data[11]);
    result.chunk = "reserved";
    return result;
  }
  state.seed = GetU32(data + 12);
  state.tick = GetI64(data + 16);
  state.runTicks = GetI64(data + 24);
  state.time = GetF64(data + 32);
  state.untilCoverage = GetOptional(data + 40);
  state.untilTime = GetOptional(data + 48);
  CheckpointReadResult result = CheckShape(state);
  // Puts back the number the file holds, which the clamp may have changed: 4294967295 is reported
  // as such and not as 2147483647.
  if (result.problem == CheckpointProblem::BAD_SIZE) {
    result.value = size;
  }
  return result;
}

// Reads one known chunk's data into `state`; the chunk's CRC has been checked
// and its length is at most MaxChunkLength's.
CheckpointReadResult ParseChunk(ChunkKind kind, std::uint32_t version, const std::uint8_t* data,
                                std::size_t length, CheckpointState& state) {
  const char* type = CHUNK_TYPES[kind];
  const bool v1 = version == 1;
  switch (kind) {
    case HEAD:
      return ParseHead(version, data, length, state);
    case ENGN:
      // Printable ASCII from space to tilde; an empty name passes.
      if (!std::all_of(data, data + length, [](std::uint8_t b) { return b >= 0x20 && b < 0x7f; })) {
        return Problem(CheckpointProblem::BAD_ENGINE_NAME);
      }
      state.engine.assign(reinterpret_cast<const char*>(data), length);
      return {};
    case MODL:
      // For chunks of fixed size the longest length is also the only one. DecodeInto has refused
      // longer data, so what fails here is too short.
      if (length != MaxChunkLength(kind, version, state)) {
        return LengthProblem(type, length, MaxChunkLength(kind, version, state));
      }
      state.parameters.temperature = GetF64(data);
      for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        state.parameters.hopEnergy[c] = GetF64(data + 8 + 8 * c);
      }
      // Through a signed 32-bit value, so that a negative chance comes back negative and
      // CheckModel can refuse it: 0xffffffff becomes -1.
      state.parameters.depositChance = static_cast<std::int32_t>(GetU32(data + 8 + 8 * CLASS_COUNT));
      if (!v1) {
        state.flux = GetF64(data + V1_MODL_BYTES);
        state.attemptFrequency = GetF64(data + V1_MODL_BYTES + 8);
      }
      return {};
    case TALY:
      if (length != MaxChunkLength(kind, version, state)) {
        return LengthProblem(type, length, MaxChunkLength(kind, version, state));
      }
      state.tally.steps = GetI64(data);
      state.tally.hops = GetI64(data + 8);
      // Only the window's classes. HOPM fills the higher entries, so the two chunks may come in
      // either order.
      for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        state.tally.hopsByClass[c] = GetI64(data + 16 + 8 * c);
      }
      state.tally.deposits = GetI64(data + 16 + 8 * CLASS_COUNT);
      if (!v1) {
        state.lostDeposits = GetI64(data + V1_TALY_BYTES);
      }
      return {};
    case LATT:
      if (length != Sites(state)) {
        return LengthProblem(type, length, Sites(state));
      }
      // Copied as it comes; CheckSurface later tests that each site is 0 or 1.
      state.lattice.assign(data, data + length);
      return {};
    case FRAM:
      if (length != 4 * Sites(state)) {
        return LengthProblem(type, length, 4 * Sites(state));
      }
      state.frame.assign(data, data + length);
      return {};
    case RAND:
      if (length != MaxChunkLength(kind, version, state)) {
        return LengthProblem(type, length, MaxChunkLength(kind, version, state));
      }
      // The kinetics from HEAD decide the length and the meaning: one 32-bit state, or
      // GENERATOR_WORDS words of which the last is a position.
      if (state.kinetics == KINETICS_STEPPED) {
        state.randomState = GetU32(data);
      } else {
        for (std::size_t w = 0; w < GENERATOR_WORDS; ++w) {
          state.generatorWords[w] = GetU64(data + 8 * w);
        }
      }
      return {};
    case RECO: {
      if (v1) {
        // The fixed part must be there before it is read; it also keeps the subtraction for the
        // stream's size from wrapping.
        if (length < V1_RECO_HEAD_BYTES) {
          return LengthProblem(type, length, V1_RECO_HEAD_BYTES);
        }
        state.lastRowTick = GetI64(data);
        state.lastFrameTick = GetI64(data + 8);
        state.framesWritten = GetI64(data + 16);
        const std::uint64_t declared = GetU64(data + 24);
        if (!Inflate(data + V1_RECO_HEAD_BYTES, length - V1_RECO_HEAD_BYTES, declared, state.series)) {
          return UnsignedProblem(CheckpointProblem::BAD_SERIES, declared);
        }
        return {};
      }
      // A fixed part and then whole doubles: 48, 56 and 64 bytes pass, 50 does not. index tells a
      // short fixed part (0) from a broken list (1).
      if (length < RECO_HEAD_BYTES || (length - RECO_HEAD_BYTES) % 8 != 0) {
        CheckpointReadResult result = LengthProblem(type, length, RECO_HEAD_BYTES);
        result.index = length < RECO_HEAD_BYTES ? 0 : 1;
        return result;
      }
      state.statsEvery = GetI64(data);
      state.framesEvery = GetI64(data + 8);
      state.lastRowTick = GetI64(data + 16);
      state.lastFrameTick = GetI64(data + 24);
      state.framesWritten = GetI64(data + 32);
      state.marksReached = GetI64(data + 40);
      state.coverageMarks.clear();
      // A chunk of 64 bytes holds (64 - 48) / 8 = 2 marks.
      for (std::size_t at = RECO_HEAD_BYTES; at < length; at += 8) {
        state.coverageMarks.push_back(GetF64(data + at));
      }
      return {};
    }
    case SERS:
      // An empty chunk is valid and lists no series files; 26 bytes list two.
      if (length % SERIES_MARK_BYTES != 0) {
        CheckpointReadResult result = LengthProblem(type, length, SERIES_MARK_BYTES);
        result.index = 1;
        return result;
      }
      state.seriesFiles.clear();
      for (std::size_t at = 0; at < length; at += SERIES_MARK_BYTES) {
        // Role at 0, length at 1, CRC at 9, in the order EncodeVersion2 writes them.
        state.seriesFiles.push_back({data[at], GetU64(data + at + 1), GetU32(data + at + 9)});
      }
      return {};
    case MSNP:
      // A NUL inside the path would end it early wherever it is used as a C string.
      if (std::find(data, data + length, std::uint8_t{0}) != data + length) {
        return Problem(CheckpointProblem::BAD_MARK_DIRECTORY);
      }
      // Present even when the chunk is empty, which is a different state from a file without the
      // chunk.
      state.markSnapshotsDirectory.emplace(reinterpret_cast<const char*>(data), length);
      return {};
    case XSER: {
      if (length < V1_XSER_HEAD_BYTES) {
        return LengthProblem(type, length, V1_XSER_HEAD_BYTES);
      }
      const std::uint64_t declared = GetU64(data);
      if (!Inflate(data + V1_XSER_HEAD_BYTES, length - V1_XSER_HEAD_BYTES, declared, state.exactSeries)) {
        return UnsignedProblem(CheckpointProblem::BAD_SERIES, declared);
      }
      return {};
    }
    case HOPM: {
      if (length != HOPM_BYTES) {
        return LengthProblem(type, length, HOPM_BYTES);
      }
      for (const auto& [at, name] : {std::pair{2, "D/F given"}, std::pair{3, "reserved"}}) {
        if (data[at] > (at == 3 ? 0 : 1)) {
          CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FLAG, data[at]);
          result.chunk = name;
          result.index = 1;  // the hop model's, not the header's
          return result;
        }
      }
      // Raw codes; CheckHopModel tests their ranges before they are cast to enumerations.
      state.hopModel = data[0];
      state.landing = data[1];
      state.diffusionBarrier = GetF64(data + 4);
      state.bondEnergy = GetF64(data + 12);
      state.barrierGiven = GetU64(data + 20);
      // Behind four one-byte fields, two doubles and the 64-bit barrierGiven: 4 + 3 * 8 = 28.
      std::size_t at = 28;
      for (double& barrier : state.barriers) {
        barrier = GetF64(data + at);
        at += 8;
      }
      // The eight bytes of D/F are there either way and are stepped over below; with the flag at 0
      // their content is not looked at.
      if (data[2] == 1) {
        state.diffusionToFlux = GetF64(data + at);
      } else {
        state.diffusionToFlux.reset();
      }
      at += 8;
      for (std::size_t c = CLASS_COUNT; c < MAX_HOP_CLASS_COUNT; ++c, at += 8) {
        state.tally.hopsByClass[c] = GetI64(data + at);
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

// Whether the state needs version 3: anything but the window's hop classes
// with lost deposits and a flux given as such.
bool HasHopModel(const CheckpointState& state) {
  // The defaults of CheckpointState are thus what a missing HOPM chunk means. Changing one of them
  // would change the meaning of version-2 files already written.
  const CheckpointState defaults;
  return state.hopModel != defaults.hopModel || state.landing != defaults.landing || state.diffusionToFlux ||
         state.barrierGiven != 0 || state.barriers != defaults.barriers ||
         state.diffusionBarrier != defaults.diffusionBarrier || state.bondEnergy != defaults.bondEnergy ||
         std::any_of(std::begin(state.tally.hopsByClass) + CLASS_COUNT, std::end(state.tally.hopsByClass),
                     [](long long n) { return n != 0; });
}

// The reason travels in `chunk`, and DescribeCheckpointProblem appends it to its sentence.
CheckpointReadResult HopModelProblem(std::string why) {
  CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_MODEL);
  result.chunk = std::move(why);
  return result;
}

CheckpointReadResult CheckHopModel(const CheckpointState& state) {
  if (state.kinetics == KINETICS_STEPPED) {
    return HasHopModel(state) ? HopModelProblem("a stepped run has the window's hop classes and landing only")
                              : CheckpointReadResult{};
  }
  // Both codes are tested before the casts below, so that the model is built from known
  // enumerators only.
  if (state.hopModel > HOP_MODEL_TABLE) {
    return HopModelProblem("the hop model code " + std::to_string(state.hopModel) +
                           " is none of 0 (window), 1 (bond) and 2 (table)");
  }
  if (state.landing > LANDING_NEAREST) {
    return HopModelProblem("the landing code " + std::to_string(state.landing) +
                           " is neither 0 (lost) nor 1 (nearest)");
  }
  // Builds the engine's own model type from the state, so that ValidateContinuousHopModel can
  // judge it; an empty text from it means no objection.
  ContinuousModel model;
  model.size = state.size;
  model.temperature = state.parameters.temperature;
  model.attemptFrequency = state.attemptFrequency;
  model.hopModel = static_cast<HopModelKind>(state.hopModel);
  model.diffusionBarrier = state.diffusionBarrier;
  model.bondEnergy = state.bondEnergy;
  model.barrierGiven = state.barrierGiven;
  std::copy(state.barriers.begin(), state.barriers.end(), model.barrier);
  model.landing = static_cast<Landing>(state.landing);
  model.diffusionToFlux = state.diffusionToFlux;
  if (std::string why = ValidateContinuousHopModel(model); !why.empty()) return HopModelProblem(why);
  // A run of this model cannot have counted hops in classes the model does not have.
  for (int c = HopClassCount(model.hopModel); c < MAX_HOP_CLASS_COUNT; ++c) {
    if (state.tally.hopsByClass[c] != 0) {
      return HopModelProblem("it counts hops of class " + std::to_string(c) + ", which the window has not");
    }
  }
  return {};
}

// Checks the physical parameters and the stop conditions against the kinetics. The tests are
// written so that NaN fails them: NotFinite comes first or the comparison is negated, because NaN
// compares false with everything.
CheckpointReadResult CheckModel(const CheckpointState& state) {
  const bool stepped = state.kinetics == KINETICS_STEPPED;
  const ModelParameters& parameters = state.parameters;
  if (NotFinite(parameters.temperature) || parameters.temperature <= 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_TEMPERATURE, 0, parameters.temperature);
  }
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    if (NotFinite(parameters.hopEnergy[c]) || parameters.hopEnergy[c] < 0.0) {
      return IndexedProblem(CheckpointProblem::BAD_HOP_ENERGY, c, parameters.hopEnergy[c]);
    }
  }
  // The kinetics pick the rule: a stepped run needs a chance in 0 ... MAX_DEPOSIT_CHANCE, a
  // continuous one must leave it at 0.
  if (stepped ? parameters.depositChance < 0 || parameters.depositChance > MAX_DEPOSIT_CHANCE
              : parameters.depositChance != 0) {
    CheckpointReadResult result =
        ValueProblem(CheckpointProblem::BAD_DEPOSIT_CHANCE, parameters.depositChance, MAX_DEPOSIT_CHANCE);
    result.index = stepped ? 0 : 1;
    return result;
  }
  // The fields of the other kinetics stay zero, so that a state has one encoding.
  if (stepped ? state.flux != 0.0 : NotFinite(state.flux) || state.flux < 0.0) {
    // Here and in the next two checks index 1 says that a stepped run should not have the value at
    // all, index 0 that it is out of range.
    return IndexedProblem(CheckpointProblem::BAD_FLUX, stepped ? 1 : 0, state.flux);
  }
  if (stepped ? state.attemptFrequency != 0.0
              : NotFinite(state.attemptFrequency) || state.attemptFrequency <= 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_ATTEMPT_FREQUENCY, stepped ? 1 : 0, state.attemptFrequency);
  }
  if (stepped ? state.time != 0.0 : NotFinite(state.time) || state.time < 0.0) {
    return IndexedProblem(CheckpointProblem::BAD_TIME, stepped ? 1 : 0, state.time);
  }
  // A full layer, 1.0, is a valid stop and 0 is not; the negation refuses NaN.
  if (state.untilCoverage && (!(*state.untilCoverage > 0.0) || *state.untilCoverage > 1.0)) {
    return IndexedProblem(CheckpointProblem::BAD_STOP, 0, *state.untilCoverage);
  }
  // A stepped run has no simulated time, so a stop time of any value is refused there, with an
  // index of its own.
  if (state.untilTime && (stepped || NotFinite(*state.untilTime) || *state.untilTime < 0.0)) {
    return IndexedProblem(CheckpointProblem::BAD_STOP, stepped ? 2 : 1, *state.untilTime);
  }
  return {};
}

// Each kinetics has its own generator and must leave the other's state at zero: randomState for a
// stepped run, the words for a continuous one. index tells the four failures apart.
CheckpointReadResult CheckGenerator(const CheckpointState& state) {
  const auto& words = state.generatorWords;
  if (state.kinetics == KINETICS_STEPPED) {
    if (std::any_of(words.begin(), words.end(), [](std::uint64_t w) { return w != 0; })) {
      return IndexedProblem(CheckpointProblem::BAD_GENERATOR, 2);
    }
    return {};
  }
  if (state.randomState != 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_GENERATOR, state.randomState);
    result.index = 3;
    return result;
  }
  // The last word is not generator state but a position, which may equal the number of state words
  // before it, GENERATOR_WORDS - 1.
  if (words[GENERATOR_WORDS - 1] > GENERATOR_WORDS - 1) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_GENERATOR, words[GENERATOR_WORDS - 1], GENERATOR_WORDS - 1);
    result.index = 0;
    return result;
  }
  // All-zero words would make the generator draw zeros for ever.
  if (std::all_of(words.begin(), words.end() - 1, [](std::uint64_t w) { return w == 0; })) {
    return IndexedProblem(CheckpointProblem::BAD_GENERATOR, 1);
  }
  return {};
}

// Relies on CheckState having bounded the tick, so that STEPS_PER_TICK * tick cannot overflow. The
// checks build on each other: no count negative, then the steps against the ticks, then the other
// counts against the steps.
CheckpointReadResult CheckTally(const CheckpointState& state) {
  const bool stepped = state.kinetics == KINETICS_STEPPED;
  const RunTally& tally = state.tally;
  const bool negative = tally.steps < 0 || tally.hops < 0 || tally.deposits < 0 || state.lostDeposits < 0 ||
                        std::any_of(std::begin(tally.hopsByClass), std::end(tally.hopsByClass),
                                    [](long long n) { return n < 0; });
  // Refused first, because the conversions to unsigned further down would turn a negative count
  // into a huge one.
  if (negative) {
    return Problem(CheckpointProblem::NEGATIVE_TALLY);
  }
  // A run that ended at a stop condition may have ended at any step, and a
  // tick counts once its first step happened: 60 (tick - 1) < steps <= 60
  // tick, and 60 tick exactly unless the run has ended.
  const long long full = STEPS_PER_TICK * state.tick;
  // At tick 3 a run still going must have 180 steps and an ended one 121 ... 180. At tick 0 both
  // must have none.
  const bool fits = !state.ended
                        ? tally.steps == full
                        : tally.steps <= full && (state.tick == 0 || tally.steps > full - STEPS_PER_TICK);
  if (!fits) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::TALLY_STEPS, tally.steps, full);
    result.index = !state.ended ? 0 : 1;
    return result;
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
    // Leaving the loop early ends here as well. The sum may lie beyond what a signed value holds,
    // so it is capped before the cast.
    return ValueProblem(CheckpointProblem::TALLY_HOPS, tally.hops,
                        static_cast<long long>(std::min<unsigned long long>(byClass, LLONG_MAX)));
  }
  // Every continuous event is a hop or a deposit; both are at most the steps, so the sum cannot overflow.
  if (!stepped && tally.hops + tally.deposits != tally.steps) {
    return ValueProblem(CheckpointProblem::TALLY_EVENTS, tally.hops + tally.deposits, tally.steps);
  }
  // A continuous run can lose at most the deposits it made; a stepped run counts no losses.
  if (stepped ? state.lostDeposits != 0 : state.lostDeposits > tally.deposits) {
    CheckpointReadResult result =
        ValueProblem(CheckpointProblem::TALLY_LOST, state.lostDeposits, tally.deposits);
    result.index = stepped ? 1 : 0;
    return result;
  }
  return {};
}

CheckpointReadResult CheckSurface(const CheckpointState& state) {
  const std::size_t sites = Sites(state);
  // ParseChunk has settled this for a decoded file. For a state handed to EncodeCheckpoint it is
  // what keeps the loops below inside the vectors.
  if (state.lattice.size() != sites || state.frame.size() != 4 * sites) {
    CheckpointReadResult result = UnsignedProblem(CheckpointProblem::BAD_SIZE, state.lattice.size(), sites);
    result.index = 2;
    return result;
  }
  for (std::size_t i = 0; i < sites; ++i) {
    // The lattice's side goes along as the expected number, because Place needs it to turn the
    // index into x and y.
    if (state.lattice[i] != 0 && state.lattice[i] != 1) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_LATTICE_SITE,
                                                 static_cast<std::uint8_t>(state.lattice[i]), state.size);
      result.index = static_cast<int>(i);
      return result;
    }
  }
  // The fourth byte of a pixel is never written, so it stays as the frame was cleared.
  for (std::size_t pixel = 0; pixel < sites; ++pixel) {
    const std::uint8_t fourth = state.frame[pixel * FRAME_BYTES_PER_PIXEL + 3];
    if (fourth != 0) {
      CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FRAME_BYTE, fourth, state.size);
      result.index = static_cast<int>(pixel);
      return result;
    }
  }
  return {};
}

// The two kinds of state exclude each other: with unrecorded options it may hold series text, with
// known ones series files, stop conditions, rhythms and marks. The checks after the first branch
// apply to both.
CheckpointReadResult CheckRecording(const CheckpointState& state) {
  if (!state.recordingKnown) {
    // Version 1 holds none of these: a state with them cannot be written as it.
    const char* extra = state.kinetics != KINETICS_STEPPED                        ? "a continuous run"
                        : state.untilCoverage || state.untilTime                  ? "a stop condition"
                        : state.ended                                             ? "an ended run"
                        : !state.seriesFiles.empty()                              ? "series files"
                        : state.statsEvery != 0 || state.framesEvery != 0         ? "a row or frame rhythm"
                        : !state.coverageMarks.empty() || state.marksReached != 0 ? "coverage marks"
                                                                                  : nullptr;
    if (extra != nullptr) {
      CheckpointReadResult result = Problem(CheckpointProblem::NOT_VERSION_1);
      result.chunk = extra;
      return result;
    }
    for (const std::string* text : {&state.series, &state.exactSeries}) {
      // The same limit as in Inflate, so that a series that was written can be read back.
      if (text->size() > MAX_SERIES_BYTES) {
        CheckpointReadResult result =
            UnsignedProblem(CheckpointProblem::BAD_SERIES, text->size(), MAX_SERIES_BYTES);
        result.index = 1;
        return result;
      }
      // Each row ends with a newline, so text without one at its end stops inside a row. No text
      // at all is fine.
      if (!text->empty() && text->back() != '\n') {
        return Problem(CheckpointProblem::PARTIAL_SERIES);
      }
    }
  } else if (!state.series.empty() || !state.exactSeries.empty()) {
    return Problem(CheckpointProblem::SERIES_TEXT);
  }
  // Repeats the tests on the msnp chunk for states that come from a caller, and refuses a
  // directory in a version-1 state, since EncodeVersion1 has no chunk for it.
  if (state.markSnapshotsDirectory &&
      (!state.recordingKnown || state.markSnapshotsDirectory->size() > MAX_MARK_DIRECTORY_BYTES ||
       state.markSnapshotsDirectory->find('\0') != std::string::npos)) {
    return Problem(CheckpointProblem::BAD_MARK_DIRECTORY);
  }

  // Zero is allowed. For frames it means that none are written, which the last check in this
  // function relies on.
  if (state.statsEvery < 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_RHYTHM, state.statsEvery);
    result.chunk = "row";
    return result;
  }
  if (state.framesEvery < 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_RHYTHM, state.framesEvery);
    result.chunk = "frame";
    return result;
  }
  if (state.coverageMarks.size() > MAX_COVERAGE_MARKS) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_COVERAGE_MARK, state.coverageMarks.size(), MAX_COVERAGE_MARKS);
    result.index = -1;
    return result;
  }
  // Marks must rise strictly within (0, 1]: 0.1, 0.2, 0.2 fails at index 2. The negated comparison
  // refuses NaN too.
  double below = 0.0;
  for (std::size_t i = 0; i < state.coverageMarks.size(); ++i) {
    const double mark = state.coverageMarks[i];
    if (!(mark > below) || mark > 1.0) {
      return IndexedProblem(CheckpointProblem::BAD_COVERAGE_MARK, static_cast<int>(i), mark);
    }
    below = mark;
  }
  // Bounded here, before the frame count below adds it to the tick.
  if (state.marksReached < 0 || state.marksReached > static_cast<long long>(state.coverageMarks.size())) {
    return ValueProblem(CheckpointProblem::BAD_MARKS_REACHED, state.marksReached,
                        static_cast<long long>(state.coverageMarks.size()));
  }

  if (state.seriesFiles.size() > SERIES_ROLE_COUNT) {
    CheckpointReadResult result =
        UnsignedProblem(CheckpointProblem::BAD_SERIES_FILE, state.seriesFiles.size(), SERIES_ROLE_COUNT);
    result.index = 4;
    return result;
  }
  bool seen[SERIES_ROLE_COUNT] = {};
  for (const SeriesFileMark& mark : state.seriesFiles) {
    // Built before the tests and returned only when one fails. index picks the message, and
    // `expected` carries the length or the CRC, because `value` is taken by the role.
    CheckpointReadResult result = UnsignedProblem(CheckpointProblem::BAD_SERIES_FILE, mark.role);
    if (mark.role >= SERIES_ROLE_COUNT) {
      result.index = 0;
      return result;
    }
    // The role has been found in range just above, so it may index the table.
    if (seen[mark.role]) {
      result.index = 1;
      return result;
    }
    seen[mark.role] = true;
    if (mark.length > MAX_SERIES_FILE_BYTES) {
      result.index = 2;
      result.expected = mark.length;
      return result;
    }
    // crc32 of no bytes is 0.
    if (mark.length == 0 && mark.crc != 0) {
      result.index = 3;
      result.expected = mark.crc;
      return result;
    }
  }

  // Rows can exist only where there is a place for them: a series file, or in version 1 the stats
  // text. Without one the last row's tick has to be -1, the value for none.
  const bool rows = state.recordingKnown ? !state.seriesFiles.empty() : !state.series.empty();
  if (state.lastRowTick < -1 || state.lastRowTick > state.tick || (!rows && state.lastRowTick != -1)) {
    return ValueProblem(CheckpointProblem::BAD_ROW_TICK, state.lastRowTick, state.tick);
  }
  if (state.lastFrameTick < -1 || state.lastFrameTick > state.tick) {
    return ValueProblem(CheckpointProblem::BAD_FRAME_TICK, state.lastFrameTick, state.tick);
  }
  // At most one frame per tick, tick 0 included, and one per coverage mark;
  // none exactly when there is no last one.
  if (state.framesWritten < 0 || state.framesWritten > state.tick + 1 + state.marksReached ||
      (state.framesWritten == 0) != (state.lastFrameTick == -1)) {
    // With tick 10 and 2 marks reached, up to 10 + 1 + 2 = 13 frames are accepted.
    return ValueProblem(CheckpointProblem::BAD_FRAME_COUNT, state.framesWritten, state.lastFrameTick);
  }
  // A rhythm of 0 rules out every frame, those at coverage marks included. Version 1 leaves the
  // rhythm unrecorded at 0, so the rule holds only where it is known.
  if (state.recordingKnown && state.framesEvery == 0 && state.framesWritten != 0) {
    CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FRAME_COUNT, state.framesWritten);
    result.index = 1;
    return result;
  }
  return {};
}

// The checks a CRC cannot make: every field within its range and the counts
// agreeing with each other, so that a resumed run starts from a state some run
// could have reached.
CheckpointReadResult CheckState(const CheckpointState& state) {
  // Comes first, because the checks below branch on the kinetics and multiply the size.
  if (CheckpointReadResult result = CheckShape(state); result.problem != CheckpointProblem::NONE) {
    return result;
  }
  // Together with the next check this bounds the tick before CheckTally multiplies it by the steps
  // per tick.
  if (state.runTicks < 0 || state.runTicks > MAX_RUN_TICKS) {
    return ValueProblem(CheckpointProblem::BAD_RUN_LENGTH, state.runTicks, MAX_RUN_TICKS);
  }
  if (state.tick < 0 || state.tick > state.runTicks) {
    return ValueProblem(CheckpointProblem::BAD_TICK, state.tick, state.runTicks);
  }
  // The order counts: CheckModel has approved the temperature and attempt frequency before
  // CheckHopModel passes them on, and the first failure is the one reported.
  for (auto check : {CheckModel, CheckTally, CheckHopModel, CheckSurface, CheckGenerator, CheckRecording}) {
    if (CheckpointReadResult result = check(state); result.problem != CheckpointProblem::NONE) {
      return result;
    }
  }
  // Repeats ParseChunk's tests for states that come from a caller. A byte above 0x7f fails whether
  // char is signed or not.
  if (state.engine.size() > MAX_ENGINE_NAME_BYTES ||
      !std::all_of(state.engine.begin(), state.engine.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return Problem(CheckpointProblem::BAD_ENGINE_NAME);
  }
  return {};
}

// Whether the file is a snapshot: exactly a stepped lattice's bytes, all 0 or 1.
bool RestIsSnapshot(ByteSource& source, const std::uint8_t* start, std::size_t taken, std::size_t size) {
  const auto clean = [](const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b <= 1; });
  };
  // The bytes already taken are tested before Next is called, because a FileSource reuses the
  // buffer they lie in.
  if (size != SITE_COUNT || !clean(start, taken)) {
    return false;
  }
  // A read that fails or ends early counts as not being a snapshot.
  const std::uint8_t* rest = source.Next(size - taken);
  return rest != nullptr && clean(rest, size - taken);
}

// Decodes from `source`, whose length is `size` as far as is known; a source
// that ends early is a truncated file, one that fails an unreadable one.
CheckpointReadResult DecodeInto(ByteSource& source, std::uint64_t size, CheckpointState& state) {
  // For the cases where Next gave nullptr: the source's error decides between an unreadable and a
  // truncated file.
  const auto cutShort = [&source](std::uint64_t at, const char* type = nullptr) {
    if (source.Error() != 0) {
      CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
      result.systemError = source.Error();
      return result;
    }
    return TruncatedAt(at, type);
  };

  // ReadOpenFile has tested this for files, but DecodeCheckpoint passes on its caller's size as it
  // is.
  if (size > static_cast<std::uint64_t>(MAX_CHECKPOINT_BYTES)) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = static_cast<long long>(size);
    return result;
  }
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, CHECKPOINT_SIGNATURE_BYTES));
  // For an empty file the pointer may be null although nothing failed. That does no harm: the
  // branch below would also report a truncation at byte 0.
  const std::uint8_t* signature = source.Next(head);
  if (signature == nullptr) {
    return cutShort(0);
  }
  if (head < CHECKPOINT_SIGNATURE_BYTES ||
      std::memcmp(signature, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) != 0) {
    // A beginning of the signature is a checkpoint cut short; the empty file too.
    if (head < CHECKPOINT_SIGNATURE_BYTES && std::memcmp(signature, SIGNATURE, head) == 0) {
      return TruncatedAt(head);
    }
    // Decided before RestIsSnapshot, which may overwrite the buffer behind `signature`. If the
    // first four bytes survived and the others did not, a line-ending conversion is likely,
    // because CR, LF, ^Z and LF are among the last four.
    const bool damaged = head >= 4 && std::memcmp(signature, SIGNATURE, 4) == 0;
    if (RestIsSnapshot(source, signature, head, static_cast<std::size_t>(size))) {
      return Problem(CheckpointProblem::SNAPSHOT);
    }
    return Problem(damaged ? CheckpointProblem::SIGNATURE_DAMAGED : CheckpointProblem::FOREIGN);
  }

  // Set by HEAD, which the checks below force to be the first chunk, so no other chunk is judged
  // with version 0.
  std::uint32_t version = 0;
  bool seen[CHUNK_KIND_COUNT] = {};
  // Where the current chunk starts. It stays at or below `size`, since a chunk is weighed against
  // the rest before it is added, and so the subtractions below cannot wrap.
  std::uint64_t position = CHECKPOINT_SIGNATURE_BYTES;
  for (;;) {
    // A file cut exactly between two chunks is caught here too, because TAIL is the only way out
    // of the loop without a problem.
    if (size - position < CHUNK_HEADER_BYTES) {
      return TruncatedAt(size);
    }
    const std::uint8_t* header = source.Next(CHUNK_HEADER_BYTES);
    if (header == nullptr) {
      return cutShort(position);
    }
    // Length and type are copied out before Next is called again, because that call invalidates
    // `header`.
    const std::uint32_t length = GetU32(header);
    char type[4];
    std::memcpy(type, header + 4, 4);
    const bool lettered =
        std::all_of(type, type + 4, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (!lettered || length > MAX_CHUNK_LENGTH) {
      CheckpointReadResult result = Problem(CheckpointProblem::BAD_CHUNK_HEADER);
      result.offset = static_cast<long long>(position);
      return result;
    }
    // The header comes first, so that another version is refused by its number.
    if (position == CHECKPOINT_SIGNATURE_BYTES && std::memcmp(type, CHUNK_TYPES[HEAD], 4) != 0) {
      return ChunkProblem(CheckpointProblem::MISPLACED_CHUNK, type);
    }
    // Every length is weighed against what the file holds and what its kind
    // may have before a byte of it is read.
    if (size - position - CHUNK_HEADER_BYTES < std::uint64_t{length} + 4) {
      return TruncatedAt(size, type);
    }
    // Without a match `known` is the end of the table, whose index is CHUNK_KIND_COUNT, the kind
    // for unknown chunks.
    const auto* const known =
        std::find_if(std::begin(CHUNK_TYPES), std::end(CHUNK_TYPES),
                     [&type](const char* name) { return std::memcmp(name, type, 4) == 0; });
    auto kind = static_cast<ChunkKind>(known - std::begin(CHUNK_TYPES));
    // A chunk from another version falls under the rules for unknown ones. HEAD is exempt because
    // no version is known yet when it arrives.
    if (kind != HEAD && kind != CHUNK_KIND_COUNT && !InVersion(kind, version)) {
      kind = CHUNK_KIND_COUNT;
    }
    if (kind == CHUNK_KIND_COUNT) {
      // An unknown critical chunk is read (the file bounds it) so that damage
      // to a known chunk's type shows as damage.
      if (!IsCritical(type) && length > MAX_ANCILLARY_CHUNK_BYTES) {
        CheckpointReadResult result =
            UnsignedProblem(CheckpointProblem::LARGE_CHUNK, length, MAX_ANCILLARY_CHUNK_BYTES);
        result.chunk.assign(type, 4);
        return result;
      }
    } else if (kind == HEAD) {
      // The version first: another version's header may be laid out differently.
      if (length < 4) {
        return LengthProblem(type, length, HEAD_BYTES);
      }
    } else if (length > MaxChunkLength(kind, version, state)) {
      // The engine name has a message of its own, the same that ParseChunk and CheckState give.
      if (kind == ENGN) {
        return Problem(CheckpointProblem::BAD_ENGINE_NAME);
      }
      return LengthProblem(type, length, MaxChunkLength(kind, version, state));
    }
    // Refused before its data is read. Only known chunks are tracked, so an unknown ancillary one
    // may repeat.
    if (kind != CHUNK_KIND_COUNT && seen[kind]) {
      return ChunkProblem(CheckpointProblem::DUPLICATE_CHUNK, type);
    }

    // Data and CRC are taken in one piece, because a second call would invalidate the pointer to
    // the first.
    const std::uint8_t* body = source.Next(std::size_t{length} + 4);
    // The size promised these bytes, so either the read failed or the file has shrunk since it was
    // measured.
    if (body == nullptr) {
      return cutShort(position + CHUNK_HEADER_BYTES, type);
    }
    // Type first and then data, the same bytes PutChunk sums in one go.
    const std::uint32_t crc = Crc(Crc(0, reinterpret_cast<const std::uint8_t*>(type), 4), body, length);
    if (GetU32(body + length) != crc) {
      return ChunkProblem(CheckpointProblem::DAMAGED_CHUNK, type);
    }
    position += CHUNK_FRAMING_BYTES + length;
    if (kind == CHUNK_KIND_COUNT) {
      if (IsCritical(type)) {
        return ChunkProblem(CheckpointProblem::UNKNOWN_CRITICAL, type);
      }
      continue;
    }
    seen[kind] = true;
    if (kind == HEAD) {
      version = GetU32(body);
      if (version < 1 || version > CHECKPOINT_VERSION) {
        return ValueProblem(CheckpointProblem::WRONG_VERSION, version, CHECKPOINT_VERSION);
      }
      // Version 1 has no bound of its own, because its series text grows with the run; only the
      // general limit applies to it.
      const std::size_t bound = version == 2 ? MAX_CHECKPOINT_V2_BYTES : MAX_CHECKPOINT_V3_BYTES;
      if (version >= 2 && size > bound) {
        // index carries the version, which makes the message quote this tighter bound.
        CheckpointReadResult result = UnsignedProblem(CheckpointProblem::TOO_LARGE, version, bound);
        result.offset = static_cast<long long>(size);
        result.index = static_cast<int>(version);
        return result;
      }
    }
    // HEAD passes through here too; ParseHead then tests its length against the version just read.
    if (CheckpointReadResult result = ParseChunk(kind, version, body, length, state);
        result.problem != CheckpointProblem::NONE) {
      return result;
    }
    if (kind == TAIL) {
      break;
    }
  }
  // `position` falls short when bytes follow TAIL. More finds bytes added after the size was
  // taken; how many is unknown, hence -1.
  if (position != size || source.More()) {
    CheckpointReadResult result = Problem(CheckpointProblem::TRAILING_BYTES);
    result.offset = position < size ? static_cast<long long>(size - position) : -1;
    return result;
  }
  // Only critical chunks are demanded. Without engn, xser or msnp the state keeps its defaults for
  // them.
  for (int kind = 0; kind < CHUNK_KIND_COUNT; ++kind) {
    const auto chunkKind = static_cast<ChunkKind>(kind);
    if (!seen[kind] && IsCritical(CHUNK_TYPES[kind]) && InVersion(chunkKind, version)) {
      return ChunkProblem(CheckpointProblem::MISSING_CHUNK, CHUNK_TYPES[kind]);
    }
  }
  return CheckState(state);
}

// Works on the open descriptor and not on the path, so the file examined is the file read, even if
// the path is replaced meanwhile.
CheckpointReadResult ReadOpenFile(int fd, CheckpointState& out) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
    result.systemError = errno;
    return result;
  }
  // A directory can be opened for reading, so it is caught here and given the system's own error
  // for it.
  if (S_ISDIR(info.st_mode)) {
    CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
    result.systemError = EISDIR;
    return result;
  }
  // A pipe or a device might never end, or never begin.
  if (!S_ISREG(info.st_mode)) {
    return Problem(CheckpointProblem::NOT_REGULAR);
  }
  // Tested on the signed size, before it is cast to unsigned for DecodeInto.
  if (info.st_size > MAX_CHECKPOINT_BYTES) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = info.st_size;
    return result;
  }
  FileSource source(fd);
  auto state = std::make_unique<CheckpointState>();
  CheckpointReadResult result = DecodeInto(source, static_cast<std::uint64_t>(info.st_size), *state);
  if (result.problem == CheckpointProblem::NONE) {
    out = std::move(*state);
  }
  return result;
}

std::string Unsigned(unsigned long long value) { return std::to_string(value); }

// Undoes the storage of ValueProblem: -3 was kept as 2^64 - 3 and is printed as -3 again.
std::string Integer(const CheckpointReadResult& result, unsigned long long value) {
  return result.isSigned ? std::to_string(static_cast<long long>(value)) : std::to_string(value);
}

// Takes the number as text, so that signed and unsigned counts share it: "1" gives "1 byte", "0"
// gives "0 bytes".
std::string Plural(const std::string& count, const char* noun) {
  return count + " " + noun + (count == "1" ? "" : "s");
}

// Six significant digits, so a finite value takes at most 13 characters, as in -1.23457e+308, and
// fits the buffer.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// "(x 3, y 1)" for a site or pixel index on a lattice of `expected` sites a side.
std::string Place(const CheckpointReadResult& result) {
  // At least 1, so that a missing size cannot divide by zero. With 150 sites a side, index 153
  // gives x 3, y 1: sites run along x first.
  const auto side = static_cast<long long>(std::max<unsigned long long>(result.expected, 1));
  return "(x " + std::to_string(result.index % side) + ", y " + std::to_string(result.index / side) + ")";
}

const char* RoleName(unsigned long long role) {
  switch (role) {
    case SERIES_STATS:
      return "stats";
    case SERIES_STATS_EXACT:
      return "stats-exact";
    case SERIES_SIZES:
      return "sizes";
    case SERIES_CAPTURE_ZONES:
      return "capture-zones";
    default:
      return "unknown";
  }
}

// The field order mirrors the version-1 branches of ParseHead and ParseChunk, so both sides must
// change together. What version 1 has no field for is dropped without notice, which is why
// CheckRecording refuses a state that holds any such recording option.
void EncodeVersion1(const CheckpointState& state, const std::vector<std::uint8_t>& statsPacked,
                    const std::vector<std::uint8_t>& exactPacked, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> data;
  PutU32(data, 1);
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
  for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
    PutI64(data, state.tally.hopsByClass[c]);
  }
  PutI64(data, state.tally.deposits);
  PutChunk(out, TALY, data);

  // Sites are one byte wide, so the lattice's storage is already the chunk's data.
  const auto* sites = reinterpret_cast<const std::uint8_t*>(state.lattice.data());
  data.assign(sites, sites + state.lattice.size());
  PutChunk(out, LATT, data);
  PutChunk(out, FRAM, state.frame);

  data.clear();
  PutI64(data, state.lastRowTick);
  PutI64(data, state.lastFrameTick);
  PutI64(data, state.framesWritten);
  // The inflated length goes ahead of the stream, as Inflate needs it to bound its work and to
  // judge the result.
  PutU64(data, state.series.size());
  data.insert(data.end(), statsPacked.begin(), statsPacked.end());
  PutChunk(out, RECO, data);

  // Left out when empty, which reads back as empty text. The stats stream in RECO is written even
  // for an empty series, because its reader demands a complete stream.
  if (!state.exactSeries.empty()) {
    data.clear();
    PutU64(data, state.exactSeries.size());
    data.insert(data.end(), exactPacked.begin(), exactPacked.end());
    PutChunk(out, XSER, data);
  }
  PutChunk(out, TAIL, {});
}

// Version 2, or 3 with the hop model's chunk when the state has one.
void EncodeVersion2(const CheckpointState& state, std::vector<std::uint8_t>& out) {
  // Decides the version number and whether HOPM is written. The two must agree, because a reader
  // refuses HOPM in version 2 and misses it in version 3.
  const bool hopModel = HasHopModel(state);
  std::vector<std::uint8_t> data;
  PutU32(data, hopModel ? 3 : 2);
  PutU32(data, static_cast<std::uint32_t>(state.size));
  PutU8(data, state.kinetics);
  PutU8(data, state.boundary);
  PutU8(data, state.ended ? 1 : 0);
  // The reserved byte; ParseHead refuses anything but 0.
  PutU8(data, 0);
  PutU32(data, state.seed);
  PutI64(data, state.tick);
  PutI64(data, state.runTicks);
  PutF64(data, state.time);
  PutOptional(data, state.untilCoverage);
  PutOptional(data, state.untilTime);
  PutChunk(out, HEAD, data);

  data.assign(state.engine.begin(), state.engine.end());
  PutChunk(out, ENGN, data);

  data.clear();
  PutF64(data, state.parameters.temperature);
  for (const double energy : state.parameters.hopEnergy) {
    PutF64(data, energy);
  }
  PutU32(data, static_cast<std::uint32_t>(state.parameters.depositChance));
  PutF64(data, state.flux);
  PutF64(data, state.attemptFrequency);
  PutChunk(out, MODL, data);

  data.clear();
  PutI64(data, state.tally.steps);
  PutI64(data, state.tally.hops);
  for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
    PutI64(data, state.tally.hopsByClass[c]);
  }
  PutI64(data, state.tally.deposits);
  PutI64(data, state.lostDeposits);
  PutChunk(out, TALY, data);

  if (hopModel) {
    data.clear();
    PutU8(data, state.hopModel);
    PutU8(data, state.landing);
    PutU8(data, state.diffusionToFlux ? 1 : 0);
    PutU8(data, 0);
    PutF64(data, state.diffusionBarrier);
    PutF64(data, state.bondEnergy);
    PutU64(data, state.barrierGiven);
    for (const double barrier : state.barriers) PutF64(data, barrier);
    // Written even when not given, to keep the chunk's fixed length; the flag byte tells the
    // reader to ignore it.
    PutF64(data, state.diffusionToFlux.value_or(0.0));
    for (std::size_t c = CLASS_COUNT; c < MAX_HOP_CLASS_COUNT; ++c) PutI64(data, state.tally.hopsByClass[c]);
    PutChunk(out, HOPM, data);
  }

  const auto* sites = reinterpret_cast<const std::uint8_t*>(state.lattice.data());
  data.assign(sites, sites + state.lattice.size());
  PutChunk(out, LATT, data);
  PutChunk(out, FRAM, state.frame);

  data.clear();
  // The same choice as in ParseChunk. Leaving out the other generator loses nothing, because
  // CheckGenerator demands that it is zero.
  if (state.kinetics == KINETICS_STEPPED) {
    PutU32(data, state.randomState);
  } else {
    for (const std::uint64_t word : state.generatorWords) {
      PutU64(data, word);
    }
  }
  PutChunk(out, RAND, data);

  data.clear();
  PutI64(data, state.statsEvery);
  PutI64(data, state.framesEvery);
  PutI64(data, state.lastRowTick);
  PutI64(data, state.lastFrameTick);
  PutI64(data, state.framesWritten);
  PutI64(data, state.marksReached);
  for (const double mark : state.coverageMarks) {
    PutF64(data, mark);
  }
  PutChunk(out, RECO, data);

  data.clear();
  // With no files the chunk is still written, empty, because SERS is critical and a reader would
  // report it as missing.
  for (const SeriesFileMark& mark : state.seriesFiles) {
    PutU8(data, mark.role);
    PutU64(data, mark.length);
    PutU32(data, mark.crc);
  }
  PutChunk(out, SERS, data);

  // A directory that is present but empty still gets its chunk, so that it reads back as present.
  if (state.markSnapshotsDirectory) {
    data.assign(state.markSnapshotsDirectory->begin(), state.markSnapshotsDirectory->end());
    PutChunk(out, MSNP, data);
  }

  PutChunk(out, TAIL, {});
}

}  // namespace

// Does not run CheckState, so a reader may refuse the bytes of a state that breaks its rules.
// EncodeCheckpoint is the way in with the checks.
std::vector<std::uint8_t> EncodeCheckpointUnchecked(const CheckpointState& state) {
  std::vector<std::uint8_t> out(std::begin(SIGNATURE), std::end(SIGNATURE));
  if (state.recordingKnown) {
    EncodeVersion2(state, out);
  } else {
    EncodeVersion1(state, DeflateSeries(state.series), DeflateSeries(state.exactSeries), out);
  }
  return out;
}

CheckpointReadResult EncodeCheckpoint(const CheckpointState& state, std::vector<std::uint8_t>& bytes) {
  // The same checks a reader makes at its end, so that a state which could not be read back is not
  // written.
  if (CheckpointReadResult result = CheckState(state); result.problem != CheckpointProblem::NONE) {
    return result;
  }
  std::vector<std::uint8_t> out = EncodeCheckpointUnchecked(state);
  // Only series text can make a file longer than a reader takes.
  if (out.size() > static_cast<std::size_t>(MAX_CHECKPOINT_BYTES)) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = static_cast<long long>(out.size());
    return result;
  }
  // Replaced only now, so a refused state leaves the caller's bytes as they were.
  bytes = std::move(out);
  return {};
}

CheckpointReadResult DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointState& out) {
  // Decoded aside, so that a file refused half-way leaves `out` as it was.
  auto state = std::make_unique<CheckpointState>();
  // The source points into `data`, and ParseChunk copies what it keeps, so the caller's bytes are
  // needed only during this call.
  MemorySource source(data, size);
  CheckpointReadResult result = DecodeInto(source, size, *state);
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
  CheckpointReadResult result;
  try {
    result = ReadOpenFile(fd, out);
  } catch (...) {
    // Out of memory for a large lattice: the caller may go on, without the descriptor.
    close(fd);
    throw;
  }
  // An error number was copied into `result` before this, so it does not matter what close does to
  // errno.
  close(fd);
  return result;
}

// Looks at the signature alone, so a file that passes may still be refused by DecodeCheckpoint.
// The size is tested first to keep memcmp inside the data.
bool LooksLikeCheckpoint(const std::uint8_t* data, std::size_t size) {
  return size >= CHECKPOINT_SIGNATURE_BYTES && std::memcmp(data, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) == 0;
}

// With known options the roles come from the listed files, in their order; in version 1 they
// follow from which texts are not empty.
std::vector<std::uint8_t> SeriesRoles(const CheckpointState& state) {
  std::vector<std::uint8_t> roles;
  if (state.recordingKnown) {
    for (const SeriesFileMark& mark : state.seriesFiles) {
      roles.push_back(mark.role);
    }
  } else {
    if (!state.series.empty()) {
      roles.push_back(SERIES_STATS);
    }
    if (!state.exactSeries.empty()) {
      roles.push_back(SERIES_STATS_EXACT);
    }
  }
  return roles;
}

std::string DescribeCheckpointProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string& chunk = result.chunk;
  // Formatted once for all the cases; those whose problem sets neither number do not use them.
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  const std::string offset = std::to_string(result.offset);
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
      // index is the version when the file went over that version's own bound; the wording with 1
      // GiB is for the general limit.
      if (result.index >= 2) {
        return "it is " + Plural(offset, "byte") + " long, more than the " + expected + " a version-" +
               std::to_string(result.index) + " checkpoint may be";
      }
      if (result.offset < 0) {
        return "it is longer than the 1 GiB a checkpoint may be";
      }
      return "it is " + Plural(offset, "byte") + " long, more than the 1 GiB a checkpoint may be";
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
        return "it is truncated at byte " + offset;
      }
      return "it is truncated at byte " + offset + ", inside chunk " + chunk;
    case P::BAD_CHUNK_HEADER:
      return "the chunk header at byte " + offset + " is damaged";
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
    case P::WRONG_CHUNK_LENGTH: {
      const std::string length = "chunk " + chunk + " is " + Plural(value, "byte") + " long, ";
      // For lengths that must be a multiple, as in "chunk SERS is 14 bytes long, not 13 per series
      // file".
      if (result.index == 1) {
        return length + "not " + expected +
               (chunk == "SERS" ? " per series file" : " plus 8 per coverage mark");
      }
      // These hold a list or a stream after a fixed part.
      if (chunk == "RECO" || chunk == "xser" || chunk == "SERS") {
        return length + (result.value > result.expected ? "more than " : "less than ") + expected;
      }
      return length + "not " + expected;
    }
    case P::LARGE_CHUNK:
      return "chunk " + chunk + " is " + Plural(value, "byte") + " long, more than the " + expected +
             " a chunk this Dravik skips may be";
    case P::WRONG_VERSION:
      return "it is version " + value + "; this Dravik reads versions 1 to " + expected;
    case P::TRAILING_BYTES:
      // The -1 from DecodeInto: more bytes were noticed but not counted.
      if (result.offset < 0) {
        return "it goes on after its end chunk";
      }
      return "it goes on for " + Plural(offset, "byte") + " after its end chunk";
    case P::BAD_SERIES:
      // index 1 comes from CheckRecording, for text too long to store; otherwise Inflate has
      // refused a stream.
      if (result.index == 1) {
        return "its statistics series of " + Plural(value, "byte") + " is longer than the " + expected +
               " a checkpoint holds";
      }
      return "its statistics series is damaged (it does not inflate to the " + Plural(value, "byte") +
             " it declares)";
    case P::PARTIAL_SERIES:
      return "its statistics series ends inside a row";
    case P::BAD_TICK:
      // Cast back, because the stored value is unsigned and could not be below zero.
      if (static_cast<long long>(result.value) < 0) {
        return "the tick " + value + " is negative";
      }
      return "the tick " + value + " lies past the run's end at tick " + expected;
    case P::BAD_RUN_LENGTH:
      return "the run length of " + Plural(value, "tick") + " is outside 0 ... " + expected;
    case P::BAD_TEMPERATURE:
      return "the temperature " + Number(result.number) + " K is not a finite positive number";
    case P::BAD_HOP_ENERGY:
      return "the hop energy of class " + std::to_string(result.index) + ", " + Number(result.number) +
             " eV, is not a finite number >= 0";
    case P::BAD_DEPOSIT_CHANCE:
      if (result.index == 1) {
        return "a continuous run has no deposit chance, yet it is " + value;
      }
      return "the deposit chance " + value + " is outside 0 ... " + expected;
    case P::NEGATIVE_TALLY:
      return "the tally holds a negative count";
    case P::TALLY_STEPS:
      // Without this case tick 0 would be worded as a range starting at -59.
      if (result.index == 1 && result.expected == 0) {
        return "the tally counts " + Plural(value, "step") + ", not 0 (no tick has begun)";
      }
      // For an expected 180 the range reads 121 ... 180, as 180 - 60 + 1 = 121.
      if (result.index == 1) {
        return "the tally counts " + Plural(value, "step") + ", not " +
               std::to_string(static_cast<long long>(result.expected) - STEPS_PER_TICK + 1) + " ... " +
               expected + " (" + std::to_string(STEPS_PER_TICK) + " per tick, the last cut short)";
      }
      return "the tally counts " + Plural(value, "step") + ", not " + expected + " (" +
             std::to_string(STEPS_PER_TICK) + " per tick)";
    case P::TALLY_HOPS:
      return "the tally counts " + Plural(value, "hop") + " in all but " + expected + " by class";
    case P::TALLY_EXCESS:
      return "the tally counts more hops or deposits than steps";
    case P::TALLY_EVENTS:
      return "the tally's hops and deposits come to " + value + ", not its " + Plural(expected, "step") +
             " (every event is one or the other)";
    case P::TALLY_LOST:
      if (result.index == 1) {
        return "a stepped run loses no deposits, yet the tally counts " + value;
      }
      return "the tally counts " + value + " lost deposits, more than its " + expected + " deposits";
    case P::BAD_LATTICE_SITE:
      return "the lattice holds a byte other than 0 and 1 at site " + std::to_string(result.index) + " " +
             Place(result) + ": " + value;
    case P::BAD_FRAME_BYTE:
      return "the frame's pixel " + std::to_string(result.index) + " " + Place(result) + " has " + value +
             " in its fourth byte, not 0";
    case P::BAD_ROW_TICK:
      // A tick inside the range can have failed only because there is no series to hold a row.
      if (static_cast<long long>(result.value) >= -1 && result.value <= result.expected) {
        return "no series is written, yet its last row is at tick " + value;
      }
      return "the last statistics row's tick " + value + " is outside -1 ... " + expected;
    case P::BAD_FRAME_TICK:
      return "the last frame's tick " + value + " is outside -1 ... " + expected;
    case P::BAD_FRAME_COUNT:
      if (result.index == 1) {
        return "the count of " + Plural(value, "frame") + " does not fit a run that writes none";
      }
      return "the count of " + Plural(value, "frame") + " does not fit the last frame's tick " + expected;
    case P::BAD_ENGINE_NAME:
      return "the engine name is not a short line of printable text";
    case P::BAD_KINETICS:
      return "the kinetics code " + value + " is neither 0 (stepped) nor 1 (continuous)";
    case P::BAD_BOUNDARY:
      if (result.index == 1) {
        return "a stepped run's boundary is absorbing (1), not " + value;
      }
      return "the boundary code " + value + " is neither 0 (periodic) nor 1 (absorbing)";
    case P::BAD_SIZE:
      if (result.index == 1) {
        return "a stepped run's lattice is 150 x 150, not " + value + " x " + value;
      }
      if (result.index == 2) {
        return "the lattice or the frame does not have the " + Plural(expected, "site") + " of its size";
      }
      return "the lattice size " + value + " is not an even number in " +
             std::to_string(MIN_CONTINUOUS_SIZE) + " ... " + std::to_string(MAX_CONTINUOUS_SIZE);
    case P::BAD_FLUX:
      if (result.index == 1) {
        return "a stepped run has no flux, yet it is " + Number(result.number);
      }
      return "the flux " + Number(result.number) + " ML/s is not a finite number >= 0";
    case P::BAD_ATTEMPT_FREQUENCY:
      if (result.index == 1) {
        return "a stepped run has no attempt frequency, yet it is " + Number(result.number);
      }
      return "the attempt frequency " + Number(result.number) + " /s is not a finite positive number";
    case P::BAD_TIME:
      if (result.index == 1) {
        return "a stepped run has no simulated time, yet it is " + Number(result.number);
      }
      return "the simulated time " + Number(result.number) + " s is not a finite number >= 0";
    case P::BAD_HOP_MODEL:
      return "its hop model cannot be: " + result.chunk;
    case P::BAD_STOP:
      if (result.index == 0) {
        return "the stop coverage " + Number(result.number) + " is outside (0, 1]";
      }
      if (result.index == 2) {
        return "a stepped run has no simulated time to stop at, yet it stops at " + Number(result.number) +
               " s";
      }
      return "the stop time " + Number(result.number) + " s is not a finite number >= 0";
    case P::BAD_FLAG:
      if (result.index == 1) {
        return chunk == "reserved" ? "the hop model's reserved byte is " + value + ", not 0"
                                   : "the hop model's flag '" + chunk + "' is " + value + ", not 0 or 1";
      }
      if (chunk == "reserved") {
        return "the header's reserved byte is " + value + ", not 0";
      }
      return "the header's flag '" + chunk + "' is " + value + ", not 0 or 1";
    case P::BAD_GENERATOR:
      // The numbers are those CheckGenerator sets; its 3 falls to the default.
      switch (result.index) {
        case 0:
          return "the generator's position " + value + " is outside 0 ... " + expected;
        case 1:
          return "the generator's state words are all zero, a state it never reaches";
        case 2:
          return "a stepped run has no 64-bit generator, yet its state words are set";
        default:
          return "a continuous run has no 15-bit generator, yet its state is " + value;
      }
    case P::BAD_RHYTHM:
      return "the " + chunk + " rhythm of " + Plural(value, "tick") + " is negative";
    case P::BAD_COVERAGE_MARK:
      // -1 stands for a list that is too long, because 0 and above are places in it.
      if (result.index < 0) {
        return "it lists " + value + " coverage marks, more than " + expected;
      }
      return "coverage mark " + std::to_string(result.index) + ", " + Number(result.number) +
             ", is not in (0, 1] and above the mark before it";
    case P::BAD_MARKS_REACHED:
      return "the count of " + value + " coverage marks reached is outside 0 ... " + expected;
    case P::BAD_SERIES_FILE:
      switch (result.index) {
        case 0:
          return "the series file role " + value +
                 " is not 0 (stats), 1 (stats-exact), 2 (sizes) or 3 (capture-zones)";
        case 1:
          return "the " + std::string(RoleName(result.value)) + " series file is listed twice";
        case 2:
          // Here `expected` holds the file's length, as `value` is taken by the role.
          return "the " + std::string(RoleName(result.value)) + " series file's length " + expected +
                 " is more than " + Unsigned(MAX_SERIES_FILE_BYTES);
        case 3:
          return "the empty " + std::string(RoleName(result.value)) + " series file's CRC is " + expected +
                 ", not 0";
        default:
          return "it lists " + value + " series files, more than " + expected;
      }
    case P::NOT_VERSION_1:
      return "its recording options are unrecorded, as only version 1 leaves them, yet it holds " + chunk +
             ", which version 1 cannot";
    case P::SERIES_TEXT:
      return "it holds series text, which only a version-1 checkpoint carries: version 2 keeps series in "
             "their files";
    case P::BAD_MARK_DIRECTORY:
      return "the folder of its snapshots at coverage marks holds a NUL byte or is over " +
             std::to_string(MAX_MARK_DIRECTORY_BYTES) + " bytes";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that compilers
  // which check switches over enumerations can point out a missing case.
  return "";
}

// Fills only what the simulation's globals hold. Tick, run length, tally, stop conditions and
// recording fields stay as they are in `state`, so the caller has to set them before encoding.
void CaptureSimulation(CheckpointState& state) {
  state.kinetics = KINETICS_STEPPED;
  state.boundary = BOUNDARY_ABSORBING;
  state.size = LATTICE_SIZE;
  state.lattice.assign(std::begin(g_lattice), std::end(g_lattice));
  state.frame.assign(std::begin(g_frame), std::end(g_frame));
  state.randomState = g_randomState;
  // Cleared in case the state was used for a continuous run before, since CheckGenerator refuses a
  // stepped state with any word set.
  state.generatorWords = {};
  state.parameters = CurrentModelParameters();
}

void RestoreSimulation(const CheckpointState& state) {
  // The vectors must have exactly the globals' sizes, or the copies below would read past their
  // ends.
  if (state.kinetics != KINETICS_STEPPED || state.lattice.size() != sizeof g_lattice ||
      state.frame.size() != sizeof g_frame) {
    // A caller's mistake, not a file's: files are checked before they get here.
    std::abort();
  }
  std::memcpy(g_lattice, state.lattice.data(), sizeof g_lattice);
  std::memcpy(g_frame, state.frame.data(), sizeof g_frame);
  g_randomState = state.randomState;
  SetModelParameters(state.parameters);
  // Comes last, when lattice, frame, random state and parameters are all the restored ones.
  SyncFastEngine();
}

}  // namespace dravik
