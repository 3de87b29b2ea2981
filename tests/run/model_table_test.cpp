// The table of model values: every row has what each front end reads of it,
// and a row's cells line up with its columns on every model, since a summary
// writes them side by side.

#include "run/model_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/model_values.h"

namespace dravik {
namespace {

// Every model a row may be asked about: each kinetics, hop model and lattice.
std::vector<ModelShape> EveryShape() {
  // The stepped kinetics appears once, with the window's hop model on the default lattice. A shape
  // written with three members leaves its layers at the default, which is one layer, so the loop
  // below makes no film.
  std::vector<ModelShape> shapes = {{Kinetics::STEPPED, HopModelKind::WINDOW, DEFAULT_LATTICE}};
  for (const HopModelDescriptor* model : HopModels()) {
    for (const LatticeKind lattice : {LatticeKind::HEXAGONAL, LatticeKind::SQUARE})
      shapes.push_back({Kinetics::CONTINUOUS, model->kind, lattice});
  }
  // Films are added by hand, and only with the bond model, on both lattices.
  for (const LatticeKind lattice : {LatticeKind::HEXAGONAL, LatticeKind::SQUARE})
    shapes.push_back({Kinetics::CONTINUOUS, HopModelKind::BOND, lattice, Layers::MANY});
  return shapes;
}

// Collects each fault as a line of text instead of stopping at the first. Comparing the result
// with an empty list then prints all of them in one failure, each with its row's key, or "?" where
// the key is empty.
std::vector<std::string> RowFaults() {
  std::vector<std::string> faults;
  std::set<std::string> keys, options;
  for (const ModelValueRow& row : ModelValueRows()) {
    const std::string name = "row " + (row.key.empty() ? std::string("?") : row.key);
    // These texts must not be empty on any row. The unit is left out of the list because a row may
    // have none; the documentation's table then prints "none" for it.
    for (const auto& [text, what] :
         {std::pair{&row.key, "key"}, std::pair{&row.option, "option"}, std::pair{&row.python, "Python keyword"},
          std::pair{&row.typeName, "placeholder"}, std::pair{&row.defaultText, "default"},
          std::pair{&row.help, "help"}, std::pair{&row.checkpoint, "checkpoint place"}}) {
      if (text->empty()) faults.push_back(name + ": no " + what);
    }
    // Help for a sweep is asked only of rows that can be swept.
    if (row.sweep != SweepForm::NONE && row.sweepHelp.empty()) faults.push_back(name + ": no sweep help");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (row.option.rfind("--", 0) != 0) faults.push_back(name + ": its option does not begin with --");
    // The second member of insert's result is false when the set already holds the text, so the
    // later of two equal rows is the one reported.
    if (!keys.insert(row.key).second) faults.push_back(name + ": its key is another row's");
    if (!options.insert(row.option).second) faults.push_back(name + ": its option is another row's");
    if (row.own == nullptr && row.takes == nullptr) faults.push_back(name + ": no rule of the models taking it");
    // The loop below asks the row for its columns and cells, so a row that lacks either function
    // is left here, and is not also reported as taken by no model.
    if (row.columns == nullptr || row.cells == nullptr) {
      faults.push_back(name + ": no summary columns or cells");
      continue;
    }
    bool taken = false;
    for (const ModelShape& shape : EveryShape()) {
      if (!row.Takes(shape)) continue;
      taken = true;
      // The model passed to the cells has the shape's own hop model, lattice and layers, so
      // columns and cells are asked about the same thing. The lambda is called on the spot so that
      // the result can be const.
      const ContinuousModel continuous = [&shape] {
        ContinuousModel model;
        model.hopModel = shape.hopModel;
        model.lattice = shape.lattice;
        model.layers = shape.layers;
        return model;
      }();
      const std::size_t columns = row.Columns(shape).size();
      if (columns == 0) faults.push_back(name + ": no summary column");
      if (row.Cells(shape, ModelParameters{}, continuous).size() != columns)
        faults.push_back(name + ": its cells are not as many as its columns");
    }
    // Without this, a row that no shape takes would pass, as the checks on its columns would never
    // have run.
    if (!taken) faults.push_back(name + ": no model takes it");
  }
  return faults;
}

TEST(ModelTable, EveryRowHasWhatEachFrontEndReads) { EXPECT_EQ(RowFaults(), std::vector<std::string>{}); }

// A set drops repeats, so its size equals the list's only when no name occurs twice. The cells are
// then counted against the same list for the whole point, where the test above counts row by row.
TEST(ModelTable, APointsColumnsAreEachNamedOnceAndItsCellsLineUp) {
  for (const ModelShape& shape : EveryShape()) {
    const std::vector<std::string> columns = ModelColumns(shape);
    EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).size(), columns.size())
        << KineticsName(shape.kinetics) << " " << HopModelName(shape.hopModel);
    ContinuousModel continuous;
    continuous.hopModel = shape.hopModel;
    continuous.lattice = shape.lattice;
    EXPECT_EQ(ModelCells(shape, ModelParameters{}, continuous).size(), columns.size());
  }
}

