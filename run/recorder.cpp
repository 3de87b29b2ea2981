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

#include "analysis/capture_zones.h"
#include "analysis/island_stats.h"
#include "run/numbers.h"
#include "run/png_writer.h"
#include "simulation/lattice.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"
#include "simulation/exact_number.h"

namespace dravik {

namespace {

// The series' columns and a row's cells, written once: `add` is given each
// column's name and, with a row, its cell.
template <class Add>
void ForEachColumn(Kinetics kinetics, bool marks, HopModelKind hopModel, const StatisticsRow* row, Add add) {
  using Kind = StatisticsCell::Kind;
  const auto whole = [row](auto read) {
    return row ? StatisticsCell{Kind::WHOLE, static_cast<long long>(read(*row)), 0.0, nullptr}
               : StatisticsCell{};
  };
  const auto real = [row](auto read, const char* plainFormat) {
    return row ? StatisticsCell{Kind::REAL, 0, read(*row), plainFormat} : StatisticsCell{};
  };
  add("tick", whole([](const StatisticsRow& r) { return r.tick; }));
  add("steps", whole([](const StatisticsRow& r) { return r.tally.steps; }));
  for (int hopClass = 0; hopClass < HopClassCount(hopModel); ++hopClass) {
    add("hops_" + HopClassLabel(hopModel, hopClass),
        whole([hopClass](const StatisticsRow& r) { return r.tally.hopsByClass[hopClass]; }));
  }
  add("deposits", whole([](const StatisticsRow& r) { return r.tally.deposits; }));
  add("atoms", whole([](const StatisticsRow& r) { return r.stats.atoms; }));
  add("coverage", real([](const StatisticsRow& r) { return r.stats.coverage; }, "%.6f"));
  add("monomers", whole([](const StatisticsRow& r) { return r.stats.monomers; }));
  add("islands", whole([](const StatisticsRow& r) { return r.stats.islands; }));
  add("mean_island_size", real([](const StatisticsRow& r) { return r.stats.meanIslandSize; }, "%.4f"));
  add("largest_island", whole([](const StatisticsRow& r) { return r.stats.largestIsland; }));
  add("mean_gyration_radius",
      real([](const StatisticsRow& r) { return r.stats.meanGyrationRadius; }, "%.4f"));
  if (kinetics == Kinetics::CONTINUOUS) {
    add("time", real([](const StatisticsRow& r) { return r.time; }, "%.9g"));
    add("lost", whole([](const StatisticsRow& r) { return r.lost; }));
  }
  if (marks) {
    // Exact in both series: the mark as it was asked for.
    add("coverage_mark",
        row && row->mark ? StatisticsCell{Kind::REAL, 0, *row->mark, nullptr} : StatisticsCell{});
  }
}

}  // namespace

std::vector<std::string> StatisticsColumns(Kinetics kinetics, bool marks, HopModelKind hopModel) {
  std::vector<std::string> columns;
  ForEachColumn(kinetics, marks, hopModel, nullptr,
                [&columns](std::string name, const StatisticsCell&) { columns.push_back(std::move(name)); });
  return columns;
}

std::vector<std::string> StatisticsColumns(Kinetics kinetics, HopModelKind hopModel) {
  return StatisticsColumns(kinetics, false, hopModel);
}

std::vector<std::string> StatisticsColumns(HopModelKind hopModel) {
  return StatisticsColumns(Kinetics::STEPPED, false, hopModel);
}

std::vector<StatisticsCell> StatisticsCells(const StatisticsRow& row, Kinetics kinetics, bool marks,
                                            HopModelKind hopModel) {
  std::vector<StatisticsCell> cells;
  ForEachColumn(kinetics, marks, hopModel, &row,
                [&cells](const std::string&, const StatisticsCell& cell) { cells.push_back(cell); });
  return cells;
}

std::string FormatStatisticsRow(const std::vector<StatisticsCell>& cells, bool exact) {
  std::string line;
  for (const StatisticsCell& cell : cells) {
    if (&cell != cells.data()) line += ',';
    switch (cell.kind) {
      case StatisticsCell::Kind::WHOLE:
        line += std::to_string(cell.whole);
        break;
      case StatisticsCell::Kind::REAL:
        if (exact || cell.plainFormat == nullptr) {
          line += FormatExact(cell.real);
        } else {
          char number[64];
          std::snprintf(number, sizeof number, cell.plainFormat, cell.real);
          line += number;
        }
        break;
      case StatisticsCell::Kind::EMPTY:
        break;
    }
  }
  line += '\n';
  return line;
}

OutputFailure SystemFailure(const std::string& what, const std::string& path, int error) {
  return {ErrorKind::WRITE_FAILED, WriteFailure(what, path, std::strerror(error)), path, error};
}

std::string MarkSnapshotName(long long index, double mark) {
  char number[32];
  std::snprintf(number, sizeof number, "%05lld", index);
  return std::string("mark_") + number + "_coverage_" + FormatExact(mark) + ".dat";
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
  // A series begun afresh and never placed goes with its temporary.
  if (m_fd >= 0 && m_fd != m_created.Descriptor()) close(m_fd);
  m_created.Close();
  m_fd = -1;
}

int SeriesFile::Create(const std::string& path, const std::string& text) {
  Close();
  if (const int error = m_created.Open(path); error != 0) return error;
  m_fd = m_created.Descriptor();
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

bool SeriesFile::Unplaced() const { return m_fd >= 0 && m_fd == m_created.Descriptor() && !m_created.Placed(); }

int SeriesFile::Place(bool durable) {
  if (m_fd < 0 || m_fd != m_created.Descriptor() || m_created.Placed()) return 0;
  return m_created.Place(durable);
}

int SeriesFile::Sync() {
  // A device or a pipe cannot be synced, and need not be.
  if (m_fd >= 0 && fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

Recorder::Recorder(const RecordingOptions& options, Run& run, std::vector<StatisticsRow>* rows)
    : m_options(options), m_run(run), m_rows(rows) {}

OutputFailure Recorder::Begin() {
  const std::string header = SeriesHeader(m_run, !m_options.coverageMarks.empty());
  for (auto [path, file] : {std::pair{&m_options.statsPath, &m_series}, {&m_options.statsExactPath, &m_exactSeries}}) {
    if (path->empty()) continue;
    if (const int error = file->Create(*path, header); error != 0) {
      return SystemFailure("statistics", *path, error);
    }
  }
  if (!m_options.sizesPath.empty()) {
    if (const int error = m_sizes.Create(m_options.sizesPath, SIZES_HEADER); error != 0) {
      return SystemFailure("sizes", m_options.sizesPath, error);
    }
  }
  if (!m_options.captureZonesPath.empty()) {
    if (const int error = m_captureZones.Create(m_options.captureZonesPath, CAPTURE_ZONES_HEADER);
        error != 0) {
      return SystemFailure("capture zones", m_options.captureZonesPath, error);
    }
  }
  return {};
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
      // A resumed run's series is its own: in place at once, as it goes on.
      int error = file->Create(*path, texts[i]->empty() ? header : *texts[i]);
      if (error == 0) error = file->Place(false);
      if (error != 0) {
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
                {&m_options.sizesPath, &m_sizes, SERIES_SIZES, SIZES_HEADER, "sizes"},
                {&m_options.captureZonesPath, &m_captureZones, SERIES_CAPTURE_ZONES, CAPTURE_ZONES_HEADER,
                 "capture zones"}};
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
      int error = series[i].file->Create(path, series[i].header);
      if (error == 0) error = series[i].file->Place(false);
      if (error != 0) {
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
  if (m_captureZones.IsOpen()) {
    checkpoint.seriesFiles.push_back({SERIES_CAPTURE_ZONES, m_captureZones.Length(), m_captureZones.Crc()});
  }
  checkpoint.statsEvery = RecordingFiles() ? m_options.statsEvery : 0;
  checkpoint.framesEvery = m_options.framesDirectory.empty() ? 0 : m_options.framesEvery;
  checkpoint.lastRowTick = m_lastRowTick;
  checkpoint.lastFrameTick = m_lastFrameTick;
  checkpoint.framesWritten = m_frameNumber;
}

OutputFailure Recorder::AddRow(long long tick, const RunTally& tally, long long mark) {
  m_lastRowTick = tick;
  StatisticsRow row;
  row.tick = tick;
  row.tally = tally;
  row.stats = m_run.Analyse();
  row.time = m_run.Time();
  row.lost = m_run.Lost();
  if (mark >= 0) row.mark = m_options.coverageMarks[static_cast<std::size_t>(mark)];
  const bool marks = !m_options.coverageMarks.empty();
  if (m_series.IsOpen() || m_exactSeries.IsOpen()) {
    const std::vector<StatisticsCell> cells = StatisticsCells(row, m_run.GetKinetics(), marks, m_run.GetHopModel());
    for (SeriesFile* file : {&m_series, &m_exactSeries}) {
      if (!file->IsOpen()) continue;
      if (const int error = file->Append(FormatStatisticsRow(cells, file == &m_exactSeries)); error != 0) {
        return SystemFailure("statistics", file->Path(), error);
      }
    }
  }
  // The mark as the series' last column writes it, empty on rows of the rhythm.
  const std::string markPrefix = std::to_string(tick) + "," + (row.mark ? FormatExact(*row.mark) : "") + ",";
  if (m_sizes.IsOpen()) {
    std::string lines;
    const std::string& prefix = markPrefix;
    for (const auto& [size, count] : m_run.Analyser().SizeDistribution()) {
      lines += prefix + std::to_string(size) + "," + std::to_string(count) + "\n";
    }
    if (const int error = m_sizes.Append(lines); error != 0) {
      return SystemFailure("sizes", m_sizes.Path(), error);
    }
  }
  if (m_captureZones.IsOpen()) {
    const IslandAnalyser& analyser = m_run.Analyser();
    const std::vector<double> areas = CaptureZoneAreas(analyser, m_run.Lattice());
    const std::string& prefix = markPrefix;
    std::string lines;
    std::size_t island = 0;
    for (int group = 0; group < analyser.GroupCount(); ++group) {
      const int size = analyser.GroupSize()[group];
      if (size < 2) continue;
      lines += prefix + std::to_string(island + 1) + "," + std::to_string(size) + "," +
               FormatExact(areas[island]) + "\n";
      ++island;
    }
    if (const int error = m_captureZones.Append(lines); error != 0) {
      return SystemFailure("capture zones", m_captureZones.Path(), error);
    }
  }
  if (m_rows != nullptr) m_rows->push_back(row);
  return {};
}

OutputFailure Recorder::TakeMarks() {
  const long long reached = m_run.MarksReached();
  for (long long mark = reached - m_run.PendingMarks(); mark < reached; ++mark) {
    if (Recording()) {
      // A row inside a tick does not stand for the tick's end, whose row
      // (the last tick's, say) is still to come; nor does the row of the step
      // that ended the run, which the row after the last tick follows.
      const long long lastRowTick = m_lastRowTick;
      if (OutputFailure failure = AddRow(m_run.RowTick(), m_run.Tally(), mark); failure.Failed())
        return failure;
      if (m_run.StepsIntoTick() != 0 || m_run.Ended()) m_lastRowTick = lastRowTick;
    }
    if (!m_options.markSnapshotsDirectory.empty()) {
      const std::string path =
          (std::filesystem::path(m_options.markSnapshotsDirectory) /
           MarkSnapshotName(mark + 1, m_options.coverageMarks[static_cast<std::size_t>(mark)]))
              .string();
      if (const int error =
              WriteFileAtomically(path, m_run.Lattice(), static_cast<std::size_t>(m_run.SiteCount()), false);
          error != 0) {
        return SystemFailure("snapshot", path, error);
      }
    }
  }
  m_run.TakePendingMarks();
  return {};
}

OutputFailure Recorder::WriteFrame(long long tick) {
  m_lastFrameTick = tick;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06lld.png", ++m_frameNumber);
  const std::string path = (std::filesystem::path(m_options.framesDirectory) / name).string();
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run.SiteCount()) * 4);
  m_run.ShownFrame(frame.data());
  const std::string reason = WritePng(path, FrameImage(frame.data(), m_run.Size()));
  if (reason.empty()) return {};
  return {ErrorKind::WRITE_FAILED, WriteFailure("frame", path, reason), path};
}

OutputFailure Recorder::Flush() {
  for (SeriesFile* file : SeriesFiles()) {
    if (const int error = file->Sync(); error != 0) {
      return SystemFailure("statistics", file->Path(), error);
    }
  }
  return {};
}

OutputFailure Recorder::PlaceSparing(bool durable, std::vector<std::string>& spared) {
  for (SeriesFile* file : SeriesFiles()) {
    struct stat earlier {};
    if (file->Unplaced() && lstat(file->Path().c_str(), &earlier) == 0) {
      spared.push_back(file->Path());
      file->Close();
    }
  }
  return Place(durable);
}

OutputFailure Recorder::Place(bool durable) {
  const std::pair<SeriesFile*, const char*> files[] = {{&m_series, "statistics"},
                                                       {&m_exactSeries, "statistics"},
                                                       {&m_sizes, "sizes"},
                                                       {&m_captureZones, "capture zones"}};
  for (const auto& [file, what] : files) {
    if (const int error = file->Place(durable); error != 0) return SystemFailure(what, file->Path(), error);
  }
  return {};
}

OutputFailure Recorder::EndTick(long long tick, const RunTally& tally) {
  if (Recording() && m_options.statsEvery > 0 && tick % m_options.statsEvery == 0) {
    if (OutputFailure failure = AddRow(tick, tally); failure.Failed()) return failure;
  }
  if (!m_options.framesDirectory.empty() && tick % m_options.framesEvery == 0) {
    return WriteFrame(tick);
  }
  return {};
}

OutputFailure Recorder::Finish(long long lastTick, const RunTally& tally, bool durable) {
  if (!m_options.framesDirectory.empty() && m_lastFrameTick != lastTick) {
    if (OutputFailure failure = WriteFrame(lastTick); failure.Failed()) return failure;
  }
  if (Recording() && m_lastRowTick != lastTick) {
    if (OutputFailure failure = AddRow(lastTick, tally); failure.Failed()) return failure;
  }
  return durable ? Flush() : OutputFailure{};
}

}  // namespace dravik
