#pragma once

#include <optional>
#include <string>
#include <vector>

#include "simulation/kinetics.h"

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

// Whether any model option was given.
bool AnyModelOption(const ModelOptions& options);

// Reads the given options over `parameters`. Returns "" or a one-line usage
// error naming the option and the value, without the program's prefix.
std::string ApplyModelOptions(const ModelOptions& options, ModelParameters& parameters);

// Reads one model value; each returns "" or a usage error naming `option`.
std::string ParseTemperature(const std::string& option, const std::string& text, double& kelvin);
std::string ParseHopEnergy(const std::string& option, const std::string& text, int& hopClass, double& eV);
std::string ParseDepositChance(const std::string& option, const std::string& text, int& chance);

// A double in the shortest form that reads back as the same double.
std::string FormatExact(double value);

// The options that repeat `parameters` from the window's model, e.g.
// "--temperature 80 --hop-energy 3=0.2"; empty for the window's model.
std::string DescribeModelOptions(const ModelParameters& parameters);

}  // namespace dravik
