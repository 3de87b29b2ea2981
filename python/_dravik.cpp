// The compiled half of the dravik Python package: runs, island statistics and
// snapshot files over the engine. The pure-Python half (dravik/__init__.py)
// checks and converts the arguments for its users; this module checks every
// value again all the same, as it can be called directly, so that no call
// reaches the engine with a value it does not take. The library's failures (a
// file missing, unreadable, unwritable or invalid), each a dravik::Error,
// become Python's exceptions here, in one table (RaisedFor).

#include <sys/stat.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run/files.h"
#include "run/islands.h"
#include "run/model_table.h"
#include "run/model_values.h"
#include "run/numbers.h"
#include "run/outputs/output.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/session.h"
#include "run/xyz.h"
#include "study/summary.h"

namespace py = pybind11;

namespace dravik {
namespace {

// Ticks between two looks for Ctrl-C: a few milliseconds of the fast engine,
// a tenth of a second of the reference engine.
constexpr long long TICKS_PER_SIGNAL_CHECK = 32;

// Leaving the interpreter while runs go on in daemon threads. Once Python has
// begun to finalise, a thread that asks for the GIL back is ended by a forced
// unwinding of its stack, which cannot cross the noexcept destructor that takes
// the GIL back: std::terminate, and the process aborts. So the package's atexit
// handler, which runs while the interpreter is still whole, calls
// StopRunsForExit: from then on no other thread gives up the GIL in this module
// (a run stops between chunks instead), and the handler waits for the threads
// that gave it up to take it back. Plain atomics, as a thread may still be in
// a chunk while the process's static objects are destroyed.
std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exitThread{};
std::atomic<int> g_threadsWithoutGil{0};

bool IsFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// A run on some thread other than the exiting one, after StopRunsForExit.
bool StoppedForExit() { return g_exiting.load() && std::this_thread::get_id() != g_exitThread.load(); }

// Only reached when StopRunsForExit waited in vain for a long chunk: asking for
// the GIL would abort the process, while sleeping until it ends touches nothing.
[[noreturn]] void SleepUntilTheProcessEnds() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// pybind11's gil_scoped_release, but safe at interpreter exit: it keeps the
// GIL on other threads once the exit began, and never asks for it back on a
// thread the finalising interpreter would end.
class GilRelease {
 public:
  GilRelease() {
    if (!StoppedForExit()) {
      g_threadsWithoutGil.fetch_add(1);
      m_state = PyEval_SaveThread();
    }
  }
  ~GilRelease() {
    if (m_state == nullptr) {
      return;
    }
    if (IsFinalizing() && std::this_thread::get_id() != g_exitThread.load()) {
      SleepUntilTheProcessEnds();
    }
    PyEval_RestoreThread(m_state);
    g_threadsWithoutGil.fetch_sub(1);
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  GilRelease(GilRelease&&) = delete;
  GilRelease& operator=(GilRelease&&) = delete;

 private:
  PyThreadState* m_state = nullptr;
};

// Called with the GIL by the package's atexit handler; true when every other
// thread is back in Python within `timeoutSeconds`.
bool StopRunsForExit(double timeoutSeconds) {
  if (!(timeoutSeconds >= 0) || !std::isfinite(timeoutSeconds)) {
    throw py::value_error("timeout must be a finite number of seconds, 0 or more, not " +
                          py::repr(py::float_(timeoutSeconds)).cast<std::string>());
  }
  g_exitThread.store(std::this_thread::get_id());
  g_exiting.store(true);
  // Beyond decades a wait is as good as endless, and a clock's ticks hold it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::min(timeoutSeconds, 1e9)));
  const py::gil_scoped_release release;
  while (g_threadsWithoutGil.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_threadsWithoutGil.load() == 0;
}

py::array_t<std::uint8_t> LatticeArray(const std::int8_t* sites, int size = LATTICE_SIZE) {
  py::array_t<std::uint8_t> array({size, size});
  std::memcpy(array.mutable_data(), sites, static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  return array;
}

py::dict ParametersDict(const ModelParameters& parameters) {
  py::dict result;
  result["temperature"] = parameters.temperature;
  py::list energies;
  for (const double energy : parameters.hopEnergy) {
    energies.append(energy);
  }
  result["hop_energies"] = py::tuple(energies);
  result["deposit_chance"] = parameters.depositChance;
  return result;
}

py::dict TallyDict(const RunTally& tally) {
  py::dict result;
  result["steps"] = tally.steps;
  result["hops"] = tally.hops;
  py::list byClass;
  for (int c = 0; c < HOP_CLASS_COUNT; ++c) {
    byClass.append(tally.hopsByClass[c]);
  }
  result["hops_by_class"] = py::tuple(byClass);
  result["deposits"] = tally.deposits;
  return result;
}

py::dict ContinuousParametersDict(const ContinuousModel& model) {
  py::dict result;
  result["temperature"] = model.temperature;
  // The window's energies only where the model has the window's classes, so
  // that the dict makes the same model again.
  if (HopModelOf(model.hopModel).Takes(HOP_ENERGIES)) {
    py::list energies;
    for (const double energy : model.hopEnergy) energies.append(energy);
    result["hop_energies"] = py::tuple(energies);
  }
  result["size"] = model.size;
  if (model.lattice != DEFAULT_LATTICE) result["lattice_type"] = LatticeName(model.lattice);
  result["boundary"] = BoundaryName(model.boundary);
  result["flux"] = model.flux;
  result["attempt_frequency"] = model.attemptFrequency;
  // The hop model's values, shown when the run has them, as given.
  if (model.hopModel != HopModelKind::WINDOW) result["hop_model"] = HopModelName(model.hopModel);
  const HopModelDescriptor& rule = HopModelOf(model.hopModel);
  for (const HopModelValue* value : OwnHopValues()) {
    if (rule.Takes(*value)) result[py::str(SpelledName(*value, Spelling::PYTHON))] = OwnValue(model, *value);
  }
  if (rule.Takes(BARRIERS)) {
    py::dict barriers;
    for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
      if ((model.barrierGiven >> c & 1u) != 0)
        barriers[py::make_tuple(c / TABLE_SIDE, c % TABLE_SIDE)] = model.barrier[c];
    }
    result["barriers"] = barriers;
  }
  if (model.landing != Landing::LOST) result["landing"] = LandingName(model.landing);
  if (model.diffusionToFlux) {
    result["diffusion_to_flux"] = *model.diffusionToFlux;
    result["flux"] = ContinuousFlux(model);
  }
  return result;
}

const char* ArgumentOf(ModelValue value);

// What Python gives is checked here again, whatever the package checked
// before: a wrong value is ValueError and a wrong kind TypeError, one line
// naming the argument as the package spells it, and with the rule's own words
// where `dravik run` has a rule for it.
[[noreturn]] void RefuseValue(const std::string& message) { throw py::value_error(message); }
[[noreturn]] void RefuseType(const std::string& message) { throw py::type_error(message); }

std::string Repr(const py::handle& value) { return py::repr(value).cast<std::string>(); }
std::string TypeName(const py::handle& value) {
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// `number`, given as `argument`, when the rule of `value` takes it.
double Checked(ModelValue value, const std::string& argument, double number) {
  if (CheckModelValue(value, number) != ValueFault::NONE) {
    RefuseValue(argument + "=" + Repr(py::float_(number)) + ": " + RuleOf(value).requirement);
  }
  return number;
}

// `value` as a float: a real number, not a bool; beyond a float's range it is
// no number this engine takes.
double RealOf(const py::handle& value, const std::string& argument) {
  if (py::isinstance<py::bool_>(value) ||
      !py::isinstance(value, py::module_::import("numbers").attr("Real"))) {
    RefuseType(argument + " must be a real number, not " + TypeName(value));
  }
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    RefuseValue(argument + " must lie within a float's range (about 1.8e308), not " + Repr(value));
  }
  return number;
}

// An integer's value as a Python int (a NumPy integer's too).
py::object IndexOf(const py::handle& value) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(index);
}

// `value` as a whole number `low` ... `high`.
long long WholeOf(const py::handle& value, const std::string& argument, long long low, long long high) {
  if (py::isinstance<py::bool_>(value) || PyIndex_Check(value.ptr()) == 0) {
    RefuseType(argument + " must be an integer, not " + TypeName(value));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(IndexOf(value).ptr(), &overflow);
  if (overflow != 0 || number < low || number > high) {
    RefuseValue(argument + " must be " + std::to_string(low) + " ... " + std::to_string(high) + ", not " +
                (overflow != 0 ? std::string("an integer beyond 64 bits") : std::to_string(number)));
  }
  return number;
}

// `value` as a whole number the rule of `rule` takes (the size, the deposit chance).
int WholeByRule(ModelValue rule, const py::handle& value, const std::string& argument) {
  if (py::isinstance<py::bool_>(value) || PyIndex_Check(value.ptr()) == 0) {
    RefuseType(argument + " must be an integer, not " + TypeName(value));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(IndexOf(value).ptr(), &overflow);
  if (overflow != 0) RefuseValue(argument + " is an integer beyond 64 bits: " + RuleOf(rule).requirement);
  if (CheckModelValue(rule, static_cast<double>(number)) != ValueFault::NONE) {
    RefuseValue(argument + "=" + std::to_string(number) + ": " + RuleOf(rule).requirement);
  }
  return static_cast<int>(number);
}

// `value` as a real number the rule of `rule` takes.
double RealByRule(ModelValue rule, const py::handle& value, const std::string& argument) {
  return Checked(rule, argument, RealOf(value, argument));
}

// None, or a real number the rule of `rule` takes.
std::optional<double> OptionalRealByRule(ModelValue rule, const py::handle& value,
                                         const std::string& argument) {
  if (value.is_none()) return std::nullopt;
  return RealByRule(rule, value, argument);
}

// `value` as a bool: Python's or NumPy's, not a number.
bool BoolOf(const py::handle& value, const std::string& argument) {
  if (!py::isinstance<py::bool_>(value) &&
      !py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
    RefuseType(argument + " must be a bool, not " + TypeName(value));
  }
  return PyObject_IsTrue(value.ptr()) == 1;
}

// The seed: None for one from the system, or the generator's 32-bit state.
std::optional<std::uint32_t> SeedOf(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  return static_cast<std::uint32_t>(WholeOf(value, "seed", 0, std::numeric_limits<std::uint32_t>::max()));
}

// The hop classes' energies as numbers, one per class (their count and range
// checked by CheckHopEnergies).
std::vector<double> EnergiesOf(const py::handle& value) {
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      !py::isinstance<py::sequence>(value)) {
    RefuseType("hop_energies must be a sequence of numbers, one per class, not " + TypeName(value));
  }
  std::vector<double> energies;
  for (const py::handle energy : value.cast<py::sequence>()) {
    energies.push_back(RealOf(energy, "hop_energies[" + std::to_string(energies.size()) + "]"));
  }
  return energies;
}

// A name given as a string.
std::string StringOf(const py::handle& value, const std::string& argument) {
  if (!py::isinstance<py::str>(value)) RefuseType(argument + " must be a string, not " + TypeName(value));
  return value.cast<std::string>();
}

// A name of `value` (a hop model, a landing rule, a boundary), read by `parse`.
template <class Parse>
auto NameOf(const py::handle& value, const std::string& argument, ModelValue rule, Parse parse) {
  if (!py::isinstance<py::str>(value)) RefuseType(argument + " must be a string, not " + TypeName(value));
  const auto parsed = parse(value.cast<std::string>());
  if (!parsed) RefuseValue(argument + "=" + Repr(value) + ": " + RuleOf(rule).requirement);
  return *parsed;
}

HopModelKind HopModelOfName(const std::string& name) {
  return NameOf(py::str(name), "hop_model", ModelValue::HOP_MODEL, &ParseHopModelName);
}

Kinetics KineticsOfName(const std::string& name) {
  const std::optional<Kinetics> kinetics = ParseKineticsName(name);
  if (!kinetics) {
    RefuseValue("kinetics=" + Repr(py::str(name)) + ": expected " + KineticsName(Kinetics::STEPPED) + " or " +
                KineticsName(Kinetics::CONTINUOUS));
  }
  return *kinetics;
}

LatticeKind LatticeOfName(const std::string& name) {
  const std::optional<LatticeKind> lattice = ParseLatticeName(name);
  if (!lattice) RefuseValue("lattice_type=" + Repr(py::str(name)) + ": expected " + LatticeNames());
  return *lattice;
}

Boundary BoundaryOfName(const std::string& name) {
  return NameOf(py::str(name), "boundary", ModelValue::BOUNDARY, &ParseBoundaryName);
}

// A path as the library takes it: bytes (as os.fsencode gives them) or str,
// without a null byte, which would end the name early and reach another file.
// An empty one is the library's: a file that cannot be written, or for a
// recording option no such output, as before.
std::string PathOf(const py::handle& value, const std::string& argument) {
  if (!py::isinstance<py::bytes>(value) && !py::isinstance<py::str>(value)) {
    RefuseType(argument + " must be a path (str or bytes), not " + TypeName(value));
  }
  std::string path = value.cast<std::string>();
  if (path.find('\0') != std::string::npos)
    RefuseValue(argument + " has an embedded null byte: " + Repr(value));
  return path;
}

void CheckPath(const std::string& path, const std::string& argument) {
  (void)PathOf(py::bytes(path), argument);
}

// `value` as the engine's lattice: a C-ordered N x N array of int8, uint8 or
// bool holding only 0 and 1, N `size` or, when 0, any a snapshot holds.
py::array_t<std::int8_t, py::array::c_style> SitesOf(const py::handle& value, const std::string& argument,
                                                     int size, bool evenOnly = true) {
  if (!py::isinstance<py::array>(value)) {
    RefuseType(argument + " must be a NumPy array of 0 and 1, not " + TypeName(value));
  }
  const auto array = py::reinterpret_borrow<py::array>(value);
  const py::dtype type = array.dtype();
  if (type.itemsize() != 1 || (type.kind() != 'i' && type.kind() != 'u' && type.kind() != 'b')) {
    RefuseType(argument + " must hold int8, uint8 or bool, not " +
               py::str(py::handle(type)).cast<std::string>());
  }
  const bool square = array.ndim() == 2 && array.shape(0) == array.shape(1);
  const bool sized = size != 0
                         ? square && array.shape(0) == size
                         : square && array.shape(0) >= MIN_SNAPSHOT_SIZE &&
                               array.shape(0) <= MAX_SNAPSHOT_SIZE && (!evenOnly || array.shape(0) % 2 == 0);
  if (!sized) {
    const std::string wanted = size != 0 ? "(" + std::to_string(size) + ", " + std::to_string(size) + ")"
                                         : std::string("(N, N) for ") + (evenOnly ? "an even" : "an") +
                                               " N in " + std::to_string(MIN_SNAPSHOT_SIZE) + " ... " +
                                               std::to_string(MAX_SNAPSHOT_SIZE);
    RefuseValue(argument + " must have shape " + wanted + " (row y, column x), not " +
                Repr(py::tuple(array.attr("shape"))));
  }
  auto sites = py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!sites) throw py::error_already_set();
  const std::int8_t* data = sites.data();
  const auto side = static_cast<long long>(sites.shape(0));
  for (long long i = 0; i < side * side; ++i) {
    if (data[i] != 0 && data[i] != 1) {
      RefuseValue(argument + " must hold only 0 and 1, but site x " + std::to_string(i % side) + ", y " +
                  std::to_string(i / side) + " is " +
                  std::to_string(type.kind() == 'u' ? data[i] & 0xff : data[i]));
    }
  }
  return sites;
}

// The nine energies of the hop classes, each by the rule of --hop-energy.
void CheckHopEnergies(const std::vector<double>& energies) {
  if (energies.size() != static_cast<std::size_t>(HOP_CLASS_COUNT)) {
    RefuseValue("hop_energies must hold " + std::to_string(HOP_CLASS_COUNT) + " values, one per class, not " +
                std::to_string(energies.size()));
  }
  for (std::size_t c = 0; c < energies.size(); ++c) {
    (void)Checked(ModelValue::HOP_ENERGY, "hop_energies[" + std::to_string(c) + "]", energies[c]);
  }
}

// The hop model's own value Python names `argument`, or null.
const HopModelValue* OwnValueOfArgument(const std::string& argument) {
  for (const HopModelValue* value : OwnHopValues()) {
    if (SpelledName(*value, Spelling::PYTHON) == argument) return value;
  }
  return nullptr;
}

// The own values named, with the bond model's two by their flags of old.
std::vector<const HopModelValue*> OwnValuesGiven(const std::vector<std::string>& names, bool diffusionBarrier,
                                                 bool bondEnergy) {
  std::vector<const HopModelValue*> given;
  for (const std::string& name : names) {
    const HopModelValue* value = OwnValueOfArgument(name);
    if (value == nullptr) RefuseValue("no hop model value is named '" + name + "'");
    given.push_back(value);
  }
  if (diffusionBarrier) given.push_back(OwnValueOfArgument(ArgumentOf(ModelValue::DIFFUSION_BARRIER)));
  if (bondEnergy) given.push_back(OwnValueOfArgument(ArgumentOf(ModelValue::BOND_ENERGY)));
  return given;
}

// The hop model's values of a continuous model from the package's dict, by
// name (hop_model, diffusion_barrier, bond_energy, barriers {(f, g): eV},
// landing, diffusion_to_flux); absent ones keep their defaults. A barrier is
// read as --barrier F:G=EV reads it, by the library's own rule.
void SetHopModel(const py::dict& hop, ContinuousModel& model) {
  constexpr ModelValue HOP_VALUES[] = {ModelValue::HOP_MODEL, ModelValue::BARRIER, ModelValue::LANDING,
                                       ModelValue::DIFFUSION_TO_FLUX};
  // The lattice first: the barriers' range is its.
  if (hop.contains("lattice_type")) {
    const py::handle value = hop["lattice_type"];
    if (!py::isinstance<py::str>(value)) RefuseType("lattice_type must be a string, not " + TypeName(value));
    model.lattice = LatticeOfName(value.cast<std::string>());
  }
  for (const auto& [key, value] : hop) {
    if (!py::isinstance<py::str>(key)) RefuseType("hop values are named by strings, not " + TypeName(key));
    const std::string name = key.cast<std::string>();
    if (name == "lattice_type") continue;
    if (const HopModelValue* own = OwnValueOfArgument(name)) {
      const double number = RealOf(value, name);
      if (CheckHopModelValue(*own, number) != ValueFault::NONE) {
        RefuseValue(name + "=" + Repr(py::float_(number)) + ": " + RuleOf(*own).requirement);
      }
      OwnValue(model, *own) = number;
      continue;
    }
    const ModelValue* named = std::find_if(std::begin(HOP_VALUES), std::end(HOP_VALUES),
                                           [&name](ModelValue v) { return name == ArgumentOf(v); });
    if (named == std::end(HOP_VALUES)) {
      std::string names = "hop_model, barriers";
      for (const HopModelValue* own : OwnHopValues()) names += ", " + SpelledName(*own, Spelling::PYTHON);
      RefuseValue("no hop model value is named " + Repr(key) + "; expected one of " + names +
                  ", landing, diffusion_to_flux");
    }
    switch (*named) {
      case ModelValue::HOP_MODEL:
        model.hopModel = NameOf(value, name, ModelValue::HOP_MODEL, &ParseHopModelName);
        break;
      case ModelValue::LANDING:
        model.landing = NameOf(value, name, ModelValue::LANDING, &ParseLandingName);
        break;
      case ModelValue::DIFFUSION_TO_FLUX:
        model.diffusionToFlux = Checked(*named, name, RealOf(value, name));
        break;
      case ModelValue::BARRIER: {
        if (!py::isinstance<py::dict>(value)) {
          RefuseType("barriers must be a mapping (f, g) -> eV, not " + TypeName(value));
        }
        for (const auto& [pair, eV] : value.cast<py::dict>()) {
          if (!py::isinstance<py::tuple>(pair) || py::len(pair) != 2) {
            RefuseValue("barriers: the key " + Repr(pair) + " is not a pair (f, g)");
          }
          // f or g as --barrier spells it: its digits, or * for all.
          const auto side = [](const py::handle given) -> std::string {
            if (py::isinstance<py::str>(given) && given.cast<std::string>() == "*") return "*";
            if (py::isinstance<py::bool_>(given) || PyIndex_Check(given.ptr()) == 0) {
              RefuseType("barriers: f and g must be integers or '*', not " + TypeName(given));
            }
            return py::str(IndexOf(given)).cast<std::string>();
          };
          const auto fg = pair.cast<py::tuple>();
          std::string text = side(fg[0]) + ":" + side(fg[1]) + "=";
          const std::string argument = "barriers[" + Repr(pair) + "]";
          text += FormatExact(RealOf(eV, argument));
          if (std::string why = ReadBarrier(text, model.barrierGiven, model.barrier, model.lattice);
              !why.empty()) {
            RefuseValue(argument + "=" + Repr(eV) + ": " + why);
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

// (argument, reason) for the first value the hop model does not take, by the
// command line's rule, or None.
py::object HopModelRefusalOf(const std::string& kind, bool hopEnergies, bool barriers, bool diffusionBarrier,
                             bool bondEnergy, bool flux, bool diffusionToFlux, bool loneAtomBarrier,
                             const std::vector<std::string>& own) {
  HopModelValues given;
  given.hopEnergy = hopEnergies;
  given.barrier = given.anyBarrier = barriers;
  given.own = OwnValuesGiven(own, diffusionBarrier, bondEnergy);
  given.flux = flux;
  given.diffusionToFlux = diffusionToFlux;
  given.loneAtomBarrier = loneAtomBarrier;
  const std::optional<KineticsRefusal> refusal =
      RefuseForHopModel(HopModelOfName(kind), given, Spelling::PYTHON);
  if (!refusal) return py::none();
  return py::make_tuple(SpelledName(*refusal, Spelling::PYTHON), refusal->reason);
}

// Text from the library as Python's str: file names are bytes, decoded as
// os.fsdecode decodes them, so that any name comes back as it was given.
py::str Text(const std::string& text) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// How the library's failures reach Python: each kind of Error is one
// exception, in this one table. A file's absence, its being unreadable or not
// a file and an output that cannot be written are OSError (FileNotFoundError
// for the first), with the errno and the file as the exception's own; a file
// or a value that is wrong is ValueError, its message the library's line, as
// is a run's memory running out (the line names the lattice).
enum class Raised { FILE_NOT_FOUND, OS_ERROR, VALUE_ERROR };

constexpr Raised RaisedFor(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NOT_FOUND:
      return Raised::FILE_NOT_FOUND;
    case ErrorKind::UNREADABLE:
    case ErrorKind::NOT_A_FILE:
    case ErrorKind::WRITE_FAILED:
      return Raised::OS_ERROR;
    case ErrorKind::NONE:
    case ErrorKind::INVALID_FILE:
    case ErrorKind::INVALID_VALUE:
    case ErrorKind::MISMATCH:
    case ErrorKind::OUT_OF_MEMORY:
      return Raised::VALUE_ERROR;
  }
  return Raised::VALUE_ERROR;
}

// The library's line "<doing> '<path>': <reason>" as OSError words it, the
// file left to the exception's own name: "<doing>: <reason>".
std::string WithoutPath(const std::string& message, const std::string& path) {
  const std::string quoted = " '" + path + "': ";
  const std::size_t at = message.find(quoted);
  if (at == std::string::npos) return message;
  return message.substr(0, at) + ": " + message.substr(at + quoted.size());
}

[[noreturn]] void Raise(const Error& error) {
  const py::str name = Text(error.path);
  switch (RaisedFor(error.kind)) {
    case Raised::FILE_NOT_FOUND:
      PyErr_SetObject(PyExc_FileNotFoundError,
                      py::make_tuple(error.systemError != 0 ? error.systemError : ENOENT,
                                     Text(WithoutPath(error.message, error.path)), name)
                          .ptr());
      break;
    case Raised::OS_ERROR:
      if (error.systemError != 0) {
        PyErr_SetObject(
            PyExc_OSError,
            py::make_tuple(error.systemError, Text(WithoutPath(error.message, error.path)), name).ptr());
      } else {
        // No errno to give: the one line alone, the file still named. With a
        // file name, OSError shows only its strerror and the file.
        py::object raised = py::handle(PyExc_OSError)(Text(error.message));
        if (!error.path.empty()) {
          raised.attr("filename") = name;
          raised.attr("strerror") = Text(WithoutPath(error.message, error.path));
        }
        PyErr_SetObject(PyExc_OSError, raised.ptr());
      }
      break;
    case Raised::VALUE_ERROR:
      PyErr_SetObject(PyExc_ValueError, Text(error.message).ptr());
      break;
  }
  throw py::error_already_set();
}

// A statistics row as Python values, in the library's column order: an int or
// a float per cell, NaN for a row's empty mark (as pandas reads the file).
py::tuple RowTuple(const StatisticsRow& row, Kinetics kinetics, bool marks, HopModelKind hopModel,
                   LatticeKind lattice) {
  const std::vector<StatisticsCell> cells = StatisticsCells(row, kinetics, marks, hopModel, lattice);
  py::tuple values(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    switch (cells[i].kind) {
      case StatisticsCell::Kind::WHOLE:
        values[i] = py::int_(cells[i].whole);
        break;
      case StatisticsCell::Kind::REAL:
        values[i] = py::float_(cells[i].real);
        break;
      case StatisticsCell::Kind::EMPTY:
        values[i] = py::float_(std::numeric_limits<double>::quiet_NaN());
        break;
    }
  }
  return values;
}

py::tuple Names(const std::vector<std::string>& names) {
  py::list list;
  for (const std::string& name : names) list.append(name);
  return py::tuple(list);
}

// The coverage marks given as numbers, read as --stats-at-coverage reads its
// list: each number in its exact text, so that the marks keep their bits.
std::vector<double> MarksOf(const py::handle& value, const std::string& argument) {
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
      !py::isinstance<py::sequence>(value)) {
    RefuseType(argument + " must be a sequence of numbers, not " + TypeName(value));
  }
  if (py::len(value) == 0) RefuseValue(argument + " needs a mark or more");
  std::string text;
  for (const py::handle mark : value.cast<py::sequence>()) {
    text += (text.empty() ? "" : ",") + FormatExact(RealOf(mark, "coverage mark"));
  }
  std::vector<double> marks;
  if (std::string problem = ParseCoverageMarks(text, marks, MAX_COVERAGE_MARKS); !problem.empty()) {
    RefuseValue(argument + "=" + Repr(value) + ": " + problem);
  }
  return marks;
}

long long RhythmOf(const py::handle& value, const std::string& argument) {
  return WholeOf(value, argument, 1, std::numeric_limits<long long>::max());
}

// Simulation.run's options that are not a path, each named after the output
// it goes with (Simulation.run's signature lists it there).
struct RecordingSetting {
  const char* name;
  const char* after;  // the output's name it follows
  void (*take)(RunPlan& plan, const py::handle& value, const std::string& name);
};

constexpr RecordingSetting RECORDING_SETTINGS[] = {
    {"stats_at_coverage", "stats_exact",
     [](RunPlan& p, const py::handle& v, const std::string& n) {
       p.recording.coverageMarks = MarksOf(v, n);
     }},
    {"frames_every", "frames",
     [](RunPlan& p, const py::handle& v, const std::string& n) { p.recording.framesEvery = RhythmOf(v, n); }},
    {"snapshot_every", "snapshot",
     [](RunPlan& p, const py::handle& v, const std::string& n) { p.snapshotEvery = RhythmOf(v, n); }},
    {"checkpoint_every", "checkpoint",
     [](RunPlan& p, const py::handle& v, const std::string& n) { p.checkpointEvery = RhythmOf(v, n); }},
};

// An option and the one it is of no use without.
constexpr std::pair<const char*, const char*> RECORDING_NEEDS[] = {
    {"snapshots_at_coverage", "stats_at_coverage"},
    {"frames_every", "frames"},
    {"snapshot_every", "snapshot"},
    {"checkpoint_every", "checkpoint"}};

// An output's name in Python: its option without the dashes, "--stats-exact"
// as stats_exact.
std::string PythonNameOf(const char* option) {
  std::string name = std::string(option).substr(2);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A recording option as the compiled module takes it, by name: a path of the
// output registry's, or a setting.
struct RecordingArgument {
  std::string name;
  std::optional<WrittenPath> path;
  const RecordingSetting* setting = nullptr;
  const char* needs = nullptr;
};

// Every path a run can write, in the registry's order, each followed by the
// settings that go with it.
const std::vector<RecordingArgument>& RecordingArguments() {
  static const std::vector<RecordingArgument> arguments = [] {
    std::vector<RecordingArgument> list;
    const auto add = [&list](RecordingArgument argument) {
      for (const auto& [option, needed] : RECORDING_NEEDS) {
        if (argument.name == option) argument.needs = needed;
      }
      list.push_back(std::move(argument));
    };
    for (const WrittenPath& path : RegisteredWrittenPaths(PathOrder::REGISTRY)) {
      const std::string name = PythonNameOf(path.option);
      add({name, path, nullptr, nullptr});
      for (const RecordingSetting& setting : RECORDING_SETTINGS) {
        if (name == setting.after) add({setting.name, std::nullopt, &setting, nullptr});
      }
    }
    return list;
  }();
  return arguments;
}

// The call's plan from the recording options given by name (None for none):
// its paths empty for none.
RunPlan RecordingOf(const py::object& options, long long statsEvery) {
  RunPlan plan;
  plan.recording.statsEvery = statsEvery;
  // Most calls write no file: their options are None, and cost no lookup.
  if (options.is_none()) return plan;
  if (!py::isinstance<py::dict>(options)) {
    RefuseType("the recording options must be a dict name -> value, not " + TypeName(options));
  }
  const std::vector<RecordingArgument>& arguments = RecordingArguments();
  const auto given = options.cast<py::dict>();
  for (const auto& [key, value] : given) {
    const bool named = py::isinstance<py::str>(key);
    const std::string name = named ? key.cast<std::string>() : Repr(key);
    const auto argument =
        std::find_if(arguments.begin(), arguments.end(),
                     [&named, &name](const RecordingArgument& a) { return named && name == a.name; });
    if (argument == arguments.end()) {
      std::string names;
      for (const RecordingArgument& a : arguments) names += (names.empty() ? "" : ", ") + a.name;
      RefuseValue("no recording option is named " + Repr(key) + "; expected one of " + names);
    }
    if (argument->path) {
      argument->path->In(plan) = PathOf(value, name);
    } else {
      argument->setting->take(plan, value, name);
    }
    if (argument->needs != nullptr && !given.contains(argument->needs)) {
      RefuseValue(name + " needs " + argument->needs);
    }
  }
  return plan;
}

// Where a test may hold a run's next step: before the step takes the run's
// lock, or with the lock taken and the step not yet made. A test then shows
// what another thread's call does at that moment by the order it sets rather
// than by the scheduler's luck. Unarmed, a step pays one atomic load.
enum class HoldPoint { NONE, BEFORE_LOCK, INSIDE_LOCK };

class StepHold {
 public:
  void Arm(HoldPoint point) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_released = false;
    m_armed.store(point);
  }

  // On the step's way, without the GIL: held at `point` when armed there,
  // until released. One step only is held for each arming.
  void At(HoldPoint point) {
    if (m_armed.load(std::memory_order_relaxed) != point) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_armed.load() != point) return;
    m_armed.store(HoldPoint::NONE);
    m_held = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
  }

  // Whether a step is held, waiting for one at most `seconds` (without the
  // GIL, which the step may need to get there).
  bool WaitHeld(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
      RefuseValue("timeout must be a finite number of seconds, 0 or more, not " + Repr(py::float_(seconds)));
    }
    GilRelease release;
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(std::min(seconds, 1e9)),
                              [this] { return m_held; });
  }

  void Release() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_armed.store(HoldPoint::NONE);
    m_changed.notify_all();
  }

 private:
  std::atomic<HoldPoint> m_armed{HoldPoint::NONE};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

// One Python Simulation's run: the library's Run, owned, with a lock of its
// own so that two Python threads calling into one object take turns, while
// objects on different threads run truly in parallel. The lock is waited for
// with the GIL released, and given back before the GIL is taken back, so no two
// threads ever each wait for what the other holds, also once the interpreter
// exits and other threads wait for it with the GIL; no Python object is made
// while it is held.
class PyRun {
 public:
  PyRun(std::optional<std::uint32_t> seed, const ModelParameters& parameters, bool fast,
        std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice)
      : m_run(std::make_unique<Run>(seed ? *seed : SystemSeed(), parameters,
                                    fast ? EngineKind::FAST : EngineKind::REFERENCE,
                                    lattice ? lattice->data() : nullptr)) {}

  // A continuous run; `lattice` is checked to be size x size of 0 and 1.
  PyRun(std::optional<std::uint32_t> seed, const ContinuousModel& model, bool fast,
        std::optional<py::array_t<std::int8_t, py::array::c_style>> lattice)
      : m_run(std::make_unique<Run>(
            seed ? *seed : SystemSeed(), model, fast ? EngineKind::FAST : EngineKind::REFERENCE,
            lattice ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(lattice->data()),
                                                    static_cast<std::size_t>(lattice->size()))
                    : std::span<const std::uint8_t>())) {}

  // A run that goes on from a checkpoint; its engine is the checkpoint's unless
  // `fast` says otherwise.
  PyRun(const CheckpointState& checkpoint, std::optional<bool> fast)
      : m_run(std::make_unique<Run>(
            checkpoint, fast ? std::optional<EngineKind>(*fast ? EngineKind::FAST : EngineKind::REFERENCE)
                             : std::nullopt)) {}

  // An independent run at the state `other` has now, also between the steps of a tick.
  PyRun(const PyRun& other) : m_run(other.CopyOfRun()) {}
  PyRun& operator=(const PyRun&) = delete;
  PyRun(PyRun&&) = delete;
  PyRun& operator=(PyRun&&) = delete;
  ~PyRun() = default;

  // Advances to the end of tick tick + ticks (a tick begun by Step is finished
  // as the first of them), or less when the run ends at `conditions`, which
  // hold for this call alone, through the run library's session: the call
  // records as one `dravik run` over those ticks records, its files begun
  // afresh. With `keepRows`, returns the rows as tuples in the columns of
  // StatisticsColumns(kinetics, marks).
  py::list Advance(long long ticks, std::optional<double> untilCoverage, std::optional<double> untilTime,
                   bool keepRows, RunPlan plan) {
    std::vector<StatisticsRow> rows;
    if (keepRows) plan.rows = &rows;
    // Claims the run for this call and begins its session, under one lock.
    const bool going = EnterCall([&] {
      m_run->SetStopConditions(StopConditions{untilCoverage, untilTime});
      // Both at most MAX_TICKS, so the sum fits.
      plan.ticks = m_run->Tick() + ticks;
      m_session = std::make_unique<RunSession>(*m_run, plan);
      return m_session->Begin(nullptr);
    });
    // However the call ends, the next may begin: left by EndSession, or here
    // when something threw first.
    bool left = false;
    struct Leave {
      PyRun& run;
      const bool& left;
      ~Leave() {
        if (left) return;
        GilRelease release;
        const std::lock_guard<std::mutex> lock(run.m_mutex);
        run.LeaveCall();
      }
    } leave{*this, left};
    const RunHooks hooks;
    for (bool more = going; more;) {
      if (StoppedForExit()) {
        EndSession(SIGTERM, left);
        PyErr_SetString(PyExc_SystemExit, "dravik: the run was stopped as the interpreter exits");
        throw py::error_already_set();
      }
      {
        GilRelease release;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_session->Advance(m_run->Tick() + TICKS_PER_SIGNAL_CHECK, hooks);
        more = m_session->Going();
      }
      // With the GIL, as a signal handler may itself use a run. What was done
      // stays done, and written as a stopped `dravik run` writes it.
      if (PyErr_CheckSignals() != 0) {
        py::error_already_set raised;
        EndSession(SIGINT, left);
        throw raised;
      }
    }
    const RunResult result = EndSession(0, left);
    if (result.end == RunEnd::FAILED || result.end == RunEnd::REFUSED) Raise(result.error);
    const bool marks = !plan.recording.coverageMarks.empty();
    py::list tuples;
    for (const StatisticsRow& row : rows) {
      tuples.append(RowTuple(row, m_run->GetKinetics(), marks, m_run->GetHopModel(), m_run->GetLattice()));
    }
    return tuples;
  }

  // One step; returns its hop class (None without a hop) and whether it deposited.
  py::tuple Step() {
    StepResult result;
    std::string overflow;
    {
      GilRelease release;
      m_hold.At(HoldPoint::BEFORE_LOCK);
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_hold.At(HoldPoint::INSIDE_LOCK);
      // A step has no stop condition: one left by an earlier run() call would
      // end the run inside its tick.
      if (m_run->Conditions().untilCoverage || m_run->Conditions().untilTime) {
        m_run->SetStopConditions(StopConditions{});
      }
      result = m_run->Step();
      // This step's, or an earlier one's: no step goes on from an infinite clock.
      overflow = m_run->ClockOverflow();
    }
    if (!overflow.empty()) Raise({ErrorKind::INVALID_VALUE, overflow});
    py::object hopClass = py::none();
    if (result.hopClass != NO_HOP_CLASS) {
      hopClass = py::int_(result.hopClass);
    }
    return py::make_tuple(hopClass, result.deposited);
  }

  py::array_t<std::uint8_t> Lattice() {
    // The size never changes; the sites are copied under the lock.
    const int size = m_run->Size();
    std::vector<std::int8_t> sites(static_cast<std::size_t>(m_run->SiteCount()));
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      std::memcpy(sites.data(), m_run->Lattice(), sites.size());
    }
    return LatticeArray(sites.data(), size);
  }

