/*
 * Answers, from one table of rows, how each model value is named, described and reported, and
 * which models have it. ModelValueRows joins fixed rows with a row for each registered hop model's
 * own value. A row carries plain function pointers: one predicate on the model's shape and two
 * functions for its summary headings and cells. ModelColumns and ModelCells walk the same rows
 * with the same test, so heading and cell line up only while a row's two functions return equally
 * many strings for a shape. Nothing is cached between calls, and a row's Takes is asked before its
 * columns or cells.
 */
#include "run/model_table.h"

#include <cctype>
#include <iterator>

#include "run/numbers.h"
#include "simulation/continuous.h"
#include "simulation/hop_model.h"

namespace dravik {

namespace {

// The predicates from here on fill a row's `takes`, a plain function pointer, so they can carry no
// state and must decide from the shape alone.
bool Always(const ModelShape&) { return true; }
bool Stepped(const ModelShape& shape) { return shape.kinetics == Kinetics::STEPPED; }
bool Continuous(const ModelShape& shape) { return shape.kinetics == Kinetics::CONTINUOUS; }
// Layers count under the continuous kinetics only: a stepped shape with Layers::MANY is not a
// film.
bool Film(const ModelShape& shape) { return Continuous(shape) && shape.layers == Layers::MANY; }
// One layer's continuous models, each with its hop model.
bool OneLayer(const ModelShape& shape) { return Continuous(shape) && shape.layers == Layers::ONE; }
// The hop model whose values a model takes: a film takes the bond model's.
HopModelKind ValuesOf(const ModelShape& shape) { return Film(shape) ? HopModelKind::BOND : shape.hopModel; }
// The stepped kinetics has these classes whatever `hopModel` says. A film never has them: OneLayer
// shuts it out even when its unread `hopModel` still holds the default WINDOW.
bool WindowClasses(const ModelShape& shape) {
  return Stepped(shape) || (OneLayer(shape) && HopModelOf(shape.hopModel).Takes(HOP_ENERGIES));
}
// Asks the descriptor what it takes and does not compare kinds, so another registered model that
// takes BARRIERS gets the row with no change here.
bool TableBarriers(const ModelShape& shape) {
  return OneLayer(shape) && HopModelOf(shape.hopModel).Takes(BARRIERS);
}

// For a row of one number or name. The cell function paired with it must return exactly one
// string, an empty one when the value is not given, or later cells slide under the wrong headings.
std::vector<std::string> KeyColumn(const ModelValueRow& row, const ModelShape&) { return {row.key}; }

// hop_energy_0 ... 8, the window's classes.
std::vector<std::string> HopEnergyColumns(const ModelValueRow&, const ModelShape&) {
  std::vector<std::string> columns;
  // HopEnergyCells runs the same loop; change both together to keep headings over their energies.
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass)
    columns.push_back("hop_energy_" + std::to_string(hopClass));
  return columns;
}

// barrier_fF_gG for each pair the lattice can have, named as the hop shares are.
std::vector<std::string> BarrierColumns(const ModelValueRow&, const ModelShape& shape) {
  std::vector<std::string> columns;
  // The loop's bound and the HopClassOccurs test are repeated in BarrierCells. A pair skipped here
  // but not there would shift every cell after it.
  for (int hopClass = 0; hopClass < HopClassCount(shape.hopModel); ++hopClass) {
    if (HopClassOccurs(shape.hopModel, shape.lattice, hopClass))
      columns.push_back("barrier_" + HopModelOf(shape.hopModel).shareLabel(hopClass));
  }
  return columns;
}

using Cells = std::vector<std::string>;

// Taken from the shape, which also decides below which of the two parameter structures a cell is
// read from.
Cells KineticsCell(const ModelValueRow&, const ModelShape& shape, const ModelParameters&, const ContinuousModel&) {
  return {KineticsName(shape.kinetics)};
}
// Reads the continuous model without asking the kinetics, which holds because the lattice's row is
// taken under the continuous kinetics only.
Cells LatticeCell(const ModelValueRow&, const ModelShape&, const ModelParameters&, const ContinuousModel& c) {
  return {LatticeName(c.lattice)};
}
Cells TemperatureCell(const ModelValueRow&, const ModelShape& shape, const ModelParameters& stepped,
                      const ContinuousModel& c) {
  // Both structures are passed in whatever the kinetics, but the values of the run are in the one
  // its kinetics reads.
  return {FormatExact(Continuous(shape) ? c.temperature : stepped.temperature)};
}
Cells HopEnergyCells(const ModelValueRow&, const ModelShape& shape, const ModelParameters& stepped,
                     const ContinuousModel& c) {
  Cells cells;
  for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass)
    cells.push_back(FormatExact(Continuous(shape) ? c.hopEnergy[hopClass] : stepped.hopEnergy[hopClass]));
  return cells;
}
Cells DepositChanceCell(const ModelValueRow&, const ModelShape&, const ModelParameters& stepped,
                        const ContinuousModel&) {
  // A whole number, so to_string is exact already and FormatExact is not needed.
  return {std::to_string(stepped.depositChance)};
}
// The stepped kinetics has the window's lattice and its ring.
Cells SizeCell(const ModelValueRow&, const ModelShape& shape, const ModelParameters&, const ContinuousModel& c) {
  return {std::to_string(Continuous(shape) ? c.size : LATTICE_SIZE)};
}
Cells BoundaryCell(const ModelValueRow&, const ModelShape& shape, const ModelParameters&,
                   const ContinuousModel& c) {
  // The stepped kinetics has no boundary setting to read, so its one edge is written out, and
  // stepped and continuous summaries share the column.
  return {BoundaryName(Continuous(shape) ? c.boundary : Boundary::ABSORBING)};
}
// Under D/F, the flux it came to.
Cells FluxCell(const ModelValueRow&, const ModelShape&, const ModelParameters&, const ContinuousModel& c) {
  // Asks ContinuousFlux and not a stored field, so the column is filled whether the flux was given
  // or follows from D/F; the diffusion_to_flux column tells the two apart.
  return {FormatExact(ContinuousFlux(c))};
}
Cells AttemptFrequencyCell(const ModelValueRow&, const ModelShape&, const ModelParameters&,
                           const ContinuousModel& c) {
  return {FormatExact(c.attemptFrequency)};
}
Cells HopModelCell(const ModelValueRow&, const ModelShape&, const ModelParameters&, const ContinuousModel& c) {
  return {HopModelOf(c.hopModel).name};
}
// A pair without a barrier has no hop: an empty cell.
Cells BarrierCells(const ModelValueRow&, const ModelShape& shape, const ModelParameters&,
                   const ContinuousModel& c) {
  Cells cells;
  for (int hopClass = 0; hopClass < HopClassCount(shape.hopModel); ++hopClass) {
    if (!HopClassOccurs(shape.hopModel, shape.lattice, hopClass)) continue;
    // Bit `hopClass` of the mask says whether that pair was given; the shift binds before the &.
    // With a mask of binary 101, classes 0 and 2 show their barriers and class 1 an empty cell.
    // Writing 0 there would read as a barrier of 0 eV, which is a legal value, and pushing nothing
    // would break the match with BarrierColumns.
    cells.push_back((c.barrierGiven >> hopClass & 1u) != 0 ? FormatExact(c.barrier[hopClass]) : "");
  }
  return cells;
}
Cells LayersCell(const ModelValueRow&, const ModelShape&, const ModelParameters&, const ContinuousModel& c) {
  return {LayersName(c.layers)};
}
Cells StepBarrierCell(const ModelValueRow&, const ModelShape&, const ModelParameters&,
                      const ContinuousModel& c) {
  return {FormatExact(c.stepBarrier)};
}
Cells OwnValueCell(const ModelValueRow& row, const ModelShape&, const ModelParameters&,
                   const ContinuousModel& c) {
  // `own` is set on the rows of OwnValueRow, the one place that installs this function, so the
  // pointer is not null here.
  return {FormatExact(OwnValue(c, *row.own))};
}
Cells LandingCell(const ModelValueRow&, const ModelShape&, const ModelParameters&, const ContinuousModel& c) {
  return {LandingName(c.landing)};
}
// Empty under a flux given as such.
Cells DiffusionToFluxCell(const ModelValueRow&, const ModelShape&, const ModelParameters&,
                          const ContinuousModel& c) {
  // Still one string when D/F is absent, to keep the cell under its heading.
  return {c.diffusionToFlux ? FormatExact(*c.diffusionToFlux) : ""};
}

