#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "run/numbers.h"
#include "run/outputs/output.h"
#include "simulation/exact_number.h"
#include "simulation/lattices/lattices.h"
#include "snapshot/atomic_file.h"
#include "snapshot/checkpoint.h"

namespace dravik {

namespace {

constexpr const char* ABSORBED_COLUMN = "absorbed";

// The series' columns and a row's cells, written once: `add` is given each
// column's name and, with a row, its cell.
template <class Add>
void ForEachColumn(Kinetics kinetics, bool marks, HopModelKind hopModel, LatticeKind lattice, Layers layers,
                   const StatisticsRow* row, Add add) {
  const bool film = kinetics == Kinetics::CONTINUOUS && layers == Layers::MANY;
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
  const int filmClasses =
      film ? WithLattice(lattice, [](auto shape) { return FILM_CLASS_COUNT<decltype(shape)>; }) : 0;
  for (int hopClass = 0; hopClass < filmClasses; ++hopClass) {
    add("hops_f" + std::to_string(hopClass / 2) + (hopClass % 2 == 1 ? "_interlayer" : "_terrace"),
        whole([hopClass](const StatisticsRow& r) { return r.tally.hopsByClass[hopClass]; }));
  }
  for (int hopClass = 0; !film && hopClass < HopClassCount(hopModel); ++hopClass) {
    if (!HopClassOccurs(hopModel, lattice, hopClass)) continue;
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
  // Last, so that a series written before it was counted reads as before.
  if (kinetics == Kinetics::CONTINUOUS)
    add(ABSORBED_COLUMN, whole([](const StatisticsRow& r) { return r.absorbed; }));
  if (!film) return;
  add("mean_height", real([](const StatisticsRow& r) { return r.film.meanHeight; }, "%.6f"));
  add("roughness", real([](const StatisticsRow& r) { return r.film.roughness; }, "%.6f"));
  add("step_density", real([](const StatisticsRow& r) { return r.film.stepDensity; }, "%.6f"));
  add("anti_bragg", real([](const StatisticsRow& r) { return r.film.antiBragg; }, "%.6f"));
  add("highest_layer", whole([](const StatisticsRow& r) { return r.film.highestLayer; }));
}

// Whether a run's exact series ends with the monomers' time integral: the
// continuous kinetics on one layer.
bool HasMonomerIntegral(Kinetics kinetics, Layers layers) {
  return kinetics == Kinetics::CONTINUOUS && layers == Layers::ONE;
}

}  // namespace

std::vector<std::string> StatisticsColumns(Kinetics kinetics, bool marks, HopModelKind hopModel,
                                           LatticeKind lattice, Layers layers) {
  std::vector<std::string> columns;
  ForEachColumn(kinetics, marks, hopModel, lattice, layers, nullptr,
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
                                            HopModelKind hopModel, LatticeKind lattice, Layers layers) {
  std::vector<StatisticsCell> cells;
  ForEachColumn(kinetics, marks, hopModel, lattice, layers, &row,
                [&cells](const std::string&, const StatisticsCell& cell) { cells.push_back(cell); });
  return cells;
}

std::vector<std::string> ExactStatisticsColumns(Kinetics kinetics, bool marks, HopModelKind hopModel,
                                                LatticeKind lattice, Layers layers) {
  std::vector<std::string> columns = StatisticsColumns(kinetics, marks, hopModel, lattice, layers);
  if (HasMonomerIntegral(kinetics, layers)) columns.emplace_back(MONOMER_INTEGRAL_COLUMN);
  return columns;
}

std::vector<StatisticsCell> ExactStatisticsCells(const StatisticsRow& row, Kinetics kinetics, bool marks,
                                                 HopModelKind hopModel, LatticeKind lattice, Layers layers) {
  std::vector<StatisticsCell> cells = StatisticsCells(row, kinetics, marks, hopModel, lattice, layers);
  if (HasMonomerIntegral(kinetics, layers)) {
    cells.push_back(row.monomerIntegral
                        ? StatisticsCell{StatisticsCell::Kind::REAL, 0, *row.monomerIntegral, nullptr}
                        : StatisticsCell{});
  }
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

namespace {

std::string JoinHeader(const std::vector<std::string>& columns) {
  std::string header;
  for (const std::string& column : columns) header += (header.empty() ? "" : ",") + column;
  return header + "\n";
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

// The first line of the regular file at `path`, with its newline; "" when
// there is none to read. Never blocks: what is not a regular file has none.
std::string FirstLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    while (text.find('\n') == std::string::npos && text.size() < (1u << 16)) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The statistics series (--stats) and its exact twin (--stats-exact): one
// row's cells, written twice.
class StatisticsSeries final : public Output {
 public:
  explicit StatisticsSeries(const OutputSetting& setting)
      : m_kinetics(setting.run.GetKinetics()),
        m_hopModel(setting.run.GetHopModel()),
        m_lattice(setting.run.GetLattice()),
        m_layers(setting.run.GetLayers()),
        m_marks(!setting.options.coverageMarks.empty()) {
    // Registered in this order: the plain series, then the exact one.
    m_plain.Take(setting.series[0], setting.options);
    m_plain.header = JoinHeader(StatisticsColumns(m_kinetics, m_marks, m_hopModel, m_lattice, m_layers));
    m_exact.Take(setting.series[1], setting.options);
    m_exact.header = JoinHeader(ExactStatisticsColumns(m_kinetics, m_marks, m_hopModel, m_lattice, m_layers));
  }

  void ListSeries(std::vector<SeriesSlot*>& slots) override {
    slots.push_back(&m_plain);
    slots.push_back(&m_exact);
  }

  void Restore(const CheckpointState& checkpoint) override {
    // A file begun before the ring's count or the monomers' integral had its
    // column goes on without them, as that run would have written it; the
    // checkpoint's CRC vouches for its header.
    if (m_kinetics != Kinetics::CONTINUOUS || !checkpoint.recordingKnown) return;
    const std::string suffix = std::string(",") + ABSORBED_COLUMN + "\n";
    const std::string earlier = m_plain.header.substr(0, m_plain.header.size() - suffix.size()) + "\n";
    // Each slot's earlier headers, with the trailing cells they go without.
    const std::pair<std::string, int> plainEarlier[] = {{earlier, 1}};
    const std::pair<std::string, int> exactEarlier[] = {{m_plain.header, 1}, {earlier, 2}};
    const std::span<const std::pair<std::string, int>> earlierHeaders[] = {plainEarlier, exactEarlier};
    SeriesSlot* slots[] = {&m_plain, &m_exact};
    for (int i = 0; i < 2; ++i) {
      SeriesSlot& slot = *slots[i];
      if (slot.path.empty()) continue;
      for (const SeriesFileMark& mark : checkpoint.seriesFiles) {
        if (mark.role != slot.role) continue;
        const std::string first = FirstLine(slot.path);
        for (const auto& [header, dropped] : earlierHeaders[i]) {
          if (mark.length >= header.size() && first == header) {
            slot.header = header;
            m_dropped[i] = dropped;
          }
        }
      }
    }
  }

  OutputFailure AtRow(const RowContext& context) override {
    if (!m_plain.file.IsOpen() && !m_exact.file.IsOpen()) return {};
    std::vector<StatisticsCell> exactCells =
        ExactStatisticsCells(context.row, m_kinetics, m_marks, m_hopModel, m_lattice, m_layers);
    // The plain series' cells are the exact one's without the integral.
    const std::size_t plainCells = exactCells.size() - (HasMonomerIntegral(m_kinetics, m_layers) ? 1 : 0);
    std::vector<StatisticsCell> cells(exactCells.begin(),
                                      exactCells.begin() + static_cast<std::ptrdiff_t>(plainCells));
    // Restore drops trailing cells off only a continuous run's series.
    cells.resize(cells.size() - static_cast<std::size_t>(m_dropped[0]));
    exactCells.resize(exactCells.size() - static_cast<std::size_t>(m_dropped[1]));
    SeriesSlot* slots[] = {&m_plain, &m_exact};
    for (int i = 0; i < 2; ++i) {
      SeriesSlot* slot = slots[i];
      if (!slot->file.IsOpen()) continue;
      const std::string line = FormatStatisticsRow(slot == &m_exact ? exactCells : cells, slot == &m_exact);
      if (const int error = slot->file.Append(line); error != 0) {
        return SystemFailure("statistics", slot->file.Path(), error);
      }
    }
    return {};
  }

  OutputFailure ResumeStored(const CheckpointState& checkpoint) override {
    // An older checkpoint carries the series text itself: it is written out
    // whole, and the run appends to it, once it is seen to be a series of
    // this run: the header, then rows in rising tick order up to its tick.
    const std::string* texts[] = {&checkpoint.series, &checkpoint.exactSeries};
    for (const std::string* text : texts) {
      if (std::string problem = CheckStoredSeries(*text, m_plain.header, checkpoint.tick); !problem.empty()) {
        return {ErrorKind::MISMATCH, "the checkpoint's stored statistics series " + problem};
      }
    }
    SeriesSlot* slots[] = {&m_plain, &m_exact};
    for (int i = 0; i < 2; ++i) {
      SeriesSlot& slot = *slots[i];
      if (slot.path.empty()) continue;
      // A resumed run's series is its own: in place at once, as it goes on.
      // A stored exact series has the plain one's columns, and keeps them.
      if (!texts[i]->empty() && slot.header != m_plain.header) {
        slot.header = m_plain.header;
        m_dropped[i] = 1;
      }
      int error = slot.file.Create(slot.path, texts[i]->empty() ? slot.header : *texts[i]);
      if (error == 0) error = slot.file.Place(false);
      if (error != 0) {
        return SystemFailure("statistics", slot.path, error);
      }
    }
    return {};
  }

 private:
  Kinetics m_kinetics;
  HopModelKind m_hopModel;
  LatticeKind m_lattice;
  Layers m_layers;
  bool m_marks;
  // The trailing cells each series goes without, written before they were
  // kept: the plain series, the exact one.
  int m_dropped[2] = {0, 0};
  SeriesSlot m_plain;
  SeriesSlot m_exact;
};

}  // namespace

std::unique_ptr<Output> MakeStatisticsSeries(const OutputSetting& setting) {
  return std::make_unique<StatisticsSeries>(setting);
}

}  // namespace dravik
