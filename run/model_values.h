#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/numbers.h"
#include "run/run.h"
#include "simulation/hop_models/registry.h"

namespace dravik {

// The values a run's model and its stop are made of, each read by one rule
// wherever it is given: an option of `dravik run`, an item of a sweep's list,
// an argument of the Python package.
enum class ModelValue {
  TEMPERATURE,
  HOP_ENERGY,
  DEPOSIT_CHANCE,
  SIZE,
  BOUNDARY,
  FLUX,
  ATTEMPT_FREQUENCY,
  UNTIL_COVERAGE,
  UNTIL_TIME,
  // The continuous kinetics' hop models, landing rule and D/F.
  HOP_MODEL,
  BARRIER,
  DIFFUSION_BARRIER,
  BOND_ENERGY,
  LANDING,
  DIFFUSION_TO_FLUX,
};

enum class ValueFault { NONE, NOT_A_NUMBER, OUT_OF_RANGE };

// How a value's words read. `requirement` is the whole rule, for a value
// given alone ("--flux '-1': the flux must be ..."); a list item that is not
// a number, or is out of range, is told the shorter `notANumber` or
// `outOfRange` ("'-1' is below 0 monolayers per second").
struct ValueRule {
  std::string option;  // "--flux"
  std::string requirement;
  std::string notANumber;
  std::string outOfRange;
};

// The hop model's rule lists the registered models; a hop model's own
// value's rule is written from its row.
ValueRule RuleOf(ModelValue value);
ValueRule RuleOf(const HopModelValue& value);

// Whether `number` is in the range of a hop model's own value.
[[nodiscard]] ValueFault CheckHopModelValue(const HopModelValue& value, double number);
// Reads `text` as a hop model's own value: a finite decimal number in its
// range, -0 as 0. `number` is set only when it is taken.
[[nodiscard]] ValueFault ReadHopModelValue(const HopModelValue& value, std::string_view text, double& number);
// "--bond-energy '-1': the bond energy must be ...".
[[nodiscard]] std::string RefusalOf(const HopModelValue& value, std::string_view text);

// Whether `number` is a value `value` takes. The deposit chance and the size
// are whole numbers; the boundary, the hop model, the barrier (a pair and an
// energy) and the landing rule are no number and are never taken here.
[[nodiscard]] ValueFault CheckModelValue(ModelValue value, double number);

// Reads `text` by the rule of `value`: decimal digits for whole numbers (any
// leading zeros), otherwise a finite decimal number without the locale. -0
// reads as 0: one value, one spelling. `number` is set only when it is taken.
[[nodiscard]] ValueFault ReadModelValue(ModelValue value, std::string_view text, double& number);

// "--flux '-1': the flux must be a finite number ...": the usage error of a
// value given alone that its rule refuses.
[[nodiscard]] std::string RefusalOf(ModelValue value, std::string_view text);

// "" when every rate above 0 of a continuous model (that validates) is large
// enough for the clock's step after it to be finite; else one line naming the
// flux or the hop class at fault. The engines take such rates (the clock then
// runs to infinity at once), but no run is started on them.
[[nodiscard]] std::string CheckFiniteClock(const ContinuousModel& model);

// What a model gives of the values only one kinetics has, and whether the
// size and the boundary given are other than the window's 150 x 150 and
// absorbing ring (which the stepped kinetics takes as a mere repetition).
struct KineticsValues {
  bool size = false;
  bool otherSize = false;
  bool boundary = false;
  bool otherBoundary = false;
  bool flux = false;
  bool attemptFrequency = false;
  bool depositChance = false;
  bool untilTime = false;
  bool hopModel = false;
  bool barrier = false;
  std::vector<const HopModelValue*> own;  // the hop models' own values given
  bool landing = false;
  bool diffusionToFlux = false;
};

// How a front end names its values: the command line's "--flux" and
// "--kinetics continuous", or the Python package's "flux" and
// "kinetics='continuous'".
enum class Spelling { COMMAND_LINE, PYTHON };

struct KineticsRefusal {
  ModelValue value;
  std::string reason;  // "the stepped kinetics has no flux; it needs --kinetics continuous"
  const HopModelValue* own = nullptr;  // the hop model's own value refused, instead of `value`
};

// The first value given that `kinetics` does not have, in the order size,
// boundary, flux, attempt frequency, stop time, hop model, barrier, the hop
// models' own values as registered, landing, D/F, deposit chance; none when
// every value belongs.
[[nodiscard]] std::optional<KineticsRefusal> RefuseForKinetics(Kinetics kinetics, const KineticsValues& given,
                                                               Spelling spelling = Spelling::COMMAND_LINE);

// The value's name as a front end spells it: "--bond-energy" or "bond_energy".
std::string SpelledName(ModelValue value, Spelling spelling);
std::string SpelledName(const HopModelValue& value, Spelling spelling);
// The models that take it, as its help begins: "Bond", "Bond, edge".
std::string TakenBy(const HopModelValue& value);
// The name of the value a refusal refuses.
std::string SpelledName(const KineticsRefusal& refusal, Spelling spelling);

// What a continuous model gives of the values that belong to one hop model,
// and of the two ways to set the flux.
struct HopModelValues {
  bool hopEnergy = false;
  bool barrier = false;
  std::vector<const HopModelValue*> own;  // the hop models' own values given
  bool flux = false;
  bool diffusionToFlux = false;
  bool anyBarrier = false;       // the table has a barrier, given now or before
  bool loneAtomBarrier = false;  // the table's pair 0:0 has a barrier
};

// The first value given that the hop model `kind` does not take (in the order
// hop energy, barrier, the own values as registered), or a flux given both
// ways, or a table without a barrier (HOP_MODEL) or without the lone atom's
// for D/F (DIFFUSION_TO_FLUX); none when the values fit.
[[nodiscard]] std::optional<KineticsRefusal> RefuseForHopModel(HopModelKind kind, const HopModelValues& given,
                                                               Spelling spelling = Spelling::COMMAND_LINE);

// Reads "F:G=EV" (F and G each 0 ... 5 or *) into `barriers`, bit c of
// `given` set for each class 6 F + G it names, over what it held; "" or why
// not, without the option's name.
[[nodiscard]] std::string ReadBarrier(std::string_view text, std::uint64_t& given, double* barriers);
// The same on a lattice whose F and G go only as far as its neighbours but
// one: `*` is 0 ... that, and a larger F or G is refused naming the lattice.
[[nodiscard]] std::string ReadBarrier(std::string_view text, std::uint64_t& given, double* barriers,
                                      LatticeKind lattice);

// The warnings of a table's entries, read in order by ReadBarrier: one line
// (without the program's prefix) for each entry that gives another barrier to
// a pair an earlier entry of fewer pairs set, naming both and the first such
// pair. A later entry overrides an earlier one, so a wide default given after
// the exception meant to stand replaces it; the other way round, an exception
// after the default, is the table's ordinary use and silent.
[[nodiscard]] std::vector<std::string> BarrierOverrides(const std::vector<std::string>& entries);

}  // namespace dravik