// The cells are the values as exact text, a value not given an empty cell.
TEST(ModelTable, CellsAreTheModelsValues) {
  // Sets two of the table's pairs and leaves the rest without a value. ReadBarrier writes each
  // value into the array and marks its pair in the mask, which must reach the model too: it tells
  // a pair that was given from one that was not.
  ContinuousModel table;
  table.hopModel = HopModelKind::TABLE;
  table.lattice = LatticeKind::SQUARE;
  table.size = 65;
  table.temperature = 300;
  std::uint64_t given = 0;
  ASSERT_EQ(ReadBarrier("0:0=0.1", given, table.barrier, LatticeKind::SQUARE), "");
  ASSERT_EQ(ReadBarrier("3:3=0.25", given, table.barrier, LatticeKind::SQUARE), "");
  table.barrierGiven = given;
  table.diffusionToFlux = 1e5;
  const ModelShape shape{Kinetics::CONTINUOUS, HopModelKind::TABLE, LatticeKind::SQUARE};
  const std::vector<std::string> columns = ModelColumns(shape);
  const std::vector<std::string> cells = ModelCells(shape, ModelParameters{}, table);
  // Looks a cell up by its column's name, so the checks do not depend on the order of the columns.
  // A missing column gives a text that matches no expected value and shows the name in the
  // failure.
  const auto cell = [&](const std::string& column) {
    for (std::size_t at = 0; at < columns.size(); ++at) {
      if (columns[at] == column) return cells.at(at);
    }
    return std::string("(no column ") + column + ")";
  };
  EXPECT_EQ(cell("kinetics"), "continuous");
  EXPECT_EQ(cell("lattice"), "square");
  EXPECT_EQ(cell("temperature"), "300");
  EXPECT_EQ(cell("size"), "65");
  EXPECT_EQ(cell("hop_model"), "table");
  EXPECT_EQ(cell("barrier_f0_g0"), "0.1");
  EXPECT_EQ(cell("barrier_f3_g3"), "0.25");
  EXPECT_EQ(cell("barrier_f1_g2"), "") << "a pair without a barrier";
  EXPECT_EQ(cell("diffusion_to_flux"), FormatExact(1e5));
  // The model sets a ratio and no flux, so the expected cell is the flux worked out by
  // ContinuousFlux.
  EXPECT_EQ(cell("flux"), FormatExact(ContinuousFlux(table)));
  EXPECT_EQ(cell("landing"), "lost");
  // The stepped kinetics has the window's lattice whatever the continuous half holds.
  const ModelShape stepped{Kinetics::STEPPED, HopModelKind::WINDOW, DEFAULT_LATTICE};
  // The continuous model passed below still has size 65 and a square lattice. Counted from the
  // end, the cells must instead be the deposit chance of 500, the size 150 and the boundary.
  ModelParameters window;
  window.depositChance = 500;
  const std::vector<std::string> steppedCells = ModelCells(stepped, window, table);
  EXPECT_EQ(ModelColumns(stepped).back(), "boundary");
  EXPECT_EQ(steppedCells[steppedCells.size() - 3], "500");
  EXPECT_EQ(steppedCells[steppedCells.size() - 2], "150");
  EXPECT_EQ(steppedCells.back(), "absorbing");
}

TEST(ModelTable, RowsAreFoundByOptionOrKey) {
  // The rows are kept in a variable because the lookup returns a pointer to one of them. An option
  // and a key of the same row must give the same pointer, while the key spelled with a hyphen
  // finds nothing.
  const std::vector<ModelValueRow> rows = ModelValueRows();
  ASSERT_NE(FindModelValueRow(rows, "--bond-energy"), nullptr);
  EXPECT_EQ(FindModelValueRow(rows, "--bond-energy"), FindModelValueRow(rows, "bond_energy"));
  EXPECT_EQ(FindModelValueRow(rows, "bond-energy"), nullptr);
  for (const auto& [key, taken] : std::vector<std::pair<std::string, std::string>>{
           {"bond_energy", "continuous: bond, many layers"},
           {"temperature", "every model"},
           {"flux", "continuous"},
           {"hop_energy", "stepped; continuous: window"},
           {"hop_model", "continuous, one layer"},
           {"landing", "continuous, one layer"},
           {"step_barrier", "many layers"},
           {"layers", "many layers"},
       }) {
    EXPECT_EQ(TakenByText(*FindModelValueRow(rows, key)), taken) << key;
  }
}

// A film runs its own rule: its point is named by its values and the bond
// model's Ed and Eb, never by a hop model, the window's energies or a landing
// rule it does not read; one layer's points are named as before.
TEST(ModelTable, AFilmsPointIsNamedByItsOwnValues) {
  // The whole list is compared, so an added, missing or reordered column fails.
  const ModelShape film{Kinetics::CONTINUOUS, HopModelKind::BOND, LatticeKind::SQUARE, Layers::MANY};
  EXPECT_EQ(ModelColumns(film),
            (std::vector<std::string>{"kinetics", "lattice", "layers", "temperature", "size", "boundary",
                                      "flux", "attempt_frequency", "diffusion_barrier", "bond_energy",
                                      "step_barrier", "diffusion_to_flux"}));
  ContinuousModel model;
  model.layers = Layers::MANY;
  model.hopModel = HopModelKind::BOND;
  model.lattice = LatticeKind::SQUARE;
  model.stepBarrier = 0.125;
  // Positions count from 0 in the list above: 2 is layers and 10 is step_barrier.
  const std::vector<std::string> cells = ModelCells(film, ModelParameters{}, model);
  EXPECT_EQ(cells.at(2), "many");
  EXPECT_EQ(cells.at(10), "0.125");
  // The same hop model and lattice with one layer, so the layers alone account for the differences
  // checked here.
  const ModelShape bond{Kinetics::CONTINUOUS, HopModelKind::BOND, LatticeKind::SQUARE};
  const std::vector<std::string> oneLayer = ModelColumns(bond);
  EXPECT_EQ(std::count(oneLayer.begin(), oneLayer.end(), "layers"), 0);
  EXPECT_EQ(std::count(oneLayer.begin(), oneLayer.end(), "step_barrier"), 0);
  EXPECT_EQ(std::count(oneLayer.begin(), oneLayer.end(), "hop_model"), 1);
}

}  // namespace
}  // namespace dravik
