#pragma once

// The table of a run's model values: one row per value, saying how every
// front end names it, offers it, stores it and reports it. The command line's
// options and help, a sweep's lists, the summaries' columns, the Python
// package's list of values and the README's table read it; a hop model's own
// values are rows of it as soon as their model is registered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/model_values.h"
#include "run/run.h"

namespace dravik {

// What decides which values a model has: its kinetics, the continuous
// kinetics' hop model, its lattice and its layers. A film (Layers::MANY)
// runs a rule of its own in place of a hop model, with the bond model's Ed
// and Eb: its `hopModel` is not read.
struct ModelShape {
  Kinetics kinetics = Kinetics::STEPPED;
  HopModelKind hopModel = HopModelKind::WINDOW;
  LatticeKind lattice = DEFAULT_LATTICE;
  Layers layers = Layers::ONE;
};

// How a sweep takes a value: a list whose every item is a point, one value
// for the whole study, a list per hop class, or not at all.
enum class SweepForm { LIST, ONE, PER_CLASS, NONE };

struct ModelValueRow {
  // Its name in study.json, the stem of its summary columns and Python's
  // keyword: "temperature", "bond_energy".
  std::string key;
  std::string option;  // "--temperature", as `dravik run` and a sweep spell it
  std::string python;  // the Python package's keyword: "temperature", "hop_energies"
  std::string unit;    // "K"; "" for a name or a count
  std::string typeName;  // the option's placeholder in `dravik run`'s help: "K"
  std::string defaultText;  // "60"; what holds when it is not given
  std::string help;         // `dravik run`'s help of it
  SweepForm sweep = SweepForm::NONE;
  std::string sweepHelp;  // `dravik sweep`'s help of it; "" when a sweep does not take it
  std::string checkpoint;  // where a checkpoint keeps it: "MODL: temperature", "VALS: bond_energy"
  // Given only with --kinetics continuous (and so offered by `dravik run`
  // only beside --kinetics); the others every kinetics reads.
  bool continuousOnly = false;
  // Given more than once on purpose: once per class, or entries of which a
  // later overrides an earlier. Any other is refused when given twice.
  bool repeatable = false;
  // The value it is read by (none for the kinetics and the lattice, which
  // are names); for a hop model's own value, `own` instead.
  std::optional<ModelValue> value;
  const HopModelValue* own = nullptr;
  // Whether a model of `shape` has it, and its summary columns there.
  bool (*takes)(const ModelShape& shape) = nullptr;
  // Its columns (one named `key`, unless the value is many numbers) and
  // their cells, for a model of `shape` that has it.
  std::vector<std::string> (*columns)(const ModelValueRow& row, const ModelShape& shape) = nullptr;
  std::vector<std::string> (*cells)(const ModelValueRow& row, const ModelShape& shape,
                                    const ModelParameters& stepped, const ContinuousModel& continuous) = nullptr;

  [[nodiscard]] bool Takes(const ModelShape& shape) const;
  [[nodiscard]] std::vector<std::string> Columns(const ModelShape& shape) const;
  [[nodiscard]] std::vector<std::string> Cells(const ModelShape& shape, const ModelParameters& stepped,
                                               const ContinuousModel& continuous) const;
};

// Every row, in the one order options, help, summaries and the README list
// them: the kinetics, the lattice, the layers, the temperature, the window's
// hop energies, the deposit chance, the size, the boundary, the flux, the
// attempt frequency, the hop model, the table's barriers, each registered hop
// model's own values as registered, the step barrier, the landing and D/F. Built afresh from the hop
// models' registry, so a model registered while the program runs is in it.
[[nodiscard]] std::vector<ModelValueRow> ModelValueRows();

// Which models take a row, in words: "every model", "stepped", "continuous",
// "stepped; continuous: window", "continuous: bond", "continuous: bond, many
// layers", "many layers".
[[nodiscard]] std::string TakenByText(const ModelValueRow& row);

// The row of an option ("--bond-energy") or a key ("bond_energy"); null when
// no row has it.
[[nodiscard]] const ModelValueRow* FindModelValueRow(const std::vector<ModelValueRow>& rows,
                                                     std::string_view optionOrKey);

// The summaries' columns that name a point of a model of `shape`: those of
// every row its model takes, in the rows' order. Two points of one study that
// differ in any value differ in one of these.
[[nodiscard]] std::vector<std::string> ModelColumns(const ModelShape& shape);

// The cells of ModelColumns for one model, in their order, each exact (a
// number as FormatExact writes it, a name as its option takes it; "" for a
// value not given, as D/F under a flux).
[[nodiscard]] std::vector<std::string> ModelCells(const ModelShape& shape, const ModelParameters& stepped,
                                                  const ContinuousModel& continuous);

}  // namespace dravik
