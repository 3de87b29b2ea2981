#include "run/recorder.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>

#include "analysis/island_stats.h"
#include "run/numbers.h"
#include "run/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "snapshot/exact_number.h"

namespace dravik {

namespace {

}  // namespace

std::vector<std::string> StatisticsColumns(Kinetics kinetics, HopModelKind hopModel) {
  std::vector<std::string> columns = StatisticsColumns(hopModel);
  if (kinetics == Kinetics::CONTINUOUS) {
    columns.emplace_back("time");
    columns.emplace_back("lost");
  }
  return columns;
}

std::vector<std::string> StatisticsColumns(Kinetics kinetics, bool marks, HopModelKind hopModel) {
  std::vector<std::string> columns = StatisticsColumns(kinetics, hopModel);
  if (marks) columns.emplace_back("coverage_mark");
  return columns;
}

std::string MarkSnapshotName(long long index, double mark) {
  char number[32];
  std::snprintf(number, sizeof number, "%05lld", index);
  return std::string("mark_") + number + "_coverage_" + FormatExact(mark) + ".dat";
}

std::vector<std::string> StatisticsColumns(HopModelKind hopModel) {
  std::vector<std::string> columns{"tick", "steps"};
  for (int hopClass = 0; hopClass < HopClassCount(hopModel); ++hopClass) {
    columns.push_back("hops_" + HopClassLabel(hopModel, hopClass));
  }
  for (const char* name : {"deposits", "atoms", "coverage", "monomers", "islands", "mean_island_size",
                           "largest_island", "mean_gyration_radius"}) {
    columns.emplace_back(name);
  }
  return columns;
}

namespace {

std::string SeriesHeader(const Run& run, bool marks) {
  std::string header;
  for (const std::string& column : StatisticsColumns(run.GetKinetics(), marks, run.GetHopModel())) {
    header += (header.empty() ? "" : ",") + column;
  }
  return header + "\n";
}

}  // namespace

SeriesFile::~SeriesFile() { Close(); }

void SeriesFile::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

int SeriesFile::Create(const std::string& path, const std::string& text) {
  Close();
  m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) return errno;
  m_path = path;
  m_length = 0;
  m_crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  return Append(text);
}

namespace {

// Whether the open file's first `length` bytes are those a checkpoint recorded
// by their CRC: "" or what is wrong. The file is read in pieces, never whole.
std::string CheckPrefix(int fd, std::uint64_t length, std::uint32_t crc) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  if (static_cast<std::uint64_t>(info.st_size) < length) {
    return "it is " + std::to_string(info.st_size) + " bytes long, shorter than the " + std::to_string(length) +
           " the checkpoint recorded";
  }
  // The recorded part is read back in pieces: its CRC says whether it is
  // still what the run wrote.
  uLong sum = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> piece(1 << 16);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
    const ssize_t got = pread(fd, piece.data(), want, static_cast<off_t>(done));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return "it cannot be read";
    }
    sum = crc32(sum, piece.data(), static_cast<uInt>(got));
    done += static_cast<std::uint64_t>(got);
  }
  if (static_cast<std::uint32_t>(sum) != crc) {
    return "its first " + std::to_string(length) + " bytes are not those the checkpoint recorded";
  }
  return "";
}

std::string CheckSeriesFile(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "it is missing" : std::string("it cannot be opened: ") + std::strerror(errno);
  std::string problem = CheckPrefix(fd, length, crc);
  close(fd);
  return problem;
}

// "" when `text` is empty or the header followed by whole rows whose ticks
// rise and go no further than `tick`; otherwise what is wrong with it.
std::string CheckStoredSeries(const std::string& text, const std::string& header, long long tick) {
  if (text.empty()) return "";
  if (text.compare(0, header.size(), header) != 0) return "does not begin with the series header";
  long long previous = -1;
  std::size_t line = 1;
  for (std::size_t at = header.size(); at < text.size(); ++line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return "ends inside row " + std::to_string(line);
    const std::size_t comma = text.find(',', at);
    const std::optional<long long> rowTick =
        comma < end ? ParseWholeNumber(std::string_view(text).substr(at, comma - at), 0, tick) : std::nullopt;
    if (!rowTick || *rowTick <= previous) {
      return "has a row " + std::to_string(line) + " that is not a row of ticks rising to " +
             std::to_string(tick);
    }
    previous = *rowTick;
    at = end + 1;
  }
  return "";
}

}  // namespace