  py::array_t<std::uint8_t> Frame() {
    const int size = m_run->Size();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(m_run->SiteCount()) * 4);
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      // Before the first step the picture shows the red ring every step
      // paints, as `dravik run --ticks 0` and the window do.
      m_run->ShownFrame(frame.data());
    }
    py::array_t<std::uint8_t> array({size, size, 3});
    std::uint8_t* rgb = array.mutable_data();
    for (long long i = 0; i < m_run->SiteCount(); ++i) {
      // The frame stores blue, green, red, unused.
      rgb[i * 3 + 0] = frame[i * 4 + 2];
      rgb[i * 3 + 1] = frame[i * 4 + 1];
      rgb[i * 3 + 2] = frame[i * 4 + 0];
    }
    return array;
  }

  // The window's generator is one 32-bit word; the continuous kinetics' is
  // 313, which only a checkpoint carries: None.
  py::object RandomState() {
    if (m_run->GetKinetics() == Kinetics::CONTINUOUS) return py::none();
    std::uint32_t state = 0;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      state = m_run->State().randomState;
    }
    return py::int_(state);
  }

  // Writes the run as `dravik run --checkpoint` does, without a series (the
  // run's rows went to the caller) and planned for the ticks done. Only at the
  // end of a tick: that is decided under the lock the state is taken under, so
  // that a step on another thread cannot come between. Returns (the tick, the
  // steps into it); nothing is written when the steps are not 0.
  py::tuple SaveCheckpoint(const std::string& path) {
    CheckPath(path, "path");
    OutputFailure failure;
    long long tick = 0;
    int stepsIntoTick = 0;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      tick = m_run->Tick();
      stepsIntoTick = m_run->StepsIntoTick();
      if (stepsIntoTick == 0) failure = dravik::SaveCheckpoint(*m_run, tick, path, false);
    }
    if (failure) Raise(failure);
    return py::make_tuple(tick, stepsIntoTick);
  }

  // The seed, the engine and the model never change; where the run has got to
  // is read under the run's lock, as another thread may be advancing it.
  std::uint32_t Seed() const { return m_run->Seed(); }
  bool Fast() const { return m_run->Engine() == EngineKind::FAST; }
  // This run's series columns: its hop counts are named by its hop model.
  py::tuple StatsColumns(bool marks) const {
    return Names(StatisticsColumns(m_run->GetKinetics(), marks, m_run->GetHopModel(), m_run->GetLattice()));
  }
  py::dict Parameters() const {
    return m_run->GetKinetics() == Kinetics::CONTINUOUS
               ? ContinuousParametersDict(m_run->ContinuousParameters())
               : ParametersDict(m_run->State().parameters);
  }
  const char* KineticsText() const { return KineticsName(m_run->GetKinetics()); }
  // The hold a test may put on the next step (see StepHold).
  StepHold& Hold() { return m_hold; }
  // A stop at a time, which only a kinetics with a clock has.
  void RefuseUntilTime(double untilTime) const {
    KineticsValues given;
    given.untilTime = true;
    if (const std::optional<KineticsRefusal> refusal =
            RefuseForKinetics(m_run->GetKinetics(), given, Spelling::PYTHON)) {
      RefuseValue(std::string(ArgumentOf(refusal->value)) + "=" + Repr(py::float_(untilTime)) + ": " +
                  refusal->reason);
    }
  }
  int Size() const { return m_run->Size(); }
  const char* BoundaryText() const { return BoundaryName(m_run->GetBoundary()); }
  double Time() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Time();
  }
  long long Lost() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Lost();
  }
  long long Absorbed() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Absorbed();
  }
  long long Tick() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->Tick();
  }
  int StepsIntoTick() {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_run->StepsIntoTick();
  }
  py::dict Tally() {
    RunTally tally;
    {
      GilRelease release;
      const std::lock_guard<std::mutex> lock(m_mutex);
      tally = m_run->Tally();
    }
    return TallyDict(tally);
  }

 private:
  std::unique_ptr<Run> CopyOfRun() const {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::make_unique<Run>(*m_run);
  }

  // One run() call at a time: a second waits for the first to end, polling,
  // so that it never waits holding the GIL (see GilRelease). Once the run is
  // this call's, `begin` runs under the same lock.
  template <class Begin>
  bool EnterCall(Begin begin) {
    for (;;) {
      if (StoppedForExit()) {
        PyErr_SetString(PyExc_SystemExit, "dravik: the run was stopped as the interpreter exits");
        throw py::error_already_set();
      }
      GilRelease release;
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_inCall && m_callThread == std::this_thread::get_id()) {
          // A signal handler's, inside this thread's own call: waiting would never end.
          throw std::runtime_error("run() of this Simulation is already going on in this thread");
        }
        if (!m_inCall) {
          m_inCall = true;
          m_callThread = std::this_thread::get_id();
          try {
            return begin();
          } catch (...) {
            LeaveCall();
            throw;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // With the lock: the call's session gone, and its marks, which were the
  // call's alone (a later step, call or checkpoint has none).
  void LeaveCall() {
    m_session.reset();
    m_run->SetCoverageMarks({}, 0);
    m_inCall = false;
  }

  // Ends the call's session, as stopped by `signal` when not 0.
  RunResult EndSession(int signal, bool& left) {
    GilRelease release;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (signal != 0) m_session->Stop(signal);
    RunResult result = m_session->End();
    LeaveCall();
    left = true;
    return result;
  }

  mutable std::mutex m_mutex;
  std::unique_ptr<Run> m_run;
  // The run() call going on, if any; its ticks are run in chunks, the lock
  // given up between them.
  std::unique_ptr<RunSession> m_session;
  bool m_inCall = false;
  std::thread::id m_callThread;
  StepHold m_hold;
};

// One analyser per thread, so that threads measure lattices side by side;
// kept while the lattices that come are of its size and edges, as its buffers
// grow to fit and are then reused.
// Whether the lattice takes even sides only (the hexagonal's offset rows do).
bool EvenSidesOnly(LatticeKind lattice) {
  return WithLattice(lattice, [](auto shape) { return decltype(shape)::EVEN_SIZE_ONLY; });
}

IslandAnalyser& ThreadAnalyser(int size, bool periodic, LatticeKind lattice) {
  thread_local std::optional<IslandAnalyser> analyser;
  if (!analyser || analyser->Size() != size || analyser->Periodic() != periodic ||
      analyser->Lattice() != lattice) {
    analyser.emplace(size, periodic, lattice);
  }
  return *analyser;
}

py::dict IslandStatsOf(const py::object& lattice, bool periodic, const std::string& latticeType) {
  const LatticeKind kind = LatticeOfName(latticeType);
  const auto sites = SitesOf(lattice, "sites", 0, EvenSidesOnly(kind));
  const int size = static_cast<int>(sites.shape(0));
  IslandStats stats;
  std::map<int, int> sizes;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic, kind);
    stats = analyser.Analyse(sites.data());
    sizes = analyser.SizeDistribution();
  }
  // The fields and key order of `dravik inspect --json`, sizes keyed by text.
  py::dict result;
  result["atoms"] = stats.atoms;
  result["coverage"] = stats.coverage;
  result["monomers"] = stats.monomers;
  result["islands"] = stats.islands;
  result["mean_island_size"] = stats.meanIslandSize;
  result["largest_island"] = stats.largestIsland;
  result["mean_gyration_radius"] = stats.meanGyrationRadius;
  py::dict sizesDict;
  for (const auto& [size, count] : sizes) {
    sizesDict[py::str(std::to_string(size))] = count;
  }
  result["sizes"] = sizesDict;
  return result;
}