std::string HopModelHelp() {
  std::string models = "Continuous: ";
  for (const HopModelDescriptor* model : HopModels()) {
    // The separator goes before each model but the first, chosen by its place in the registry:
    // three models read "A, B or C", two "A or B". The test for the first comes before the one for
    // the last, so a single model gets no separator.
    if (model != HopModels().front()) models += model == HopModels().back() ? " or " : ", ";
    models += std::string(model->name) + " (" + model->help + ")";
  }
  return models;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for a negative char. It turns
  // a unit such as "eV" into the placeholder "EV".
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Fills a row from the registry's description of a hop model's value, so registering a model is
// enough to bring its values into options, help and summaries. No ModelValue is set: readers go by
// `own`.
ModelValueRow OwnValueRow(const HopModelValue& value) {
  ModelValueRow row;
  row.key = value.key;
  row.option = value.option;
  row.python = SpelledName(value, Spelling::PYTHON);
  row.unit = value.unit;
  row.typeName = Upper(value.unit);
  row.defaultText = FormatExact(value.defaultValue);
  row.help = TakenBy(value) + ": " + value.symbol + ", " + value.help + ", in " + value.unit + " (default " +
             row.defaultText + ")";
  row.sweep = SweepForm::LIST;
  row.sweepHelp = TakenBy(value) + ": " + value.symbol + " in " + value.unit +
                  ", comma-separated (default: " + row.defaultText + ")";
  // Says which part of a checkpoint holds the value: one with a `field` is listed under HOPM by
  // its name, one without under VALS by its key.
  row.checkpoint = value.field != nullptr ? std::string("HOPM: ") + value.name : std::string("VALS: ") + value.key;
  row.continuousOnly = true;
  // Keeps the address and not a copy, so the registry's value must outlive the row.
  row.own = &value;
  row.takes = nullptr;  // by its model: see Takes
  row.columns = KeyColumn;
  row.cells = OwnValueCell;
  return row;
}

}  // namespace

