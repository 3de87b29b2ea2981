#pragma once

#include "run/model_values.h"
#include "run/numbers.h"
#include "run/resume_policy.h"
#include "run/run.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The kinetics and what only the continuous one has; each at most once.
  std::vector<std::string> kinetics = {};
  std::vector<std::string> lattice = {};
  std::vector<std::string> size = {};
  std::vector<std::string> boundary = {};
  std::vector<std::string> flux = {};
  std::vector<std::string> attemptFrequency = {};
  // The continuous kinetics' hop model and what each takes; each at most
  // once but the barriers, which later ones override.
  std::vector<std::string> hopModel = {};
  std::vector<std::string> barriers = {};
  // Each registered hop model's own values, by option ("--bond-energy").
  std::map<std::string, std::vector<std::string>, std::less<>> own = {};
  std::vector<std::string> landing = {};
  std::vector<std::string> diffusionToFlux = {};
  // One layer or many, and the film's step barrier; each at most once.
  std::vector<std::string> layers = {};
  std::vector<std::string> stepBarrier = {};
};

// Registers --temperature, --hop-energy and --deposit-chance on `command`, and
// with `kinetics` also --kinetics, --lattice, --size, --boundary, --flux,
// --attempt-frequency, --hop-model, --barrier, an option for each hop model's
// own value (--diffusion-barrier, --bond-energy ...), --landing,
// --diffusion-to-flux, --layers and --step-barrier.
void AddModelOptions(CLI::App& command, ModelOptions& options, bool kinetics = false);

// Reads the given options over `parameters`. Returns "" or a one-line usage
// error naming the option and the value, without the program's prefix.
std::string ApplyModelOptions(const ModelOptions& options, ModelParameters& parameters);
// Reads every option into a model of the kinetics chosen: an option of the
// other kinetics, or a size or boundary the window's kinetics does not have,
// is a usage error.
std::string ApplyModelOptions(const ModelOptions& options, RunModel& model);

// Says on standard error, a line each, the warnings of BarrierOverrides
// about --barrier options as typed, in their order.
void WarnOfBarrierOverrides(const std::vector<std::string>& barriers);

}  // namespace dravik