// Columns of one number an island, as NumPy arrays keyed by name.
template <typename T>
py::array_t<T> Column(const std::vector<T>& values) {
  py::array_t<T> column(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), column.mutable_data());
  return column;
}

py::dict IslandsOf(const py::object& lattice, bool periodic, const std::string& latticeType) {
  const LatticeKind kind = LatticeOfName(latticeType);
  const auto sites = SitesOf(lattice, "sites", 0, EvenSidesOnly(kind));
  const int size = static_cast<int>(sites.shape(0));
  std::vector<IslandShape> islands;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic, kind);
    (void)analyser.Analyse(sites.data());
    islands = analyser.Islands(sites.data());
  }
  std::vector<std::int64_t> number, atoms, perimeter;
  std::vector<double> gyration, centreX, centreY;
  for (const IslandShape& island : islands) {
    number.push_back(static_cast<std::int64_t>(number.size()) + 1);
    atoms.push_back(island.size);
    gyration.push_back(island.gyrationRadius);
    centreX.push_back(island.centreX);
    centreY.push_back(island.centreY);
    perimeter.push_back(island.perimeterSites);
  }
  py::dict result;
  result["island"] = Column(number);
  result["size"] = Column(atoms);
  result["gyration_radius"] = Column(gyration);
  result["centre_x"] = Column(centreX);
  result["centre_y"] = Column(centreY);
  result["perimeter_sites"] = Column(perimeter);
  return result;
}

