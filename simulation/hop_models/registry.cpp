/*
 * Holds the process-wide table of hop models and of the values they take, and answers lookups by
 * kind, option, key or value. One Registry, made on first use from the compiled models, is the
 * state behind the lookups; RegisterHopModel appends to it. Models and values are kept as pointers
 * and values are recognised by address, so both must outlive their registration. A value's number
 * lives in HopParameters, in a field or in the slot assigned here, and OwnValue hides which.
 */
#include "simulation/hop_models/registry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "simulation/kinetics.h"

namespace dravik {

namespace {

// `values` and `slots` run in parallel: entry i of one belongs to entry i of the other, so they
// must grow together. Slots are handed out in rising order and not given back.
struct Registry {
  // Row i is the model of kind i, so that a kind finds its row by its value.
  std::vector<const HopModelDescriptor*> models = {&WINDOW_HOP_MODEL, &BOND_HOP_MODEL, &TABLE_HOP_MODEL};
  std::vector<const HopModelValue*> values;
  // The slot of each value kept in one, beside `values`; -1 for a field's.
  std::vector<int> slots;
  SlotValues slotDefaults = {};
  int slotsTaken = 0;

  Registry() {
    for (const HopModelDescriptor* model : models) AddValues(*model);
  }

  // Compares addresses, not contents: a copy of a listed row counts as another value, and its
  // repeated key then gets it refused.
  bool Listed(const HopModelValue& value) const {
    return std::find(values.begin(), values.end(), &value) != values.end();
  }

  // All of a model's values or, when one does not fit, none.
  void AddValues(const HopModelDescriptor& model) {
    // Slots are only counted in this first pass, so that a throw leaves the registry as it was.
    int slotsWanted = 0;
    for (const HopModelValue& value : model.ownValues) {
      // A value two models share is one row, listed once.
      if (Listed(value)) continue;
      for (const HopModelValue* other : values) {
        if (std::strcmp(other->key, value.key) == 0 || std::strcmp(other->option, value.option) == 0) {
          throw std::invalid_argument(std::string("hop model value ") + value.key + " is registered twice");
        }
      }
      // slotsWanted grows only for a value without a field. With 6 of the 8 slots taken, a model's
      // third such value makes 6 + 3 = 9 and is refused.
      if (value.field == nullptr && slotsTaken + ++slotsWanted > MAX_SLOT_VALUES) {
        throw std::invalid_argument(std::string("no slot is left for hop model value ") + value.key);
      }
    }
    // Every check has passed by now, so this pass may change the registry.
    for (const HopModelValue& value : model.ownValues) {
      if (Listed(value)) continue;
      int slot = -1;
      if (value.field == nullptr) {
        slot = slotsTaken++;
        slotDefaults[static_cast<std::size_t>(slot)] = value.defaultValue;
      }
      values.push_back(&value);
      slots.push_back(slot);
    }
  }