bool ModelValueRow::Takes(const ModelShape& shape) const {
  // `own` is tested first because such rows leave `takes` null, and calling it would crash.
  // ValuesOf sends a film to the bond model, so a film has the bond model's values even when its
  // `hopModel` says WINDOW.
  if (own != nullptr) return Continuous(shape) && HopModelOf(ValuesOf(shape)).Takes(*own);
  return takes(shape);
}

// Hands the row itself to its function, since KeyColumn needs the key and OwnValueCell needs
// `own`. Takes is not checked here; that is the caller's part.
std::vector<std::string> ModelValueRow::Columns(const ModelShape& shape) const { return columns(*this, shape); }

std::vector<std::string> ModelValueRow::Cells(const ModelShape& shape, const ModelParameters& stepped,
                                              const ContinuousModel& continuous) const {
  return cells(*this, shape, stepped, continuous);
}

// The order of the push_back calls is the order of options, help and summary columns, so moving a
// row moves its column in every summary written afterwards.
std::vector<ModelValueRow> ModelValueRows() {
  // Arguments go by position, and many neighbours are strings, so a swapped pair compiles.
  // `python` and `repeatable` are not among them: a row that differs from the usual sets them on
  // rows.back() right after its push_back, before another row is added.
  const auto row = [](std::string key, std::string option, std::string unit, std::string typeName,
                      std::string defaultText, std::string help, SweepForm sweep, std::string sweepHelp,
                      std::string checkpoint, bool continuousOnly, std::optional<ModelValue> value,
                      bool (*takes)(const ModelShape&), auto columns, auto cells) {
    ModelValueRow made;
    made.key = std::move(key);
    made.option = std::move(option);
    // Copied from made.key because the parameter `key` has been moved from by now.
    made.python = made.key;
    made.unit = std::move(unit);
    made.typeName = std::move(typeName);
    made.defaultText = std::move(defaultText);
    made.help = std::move(help);
    made.sweep = sweep;
    made.sweepHelp = std::move(sweepHelp);
    made.checkpoint = std::move(checkpoint);
    made.continuousOnly = continuousOnly;
    made.value = value;
    made.takes = takes;
    made.columns = columns;
    made.cells = cells;
    return made;
  };
  std::vector<ModelValueRow> rows;
  // `continuousOnly` and `takes` answer different questions: the first is about offering the
  // option, the second about having the value. The kinetics, size and boundary are continuous-only
  // options, yet every shape takes them, so a stepped run's summary shows them too.
  rows.push_back(row("kinetics", "--kinetics", "", "NAME", "stepped",
                     "stepped: the window's (one hop or deposit per step, no clock); continuous: a clock, a "
                     "flux, any size, periodic or absorbing edges (default: stepped)",
                     SweepForm::ONE,
                     "stepped (the window's, the default) or continuous: a clock, a flux, any size, periodic or "
                     "absorbing edges",
                     "HEAD: kinetics", true, std::nullopt, Always, KeyColumn, KineticsCell));
  rows.push_back(row("lattice", "--lattice", "", "NAME", LatticeName(DEFAULT_LATTICE),
                     "Continuous: the lattice's shape, " + LatticeNames() + " (default " +
                         LatticeName(DEFAULT_LATTICE) + "); the stepped kinetics has the hexagonal lattice only",
                     SweepForm::ONE,
                     "Continuous: the study's one lattice, " + LatticeNames() + " (default " +
                         LatticeName(DEFAULT_LATTICE) + "); odd sizes on the square one",
                     "SHAP: lattice (none: hexagonal)", true, std::nullopt, Continuous, KeyColumn, LatticeCell));
  // Python's `lattice=` is the starting surface.
  rows.back().python = "lattice_type";
  // Taken by films alone, so a one-layer summary has no layers column.
  rows.push_back(
      row("layers", "--layers", "", "NAME", LayersName(Layers::ONE),
          "Continuous: one (the default: islands of one layer, by a hop model) or many (a film: "
          "columns of stacked atoms, hops over Ed + f Eb and --step-barrier up or down a step, no hop "
          "model; docs/thin-films.md)",
          SweepForm::NONE, "", "none: a run of many layers has no checkpoint yet", true, std::nullopt, Film,
          KeyColumn, LayersCell));
  // The default column is built from the constant but the help spells out 60, as other rows do
  // with their numbers; a changed constant needs its texts changed too.
  rows.push_back(row("temperature", "--temperature", "K", "K", FormatExact(DEFAULT_TEMPERATURE),
                     "Temperature of the rate table in K (default 60)", SweepForm::LIST,
                     "Temperatures in K, comma-separated (default: 60)", "MODL: temperature", false,
                     ModelValue::TEMPERATURE, Always, KeyColumn, TemperatureCell));
  // Not continuous-only, because the stepped kinetics reads the same nine energies. As many
  // numbers under one key, it has its own pair of functions for columns and cells.
  rows.push_back(row(
      "hop_energy", "--hop-energy", "eV", "CLASS=EV", "0.04, 0.01, 0.13, 0.18, 0.05, 0.33, 0.59, 0.31, 0.42",
      "Activation energy of one of the window's hop classes, 0 ... 8, in eV; repeatable. A hop's "
      "class by the occupied neighbours f of its origin and g of its destination once moved, "
      "(f, g) -> class (default eV): (0, 0) -> 0 (0.04); (0, 1 or 2) -> 1 (0.01); (1, 1) -> 3 "
      "(0.18); (1, 2 or 3) -> 4 (0.05); (2, 1) -> 5 (0.33); (2, 2) -> 7 (0.31); (3, 1 ... 5) -> 8 "
      "(0.42); classes 2 (0.13) and 6 (0.59) never occur; no other hop: no atom detaches (g = 0 "
      "with f >= 1), none with f >= 4 or |f - g - 1| >= 4",
      SweepForm::PER_CLASS, "Activation energies in eV of hop class 0 ... 8, comma-separated; once per class",
      "MODL: hop energies", false, ModelValue::HOP_ENERGY, WindowClasses, HopEnergyColumns, HopEnergyCells));
  rows.back().repeatable = true;
  rows.back().python = "hop_energies";
  // The default of 93 in 32768 is a chance of about 0.28 % per step, or one deposit in some 352
  // steps.
  rows.push_back(row("deposit_chance", "--deposit-chance", "", "N", std::to_string(DEPOSIT_CHANCE),
                     "A step deposits when its draw is below N: chance N/32768, 0 ... 32768 (default 93)",
                     SweepForm::LIST, "Deposit thresholds 0 ... 32768 out of 32768, comma-separated (default: 93)",
                     "MODL: deposit chance", false, ModelValue::DEPOSIT_CHANCE, Stepped, KeyColumn,
                     DepositChanceCell));
  rows.push_back(
      row("size", "--size", "sites", "N", std::to_string(LATTICE_SIZE),
          "Continuous: lattice of N x N sites, 8 ... 16384, N even on the hexagonal lattice (default 150)",
          SweepForm::LIST,
          "Continuous: lattice sizes N (N x N sites), even, 8 ... 16384, comma-separated (default: 150)",
          "HEAD: size", true, ModelValue::SIZE, Always, KeyColumn, SizeCell));
  rows.push_back(row("boundary", "--boundary", "", "NAME",
                     std::string(BoundaryName(Boundary::PERIODIC)) + "; " + BoundaryName(Boundary::ABSORBING) +
                         " in the stepped kinetics",
                     "Continuous: periodic (the default) or absorbing, the window's emptied ring", SweepForm::ONE,
                     "Continuous: periodic (the default) or absorbing", "HEAD: boundary", true,
                     ModelValue::BOUNDARY, Always, KeyColumn, BoundaryCell));
  rows.push_back(row("flux", "--flux", "ML/s", "F", FormatExact(DEFAULT_FLUX),
                     "Continuous: deposition in monolayers per second, finite, 0 or more (default 1)",
                     SweepForm::LIST, "Continuous: deposition in monolayers per second, comma-separated (default: 1)",
                     "MODL: flux", true, ModelValue::FLUX, Continuous, KeyColumn, FluxCell));
  rows.push_back(row("attempt_frequency", "--attempt-frequency", "1/s", "NU", FormatExact(DEFAULT_ATTEMPT_FREQUENCY),
                     "Continuous: prefactor of the hop rates in 1/s, finite, above 0 (default 1e13)",
                     SweepForm::LIST,
                     "Continuous: prefactors of the hop rates in 1/s, comma-separated (default: 1e13)",
                     "MODL: attempt frequency", true, ModelValue::ATTEMPT_FREQUENCY, Continuous, KeyColumn,
                     AttemptFrequencyCell));
  // The default shown is the first model in the registry, so the order of registration decides it.
  rows.push_back(row("hop_model", "--hop-model", "", "NAME", HopModels().front()->name, HopModelHelp(),
                     SweepForm::ONE,
                     "Continuous: " + HopModelNames("or") + " (" + HopModels().front()->name +
                         " the default), as `dravik run --hop-model` takes them",
                     "HOPM: hop model", true, ModelValue::HOP_MODEL, OneLayer, KeyColumn, HopModelCell));
  rows.push_back(row("barrier", "--barrier", "eV", "F:G=EV", "none",
                     "Table: barrier of the hops (f, g) in eV, finite, 0 or more; F and G each 0 ... 5 or * for "
                     "all; repeatable, later ones override earlier (e.g. --barrier '*:*=0.5' --barrier 1:0=0.3)",
                     SweepForm::ONE,
                     "Table: the study's barriers, F:G=EV as `dravik run --barrier` takes them; repeatable, later "
                     "ones override earlier",
                     "HOPM: barriers and their mask", true, ModelValue::BARRIER, TableBarriers, BarrierColumns,
                     BarrierCells));
  rows.back().repeatable = true;
  rows.back().python = "barriers";
  // Own values sit between the barriers and the step barrier, in the registry's order; registering
  // a further one moves the columns after it to the right.
  for (const HopModelValue* value : OwnHopValues()) rows.push_back(OwnValueRow(*value));
  rows.push_back(
      row("step_barrier", "--step-barrier", "eV", "EV", "0",
          "Many layers: Es, the step-edge barrier added to a hop up or down a step, in eV, finite, 0 or "
          "more (default 0)",
          SweepForm::NONE, "", "none: a run of many layers has no checkpoint yet", true, std::nullopt, Film,
          KeyColumn, StepBarrierCell));
  rows.push_back(
      row("landing", "--landing", "", "NAME", LandingName(Landing::LOST),
          "Continuous: lost (the default: a deposit onto an occupied site is lost) or nearest (it goes "
          "to the nearest empty site, one drawn among the nearest)",
          SweepForm::ONE, "Continuous: lost (the default) or nearest", "HOPM: landing", true,
          ModelValue::LANDING, OneLayer, KeyColumn, LandingCell));
  // Taken beside the flux's row, not in place of it: a run under D/F shows R here and the
  // resulting flux in its own column.
  rows.push_back(row("diffusion_to_flux", "--diffusion-to-flux", "", "R", "none (the flux is given)",
                     "Continuous: D/F, instead of --flux: the flux is D / R, D the lone atom's hop rate per "
                     "direction",
                     SweepForm::LIST,
                     "Continuous: D/F values, comma-separated, instead of --flux: each point's flux is D / R and "
                     "its folder is named by R",
                     "HOPM: D/F", true, ModelValue::DIFFUSION_TO_FLUX, Continuous, KeyColumn,
                     DiffusionToFluxCell));
  return rows;
}