// Each island's zone by `areasOf` (hop distance or Voronoi), numbered as the island table numbers them.
template <typename AreasOf>
py::dict ZonesOf(const py::object& lattice, bool periodic, const std::string& latticeType, const char* column,
                 AreasOf areasOf) {
  const LatticeKind kind = LatticeOfName(latticeType);
  const auto sites = SitesOf(lattice, "sites", 0, EvenSidesOnly(kind));
  const int size = static_cast<int>(sites.shape(0));
  std::vector<double> areas;
  std::vector<std::int64_t> number, atoms;
  {
    GilRelease release;
    IslandAnalyser& analyser = ThreadAnalyser(size, periodic, kind);
    (void)analyser.Analyse(sites.data());
    areas = areasOf(analyser, sites.data());
    for (int group = 0; group < analyser.GroupCount(); ++group) {
      if (analyser.GroupSize()[group] < 2) continue;
      number.push_back(static_cast<std::int64_t>(number.size()) + 1);
      atoms.push_back(analyser.GroupSize()[group]);
    }
  }
  py::dict result;
  result["island"] = Column(number);
  result["size"] = Column(atoms);
  result[column] = Column(areas);
  return result;
}

py::dict CaptureZonesOf(const py::object& lattice, bool periodic, const std::string& latticeType) {
  return ZonesOf(lattice, periodic, latticeType, "zone_area",
                 [](IslandAnalyser& analyser, const std::int8_t* lattice) {
                   return CaptureZoneAreas(analyser, lattice);
                 });
}

