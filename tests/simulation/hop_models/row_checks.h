#pragma once

// What every front end needs of each registered hop model and value row, as
// lines naming the row and what it lacks; none when every row is complete.
// Shared by the test of the compiled rows and the test that registers its own.

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simulation/hop_models/registry.h"

namespace dravik::testing {

inline std::vector<std::string> HopRowFaults() {
  std::vector<std::string> faults;
  const auto empty = [](const char* text) { return text == nullptr || *text == '\0'; };
  for (const HopModelDescriptor* model : HopModels()) {
    const std::string row = std::string("hop model ") + (empty(model->name) ? "?" : model->name);
    if (empty(model->name)) faults.push_back(row + ": no name");
    if (empty(model->help)) faults.push_back(row + ": no help for --hop-model");
    if (model->classCount < 1 || model->classCount > MAX_HOP_CLASS_COUNT)
      faults.push_back(row + ": class count");
    if (model->label == nullptr || model->shareLabel == nullptr || model->energyName == nullptr ||
        model->energy == nullptr || model->classify == nullptr) {
      faults.push_back(row + ": a function is missing");
    }
  }
  for (const HopModelValue* value : OwnHopValues()) {
    const std::string row = std::string("value ") + (empty(value->key) ? "?" : value->key);
    for (const auto& [text, what] :
         {std::pair{value->name, "name"}, std::pair{value->option, "option"},
          std::pair{value->symbol, "symbol"}, std::pair{value->unit, "unit"}, std::pair{value->help, "help"},
          std::pair{value->listOption, "sweep list"}, std::pair{value->key, "key"}}) {
      if (empty(text)) faults.push_back(row + ": no " + what);
    }
    if (empty(value->option) || empty(value->key) || empty(value->listOption)) continue;
    if (std::strncmp(value->option, "--", 2) != 0 || std::strncmp(value->listOption, "--", 2) != 0) {
      faults.push_back(row + ": an option begins with --");
    }
    // Python's keyword is the option's name with underscores, and the key the same name.
    std::string python = value->option + 2;
    for (char& c : python) c = c == '-' ? '_' : c;
    if (python != value->key) faults.push_back(row + ": the key is not the option's name, " + python);
    for (const char* c = value->key; *c != '\0'; ++c) {
      if (!std::islower(static_cast<unsigned char>(*c)) && *c != '_') {
        faults.push_back(row + ": a key is lower-case letters and underscores");
        break;
      }
    }
    if (std::strlen(value->key) > 63) faults.push_back(row + ": a key is at most 63 bytes");
    if (!std::isfinite(value->minimum) || !(value->defaultValue >= value->minimum)) {
      faults.push_back(row + ": the default is out of its range");
    }
    if (HopModelsTaking(*value).empty()) faults.push_back(row + ": no hop model takes it");
  }
  return faults;
}

}  // namespace dravik::testing