  int SlotOf(const HopModelValue& value) const {
    const auto at = std::find(values.begin(), values.end(), &value);
    // The end test must come first, as the end position has no entry in `slots`. A listed value
    // kept in a field has slot -1 and is refused too.
    if (at == values.end() || slots[static_cast<std::size_t>(at - values.begin())] < 0) {
      throw std::invalid_argument(std::string("hop model value ") + value.key + " is not registered");
    }
    return slots[static_cast<std::size_t>(at - values.begin())];
  }
};

// Later calls share the object the first one built, so a registered model stays for the rest of
// the run.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

// Returns a copy: HopParameters made before a registration hold 0 in the slots it assigns, not the
// new defaults.
SlotValues SlotDefaults() { return TheRegistry().slotDefaults; }

// The span views the registry's own vector, which may move its storage when a model is registered;
// take a new span afterwards.
std::span<const HopModelDescriptor* const> HopModels() { return TheRegistry().models; }

const HopModelDescriptor* FindHopModel(HopModelKind kind) {
  const std::vector<const HopModelDescriptor*>& models = TheRegistry().models;
  const auto at = static_cast<std::size_t>(kind);
  if (at >= models.size()) return nullptr;  // also a negative value, wrapped
  return models[at];
}

// Matches the very row in ownValues, whereas the overload taking bits reads the `values` mask.
bool HopModelDescriptor::Takes(const HopModelValue& value) const {
  return std::any_of(ownValues.begin(), ownValues.end(),
                     [&value](const HopModelValue& own) { return &own == &value; });
}

void RegisterHopModel(const HopModelDescriptor& model) {
  Registry& registry = TheRegistry();
  // The kind is the row FindHopModel will index, so it must equal the current size: after the
  // three compiled models, the next must be of kind 3.
  if (static_cast<std::size_t>(model.kind) != registry.models.size()) {
    throw std::invalid_argument(std::string("hop model ") + model.name + " is not of kind " +
                                std::to_string(registry.models.size()));
  }
  for (const HopModelDescriptor* other : registry.models) {
    if (std::strcmp(other->name, model.name) == 0) {
      throw std::invalid_argument(std::string("hop model ") + model.name + " is registered twice");
    }
  }
  // Class numbers index HopModel's rate array and the bits of its mask, which is why the count is
  // bounded.
  if (model.classCount > MAX_HOP_CLASS_COUNT) {
    throw std::invalid_argument(std::string("hop model ") + model.name + " has more than " +
                                std::to_string(MAX_HOP_CLASS_COUNT) + " classes");
  }
  // The values first: a refused value leaves no model behind.
  registry.AddValues(model);
  registry.models.push_back(&model);
}

std::span<const HopModelValue* const> OwnHopValues() { return TheRegistry().values; }

// The display name is not searched: "bond_energy" and "--bond-energy" find the value, "bond
// energy" does not.
const HopModelValue* FindHopModelValue(std::string_view name) {
  for (const HopModelValue* value : TheRegistry().values) {
    if (name == value->option || name == value->key) return value;
  }
  return nullptr;
}

std::vector<const HopModelDescriptor*> HopModelsTaking(const HopModelValue& value) {
  std::vector<const HopModelDescriptor*> taking;
  for (const HopModelDescriptor* model : TheRegistry().models) {
    if (model->Takes(value)) taking.push_back(model);
  }
  return taking;
}

double OwnValue(const HopParameters& values, const HopModelValue& value) {
  // The member access binds before `.*`, so this reads the member of `values` that value.field
  // points to.
  if (value.field != nullptr) return values.*value.field;
  return values.slotValues[static_cast<std::size_t>(TheRegistry().SlotOf(value))];
}

// The reference points into `values` itself, so assigning through it changes that model and it
// lasts no longer than `values`.
double& OwnValue(HopParameters& values, const HopModelValue& value) {
  if (value.field != nullptr) return values.*value.field;
  return values.slotValues[static_cast<std::size_t>(TheRegistry().SlotOf(value))];
}

const HopModelDescriptor& HopModelOf(HopModelKind kind) {
  const HopModelDescriptor* model = FindHopModel(kind);
  if (model == nullptr) {
    throw std::invalid_argument("hop model " + std::to_string(static_cast<int>(kind)) + " is none of " +
                                HopModelNames());
  }
  return *model;
}

// The first model in registry order wins when several have the bit.
const HopModelDescriptor& HopModelTaking(HopValue value) {
  for (const HopModelDescriptor* model : TheRegistry().models) {
    if (model->Takes(value)) return *model;
  }
  throw std::invalid_argument("no hop model takes value " + std::to_string(static_cast<unsigned>(value)));
}

std::string HopModelNames() { return HopModelNames("and"); }

std::string HopModelNames(const char* last) {
  const std::vector<const HopModelDescriptor*>& models = TheRegistry().models;
  std::string names;
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The last separator replaces the comma: three names give "a, b or c", two give "a or b".
    if (i > 0) names += i + 1 == models.size() ? std::string(" ") + last + " " : ", ";
    names += models[i]->name;
  }
  return names;
}

// Undoes TableClass: class 13 is 13 / 6 = 2 and 13 % 6 = 1, so "2:1".
std::string TablePairName(int hopClass) {
  return std::to_string(hopClass / TABLE_SIDE) + ":" + std::to_string(hopClass % TABLE_SIDE);
}

std::string TablePairLabel(int hopClass) {
  std::string label;
  label.append("f").append(std::to_string(hopClass / TABLE_SIDE));
  label.append("_g").append(std::to_string(hopClass % TABLE_SIDE));
  return label;
}

int ClassifyByPair(int f, int /*h*/, int g, std::uint64_t allowed) {
  // Without this test a pair could pass for another: (0, 6) would give class 6, which is (1, 0).
  if (f >= TABLE_SIDE || g >= TABLE_SIDE) return NO_HOP_CLASS;
  const int c = TableClass(f, g);
  return (allowed >> c & 1u) != 0 ? c : NO_HOP_CLASS;
}

}  // namespace dravik