py::dict VoronoiZonesOf(const py::object& lattice, bool periodic, const std::string& latticeType) {
  return ZonesOf(lattice, periodic, latticeType, "voronoi_area",
                 [](IslandAnalyser& analyser, const std::int8_t* lattice) {
                   return VoronoiZoneAreas(analyser, lattice);
                 });
}

// The lattice of a snapshot file; its side follows from the file's length, as
// `dravik inspect` reads it.
py::array_t<std::uint8_t> ReadSnapshotFile(const std::string& path, const std::string& latticeType) {
  CheckPath(path, "path");
  const LatticeKind kind = LatticeOfName(latticeType);
  SizedSnapshot snapshot;
  SnapshotReadResult read;
  {
    GilRelease release;
    // A lattice that takes odd sides is read at the odd side its length is
    // the square of; every other length as any snapshot is.
    int side = 0;
    struct stat status {};
    if (!EvenSidesOnly(kind) && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      const auto root = static_cast<long long>(std::llround(std::sqrt(static_cast<double>(status.st_size))));
      if (root * root == status.st_size && root % 2 == 1 && root >= MIN_SNAPSHOT_SIZE &&
          root <= MAX_SNAPSHOT_SIZE)
        side = static_cast<int>(root);
    }
    read = ReadSnapshotOfAnySize(path, side, snapshot);
  }
  if (const Error error = SnapshotError(read, "cannot read snapshot", path); error) Raise(error);
  return LatticeArray(snapshot.sites.data(), snapshot.size);
}

