// The checkpoint's file format: chunks, their encoding and their decoding.

#include "snapshot/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "simulation/exact_number.h"
#include "snapshot/checkpoint_format.h"
#include "snapshot/checkpoint_testing.h"

namespace dravik {

namespace checkpoint_detail {

// The decoder uses this twice: a kind the file's version lacks is handled as an unknown chunk, and
// a critical kind the version has must be present by the end. So XSER is known only to version 1,
// HOPM from version 3, and VALS and SHAP from version 4.
bool InVersion(ChunkKind kind, std::uint32_t version) {
  if (version == 1) {
    return kind != RAND && kind != SERS && kind != HOPM && kind != MSNP && kind != STRT && kind != VALS &&
           kind != SHAP && kind != MONO;
  }
  return kind != XSER && (kind != HOPM || version >= 3) && ((kind != VALS && kind != SHAP) || version >= 4);
}

// Continues a running checksum, so Crc(Crc(0, type, 4), body, n) equals one pass over type and
// body laid end to end. The decoder relies on this, because it holds the two in separate buffers
// while PutChunk has them contiguous.
std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  // crc32 takes a uInt; a series may be longer.
  while (size > 0) {
    // The bound keeps each piece inside a 32-bit uInt. A run of 2.5 GiB goes through as 1 GiB, 1
    // GiB and 0.5 GiB, each call starting from the checksum of the one before.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1U << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, piece));
    bytes += piece;
    size -= piece;
  }
  return crc;
}

// Appends length, type, data and CRC, so an empty chunk still takes 4 + 4 + 0 + 4 = 12 bytes. The
// length counts the data alone, and the CRC covers type and data but not the length.
void PutChunk(std::vector<std::uint8_t>& out, ChunkKind kind, const std::vector<std::uint8_t>& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index and not as a pointer, since the inserts below may reallocate the vector.
  const std::size_t typeStart = out.size();
  out.insert(out.end(), CHUNK_TYPES[kind], CHUNK_TYPES[kind] + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, Crc(0, out.data() + typeStart, out.size() - typeStart));
}

}  // namespace checkpoint_detail

using namespace checkpoint_detail;

