#pragma once

// The continuous kinetics' hop models, one descriptor each in a file of its
// own beside this one (window.cpp, bond.cpp, table.cpp), and the one table of
// them that names, classes, labels and energies are read from.
//
// A new hop rule is a new file here and a row: write <name>.cpp defining its
// descriptor (and the rows of the values it takes of its own, HopModelValue),
// declare it in registry.cpp and add it to the registry's models there (its
// kind is its index: checkpoints store it as a byte, never renumber one), and
// add its file to dravik_core's sources in CMakeLists.txt. A rule reads the model
// through HopParameters alone; a value of its own with no field there is kept
// in a slot of HopParameters::slotValues, and read with OwnValue.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/hop_models/parameters.h"

namespace dravik {

// The values of a continuous model that belong to one hop model alone; any
// other model refuses them.
enum HopValue : unsigned {
  HOP_ENERGIES = 1u << 0,       // hopEnergy, the window's per class
  BARRIERS = 1u << 1,           // barrier / barrierGiven, at least one
  DIFFUSION_BARRIER = 1u << 2,  // diffusionBarrier, Ed
  BOND_ENERGY = 1u << 3,        // bondEnergy, Eb
};

// One number a hop model takes of its own (the bond model's Ed and Eb): what
// every front end needs to offer it, check it, keep and show it. The rules of
// its words follow from these: "--bond-energy" takes a finite number of eV,
// `minimum` or more; Python's keyword is the option's name with underscores;
// a checkpoint stores it under `key`, study.json's lists and points name it
// `key`, and the summaries' column is `key`.
struct HopModelValue {
  const char* name;        // as messages name it: "bond energy"
  const char* option;      // "--bond-energy"
  const char* symbol;      // "Eb", in help and in a run folder's name
  const char* unit;        // "eV"
  const char* help;        // what it is, for the option's help
  double minimum;          // the least value taken
  double defaultValue;     // also its value in every model that does not take it
  const char* listOption;  // a sweep's comma-separated list of it: "--bond-energy"
  const char* key;         // "bond_energy"
  // Where HopParameters keeps it; null for a value kept in a slot.
  double HopParameters::*field = nullptr;
};

struct HopModelDescriptor {
  HopModelKind kind;
  const char* name;  // as --hop-model spells it
  const char* help;  // what --hop-model's help says of it, in brackets after its name
  int classCount;    // at most MAX_HOP_CLASS_COUNT
  unsigned values;   // HopValue bits: the values that are this model's own

  // A class as series columns name it: "class3", "f1_g0".
  std::string (*label)(int hopClass);
  // A class in the study summary's hop-share columns, "hop_share_" + this.
  std::string (*shareLabel)(int hopClass);
  // The value that gives a class its energy, as a message names it.
  std::string (*energyName)(int hopClass);
  // The energy of a class, or none for a class whose hops are never listed.
  std::optional<double> (*energy)(const HopParameters& values, int hopClass);
  // The class of a candidate hop whose origin has f occupied neighbours, whose
  // destination has h with the atom still at the origin and g once it has
  // moved, bit c of `allowed` set when class c has an energy; NO_HOP_CLASS
  // when the model lists no such hop.
  int (*classify)(int f, int h, int g, std::uint64_t allowed);
  // The numbers it takes of its own, in the order options and columns list them.
  std::span<const HopModelValue> ownValues = {};

  bool Takes(unsigned value) const { return (values & value) != 0; }
  bool Takes(const HopModelValue& value) const;
};

// The compiled models that tests name; a new one needs no line here.
extern const HopModelDescriptor WINDOW_HOP_MODEL;
extern const HopModelDescriptor BOND_HOP_MODEL;
extern const HopModelDescriptor TABLE_HOP_MODEL;

// Every hop model, row i of kind i.
std::span<const HopModelDescriptor* const> HopModels();
// The descriptor of a kind, or null for a value no model has (a damaged file's).
const HopModelDescriptor* FindHopModel(HopModelKind kind);
// The descriptor of a kind that has one (a validated model's); throws
// std::invalid_argument for any other value.
const HopModelDescriptor& HopModelOf(HopModelKind kind);
// The model whose own value `value` is (one HopValue bit).
const HopModelDescriptor& HopModelTaking(HopValue value);
// The names, as a message lists them: "window, bond and table".
std::string HopModelNames();
// The same with `last` before the last: "window, bond or table".
std::string HopModelNames(const char* last);

// Adds a hop model while the program runs (a test's own rule): it is then
// one of HopModels() like the compiled ones, its kind the next index. Its own
// values with no field are given slots. Throws std::invalid_argument for a
// kind out of turn, a name or value key taken, or no slot left.
void RegisterHopModel(const HopModelDescriptor& model);

// Every own value of every hop model, each once, in the models' order.
std::span<const HopModelValue* const> OwnHopValues();
// The value whose option ("--bond-energy") or key ("bond_energy") is `name`, or null.
const HopModelValue* FindHopModelValue(std::string_view name);
// The models that take it.
std::vector<const HopModelDescriptor*> HopModelsTaking(const HopModelValue& value);
// The value as `values` holds it.
double OwnValue(const HopParameters& values, const HopModelValue& value);
double& OwnValue(HopParameters& values, const HopModelValue& value);

// "F:G", the (f, g) pair of a class of the table and bond models.
std::string TablePairName(int hopClass);
// "fF_gG", its series label.
std::string TablePairLabel(int hopClass);
// The classification of the table and bond models: class (f, g) when it has
// an energy, h aside.
int ClassifyByPair(int f, int h, int g, std::uint64_t allowed);

}  // namespace dravik