// A run that goes on from the checkpoint `path`.
std::unique_ptr<PyRun> ResumeRun(const std::string& path, std::optional<bool> fast) {
  CheckPath(path, "path");
  auto checkpoint = std::make_unique<CheckpointState>();
  CheckpointReadResult read;
  {
    GilRelease release;
    read = ReadCheckpoint(path, *checkpoint);
  }
  if (const Error error = CheckpointError(read, "cannot resume from checkpoint", path); error) Raise(error);
  return std::make_unique<PyRun>(*checkpoint, fast);
}

// `sites` is N x N for a valid N: the file is its N * N bytes.
void WriteSnapshotFile(const std::string& path, const py::object& lattice, const std::string& latticeType) {
  CheckPath(path, "path");
  const auto sites = SitesOf(lattice, "sites", 0, EvenSidesOnly(LatticeOfName(latticeType)));
  const auto bytes = static_cast<std::size_t>(sites.size());
  int error = 0;
  {
    GilRelease release;
    error = WriteFileAtomically(path, sites.data(), bytes);
  }
  if (error != 0) {
    Raise({ErrorKind::WRITE_FAILED, WriteFailure("snapshot", path, std::strerror(error)), path, error});
  }
}

void WriteXyzFile(const std::string& path, const py::object& lattice, bool periodic,
                  const std::string& latticeType) {
  CheckPath(path, "path");
  const LatticeKind kind = LatticeOfName(latticeType);
  const auto sites = SitesOf(lattice, "sites", 0, EvenSidesOnly(kind));
  const int size = static_cast<int>(sites.shape(0));
  int error = 0;
  {
    GilRelease release;
    const std::string text =
        XyzText(reinterpret_cast<const std::uint8_t*>(sites.data()), size, periodic, kind);
    error = WriteFileAtomically(path, text.data(), text.size());
  }
  if (error != 0) Raise({ErrorKind::WRITE_FAILED, WriteFailure("atoms", path, std::strerror(error)), path, error});
}

// Refuses a named pipe as the output `what` of run()'s `keyword`, as `dravik
// run` refuses it before its first tick: the same line, an OSError naming the file.
void RefuseNamedPipe(const std::string& path, const std::string& what, const std::string& keyword) {
  if (const std::string problem = NamedPipeProblem(path, keyword); !problem.empty()) {
    Raise({ErrorKind::WRITE_FAILED, WriteFailure(what, path, problem), path});
  }
}

// The scaled size distribution of each run at each mark, as the sweep's
// size summary bins it: line i of the histograms (`size`, `count`) belongs to
// group `group[i]` of `groups`. Returns (groups x SIZE_BIN_COUNT values, and
// per group whether it had an island; a group without has no values, NaN).
py::tuple ScaledSizes(const py::array_t<long long, py::array::c_style | py::array::forcecast>& group,
                      const py::array_t<long long, py::array::c_style | py::array::forcecast>& size,
                      const py::array_t<long long, py::array::c_style | py::array::forcecast>& count,
                      long long groups) {
  if (group.ndim() != 1 || size.ndim() != 1 || count.ndim() != 1 || group.size() != size.size() ||
      group.size() != count.size()) {
    RefuseValue("group, size and count must be three lists of one length, not of shapes " +
                Repr(py::tuple(group.attr("shape"))) + ", " + Repr(py::tuple(size.attr("shape"))) + " and " +
                Repr(py::tuple(count.attr("shape"))));
  }
  if (groups < 0) RefuseValue("groups must be 0 or more, not " + std::to_string(groups));
  std::vector<RunSizes::Row> rows(static_cast<std::size_t>(groups));
  const auto lines = static_cast<std::size_t>(group.size());
  for (std::size_t i = 0; i < lines; ++i) {
    const long long g = group.data()[i];
    if (g < 0 || g >= groups) throw std::out_of_range("a histogram line of no group");
    // As the sweep's reader of sizes.csv takes a line: an island size and a count, each 1 or more.
    if (size.data()[i] < 1 || count.data()[i] < 1) {
      RefuseValue("histogram line " + std::to_string(i) + " has size " + std::to_string(size.data()[i]) +
                  " and count " + std::to_string(count.data()[i]) + "; each must be 1 or more");
    }
    rows[static_cast<std::size_t>(g)].counts.emplace_back(size.data()[i], count.data()[i]);
  }
  py::array_t<double> values({static_cast<py::ssize_t>(groups), static_cast<py::ssize_t>(SIZE_BIN_COUNT)});
  py::array_t<bool> islands(static_cast<py::ssize_t>(groups));
  for (std::size_t g = 0; g < rows.size(); ++g) {
    std::array<double, SIZE_BIN_COUNT> bins{};
    const bool any = ScaledSizeBins(rows[g], bins);
    if (!any) bins.fill(std::numeric_limits<double>::quiet_NaN());
    std::copy(bins.begin(), bins.end(), values.mutable_data() + g * SIZE_BIN_COUNT);
    islands.mutable_data()[g] = any;
  }
  return py::make_tuple(values, islands);
}

// Per column of `values` (runs x columns, runs in study order), the mean and
// the standard error over the runs as every summary of a sweep computes them.
py::tuple MeansAndErrors(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
  if (values.ndim() != 2) throw std::invalid_argument("values must be runs x columns");
  const auto runs = static_cast<std::size_t>(values.shape(0));
  const auto columns = static_cast<std::size_t>(values.shape(1));
  py::array_t<double> means(static_cast<py::ssize_t>(columns));
  py::array_t<double> errors(static_cast<py::ssize_t>(columns));
  std::vector<double> column(runs);
  for (std::size_t k = 0; k < columns; ++k) {
    for (std::size_t run = 0; run < runs; ++run) column[run] = values.data()[run * columns + k];
    const MeanAndError result = ComputeMeanAndError(column);
    means.mutable_data()[k] = result.mean;
    errors.mutable_data()[k] = result.error;
  }
  return py::make_tuple(means, errors);
}

ModelParameters MakeParameters(double temperature, const std::vector<double>& hopEnergies,
                               int depositChance) {
  ModelParameters parameters;
  parameters.temperature = Checked(ModelValue::TEMPERATURE, "temperature", temperature);
  CheckHopEnergies(hopEnergies);
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    parameters.hopEnergy[i] = hopEnergies[static_cast<std::size_t>(i)];
  }
  if (CheckModelValue(ModelValue::DEPOSIT_CHANCE, depositChance) != ValueFault::NONE) {
    RefuseValue("deposit_chance=" + std::to_string(depositChance) + ": " +
                RuleOf(ModelValue::DEPOSIT_CHANCE).requirement);
  }
  parameters.depositChance = depositChance;
  return parameters;
}

// The Python argument a model value is given by.
const char* ArgumentOf(ModelValue value) {
  switch (value) {
    case ModelValue::TEMPERATURE:
      return "temperature";
    case ModelValue::HOP_ENERGY:
      return "hop_energies";
    case ModelValue::DEPOSIT_CHANCE:
      return "deposit_chance";
    case ModelValue::SIZE:
      return "size";
    case ModelValue::BOUNDARY:
      return "boundary";
    case ModelValue::FLUX:
      return "flux";
    case ModelValue::ATTEMPT_FREQUENCY:
      return "attempt_frequency";
    case ModelValue::UNTIL_COVERAGE:
      return "until_coverage";
    case ModelValue::UNTIL_TIME:
      return "until_time";
    case ModelValue::HOP_MODEL:
      return "hop_model";
    case ModelValue::BARRIER:
      return "barriers";
    case ModelValue::DIFFUSION_BARRIER:
      return "diffusion_barrier";
    case ModelValue::BOND_ENERGY:
      return "bond_energy";
    case ModelValue::LANDING:
      return "landing";
    case ModelValue::DIFFUSION_TO_FLUX:
      return "diffusion_to_flux";
  }
  return "";
}

ModelValue ValueOfArgument(const std::string& argument) {
  for (int v = 0; v <= static_cast<int>(ModelValue::DIFFUSION_TO_FLUX); ++v) {
    if (argument == ArgumentOf(static_cast<ModelValue>(v))) return static_cast<ModelValue>(v);
  }
  throw std::invalid_argument("no model value is given by '" + argument + "'");
}

// "" when `argument` takes `number`, else the rule it breaks, as `dravik run` words it.
std::string ModelValueProblem(const std::string& argument, double number) {
  if (const HopModelValue* own = OwnValueOfArgument(argument)) {
    return CheckHopModelValue(*own, number) == ValueFault::NONE ? "" : RuleOf(*own).requirement;
  }
  const ModelValue value = ValueOfArgument(argument);
  return CheckModelValue(value, number) == ValueFault::NONE ? "" : RuleOf(value).requirement;
}

// (argument, reason) for the first argument given that `kinetics` does not
// have, or None.
py::object KineticsRefusalOf(const std::string& kinetics, std::optional<int> size,
                             std::optional<std::string> boundary, bool flux, bool attemptFrequency,
                             bool depositChance, bool untilTime, bool hopModel, bool barriers,
                             bool diffusionBarrier, bool bondEnergy, bool landing, bool diffusionToFlux,
                             const std::vector<std::string>& own) {
  KineticsValues given;
  given.hopModel = hopModel;
  given.barrier = barriers;
  given.own = OwnValuesGiven(own, diffusionBarrier, bondEnergy);
  given.landing = landing;
  given.diffusionToFlux = diffusionToFlux;
  given.size = size.has_value();
  given.otherSize = size && *size != LATTICE_SIZE;
  given.boundary = boundary.has_value();
  given.otherBoundary = boundary && BoundaryOfName(*boundary) != Boundary::ABSORBING;
  given.flux = flux;
  given.attemptFrequency = attemptFrequency;
  given.depositChance = depositChance;
  given.untilTime = untilTime;
  const std::optional<KineticsRefusal> refusal =
      RefuseForKinetics(KineticsOfName(kinetics), given, Spelling::PYTHON);
  if (!refusal) return py::none();
  return py::make_tuple(SpelledName(*refusal, Spelling::PYTHON), refusal->reason);
}