namespace {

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

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  const std::uint8_t* Next(std::size_t count) override {
    // m_position never passes m_size, so the subtraction cannot wrap, whereas m_position + count
    // could overflow for a huge count. A refused request leaves the position where it was.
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
  explicit FileSource(int fd) : m_fd(fd) {}
  const std::uint8_t* Next(std::size_t count) override {
    // Resizing may move the buffer and the read overwrites it, so the pointer from the previous
    // call is dead from here on. Callers must copy or finish with earlier bytes first.
    m_buffer.resize(count);
    std::size_t done = 0;
    // read may return fewer bytes than asked for, so the loop goes on from `done` until the whole
    // piece is there.
    while (done < count) {
      const ssize_t got = read(m_fd, m_buffer.data() + done, count - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        // A read of 0 is the end of the file and leaves the error at 0, which is how DecodeInto
        // tells a truncated file from an unreadable one.
        m_error = got < 0 ? errno : 0;
        return nullptr;
      }
      done += static_cast<std::size_t>(got);
    }
    return m_buffer.data();
  }
  int Error() const override { return m_error; }
  // Takes the byte it finds, so a later Next would start one byte too far. It therefore belongs
  // after the last chunk, where DecodeInto calls it. A failed read counts as nothing following.
  bool More() override {
    std::uint8_t byte = 0;
    ssize_t got = 0;
    do {
      got = read(m_fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got > 0;
  }

 private:
  // Borrowed: this class never closes it. ReadCheckpoint opens the descriptor and closes it on
  // every way out.
  int m_fd;
  int m_error = 0;
  std::vector<std::uint8_t> m_buffer;
};

// The longest data chunk `kind` may have in this file, given the header read so far.
std::size_t MaxChunkLength(ChunkKind kind, std::uint32_t version, const CheckpointState& state) {
  const bool v1 = version == 1;
  // For some kinds this is the one valid length and for others only a ceiling; ParseChunk tests
  // the exact ones for equality, since a shorter chunk passes this bound.
  switch (kind) {
    case HEAD:
      return v1 ? V1_HEAD_BYTES : HEAD_BYTES;
    case ENGN:
      return MAX_ENGINE_NAME_BYTES;
    case MODL:
      return v1 ? V1_MODL_BYTES : MODL_BYTES;
    case TALY:
      return v1 ? V1_TALY_BYTES : TALY_BYTES;
    case LATT:
      // Sites depends on what HEAD put into `state`, so these bounds mean something only once HEAD
      // is parsed. With 10,000 sites, LATT may have 10,000 bytes and FRAM 40,000.
      return Sites(state);
    case FRAM:
      return 4 * Sites(state);
    case RAND:
      return state.kinetics == KINETICS_STEPPED ? STEPPED_RAND_BYTES : CONTINUOUS_RAND_BYTES;
    case RECO:
      return v1 ? MAX_CHUNK_LENGTH : MAX_RECO_BYTES;
    case SERS:
      return MAX_SERS_BYTES;
    case XSER:
      return MAX_CHUNK_LENGTH;
    case MSNP:
      return MAX_MARK_DIRECTORY_BYTES;
    case STRT:
      return STRT_BYTES;
    case HOPM:
      return HOPM_BYTES;
    case VALS:
      return MAX_VALS_BYTES;
    case SHAP:
      return SHAP_BYTES;
    case MONO:
      return MONO_BYTES;
    // TAIL falls through to 0, so a tail that carries data is refused before its body is read.
    case TAIL:
    case CHUNK_KIND_COUNT:
      break;
  }
  return 0;
}

// Expects the version at offset 0 to have been accepted by DecodeInto already. Fields go into
// `state` as they are met, so on a refusal `state` is half filled and must be thrown away, as the
// callers of DecodeInto do.
CheckpointReadResult ParseHead(std::uint32_t version, const std::uint8_t* data, std::size_t length,
                               CheckpointState& state) {
  const std::size_t expected = version == 1 ? V1_HEAD_BYTES : HEAD_BYTES;
  if (length != expected) {
    return LengthProblem(CHUNK_TYPES[HEAD], length, expected);
  }
  if (version == 1) {
    ParseVersion1Head(data, state);
    return {};
  }
  const std::uint32_t size = GetU32(data + 4);
  // A stored size above INT_MAX would not fit an int, so it is clamped: 3,000,000,000 becomes
  // 2,147,483,647.
  state.size = size > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  state.kinetics = data[8];
  state.boundary = data[9];
  // Only 0 and 1 are accepted, as any other byte would be a second spelling of the same state. The
  // result's `chunk` field carries the flag's name here, not a chunk type.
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
  // NaN means none, and is the one NaN the encoder writes: one state, one encoding.
  for (const std::size_t at : {std::size_t{40}, std::size_t{48}}) {
    // The comparison is on the bits because NaN never equals NaN, and NaNs with other payloads or
    // signs must be told from the one the encoder writes.
    if (std::isnan(GetF64(data + at)) &&
        GetU64(data + at) != std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())) {
      CheckpointReadResult result = IndexedProblem(CheckpointProblem::BAD_STOP, at == 40 ? 3 : 4);
      result.value = GetU64(data + at);
      result.isSigned = false;
      return result;
    }
  }
  state.untilCoverage = GetOptional(data + 40);
  state.untilTime = GetOptional(data + 48);
  // An odd size is the square lattice's, which a later chunk says: the whole
  // state's check weighs it once every chunk is read.
  CheckpointReadResult result = CheckShape(state, false);
  if (result.problem == CheckpointProblem::BAD_SIZE) {
    // Reports the number as it stands in the file, since state.size may hold the clamped one.
    result.value = size;
  }
  return result;
}

// Reads one known chunk's data into `state`; the chunk's CRC has been checked
// and its length is at most MaxChunkLength's.
// The hop model's own values by key. Which keys a model takes is checked with
// the model, in CheckState; here only their layout.
CheckpointReadResult ParseOwnValues(const std::uint8_t* data, std::size_t length, CheckpointState& state) {
  const auto problem = [](const std::string& why) {
    CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_MODEL);
    result.chunk = "its values by key " + why;
    return result;
  };
  if (length < 4) return problem("end before their count");
  const std::uint32_t count = GetU32(data);
  // Version 4 is written only for values by key: one state, one encoding.
  if (count == 0) return problem("are none, which version 3 holds");
  // Gathered aside and moved into `state` only once the whole chunk has passed, so a bad entry
  // leaves state.ownValues untouched.
  std::vector<std::pair<std::string, double>> values;
  std::size_t at = 4;
  // The count only limits the loop and reserves no memory. An entry takes at least 1 + 1 + 8 = 10
  // bytes, so a count far too large for the chunk ends in a refusal as soon as the data runs out.
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes `length`, so these subtractions cannot wrap. The check further down for
    // the key and its eight-byte value keeps that true for the next round.
    if (length - at < 1) return problem("end inside value " + std::to_string(i));
    const std::size_t keyLength = data[at];
    if (keyLength == 0 || keyLength > MAX_VALUE_KEY_BYTES) {
      return problem("have a key of " + std::to_string(keyLength) + " bytes");
    }
    if (length - at - 1 < keyLength + 8) return problem("end inside value " + std::to_string(i));
    std::string key(reinterpret_cast<const char*>(data + at + 1), keyLength);
    for (const auto& [earlier, value] : values) {
      if (earlier == key) return problem("name " + key + " twice");
    }
    values.emplace_back(std::move(key), GetF64(data + at + 1 + keyLength));
    // One length byte, the key, then the value: a three-byte key moves `at` by 12, so a chunk with
    // that entry alone is 4 + 12 = 16 bytes long.
    at += 1 + keyLength + 8;
  }
  if (at != length) return problem("are followed by " + std::to_string(length - at) + " bytes");
  state.ownValues = std::move(values);
  return {};
}

