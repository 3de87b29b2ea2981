// Version 1: the older layout, still read, and written for a run resumed from
// one, whose series text it carries deflated.

#include "snapshot/checkpoint.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "snapshot/checkpoint_format.h"

namespace dravik::checkpoint_detail {

namespace {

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
  if (text.size() > MAX_INFLATION * packed.size()) {
    packed = Deflate(text, Z_NO_COMPRESSION);
  }
  return packed;
}

// Inflates exactly `declared` bytes from a zlib stream that must end where the
// data ends. A declared length beyond the bounds is refused before any work,
// and the text grows as it comes, so that a lying length costs nothing.
bool Inflate(const std::uint8_t* packed, std::size_t packedSize, std::uint64_t declared, std::string& text) {
  if (declared > MAX_SERIES_BYTES || declared > MAX_INFLATION * packedSize) {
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

}  // namespace

void ParseVersion1Head(const std::uint8_t* data, CheckpointState& state) {
  // What version 1 could not say: a stepped run of the window's size,
  // with its recording options unrecorded.
  state.seed = GetU32(data + 4);
  state.randomState = GetU32(data + 8);
  state.tick = GetI64(data + 12);
  state.runTicks = GetI64(data + 20);
  state.recordingKnown = false;
}

CheckpointReadResult ParseVersion1Recording(const std::uint8_t* data, std::size_t length,
                                            CheckpointState& state) {
  const char* type = CHUNK_TYPES[RECO];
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

CheckpointReadResult ParseExactSeries(const std::uint8_t* data, std::size_t length, CheckpointState& state) {
  const char* type = CHUNK_TYPES[XSER];
  if (length < V1_XSER_HEAD_BYTES) {
    return LengthProblem(type, length, V1_XSER_HEAD_BYTES);
  }
  const std::uint64_t declared = GetU64(data);
  if (!Inflate(data + V1_XSER_HEAD_BYTES, length - V1_XSER_HEAD_BYTES, declared, state.exactSeries)) {
    return UnsignedProblem(CheckpointProblem::BAD_SERIES, declared);
  }
  return {};
}

void EncodeVersion1(const CheckpointState& state, std::vector<std::uint8_t>& out) {
  const std::vector<std::uint8_t> statsPacked = DeflateSeries(state.series);
  const std::vector<std::uint8_t> exactPacked = DeflateSeries(state.exactSeries);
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

  const auto* sites = reinterpret_cast<const std::uint8_t*>(state.lattice.data());
  data.assign(sites, sites + state.lattice.size());
  PutChunk(out, LATT, data);
  PutChunk(out, FRAM, state.frame);

  data.clear();
  PutI64(data, state.lastRowTick);
  PutI64(data, state.lastFrameTick);
  PutI64(data, state.framesWritten);
  PutU64(data, state.series.size());
  data.insert(data.end(), statsPacked.begin(), statsPacked.end());
  PutChunk(out, RECO, data);

  if (!state.exactSeries.empty()) {
    data.clear();
    PutU64(data, state.exactSeries.size());
    data.insert(data.end(), exactPacked.begin(), exactPacked.end());
    PutChunk(out, XSER, data);
  }
  PutChunk(out, TAIL, {});
}

}  // namespace dravik::checkpoint_detail