ContinuousModel MakeContinuousModel(int size, const std::string& boundary, double temperature,
                                    const std::vector<double>& hopEnergies, double flux,
                                    double attemptFrequency, const py::dict& hop) {
  ContinuousModel model;
  SetHopModel(hop, model);
  if (model.lattice == DEFAULT_LATTICE && CheckModelValue(ModelValue::SIZE, size) != ValueFault::NONE) {
    RefuseValue("size=" + std::to_string(size) + ": " + RuleOf(ModelValue::SIZE).requirement);
  }
  // Another lattice takes odd sizes too: the model's own check names the range.
  if (model.lattice != DEFAULT_LATTICE && (size < MIN_CONTINUOUS_SIZE || size > MAX_CONTINUOUS_SIZE)) {
    RefuseValue("size=" + std::to_string(size) + ": the lattice size must be a whole number " +
                std::to_string(MIN_CONTINUOUS_SIZE) + " ... " + std::to_string(MAX_CONTINUOUS_SIZE) +
                " on the " + LatticeName(model.lattice) + " lattice");
  }
  model.size = size;
  model.boundary = BoundaryOfName(boundary);
  model.temperature = Checked(ModelValue::TEMPERATURE, "temperature", temperature);
  CheckHopEnergies(hopEnergies);
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    model.hopEnergy[i] = hopEnergies[static_cast<std::size_t>(i)];
  }
  model.flux = Checked(ModelValue::FLUX, "flux", flux);
  model.attemptFrequency = Checked(ModelValue::ATTEMPT_FREQUENCY, "attempt_frequency", attemptFrequency);
  return model;
}

// (argument, reason) when values each fine alone do not go together (a flux
// whose deposition rate overflows on the lattice, say), or None.
py::object ContinuousModelProblem(int size, const std::string& boundary, double temperature,
                                  const std::vector<double>& hopEnergies, double flux,
                                  double attemptFrequency, const py::dict& hop) {
  const std::string why = ValidateContinuousModel(
      MakeContinuousModel(size, boundary, temperature, hopEnergies, flux, attemptFrequency, hop));
  if (why.empty()) return py::none();
  // The reason begins with the value it is about, in words.
  const std::pair<const char*, ModelValue> subjects[] = {
      {"temperature", ModelValue::TEMPERATURE},
      {"hop energy", ModelValue::HOP_ENERGY},
      {"attempt frequency", ModelValue::ATTEMPT_FREQUENCY},
      {"flux", ModelValue::FLUX},
      {"lattice size", ModelValue::SIZE},
      {"diffusion-to-flux", ModelValue::DIFFUSION_TO_FLUX}};
  for (const auto& [words, value] : subjects) {
    if (why.rfind(words, 0) == 0) return py::make_tuple(ArgumentOf(value), why);
  }
  return py::make_tuple("", why);
}

}  // namespace
}  // namespace dravik