// Relies on DecodeInto for the CRC, the upper length bound and HEAD coming first. Most checks here
// concern layout; whether the values fit together is left to CheckState, which runs after the last
// chunk.
CheckpointReadResult ParseChunk(ChunkKind kind, std::uint32_t version, const std::uint8_t* data,
                                std::size_t length, CheckpointState& state) {
  const char* type = CHUNK_TYPES[kind];
  const bool v1 = version == 1;
  switch (kind) {
    case HEAD:
      return ParseHead(version, data, length, state);
    case ENGN:
      // Accepts printable ASCII only, from space (0x20) to tilde (0x7e). An empty name passes this
      // test, as all_of is true for no bytes.
      if (!std::all_of(data, data + length, [](std::uint8_t b) { return b >= 0x20 && b < 0x7f; })) {
        return Problem(CheckpointProblem::BAD_ENGINE_NAME);
      }
      state.engine.assign(reinterpret_cast<const char*>(data), length);
      return {};
    case MODL:
      // DecodeInto has refused longer chunks only. A shorter one gets this far, and without this
      // test the reads below would run past its data.
      if (length != MaxChunkLength(kind, version, state)) {
        return LengthProblem(type, length, MaxChunkLength(kind, version, state));
      }
      state.parameters.temperature = GetF64(data);
      for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        state.parameters.hopEnergy[c] = GetF64(data + 8 + 8 * c);
      }
      state.parameters.depositChance = static_cast<std::int32_t>(GetU32(data + 8 + 8 * CLASS_COUNT));
      // Later versions keep version 1's layout as a prefix and append two doubles, so the new
      // fields start where version 1's chunk ended.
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
      // Only the first CLASS_COUNT counters are in this chunk. The ones from CLASS_COUNT up come
      // with HOPM, and as the two write separate elements, either chunk may come first.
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
      // The kinetics read from HEAD decide the layout: one 32-bit state for the stepped kind,
      // GENERATOR_WORDS 64-bit words for the other. EncodeVersion2 makes the same choice.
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
        return ParseVersion1Recording(data, length, state);
      }
      // After the fixed fields come coverage marks of eight bytes each, so 24 bytes beyond the
      // head are three marks and 20 are refused. The index tells the two faults apart: 0 for too
      // short, 1 for a broken multiple.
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
      for (std::size_t at = RECO_HEAD_BYTES; at < length; at += 8) {
        state.coverageMarks.push_back(GetF64(data + at));
      }
      return {};
    }
    case SERS:
      if (length % SERIES_MARK_BYTES != 0) {
        CheckpointReadResult result = LengthProblem(type, length, SERIES_MARK_BYTES);
        result.index = 1;
        return result;
      }
      state.seriesFiles.clear();
      for (std::size_t at = 0; at < length; at += SERIES_MARK_BYTES) {
        // A record is 1 byte of role, 8 of length and 4 of CRC, which gives the offsets 0, 1 and
        // 9. A chunk of 39 bytes therefore holds three records, and an empty one holds none.
        state.seriesFiles.push_back({data[at], GetU64(data + at + 1), GetU32(data + at + 9)});
      }
      return {};
    case MSNP:
      // A zero byte inside the name would end it early wherever it is passed on as a C string, so
      // the directory used would differ from the one stored.
      if (std::find(data, data + length, std::uint8_t{0}) != data + length) {
        return Problem(CheckpointProblem::BAD_MARK_DIRECTORY);
      }
      state.markSnapshotsDirectory.emplace(reinterpret_cast<const char*>(data), length);
      return {};
    case STRT:
      if (length != STRT_BYTES) return LengthProblem(type, length, STRT_BYTES);
      state.startAtoms = GetI64(data);
      // Written only when not 0: a 0 here is a file no Dravik writes.
      if (state.startAtoms == 0) {
        return ValueProblem(CheckpointProblem::BAD_START_ATOMS, 0, static_cast<long long>(Sites(state)));
      }
      return {};
    case XSER:
      return ParseExactSeries(data, length, state);
    case VALS:
      return ParseOwnValues(data, length, state);
    case HOPM: {
      if (length != HOPM_BYTES) {
        return LengthProblem(type, length, HOPM_BYTES);
      }
      for (const auto& [at, name] : {std::pair{2, "D/F given"}, std::pair{3, "reserved"}}) {
        // Byte 2 may be 0 or 1, while byte 3 must be 0.
        if (data[at] > (at == 3 ? 0 : 1)) {
          CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FLAG, data[at]);
          result.chunk = name;
          result.index = 1;  // the hop model's, not the header's
          return result;
        }
      }
      // The two codes are stored as read, without a range check in this function.
      state.hopModel = data[0];
      state.landing = data[1];
      state.diffusionBarrier = GetF64(data + 4);
      state.bondEnergy = GetF64(data + 12);
      state.barrierGiven = GetU64(data + 20);
      std::size_t at = 28;
      for (double& barrier : state.barriers) {
        barrier = GetF64(data + at);
        at += 8;
      }
      if (data[2] == 1) {
        state.diffusionToFlux = GetF64(data + at);
      } else if (GetU64(data + at) != 0) {
        // One encoding per state: without D/F its field is 0, as the encoder writes it.
        CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_MODEL);
        result.chunk =
            "its D/F field holds " + FormatExact(GetF64(data + at)) + " while its flag 'D/F given' is 0";
        return result;
      } else {
        state.diffusionToFlux.reset();
      }
      at += 8;
      // `at` now stands just behind the D/F field, where the counters for the classes beyond
      // CLASS_COUNT begin. EncodeVersion2 writes them in this same place.
      for (std::size_t c = CLASS_COUNT; c < MAX_HOP_CLASS_COUNT; ++c, at += 8) {
        state.tally.hopsByClass[c] = GetI64(data + at);
      }
      return {};
    }
    case SHAP:
      if (length != SHAP_BYTES) return LengthProblem(type, length, SHAP_BYTES);
      if (data[1] != 0 || data[2] != 0 || data[3] != 0) {
        // The three bytes are merged so that one number shows which bits were set in them: 0, 4
        // and 1 are reported as 5.
        CheckpointReadResult result = ValueProblem(CheckpointProblem::BAD_FLAG, data[1] | data[2] | data[3]);
        result.chunk = "reserved";
        result.index = 2;  // the lattice's, not the header's
        return result;
      }
      // Written only for another lattice than the hexagonal: its code 0 here
      // is a file no Dravik writes.
      if (data[0] == 0 || !IsLatticeKind(static_cast<LatticeKind>(data[0]))) {
        return ValueProblem(CheckpointProblem::BAD_LATTICE, data[0]);
      }
      state.latticeKind = data[0];
      return {};
    case MONO:
      if (length != MONO_BYTES) return LengthProblem(type, length, MONO_BYTES);
      state.monomerIntegral = GetF64(data);
      return {};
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

