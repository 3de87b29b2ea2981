#pragma once

// The continuous kinetics' hop models, one descriptor each in a file of its
// own beside this one (window.cpp, bond.cpp, table.cpp), and the one table of
// them that names, classes, labels and energies are read from.
//
// A new hop rule is a new file here and a row: write <name>.cpp defining its
// descriptor, declare it below, give HopModelKind (in parameters.h) its next
// value (checkpoints store the value as a byte: never renumber one), add its
// row to HOP_MODELS in registry.cpp and its file to dravik_core's sources in
// CMakeLists.txt. A rule reads the model through HopParameters alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

struct HopModelDescriptor {
  HopModelKind kind;
  const char* name;  // as --hop-model spells it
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

  bool Takes(unsigned value) const { return (values & value) != 0; }
};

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

// "F:G", the (f, g) pair of a class of the table and bond models.
std::string TablePairName(int hopClass);
// "fF_gG", its series label.
std::string TablePairLabel(int hopClass);
// The classification of the table and bond models: class (f, g) when it has
// an energy, h aside.
int ClassifyByPair(int f, int h, int g, std::uint64_t allowed);

}  // namespace dravik