// Finds the answer by trying shapes, not from a stored list: one stepped, one per registered hop
// model and one film, all on the default lattice. A predicate that looked at the lattice would be
// judged for that lattice alone.
std::string TakenByText(const ModelValueRow& row) {
  const bool stepped = row.Takes({Kinetics::STEPPED, HopModelKind::WINDOW, DEFAULT_LATTICE});
  std::string models;
  bool every = true;
  for (const HopModelDescriptor* model : HopModels()) {
    if (row.Takes({Kinetics::CONTINUOUS, model->kind, DEFAULT_LATTICE})) {
      models += (models.empty() ? "" : ", ") + std::string(model->name);
    } else {
      every = false;
    }
  }
  // The film's shape needs some hop model, but none is read: ValuesOf puts the bond model in its
  // place.
  const bool film = row.Takes({Kinetics::CONTINUOUS, HopModelKind::WINDOW, DEFAULT_LATTICE, Layers::MANY});
  // The tests run from the widest answer to the narrowest, and each relies on those before it
  // having failed. The temperature passes all three probes and gives "every model"; the flux fails
  // the stepped one and gives "continuous"; the hop model fails the film's too and gives
  // "continuous, one layer"; the deposit chance has no continuous model and ends as "stepped".
  if (every && stepped && film) return "every model";
  if (every && film) return "continuous";
  if (models.empty() && !stepped) return film ? "many layers" : "none";
  if (every && stepped) return "every model but many layers";
  if (every) return "continuous, one layer";
  if (models.empty()) return std::string("stepped") + (film ? "; many layers" : "");
  return std::string(stepped ? "stepped; " : "") + "continuous: " + models + (film ? ", many layers" : "");
}