// Whether the file is a snapshot: exactly a stepped lattice's bytes, all 0 or 1.
bool RestIsSnapshot(ByteSource& source, const std::uint8_t* start, std::size_t taken, std::size_t size) {
  const auto clean = [](const std::uint8_t* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b <= 1; });
  };
  // `start` is the piece the source returned last, so it has to be examined before Next reuses the
  // buffer. Testing the size first also keeps a foreign file of another length from being read
  // further.
  if (size != SITE_COUNT || !clean(start, taken)) {
    return false;
  }
  const std::uint8_t* rest = source.Next(size - taken);
  return rest != nullptr && clean(rest, size - taken);
}

// Decodes from `source`, whose length is `size` as far as is known; a source
// that ends early is a truncated file, one that fails an unreadable one.
CheckpointReadResult DecodeInto(ByteSource& source, std::uint64_t size, CheckpointState& state) {
  // Turns a null from Next into the right report: the system error if the source failed, otherwise
  // a truncation at the given offset.
  const auto cutShort = [&source](std::uint64_t at, const char* type = nullptr) {
    if (source.Error() != 0) {
      CheckpointReadResult result = Problem(CheckpointProblem::UNREADABLE);
      result.systemError = source.Error();
      return result;
    }
    return TruncatedAt(at, type);
  };

  if (size > static_cast<std::uint64_t>(MAX_CHECKPOINT_BYTES)) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = static_cast<long long>(size);
    return result;
  }
  const std::size_t head =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, CHECKPOINT_SIGNATURE_BYTES));
  const std::uint8_t* signature = source.Next(head);
  // An empty file ends as truncated at 0 on either path: an empty vector may return a null pointer
  // for zero bytes, and if it does not, the comparison of no bytes below succeeds.
  if (signature == nullptr) {
    return cutShort(0);
  }
  if (head < CHECKPOINT_SIGNATURE_BYTES ||
      std::memcmp(signature, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) != 0) {
    // A beginning of the signature is a checkpoint cut short; the empty file too.
    if (head < CHECKPOINT_SIGNATURE_BYTES && std::memcmp(signature, SIGNATURE, head) == 0) {
      return TruncatedAt(head);
    }
    // Worked out before RestIsSnapshot, which may read on and so invalidate `signature`.
    const bool damaged = head >= 4 && std::memcmp(signature, SIGNATURE, 4) == 0;
    if (RestIsSnapshot(source, signature, head, static_cast<std::size_t>(size))) {
      return Problem(CheckpointProblem::SNAPSHOT);
    }
    return Problem(damaged ? CheckpointProblem::SIGNATURE_DAMAGED : CheckpointProblem::FOREIGN);
  }

  // Stays 0 until HEAD is parsed. No other kind is judged by it before then, because the first
  // chunk must be HEAD.
  std::uint32_t version = 0;
  bool seen[CHUNK_KIND_COUNT] = {};
  std::uint64_t position = CHECKPOINT_SIGNATURE_BYTES;
  for (;;) {
    // `position` counts the bytes consumed and never exceeds `size`, so the subtraction cannot
    // wrap. Running out here means that no TAIL was met, hence a truncated file.
    if (size - position < CHUNK_HEADER_BYTES) {
      return TruncatedAt(size);
    }
    const std::uint8_t* header = source.Next(CHUNK_HEADER_BYTES);
    if (header == nullptr) {
      return cutShort(position);
    }
    const std::uint32_t length = GetU32(header);
    // Copied out because `header` dies when the body is read, while the type is still needed for
    // the CRC and for reports.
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
    const auto* const known =
        std::find_if(std::begin(CHUNK_TYPES), std::end(CHUNK_TYPES),
                     [&type](const char* name) { return std::memcmp(name, type, 4) == 0; });
    // When no name matches, find_if returns the end of the table, whose index is CHUNK_KIND_COUNT,
    // and that value stands for "unknown" from here on.
    auto kind = static_cast<ChunkKind>(known - std::begin(CHUNK_TYPES));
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
      if (kind == ENGN) {
        return Problem(CheckpointProblem::BAD_ENGINE_NAME);
      }
      return LengthProblem(type, length, MaxChunkLength(kind, version, state));
    }
    // Unknown chunks are not tracked, so an ancillary one may appear more than once.
    if (kind != CHUNK_KIND_COUNT && seen[kind]) {
      return ChunkProblem(CheckpointProblem::DUPLICATE_CHUNK, type);
    }

    const std::uint8_t* body = source.Next(std::size_t{length} + 4);
    if (body == nullptr) {
      return cutShort(position + CHUNK_HEADER_BYTES, type);
    }
    const std::uint32_t crc = Crc(Crc(0, reinterpret_cast<const std::uint8_t*>(type), 4), body, length);
    if (GetU32(body + length) != crc) {
      return ChunkProblem(CheckpointProblem::DAMAGED_CHUNK, type);
    }
    // The framing is the length, type and CRC fields, 12 bytes in all, so a chunk with 100 bytes
    // of data moves the position by 112.
    position += CHUNK_FRAMING_BYTES + length;
    if (kind == CHUNK_KIND_COUNT) {
      // Refused only now that its CRC has matched, so a damaged type is reported as damage. An
      // unknown ancillary chunk is passed over without a trace in `state`.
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
      // The limit for the file as a whole depends on its version, so it can be applied only here.
      // Version 1 would pick the last value but is excluded by the test below, leaving it the
      // general limit from the start.
      const std::size_t bound = version == 2   ? MAX_CHECKPOINT_V2_BYTES
                                : version == 3 ? MAX_CHECKPOINT_V3_BYTES
                                               : MAX_CHECKPOINT_V4_BYTES;
      if (version >= 2 && size > bound) {
        CheckpointReadResult result = UnsignedProblem(CheckpointProblem::TOO_LARGE, version, bound);
        result.offset = static_cast<long long>(size);
        result.index = static_cast<int>(version);
        return result;
      }
    }
    if (CheckpointReadResult result = ParseChunk(kind, version, body, length, state);
        result.problem != CheckpointProblem::NONE) {
      return result;
    }
    if (kind == TAIL) {
      break;
    }
  }
  // The source is asked as well because `size` was taken before reading and a file may have grown
  // since. In that case the number of extra bytes is unknown and the offset is -1.
  if (position != size || source.More()) {
    CheckpointReadResult result = Problem(CheckpointProblem::TRAILING_BYTES);
    result.offset = position < size ? static_cast<long long>(size - position) : -1;
    return result;
  }
  for (int kind = 0; kind < CHUNK_KIND_COUNT; ++kind) {
    const auto chunkKind = static_cast<ChunkKind>(kind);
    // Version 4's own chunks are there only for what they hold: values by key,
    // another lattice, or both.
    const bool optional = chunkKind == VALS || chunkKind == SHAP;
    // Only critical kinds that belong to this version are demanded. A missing ancillary chunk
    // leaves its field in `state` at the default.
    if (!seen[kind] && !optional && IsCritical(CHUNK_TYPES[kind]) && InVersion(chunkKind, version)) {
      return ChunkProblem(CheckpointProblem::MISSING_CHUNK, CHUNK_TYPES[kind]);
    }
  }
  // One state, one encoding: a version-4 checkpoint holds what version 3 cannot.
  if (version == 4 && !seen[VALS] && !seen[SHAP]) {
    CheckpointReadResult result = Problem(CheckpointProblem::MISSING_CHUNK);
    result.chunk = "VALS or SHAP";
    return result;
  }
  // Runs last because it weighs fields from different chunks against each other, and the chunks
  // between HEAD and TAIL may come in any order.
  if (CheckpointReadResult result = CheckState(state); result.problem != CheckpointProblem::NONE)
    return result;
  // Version 3 is written only for a hop model that version 2 cannot hold:
  // one state, one encoding.
  if (version == 3 && !HasHopModel(state)) {
    CheckpointReadResult result = Problem(CheckpointProblem::BAD_HOP_MODEL);
    result.chunk =
        "a version-3 checkpoint holds one version 2 cannot, yet this one is the window's, with lost "
        "landing and a flux given as such";
    return result;
  }
  return {};
}