PYBIND11_MODULE(_dravik, module) {
  using namespace dravik;
  module.doc() = "Dravik's engine; use the dravik package, which checks arguments.";
  module.attr("LATTICE_SIZE") = LATTICE_SIZE;
  module.attr("SITE_COUNT") = SITE_COUNT;
  module.attr("STEPS_PER_TICK") = STEPS_PER_TICK;
  module.attr("MIN_SNAPSHOT_SIZE") = MIN_SNAPSHOT_SIZE;
  module.attr("MAX_SNAPSHOT_SIZE") = MAX_SNAPSHOT_SIZE;
  module.attr("MIN_CONTINUOUS_SIZE") = MIN_CONTINUOUS_SIZE;
  module.attr("MAX_CONTINUOUS_SIZE") = MAX_CONTINUOUS_SIZE;
  module.attr("HOP_CLASS_COUNT") = HOP_CLASS_COUNT;
  module.attr("MAX_DEPOSIT_CHANCE") = MAX_DEPOSIT_CHANCE;
  module.attr("DEFAULT_TEMPERATURE") = DEFAULT_TEMPERATURE;
  module.attr("DEFAULT_DEPOSIT_CHANCE") = DEPOSIT_CHANCE;
  module.attr("DEFAULT_HOP_ENERGIES") =
      py::make_tuple(DEFAULT_HOP_ENERGY[0], DEFAULT_HOP_ENERGY[1], DEFAULT_HOP_ENERGY[2],
                     DEFAULT_HOP_ENERGY[3], DEFAULT_HOP_ENERGY[4], DEFAULT_HOP_ENERGY[5],
                     DEFAULT_HOP_ENERGY[6], DEFAULT_HOP_ENERGY[7], DEFAULT_HOP_ENERGY[8]);

  module.attr("DEFAULT_CONTINUOUS_SIZE") = ContinuousModel{}.size;
  module.attr("DEFAULT_CONTINUOUS_BOUNDARY") = BoundaryName(ContinuousModel{}.boundary);
  {
    py::list names;
    for (const char* name : Lattices::NAMES) names.append(name);
    module.attr("LATTICE_TYPES") = py::tuple(names);
    // Each lattice's neighbours a site: f and g of a barrier are below it.
    py::dict neighbours;
    for (int k = 0; k < Lattices::COUNT; ++k) {
      neighbours[Lattices::NAMES[k]] = WithLattice(
          static_cast<LatticeKind>(k), [](auto shape) { return decltype(shape)::NEIGHBOUR_COUNT; });
    }
    module.attr("LATTICE_NEIGHBOURS") = neighbours;
    // Whether each lattice takes even sides only.
    py::dict evenSides;
    for (int k = 0; k < Lattices::COUNT; ++k)
      evenSides[Lattices::NAMES[k]] = EvenSidesOnly(static_cast<LatticeKind>(k));
    module.attr("LATTICE_EVEN_SIDES") = evenSides;
    module.attr("DEFAULT_LATTICE_TYPE") = LatticeName(DEFAULT_LATTICE);
  }
  module.attr("DEFAULT_FLUX") = DEFAULT_FLUX;
  module.attr("DEFAULT_ATTEMPT_FREQUENCY") = DEFAULT_ATTEMPT_FREQUENCY;

  py::class_<PyRun>(module, "Run")
      .def(py::init([](const py::object& seed, const py::object& temperature, const py::object& hopEnergies,
                       const py::object& depositChance, const py::object& fast, const py::object& lattice) {
             const ModelParameters parameters =
                 MakeParameters(RealOf(temperature, "temperature"), EnergiesOf(hopEnergies),
                                WholeByRule(ModelValue::DEPOSIT_CHANCE, depositChance, "deposit_chance"));
             std::optional<py::array_t<std::int8_t, py::array::c_style>> sites;
             if (!lattice.is_none()) sites = SitesOf(lattice, "lattice", LATTICE_SIZE);
             return std::make_unique<PyRun>(SeedOf(seed), parameters, BoolOf(fast, "fast"), std::move(sites));
           }),
           py::arg("seed"), py::arg("temperature"), py::arg("hop_energies"), py::arg("deposit_chance"),
           py::arg("fast"), py::arg("lattice"))
      .def(py::init([](const py::object& seed, const py::object& size, const py::object& boundary,
                       const py::object& temperature, const py::object& hopEnergies, const py::object& flux,
                       const py::object& attemptFrequency, const py::object& fast, const py::object& lattice,
                       const py::object& hop) {
             if (!py::isinstance<py::dict>(hop))
               RefuseType("hop must be a dict name -> value, not " + TypeName(hop));
             // Another lattice than the hexagonal takes odd sizes: its range is checked with the model.
             const bool otherLattice = hop.cast<py::dict>().contains("lattice_type");
             const ContinuousModel model = MakeContinuousModel(
                 otherLattice
                     ? static_cast<int>(WholeOf(size, "size", MIN_CONTINUOUS_SIZE, MAX_CONTINUOUS_SIZE))
                     : WholeByRule(ModelValue::SIZE, size, "size"),
                 StringOf(boundary, "boundary"), RealOf(temperature, "temperature"), EnergiesOf(hopEnergies),
                 RealOf(flux, "flux"), RealOf(attemptFrequency, "attempt_frequency"), hop.cast<py::dict>());
             std::optional<py::array_t<std::int8_t, py::array::c_style>> sites;
             if (!lattice.is_none()) sites = SitesOf(lattice, "lattice", model.size);
             return std::make_unique<PyRun>(SeedOf(seed), model, BoolOf(fast, "fast"), std::move(sites));
           }),
           py::arg("seed"), py::arg("size"), py::arg("boundary"), py::arg("temperature"),
           py::arg("hop_energies"), py::arg("flux"), py::arg("attempt_frequency"), py::arg("fast"),
           py::arg("lattice"), py::arg("hop") = py::dict())
      .def("clone", [](const PyRun& run) { return std::make_unique<PyRun>(run); })
      .def(
          "advance",
          [](PyRun& run, const py::object& ticks, const py::object& untilCoverage,
             const py::object& untilTime, const py::object& keepRows, const py::object& statsEvery,
             const py::object& outputs) {
            const long long tickCount = WholeOf(ticks, "ticks", 0, MAX_RUN_TICKS);
            const std::optional<double> coverage =
                OptionalRealByRule(ModelValue::UNTIL_COVERAGE, untilCoverage, "until_coverage");
            const std::optional<double> time =
                OptionalRealByRule(ModelValue::UNTIL_TIME, untilTime, "until_time");
            if (time) run.RefuseUntilTime(*time);
            const bool keep = BoolOf(keepRows, "keep_rows");
            const long long every =
                WholeOf(statsEvery, "stats_every", 0, std::numeric_limits<long long>::max());
            return run.Advance(tickCount, coverage, time, keep, RecordingOf(outputs, every));
          },
          // outputs: None, or {name: value} of the recording options given
          // (stats, stats_exact, stats_at_coverage, sizes, ...), paths as bytes.
          py::arg("ticks"), py::arg("until_coverage"), py::arg("until_time"), py::arg("keep_rows"),
          py::arg("stats_every"), py::arg("outputs"))
      .def("step", &PyRun::Step)
      // For tests: hold the next step() "before_lock" or "inside_lock", wait
      // until it is held (true) or `timeout` seconds passed (false), let it go.
      .def(
          "_hold_next_step",
          [](PyRun& run, const std::string& where) {
            if (where != "before_lock" && where != "inside_lock") {
              RefuseValue("where=" + Repr(py::str(where)) + ": expected before_lock or inside_lock");
            }
            run.Hold().Arm(where == "before_lock" ? HoldPoint::BEFORE_LOCK : HoldPoint::INSIDE_LOCK);
          },
          py::arg("where"))
      .def(
          "_wait_for_held_step", [](PyRun& run, double timeout) { return run.Hold().WaitHeld(timeout); },
          py::arg("timeout"))
      .def("_release_held_step", [](PyRun& run) { run.Hold().Release(); })
      .def("lattice", &PyRun::Lattice)
      .def("frame", &PyRun::Frame)
      .def("random_state", &PyRun::RandomState)
      .def("save_checkpoint", &PyRun::SaveCheckpoint, py::arg("path"))
      .def_property_readonly("seed", &PyRun::Seed)
      .def_property_readonly("tick", &PyRun::Tick)
      .def_property_readonly("steps_into_tick", &PyRun::StepsIntoTick)
      .def_property_readonly("fast", &PyRun::Fast)
      .def_property_readonly("parameters", &PyRun::Parameters)
      .def_property_readonly("tally", &PyRun::Tally)
      .def_property_readonly("kinetics", &PyRun::KineticsText)
      .def_property_readonly("size", &PyRun::Size)
      .def_property_readonly("boundary", &PyRun::BoundaryText)
      .def_property_readonly("time", &PyRun::Time)
      .def_property_readonly("lost", &PyRun::Lost)
      .def_property_readonly("absorbed", &PyRun::Absorbed)
      .def("stats_columns", &PyRun::StatsColumns, py::arg("marks"));

  const char* hexagonal = LatticeName(DEFAULT_LATTICE);
  module.def("island_stats", &IslandStatsOf, py::arg("sites"), py::arg("periodic"),
             py::arg("lattice_type") = hexagonal);
  module.def("islands", &IslandsOf, py::arg("sites"), py::arg("periodic"),
             py::arg("lattice_type") = hexagonal);
  module.def("capture_zones", &CaptureZonesOf, py::arg("sites"), py::arg("periodic"),
             py::arg("lattice_type") = hexagonal);
  module.def("voronoi_zones", &VoronoiZonesOf, py::arg("sites"), py::arg("periodic"),
             py::arg("lattice_type") = hexagonal);
  module.def("read_snapshot", &ReadSnapshotFile, py::arg("path"), py::arg("lattice_type") = hexagonal);
  module.def("resume", &ResumeRun, py::arg("path"), py::arg("fast"));
  module.def("write_snapshot", &WriteSnapshotFile, py::arg("path"), py::arg("sites"),
             py::arg("lattice_type") = hexagonal);
  module.def("write_xyz", &WriteXyzFile, py::arg("path"), py::arg("sites"), py::arg("periodic"),
             py::arg("lattice_type") = hexagonal);
  module.def("refuse_named_pipe", &RefuseNamedPipe, py::arg("path"), py::arg("what"), py::arg("keyword"));
  module.def("stop_runs_for_exit", &StopRunsForExit, py::arg("timeout"));
  {
    // Simulation.run's recording options, as Run.advance takes them by name.
    py::list names;
    for (const RecordingArgument& argument : RecordingArguments()) names.append(argument.name);
    module.attr("RECORDING_OPTIONS") = py::tuple(names);
    // Every file and folder a run writes, by its name as Simulation.run takes
    // it, with its name in messages: (name, what, folder), in the order the
    // command line's checks name them.
    py::list outputs;
    for (const WrittenPath& path : RegisteredWrittenPaths()) {
      outputs.append(py::make_tuple(PythonNameOf(path.option), path.what, path.directory));
    }
    module.attr("OUTPUTS") = py::tuple(outputs);
  }
  module.def("scaled_sizes", &ScaledSizes, py::arg("group"), py::arg("size"), py::arg("count"),
             py::arg("groups"));
  module.def("means_and_errors", &MeansAndErrors, py::arg("values"));
  module.attr("SIZE_BIN_WIDTH") = SIZE_BIN_WIDTH;
  module.attr("SIZE_BIN_COUNT") = SIZE_BIN_COUNT;
  {
    py::list statistics;
    for (const char* name : SUMMARY_STATISTICS) statistics.append(name);
    module.attr("SUMMARY_STATISTICS") = py::tuple(statistics);
  }
  // The study summaries' columns, as the sweep writes them.
  const auto names = [](const auto& columns) {
    return Names(std::vector<std::string>(columns.begin(), columns.end()));
  };
  module.attr("SUMMARY_COUNTS") = names(SUMMARY_COUNTS);
  // The columns naming a point: those of the values its model takes, from
  // the table of model values.
  module.attr("MODEL_COLUMNS") = Names(AllModelColumns());
  module.def(
      "model_columns",
      [](const std::string& kinetics, const std::string& hopModel, const std::string& latticeType) {
        return Names(ModelColumns({KineticsOfName(kinetics), HopModelOfName(hopModel), LatticeOfName(latticeType)}));
      },
      py::arg("kinetics") = "stepped", py::arg("hop_model") = "window", py::arg("lattice_type") = "hexagonal");
  {
    // The table itself, a row a value, for the package's words and docs.
    py::list rows;
    for (const ModelValueRow& row : ModelValueRows()) {
      py::dict made;
      made["key"] = row.key;
      made["option"] = row.option;
      made["python"] = row.python;
      made["unit"] = row.unit;
      made["default"] = row.defaultText;
      made["help"] = row.help;
      made["sweep_help"] = row.sweepHelp;
      made["checkpoint"] = row.checkpoint;
      made["continuous_only"] = row.continuousOnly;
      made["repeatable"] = row.repeatable;
      rows.append(made);
    }
    module.attr("MODEL_VALUES") = py::tuple(rows);
  }
  module.attr("SUMMARY_COLUMNS") = Names(SummaryColumns());
  module.def(
      "hop_share_columns",
      [](const std::string& hopModel) { return Names(HopShareColumns(HopModelOfName(hopModel))); },
      py::arg("hop_model") = "window");
  module.attr("SIZES_SUMMARY_COLUMNS") = names(SIZES_SUMMARY_COLUMNS);
  module.attr("CAPTURE_ZONES_SUMMARY_COLUMNS") = names(CAPTURE_ZONES_SUMMARY_COLUMNS);
  module.def(
      "coverage_marks",
      [](const std::string& text) {
        std::vector<double> marks;
        std::string problem = ParseCoverageMarks(text, marks, MAX_COVERAGE_MARKS);
        return py::make_tuple(marks, problem);
      },
      py::arg("text"));
  module.def("model_value_problem", &ModelValueProblem, py::arg("argument"), py::arg("number"));
  module.def("kinetics_refusal", &KineticsRefusalOf, py::arg("kinetics"), py::arg("size"),
             py::arg("boundary"), py::arg("flux"), py::arg("attempt_frequency"), py::arg("deposit_chance"),
             py::arg("until_time"), py::arg("hop_model") = false, py::arg("barriers") = false,
             py::arg("diffusion_barrier") = false, py::arg("bond_energy") = false, py::arg("landing") = false,
             py::arg("diffusion_to_flux") = false, py::arg("own") = std::vector<std::string>{});
  module.def("continuous_model_problem", &ContinuousModelProblem, py::arg("size"), py::arg("boundary"),
             py::arg("temperature"), py::arg("hop_energies"), py::arg("flux"), py::arg("attempt_frequency"),
             py::arg("hop") = py::dict());
  module.def("hop_model_refusal", &HopModelRefusalOf, py::arg("hop_model"), py::arg("hop_energies"),
             py::arg("barriers"), py::arg("diffusion_barrier"), py::arg("bond_energy"), py::arg("flux"),
             py::arg("diffusion_to_flux"), py::arg("lone_atom_barrier"),
             py::arg("own") = std::vector<std::string>{});
  // The hop models and their own values, as the library registers them.
  {
    py::list models;
    for (const HopModelDescriptor* model : HopModels()) models.append(model->name);
    module.attr("HOP_MODELS") = py::tuple(models);
    py::list values;
    for (const HopModelValue* value : OwnHopValues()) {
      py::dict row;
      row["name"] = SpelledName(*value, Spelling::PYTHON);
      row["option"] = value->option;
      row["what"] = value->name;
      row["symbol"] = value->symbol;
      row["unit"] = value->unit;
      row["help"] = value->help;
      row["minimum"] = value->minimum;
      row["default"] = value->defaultValue;
      row["list_option"] = value->listOption;
      row["key"] = value->key;
      py::list takers;
      for (const HopModelDescriptor* model : HopModelsTaking(*value)) takers.append(model->name);
      row["models"] = py::tuple(takers);
      values.append(row);
    }
    module.attr("HOP_MODEL_VALUES") = py::tuple(values);
  }
  // The series' columns and the size histogram's, as the library writes them.
  module.attr("STATS_COLUMNS") = Names(StatisticsColumns(Kinetics::STEPPED));
  module.attr("CONTINUOUS_STATS_COLUMNS") = Names(StatisticsColumns(Kinetics::CONTINUOUS));
  module.def(
      "stats_columns",
      [](const std::string& kinetics, bool marks, const std::string& hopModel) {
        return Names(StatisticsColumns(KineticsOfName(kinetics), marks, HopModelOfName(hopModel)));
      },
      py::arg("kinetics"), py::arg("marks"), py::arg("hop_model") = "window");
  {
    std::vector<std::string> sizes;
    std::string header = SIZES_HEADER;
    header.pop_back();
    for (std::size_t at = 0; at <= header.size();) {
      const std::size_t comma = std::min(header.find(',', at), header.size());
      sizes.push_back(header.substr(at, comma - at));
      at = comma + 1;
    }
    module.attr("SIZES_COLUMNS") = Names(sizes);
  }
}