std::string SeriesFile::Adopt(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  Close();
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "it is missing" : std::string("it cannot be opened: ") + std::strerror(errno);
  if (std::string problem = CheckPrefix(fd, length, crc); !problem.empty()) {
    close(fd);
    return problem;
  }
  // Rows written after the checkpoint are written again by the resumed run.
  if (ftruncate(fd, static_cast<off_t>(length)) != 0 || lseek(fd, 0, SEEK_END) < 0) {
    const int error = errno;
    close(fd);
    return std::string("it cannot be cut back: ") + std::strerror(error);
  }
  m_fd = fd;
  m_path = path;
  m_length = length;
  m_crc = crc;
  return "";
}

int SeriesFile::Append(const std::string& text) {
  const char* bytes = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t written = write(m_fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    m_crc = static_cast<std::uint32_t>(
        crc32(m_crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(written)));
    m_length += static_cast<std::uint64_t>(written);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int SeriesFile::Sync() {
  // A device or a pipe cannot be synced, and need not be.
  if (m_fd >= 0 && fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

Recorder::Recorder(const RecordingOptions& options, Run& run) : m_options(options), m_run(run) {}

std::string Recorder::Begin() {
  const std::string header = SeriesHeader(m_run, !m_options.coverageMarks.empty());
  for (auto [path, file] : {std::pair{&m_options.statsPath, &m_series}, {&m_options.statsExactPath, &m_exactSeries}}) {
    if (path->empty()) continue;
    if (const int error = file->Create(*path, header); error != 0) {
      return WriteFailure("statistics", *path, std::strerror(error));
    }
  }
  if (!m_options.sizesPath.empty()) {
    if (const int error = m_sizes.Create(m_options.sizesPath, SIZES_HEADER); error != 0) {
      return WriteFailure("sizes", m_options.sizesPath, std::strerror(error));
    }
  }
  return "";
}

std::string Recorder::Resume(const CheckpointState& checkpoint, bool rewrite) {
  m_lastRowTick = checkpoint.lastRowTick;
  m_lastFrameTick = checkpoint.lastFrameTick;
  m_frameNumber = checkpoint.framesWritten;
  const std::string header = SeriesHeader(m_run, !m_options.coverageMarks.empty());
  const std::pair<const std::string*, SeriesFile*> files[] = {{&m_options.statsPath, &m_series},
                                                             {&m_options.statsExactPath, &m_exactSeries}};
  if (!checkpoint.recordingKnown) {
    // An older checkpoint carries the series text itself: it is written out
    // whole, and the run appends to it, once it is seen to be a series of
    // this run: the header, then rows in rising tick order up to its tick.
    const std::string* texts[] = {&checkpoint.series, &checkpoint.exactSeries};
    for (const std::string* text : texts) {
      if (std::string problem = CheckStoredSeries(*text, header, checkpoint.tick); !problem.empty()) {
        return "the checkpoint's stored statistics series " + problem;
      }
    }
    for (int i = 0; i < 2; ++i) {
      const auto [path, file] = files[i];
      if (path->empty()) continue;
      if (const int error = file->Create(*path, texts[i]->empty() ? header : *texts[i]); error != 0) {
        return WriteFailure("statistics", *path, std::strerror(error));
      }
    }
    return "";
  }
  const struct {
    const std::string* path;
    SeriesFile* file;
    std::uint8_t role;
    std::string header;
    const char* what;
  } series[] = {{&m_options.statsPath, &m_series, SERIES_STATS, header, "statistics"},
                {&m_options.statsExactPath, &m_exactSeries, SERIES_STATS_EXACT, header, "statistics"},
                {&m_options.sizesPath, &m_sizes, SERIES_SIZES, SIZES_HEADER, "sizes"}};
  constexpr std::size_t COUNT = std::size(series);
  // Every file is checked before any is changed, so a refusal leaves them all.
  std::string problems[COUNT];
  const SeriesFileMark* marks[COUNT] = {};
  for (std::size_t i = 0; i < COUNT; ++i) {
    for (const SeriesFileMark& mark : checkpoint.seriesFiles) {
      if (mark.role == series[i].role) marks[i] = &mark;
    }
  }
  for (std::size_t i = 0; i < COUNT; ++i) {
    const std::string& path = *series[i].path;
    if (path.empty() || marks[i] == nullptr) continue;
    problems[i] = CheckSeriesFile(path, marks[i]->length, marks[i]->crc);
    if (!problems[i].empty() && !rewrite) {
      return std::string("the ") + series[i].what + " file '" + path + "' does not match the checkpoint: " +
             problems[i] + "; to write the series again from tick " + std::to_string(checkpoint.tick) +
             " on, resume with --rewrite-series";
    }
  }
  for (std::size_t i = 0; i < COUNT; ++i) {
    const std::string& path = *series[i].path;
    if (path.empty()) continue;
    if (marks[i] == nullptr || !problems[i].empty()) {
      if (const int error = series[i].file->Create(path, series[i].header); error != 0) {
        return WriteFailure(series[i].what, path, std::strerror(error));
      }
      continue;
    }
    if (std::string problem = series[i].file->Adopt(path, marks[i]->length, marks[i]->crc); !problem.empty()) {
      return std::string("the ") + series[i].what + " file '" + path + "' does not match the checkpoint: " + problem;
    }
  }
  return "";
}

void Recorder::Record(CheckpointState& checkpoint) const {
  checkpoint.recordingKnown = true;
  checkpoint.series.clear();
  checkpoint.exactSeries.clear();
  checkpoint.seriesFiles.clear();
  if (m_series.IsOpen()) checkpoint.seriesFiles.push_back({SERIES_STATS, m_series.Length(), m_series.Crc()});
  if (m_exactSeries.IsOpen()) {
    checkpoint.seriesFiles.push_back({SERIES_STATS_EXACT, m_exactSeries.Length(), m_exactSeries.Crc()});
  }
  if (m_sizes.IsOpen()) checkpoint.seriesFiles.push_back({SERIES_SIZES, m_sizes.Length(), m_sizes.Crc()});
  checkpoint.statsEvery = Recording() ? m_options.statsEvery : 0;
  checkpoint.framesEvery = m_options.framesDirectory.empty() ? 0 : m_options.framesEvery;
  checkpoint.lastRowTick = m_lastRowTick;
  checkpoint.lastFrameTick = m_lastFrameTick;
  checkpoint.framesWritten = m_frameNumber;
}

std::string Recorder::AddRow(long long tick, const RunTally& tally, long long mark) {
  m_lastRowTick = tick;
  const IslandStats stats = m_run.Analyse();
  const bool marks = !m_options.coverageMarks.empty();
  const std::string markText =
      mark >= 0 ? FormatExact(m_options.coverageMarks[static_cast<std::size_t>(mark)]) : std::string();
  std::string counts = std::to_string(tick) + "," + std::to_string(tally.steps);
  for (int hopClass = 0; hopClass < HopClassCount(m_run.GetHopModel()); ++hopClass) {
    counts += ',';
    counts += std::to_string(tally.hopsByClass[hopClass]);
  }
  counts += ',';
  counts += std::to_string(tally.deposits);
  counts += ',';
  counts += std::to_string(stats.atoms);
  const bool continuous = m_run.GetKinetics() == Kinetics::CONTINUOUS;
  if (m_series.IsOpen()) {
    char rest[224];
    int length = std::snprintf(rest, sizeof rest, ",%.6f,%d,%d,%.4f,%d,%.4f", stats.coverage, stats.monomers,
                               stats.islands, stats.meanIslandSize, stats.largestIsland, stats.meanGyrationRadius);
    if (continuous) {
      std::snprintf(rest + length, sizeof rest - static_cast<std::size_t>(length), ",%.9g,%lld", m_run.Time(),
                    m_run.Lost());
    }
    std::string row = counts;
    row.append(rest);
    if (marks) row.append(",").append(markText);
    row.push_back('\n');
    if (const int error = m_series.Append(row); error != 0) {
      return WriteFailure("statistics", m_series.Path(), std::strerror(error));
    }
  }
  if (m_exactSeries.IsOpen()) {
    std::string row = counts + "," + FormatExact(stats.coverage) + "," + std::to_string(stats.monomers) + "," +
                      std::to_string(stats.islands) + "," + FormatExact(stats.meanIslandSize) + "," +
                      std::to_string(stats.largestIsland) + "," + FormatExact(stats.meanGyrationRadius);
    if (continuous) {
      row += ',';
      row += FormatExact(m_run.Time());
      row += ',';
      row += std::to_string(m_run.Lost());
    }
    if (marks) row.append(",").append(markText);
    row += '\n';
    if (const int error = m_exactSeries.Append(row); error != 0) {
      return WriteFailure("statistics", m_exactSeries.Path(), std::strerror(error));
    }
  }
  if (m_sizes.IsOpen()) {
    std::string lines;
    const std::string prefix = std::to_string(tick) + "," + markText + ",";
    for (const auto& [size, count] : m_run.Analyser().SizeDistribution()) {
      lines += prefix + std::to_string(size) + "," + std::to_string(count) + "\n";
    }
    if (const int error = m_sizes.Append(lines); error != 0) {
      return WriteFailure("sizes", m_sizes.Path(), std::strerror(error));
    }
  }
  return "";
}

std::string Recorder::TakeMarks() {
  const long long reached = m_run.MarksReached();
  for (long long mark = reached - m_run.PendingMarks(); mark < reached; ++mark) {
    if (Recording()) {
      // A row inside a tick does not stand for the tick's end, whose row
      // (the last tick's, say) is still to come.
      const long long lastRowTick = m_lastRowTick;
      if (std::string failure = AddRow(m_run.RowTick(), m_run.Tally(), mark); !failure.empty()) return failure;
      if (m_run.StepsIntoTick() != 0 && !m_run.Ended()) m_lastRowTick = lastRowTick;
    }
    if (!m_options.markSnapshotsDirectory.empty()) {
      const std::string path =
          (std::filesystem::path(m_options.markSnapshotsDirectory) /
           MarkSnapshotName(mark + 1, m_options.coverageMarks[static_cast<std::size_t>(mark)]))
              .string();
      if (const int error =
              WriteFileAtomically(path, m_run.Lattice(), static_cast<std::size_t>(m_run.SiteCount()), false);
          error != 0) {
        return WriteFailure("snapshot", path, std::strerror(error));
      }
    }
  }
  m_run.TakePendingMarks();
  return "";
}

std::string Recorder::WriteFrame(long long tick) {
  m_lastFrameTick = tick;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
  const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run.SiteCount()) * 4);
  m_run.ShownFrame(frame.data());
  const std::string reason = WritePng(path, FrameImage(frame.data(), m_run.Size()));
  return reason.empty() ? "" : WriteFailure("frame", path, reason);
}

std::string Recorder::Flush() {
  for (SeriesFile* file : {&m_series, &m_exactSeries, &m_sizes}) {
    if (const int error = file->Sync(); error != 0) {
      return WriteFailure("statistics", file->Path(), std::strerror(error));
    }
  }
  return "";
}

std::string Recorder::EndTick(long long tick, const RunTally& tally) {
  if (Recording() && m_options.statsEvery > 0 && tick % m_options.statsEvery == 0) {
    if (std::string failure = AddRow(tick, tally); !failure.empty()) return failure;
  }
  if (!m_options.framesDirectory.empty() && tick % m_options.framesEvery == 0) {
    return WriteFrame(tick);
  }
  return "";
}

std::string Recorder::Finish(long long lastTick, const RunTally& tally, bool durable) {
  if (!m_options.framesDirectory.empty() && m_lastFrameTick != lastTick) {
    if (std::string failure = WriteFrame(lastTick); !failure.empty()) {
      return failure;
    }
  }
  if (Recording() && m_lastRowTick != lastTick) {
    if (std::string failure = AddRow(lastTick, tally); !failure.empty()) return failure;
  }
  return durable ? Flush() : "";
}

}  // namespace dravik