CheckpointReadResult ReadOpenFile(int fd, CheckpointState& out) {
  struct stat info {};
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
  // Refused before anything is read. The size is only what fstat saw: if the file shrinks
  // afterwards Next returns null, and if it grows More notices.
  if (info.st_size > MAX_CHECKPOINT_BYTES) {
    CheckpointReadResult result = Problem(CheckpointProblem::TOO_LARGE);
    result.offset = info.st_size;
    return result;
  }
  FileSource source(fd);
  auto state = std::make_unique<CheckpointState>();
  CheckpointReadResult result = DecodeInto(source, static_cast<std::uint64_t>(info.st_size), *state);
  if (result.problem == CheckpointProblem::NONE) {
    // `out` is replaced only on success, so a refused file leaves the caller's state as it was.
    out = std::move(*state);
  }
  return result;
}

// Version 2, or 3 with the hop model's chunk when the state has one, or 4
// with it and the lattice's chunk for another lattice than the hexagonal.
void EncodeVersion2(const CheckpointState& state, std::vector<std::uint8_t>& out) {
  // Another lattice brings the HOPM chunk along even when HasHopModel is false, in keeping with
  // InVersion, which counts HOPM among the chunks of version 4.
  const bool otherLattice = state.latticeKind != static_cast<std::uint8_t>(LatticeKind::HEXAGONAL);
  const bool hopModel = otherLattice || HasHopModel(state);
  const bool ownValues = !state.ownValues.empty();
  std::vector<std::uint8_t> data;
  // Picks the lowest version that can hold the state: 4 for values by key or another lattice, 3
  // for a hop model alone, otherwise 2. The decoder refuses a version 3 or 4 that was not needed,
  // so the two sides must change together.
  PutU32(data, ownValues || otherLattice ? 4 : hopModel ? 3 : 2);
  PutU32(data, static_cast<std::uint32_t>(state.size));
  PutU8(data, state.kinetics);
  PutU8(data, state.boundary);
  PutU8(data, state.ended ? 1 : 0);
  PutU8(data, 0);
  PutU32(data, state.seed);
  PutI64(data, state.tick);
  PutI64(data, state.runTicks);
  PutF64(data, state.time);
  PutOptional(data, state.untilCoverage);
  PutOptional(data, state.untilTime);
  // Has to be the first chunk, as the decoder refuses any other there and takes the version, size
  // and kinetics from it to judge the rest.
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
    // The field is written even when D/F is absent, which keeps the offsets behind it fixed. It
    // must then be 0.0, as the decoder refuses other bits while the flag is 0.
    PutF64(data, state.diffusionToFlux.value_or(0.0));
    for (std::size_t c = CLASS_COUNT; c < MAX_HOP_CLASS_COUNT; ++c) PutI64(data, state.tally.hopsByClass[c]);
    PutChunk(out, HOPM, data);
  }
  if (ownValues) {
    data.clear();
    PutU32(data, static_cast<std::uint32_t>(state.ownValues.size()));
    for (const auto& [key, value] : state.ownValues) {
      // The key's length has a single byte, and the decoder accepts from 1 to MAX_VALUE_KEY_BYTES.
      PutU8(data, static_cast<std::uint8_t>(key.size()));
      data.insert(data.end(), key.begin(), key.end());
      PutF64(data, value);
    }
    PutChunk(out, VALS, data);
  }

  const auto* sites = reinterpret_cast<const std::uint8_t*>(state.lattice.data());
  data.assign(sites, sites + state.lattice.size());
  PutChunk(out, LATT, data);
  PutChunk(out, FRAM, state.frame);

  data.clear();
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
  for (const SeriesFileMark& mark : state.seriesFiles) {
    PutU8(data, mark.role);
    PutU64(data, mark.length);
    PutU32(data, mark.crc);
  }
  PutChunk(out, SERS, data);

  if (state.markSnapshotsDirectory) {
    data.assign(state.markSnapshotsDirectory->begin(), state.markSnapshotsDirectory->end());
    PutChunk(out, MSNP, data);
  }

  if (otherLattice) {
    data = {state.latticeKind, 0, 0, 0};
    PutChunk(out, SHAP, data);
  }
  // Left out when 0, because the decoder refuses a stored 0 and takes the chunk's absence for it.
  if (state.startAtoms != 0) {
    data.clear();
    PutI64(data, state.startAtoms);
    PutChunk(out, STRT, data);
  }
  if (state.monomerIntegral) {
    data.clear();
    PutF64(data, *state.monomerIntegral);
    PutChunk(out, MONO, data);
  }

  // The empty tail marks the end: the decoder leaves its loop only here, so a file cut exactly
  // between two chunks still shows as truncated.
  PutChunk(out, TAIL, {});
}

}  // namespace