// The result points into the caller's vector and is valid only while that lives and is not
// resized, so a vector from ModelValueRows must be kept in a variable first. The Python keyword is
// not searched: "lattice_type" gives null where "lattice" finds the row.
const ModelValueRow* FindModelValueRow(const std::vector<ModelValueRow>& rows, std::string_view optionOrKey) {
  for (const ModelValueRow& row : rows) {
    if (row.option == optionOrKey || row.key == optionOrKey) return &row;
  }
  return nullptr;
}

// A stepped shape gives 14 headings: kinetics, temperature, nine hop energies, deposit chance,
// size and boundary.
std::vector<std::string> ModelColumns(const ModelShape& shape) {
  std::vector<std::string> columns;
  for (const ModelValueRow& row : ModelValueRows()) {
    if (!row.Takes(shape)) continue;
    const std::vector<std::string> own = row.Columns(shape);
    columns.insert(columns.end(), own.begin(), own.end());
  }
  return columns;
}

// The shape must describe the same model as `continuous`: the barrier cells choose their pairs by
// the shape's hop model and lattice but read the numbers from the model, while the lattice's cell
// comes from the model alone.
std::vector<std::string> ModelCells(const ModelShape& shape, const ModelParameters& stepped,
                                    const ContinuousModel& continuous) {
  std::vector<std::string> cells;
  for (const ModelValueRow& row : ModelValueRows()) {
    // The same test in the same order as in ModelColumns, which is what pairs each cell with its
    // heading.
    if (!row.Takes(shape)) continue;
    const std::vector<std::string> own = row.Cells(shape, stepped, continuous);
    cells.insert(cells.end(), own.begin(), own.end());
  }
  return cells;
}

}  // namespace dravik
