#pragma once

#include "run/run.h"

#include <optional>
#include <string>
#include <vector>

#include "simulation/kinetics.h"
#include "snapshot/exact_number.h"

namespace CLI {
class App;
}

namespace dravik {

// The model as the command line gives it: only what was given, as typed, so
// that a resumed run can tell an option that repeats its checkpoint from one
// that contradicts it.
struct ModelOptions {
  std::vector<std::string> temperature;  // at most one
  std::vector<std::string> hopEnergies;  // CLASS=EV, each class at most once
  std::vector<std::string> depositChance;  // at most one
};

// Registers --temperature, --hop-energy and --deposit-chance on `command`.
void AddModelOptions(CLI::App& command, ModelOptions& options);

// Reads the given options over `parameters`. Returns "" or a one-line usage
// error naming the option and the value, without the program's prefix.
std::string ApplyModelOptions(const ModelOptions& options, ModelParameters& parameters);



}  // namespace dravik