// Runs neither CheckState nor the size limit, so its output may be something DecodeCheckpoint
// refuses. A state with recordingKnown unset goes out in version 1's layout.
std::vector<std::uint8_t> EncodeCheckpointUnchecked(const CheckpointState& state) {
  std::vector<std::uint8_t> out(std::begin(SIGNATURE), std::end(SIGNATURE));
  if (state.recordingKnown) {
    EncodeVersion2(state, out);
  } else {
    EncodeVersion1(state, out);
  }
  return out;
}

// Checks the state before encoding and the length after it. `bytes` is assigned only when both
// pass, so on a refusal it keeps its old content.
CheckpointReadResult EncodeCheckpoint(const CheckpointState& state, std::vector<std::uint8_t>& bytes) {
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
  bytes = std::move(out);
  return {};
}

CheckpointReadResult DecodeCheckpoint(const std::uint8_t* data, std::size_t size, CheckpointState& out) {
  // Decoded aside, so that a file refused half-way leaves `out` as it was.
  auto state = std::make_unique<CheckpointState>();
  MemorySource source(data, size);
  CheckpointReadResult result = DecodeInto(source, size, *state);
  if (result.problem == CheckpointProblem::NONE) {
    out = std::move(*state);
  }
  return result;
}

// Opens the path and leaves the judging to ReadOpenFile, which refuses directories, pipes and
// devices before reading from them. A path that does not exist is reported as MISSING, any other
// failure to open as UNREADABLE with its errno.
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
  close(fd);
  return result;
}

// The size is tested first so that memcmp never reads past a short buffer. Only the signature is
// compared, so a true result says nothing about the chunks behind it.
bool LooksLikeCheckpoint(const std::uint8_t* data, std::size_t size) {
  return size >= CHECKPOINT_SIGNATURE_BYTES && std::memcmp(data, SIGNATURE, CHECKPOINT_SIGNATURE_BYTES) == 0;
}

// Weaker than LooksLikeCheckpoint: the first four signature bytes suffice, so it also accepts data
// whose later signature bytes are damaged, the case DecodeInto reports as SIGNATURE_DAMAGED.
bool NamedLikeCheckpoint(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t NAME_BYTES = 4;
  return size >= NAME_BYTES && std::memcmp(data, SIGNATURE, NAME_BYTES) == 0;
}

}  // namespace dravik
