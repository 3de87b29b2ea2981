/*
 * Carries one simulation run from its start or a checkpoint to its end. A run owns one surface
 * (stepped, continuous or film) and an engine made over it, so each way of building a run fills
 * the surface before Start makes the engine. Step takes one event, counts it, and then looks at
 * the clock, the coverage marks and the stops; AdvanceTick repeats it, or hands a whole tick to
 * the engine when there is nothing to look for. Capture and Restore carry the run to and from a
 * CheckpointState, and copying a run without a film goes through the same pair. The free functions
 * word models, unreachable stops and results as the command line's text.
 */
#include "run/run.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "run/model_values.h"
#include "simulation/exact_number.h"
#include "simulation/lattice.h"
#include "simulation/lattices/lattices.h"
#include "snapshot/checkpoint.h"

namespace dravik {

// Capture stores this name and the restoring constructor parses it back. With another spelling
// here than in ParseEngineName, a stored reference run would go on with the fast engine.
const char* EngineName(EngineKind engine) { return engine == EngineKind::REFERENCE ? "reference" : "fast"; }

std::optional<EngineKind> ParseEngineName(std::string_view name) {
  if (name == "fast") return EngineKind::FAST;
  if (name == "reference") return EngineKind::REFERENCE;
  return std::nullopt;
}

const char* KineticsName(Kinetics kinetics) { return kinetics == Kinetics::CONTINUOUS ? "continuous" : "stepped"; }

std::optional<Kinetics> ParseKineticsName(std::string_view name) {
  if (name == "stepped") return Kinetics::STEPPED;
  if (name == "continuous") return Kinetics::CONTINUOUS;
  return std::nullopt;
}

const char* BoundaryName(Boundary boundary) { return boundary == Boundary::PERIODIC ? "periodic" : "absorbing"; }

std::optional<Boundary> ParseBoundaryName(std::string_view name) {
  if (name == "periodic") return Boundary::PERIODIC;
  if (name == "absorbing") return Boundary::ABSORBING;
  return std::nullopt;
}

Run::Run(std::uint32_t seed, const ModelParameters& model, EngineKind engine, const std::int8_t* start)
    : m_surface(std::make_unique<Surface>()), m_engineKind(engine), m_seed(seed) {
  // Checked before the surface takes the model; the exception leaves no run behind.
  if (std::string error = ValidateSteppedModel(model); !error.empty()) throw std::invalid_argument(error);
  m_surface->SetModel(model);
  m_surface->randomState = seed;
  if (start != nullptr) {
    // No length comes with the pointer, so the caller must supply SITE_COUNT bytes.
    std::memcpy(m_surface->lattice, start, SITE_COUNT);
  }
  Start();
}

// An empty start keeps the surface as its own constructor made it. A model of many layers gets a
// film and leaves m_continuous null, which later code uses to tell the two apart.
Run::Run(std::uint32_t seed, const ContinuousModel& model, EngineKind engine,
         std::span<const std::uint8_t> start)
    : m_continuousModel(model), m_engineKind(engine), m_seed(seed) {
  if (std::string error = CheckFiniteClock(model); !error.empty()) throw std::invalid_argument(error);
  if (model.layers == Layers::MANY) {
    m_film = std::make_unique<FilmSurface>(FilmModelOf(model), seed);
    if (!start.empty()) {
      if (std::string error = SetFilmStartingSurface(*m_film, start); !error.empty()) {
        throw std::invalid_argument(error);
      }
    }
    Start();
    return;
  }
  m_continuous = std::make_unique<ContinuousSurface>(model, seed);
  if (!start.empty()) {
    if (std::string error = SetStartingSurface(*m_continuous, start); !error.empty()) {
      throw std::invalid_argument(error);
    }
    // A site with an atom holds 1. The count goes into checkpoints, where AbsorbedOf needs it to
    // balance the atoms.
    m_startAtoms = std::count(start.begin(), start.end(), std::uint8_t{1});
  }
  // Set to 0, not left unset: unset means the integral cannot be known, and Step would then leave
  // it so.
  m_monomerIntegral = 0.0;
  Start();
}

// Undoes what Capture does to the model's fields, so a value added to one has to be added to the
// other. The layers keep their default, because Capture refuses a film.
ContinuousModel ContinuousModelOf(const CheckpointState& checkpoint) {
  ContinuousModel model;
  // The number is cast without a check, here and for the hop model, so it has to be one of the
  // enumeration's values when it gets here.
  model.lattice = static_cast<LatticeKind>(checkpoint.latticeKind);
  model.size = checkpoint.size;
  model.boundary = checkpoint.boundary == BOUNDARY_PERIODIC ? Boundary::PERIODIC : Boundary::ABSORBING;
  // Temperature and hop energies have no continuous fields of their own in a checkpoint; they
  // travel in the stepped model's parameters.
  model.temperature = checkpoint.parameters.temperature;
  std::copy(std::begin(checkpoint.parameters.hopEnergy), std::end(checkpoint.parameters.hopEnergy),
            std::begin(model.hopEnergy));
  model.flux = checkpoint.flux;
  model.attemptFrequency = checkpoint.attemptFrequency;
  model.hopModel = static_cast<HopModelKind>(checkpoint.hopModel);
  model.diffusionBarrier = checkpoint.diffusionBarrier;
  model.bondEnergy = checkpoint.bondEnergy;
  model.barrierGiven = checkpoint.barrierGiven;
  std::copy(checkpoint.barriers.begin(), checkpoint.barriers.end(), std::begin(model.barrier));
  model.landing = checkpoint.landing == LANDING_NEAREST ? Landing::NEAREST : Landing::LOST;
  model.diffusionToFlux = checkpoint.diffusionToFlux;
  // A read checkpoint names only values its model keeps by key.
  for (const auto& [key, number] : checkpoint.ownValues) {
    if (const HopModelValue* value = FindHopModelValue(key)) OwnValue(model, *value) = number;
  }
  // The checkpoint holds the flux D/F came to, for its readers; the model,
  // which takes D/F again, has the flux it was made with.
  if (model.diffusionToFlux) model.flux = ContinuousModel{}.flux;
  return model;
}

// Found by balance, because the checkpoint has no count of its own for it. With 10 atoms at the
// start, 100 deposits of which 4 were lost, and 90 atoms left, 10 + 96 - 90 = 16 were absorbed.
long long AbsorbedOf(const CheckpointState& checkpoint) {
  if (checkpoint.kinetics != KINETICS_CONTINUOUS) return 0;
  // Every atom that came is still there or went through the ring.
  const long long atoms = std::count(checkpoint.lattice.begin(), checkpoint.lattice.end(), std::int8_t{1});
  const long long stayed = checkpoint.tally.deposits - checkpoint.lostDeposits;
  // The floor is for a checkpoint whose starting atoms read as 0 although there were some: 5
  // deposits and 8 atoms present would give -3.
  return std::max(0LL, checkpoint.startAtoms + stayed - atoms);
}

// A given engine wins over the recorded one, and a name that does not parse falls back to the fast
// engine.
Run::Run(const CheckpointState& checkpoint, std::optional<EngineKind> engine)
    : m_engineKind(engine ? *engine : ParseEngineName(checkpoint.engine).value_or(EngineKind::FAST)) {
  Restore(checkpoint);
}

// Leaves the steps into the tick alone, as a checkpoint has none; the copy constructor sets them
// afterwards. Start comes last, once the lattice, the frame and the random state are in place.
void Run::Restore(const CheckpointState& checkpoint) {
  m_seed = checkpoint.seed;
  m_tick = checkpoint.tick;
  m_tally = checkpoint.tally;
  // Set directly and not through SetStopConditions, which would work out the ending from the
  // coverage; here the checkpoint's own ended flag decides.
  m_conditions.untilCoverage = checkpoint.untilCoverage;
  m_conditions.untilTime = checkpoint.untilTime;
  if (checkpoint.kinetics == KINETICS_CONTINUOUS) {
    m_continuousModel = ContinuousModelOf(checkpoint);
    // Seeded as for a new run, but the generator's saved words replace that state below. Without
    // them the run would draw its random numbers from the beginning again.
    m_continuous = std::make_unique<ContinuousSurface>(m_continuousModel, checkpoint.seed);
    ContinuousSurface& s = *m_continuous;
    // A checkpoint that reads holds sizes that fit its lattice.
    std::copy(checkpoint.lattice.begin(), checkpoint.lattice.end(), s.lattice.begin());
    std::copy(checkpoint.frame.begin(), checkpoint.frame.end(), s.frame.begin());
    GeneratorState words;
    std::copy(checkpoint.generatorWords.begin(), checkpoint.generatorWords.end(), words.begin());
    if (std::string error = LoadGenerator(words, s.generator); !error.empty()) {
      throw std::invalid_argument(error);
    }
    s.time = checkpoint.time;
    s.events = static_cast<std::uint64_t>(checkpoint.tally.steps);
    s.deposits = static_cast<std::uint64_t>(checkpoint.tally.deposits);
    s.lost = static_cast<std::uint64_t>(checkpoint.lostDeposits);
    s.absorbed = static_cast<std::uint64_t>(AbsorbedOf(checkpoint));
    // What a file without the starting atoms shows them to have been at least.
    const long long atoms = std::count(s.lattice.begin(), s.lattice.end(), std::int8_t{1});
    // The balance of AbsorbedOf solved for the start: 90 + 4 + 16 - 100 gives back 10. Where the
    // floor made absorbed 0, 8 atoms and 5 deposits show at least 3 at the start.
    m_startAtoms =
        atoms + checkpoint.lostDeposits + static_cast<long long>(s.absorbed) - checkpoint.tally.deposits;
    // A run that has not yet waited needs none; another written before the
    // integral was kept cannot have it known again.
    m_monomerIntegral = checkpoint.monomerIntegral;
    if (!m_monomerIntegral && s.time == 0.0) m_monomerIntegral = 0.0;
  } else {
    m_surface = std::make_unique<Surface>();
    m_surface->SetModel(checkpoint.parameters);
    m_surface->randomState = checkpoint.randomState;
    // A checkpoint of this kinetics holds exactly these sizes.
    std::memcpy(m_surface->lattice, checkpoint.lattice.data(), SITE_COUNT);
    std::memcpy(m_surface->frame, checkpoint.frame.data(), FRAME_BYTES);
  }
  m_marks = checkpoint.coverageMarks;
  m_marksReached = checkpoint.marksReached;
  // The kind of ending is not stored and is chosen from the stops, coverage before time. With
  // neither it is HALTED, which SetStopConditions does not lift.
  if (checkpoint.ended) {
    // Which condition ended it does not matter any more: nothing follows.
    m_ending = checkpoint.untilCoverage ? RunEnding::COVERAGE
               : checkpoint.untilTime   ? RunEnding::TIME
                                        : RunEnding::HALTED;
  }
  Start();
}

// The copy goes through the checkpoint's state, the one description of a run
// that restores completely; a checkpoint holds whole ticks, so the steps into
// the tick are carried over by hand. A film, which no checkpoint holds yet,
// is its surface and the run's counts.
Run::Run(const Run& other) : m_engineKind(other.m_engineKind) {
  // Capture throws for a film, so this branch copies the surface and the counts itself and has to
  // call Start, which Restore does in the other branch.
  if (other.m_film) {
    m_film = std::make_unique<FilmSurface>(*other.m_film);
    m_continuousModel = other.m_continuousModel;
    m_seed = other.m_seed;
    m_tick = other.m_tick;
    m_tally = other.m_tally;
    m_conditions = other.m_conditions;
    m_marks = other.m_marks;
    m_marksReached = other.m_marksReached;
    Start();
  } else {
    Restore(CapturedState(other));
  }
  // From here on for both branches, and after Restore, which knows nothing of these values.
  m_stepsIntoTick = other.m_stepsIntoTick;
  m_pendingMarks = other.m_pendingMarks;
  m_marksUnchecked = other.m_marksUnchecked;
  // Replaces the ending Restore could merely infer from the stops, so that a copy of a halted or
  // overflowed run ends for the same reason as its original.
  m_ending = other.m_ending;
  m_clockOverflow = other.m_clockOverflow;
}

Run::~Run() = default;

CheckpointState Run::CapturedState(const Run& run) {
  CheckpointState checkpoint;
  run.Capture(checkpoint);
  return checkpoint;
}

// Needs the surface complete, since the engine is made over it. A film returns early and has no
// monomer count taken.
void Run::Start() {
  // Only the engine in use is made: another would cost its memory for nothing.
  if (m_film) {
    m_engine = MakeEngine(m_engineKind, *m_film, FilmModelOf(m_continuousModel), m_continuousModel.lattice);
    return;
  }
  m_engine = m_continuous ? MakeEngine(m_engineKind, *m_continuous, m_continuousModel)
                          : MakeEngine(m_engineKind, *m_surface);
  // The count that holds during the first wait: Step multiplies the wait by it before reading a
  // new one.
  if (m_continuous) m_monomers = m_engine->Monomers();
}

void Run::SetStopConditions(const StopConditions& conditions) {
  m_conditions = conditions;
  // A clock gone infinite stays so, whatever the stop, as does a full column.
  if (Broken()) return;
  // A run that has ended at its old conditions goes on to the new ones; one
  // where nothing can happen would only halt again.
  if (m_ending != RunEnding::HALTED) m_ending = RunEnding::NONE;
  if (m_conditions.untilCoverage && Coverage() >= *m_conditions.untilCoverage) {
    m_ending = RunEnding::COVERAGE;
  }
}

// Returns a clause for UnreachableCoverage to build into its message; "" means that atoms do
// arrive.
std::string NothingDeposited(const ModelParameters& parameters) {
  return parameters.depositChance > 0 ? "" : "with --deposit-chance 0 nothing is deposited";
}

std::string NothingDeposited(const ContinuousModel& model) {
  // Asks for the flux that results, not the model's field, because a given D/F sets it by
  // division.
  if (ContinuousFlux(model) > 0) return "";
  if (!model.diffusionToFlux) return "with --flux 0 nothing is deposited";
  // The model's own flux is not read: D / (D/F) is the one that is 0.
  const std::string ratio = FormatExact(*model.diffusionToFlux);
  // Tells two causes of a zero flux apart. With D 1e-200 and a ratio of 1e200 the quotient,
  // 1e-400, is below the smallest double; otherwise D is already 0, and a hop model that has no
  // lone atom rate counts as that too.
  const bool hops = LoneAtomHopRate(model).value_or(0.0) > 0;
  return "with --diffusion-to-flux " + ratio + " nothing is deposited (" +
         (hops ? "the flux D / " + ratio + " underflows to 0" : std::string("D underflows to 0")) + ")";
}

// Returns "" when nothing shown here rules the coverage out, which is no promise that the run gets
// there. The limits of the lattice are tried before the missing deposits, so a message names the
// lattice where both apply.
std::string UnreachableCoverage(Kinetics kinetics, int size, Boundary boundary,
                                std::string_view nothingDeposited, double startCoverage, double theta,
                                Layers layers) {
  // A start already there ends the run at once.
  if (startCoverage >= theta) return "";
  const std::string stop = "--until-coverage " + FormatExact(theta) + " cannot be reached";
  // The stepped kinetics has the empty ring whatever boundary is passed.
  const bool ring = kinetics == Kinetics::STEPPED || boundary == Boundary::ABSORBING;
  // The cast comes before the product, because a side of 50000 would give 2500000000 sites, more
  // than a 32-bit int holds.
  const long long inner =
      ring ? static_cast<long long>(size - 2) * (size - 2) : static_cast<long long>(size) * size;
  if (layers == Layers::MANY) {
    // The coverage of a film counts atoms per site of the whole lattice, so it can pass 1 and is
    // bounded by the column height instead.
    const double most = static_cast<double>(inner) * FILM_MAX_HEIGHT / (static_cast<double>(size) * size);
    if (theta > most) {
      return stop + ": a column holds at most " + std::to_string(FILM_MAX_HEIGHT) + " atoms" +
             (ring ? " and the ring of the lattice is kept empty" : "") + ", so the coverage is at most " +
             FormatExact(most);
    }
  }
  const double most = static_cast<double>(inner) / (static_cast<double>(size) * size);
  // With a ring and a side of 100, 98 x 98 = 9604 sites can fill: a stop at 0.96 passes and one at
  // 0.97 is refused.
  if (layers == Layers::ONE && theta > most) {
    const std::string lattice = std::to_string(size) + " x " + std::to_string(size);
    return stop + ": the ring of the " + lattice + " lattice is kept empty, so at most " +
           std::to_string(inner) + " of its sites, coverage " + FormatExact(most) + ", are ever occupied";
  }
  if (!nothingDeposited.empty()) {
    return stop + ": " + std::string(nothingDeposited) + ", and the coverage stays at most the start's " +
           FormatExact(startCoverage);
  }
  return "";
}

std::string Run::UnreachableStop() const {
  // A run that has ended has no stop left to reach, so there is nothing to report.
  if (!m_conditions.untilCoverage || Ended()) return "";
  const std::string nothingDeposited =
      IsContinuous() ? NothingDeposited(m_continuousModel) : NothingDeposited(m_surface->parameters);
  return UnreachableCoverage(GetKinetics(), Size(), GetBoundary(), nothingDeposited, Coverage(),
                             *m_conditions.untilCoverage, GetLayers());
}

// A run that ends partway through its eighth tick reports 8 ticks. One that ends on a tick's last
// step has already been moved on by Step, finds no steps left over and is not counted twice.
void Run::End(RunEnding ending) {
  m_ending = ending;
  // The tick it ended in counts as done, so that every output names it.
  if (m_stepsIntoTick != 0) {
    m_stepsIntoTick = 0;
    ++m_tick;
  }
}

// The marks must rise, because Step looks from the first one not yet reached and stops at the
// first it has not passed. `reached` says how many at the front are already taken. Marks still
// pending from an earlier list are dropped.
void Run::SetCoverageMarks(const std::vector<double>& marks, long long reached) {
  m_marks = marks;
  m_marksReached = reached;
  m_pendingMarks = 0;
  m_marksUnchecked = true;
}

void Run::OverflowClock(double lastTime) {
  // The message is put together before End, which may move m_tick on. It names the last finite
  // time, as the present one is infinite.
  m_clockOverflow = "the simulated time overflows to infinity at event " + std::to_string(m_tally.steps) +
                    ", in tick " + std::to_string(RowTick()) + ", after " + FormatExact(lastTime) +
                    " s: the rates of this model are too small for its clock";
  End(RunEnding::CLOCK_OVERFLOW);
}

// A return of NO_HOP_CLASS without a deposit can mean that no event took place, so a caller looks
// at Ended() to tell. Event, count, tick, clock, marks and stops follow in that order, each
// relying on the ones before.
StepResult Run::Step() {
  if (Ended()) return {NO_HOP_CLASS, false};
  // Read before the engine moves the clock: the monomer integral needs the length of the wait, and
  // an overflow message the last finite time.
  const double lastTime = Time();
  EventResult event;
  try {
    event = m_engine->Step();
  } catch (const FilmColumnFull& full) {
    // The event was not counted: it is in the tick after those done.
    m_clockOverflow = std::string(full.what()) + ", at event " + std::to_string(m_tally.steps + 1) +
                      ", in tick " + std::to_string(m_tick + 1);
    // The reason is kept in m_clockOverflow, the same text the overflow of the clock uses; the
    // ending tells the two apart.
    End(RunEnding::COLUMN_FULL);
    return {NO_HOP_CLASS, false};
  }
  // A halted engine found no event to take, so neither the tally nor the steps into the tick move.
  if (event.halted) {
    End(RunEnding::HALTED);
    return {NO_HOP_CLASS, false};
  }
  const StepResult result{event.hopClass, event.deposited};
  m_tally.Count(result);
  if (++m_stepsIntoTick == STEPS_PER_TICK) {
    m_stepsIntoTick = 0;
    ++m_tick;
  }
  // Each step of the clock is finite (CheckFiniteClock), but their sum can
  // still pass the largest double; it never comes back, and no mark or stop is
  // taken at it.
  if (IsContinuous() && !std::isfinite(Time())) [[unlikely]] {
    OverflowClock(lastTime);
    // The event did happen and is already counted, so its result is returned although the run has
    // just ended.
    return result;
  }
  // The integral grows by count times wait: 5 monomers from time 2.0 to 2.5 add 2.5. The new count
  // has to be read afterwards, or the wait would be charged with the surface the event left
  // behind.
  if (m_continuous) {
    // The wait before an event is spent in the surface it found.
    if (m_monomerIntegral)
      *m_monomerIntegral += static_cast<double>(m_monomers) * (m_continuous->time - lastTime);
    m_monomers = m_engine->Monomers();
  }
  // Only a deposit raises the coverage, so it is counted after those alone,
  // once for the marks and the stop; a mark at or below the starting coverage
  // (or the coverage where the marks were set) is passed by the first step,
  // whatever it does.
  bool coverageReached = false;
  // Together with the deposit test below, this spares most steps of a run without marks the work
  // of asking for the coverage.
  const bool marksLeft = m_marksReached < static_cast<long long>(m_marks.size());
  const bool firstLook = m_tally.steps == 1 || m_marksUnchecked;
  m_marksUnchecked = false;
  if ((marksLeft && firstLook) || (result.deposited && (marksLeft || m_conditions.untilCoverage))) {
    const double coverage = Coverage();
    // A loop, because one look can pass several marks: at coverage 0.2 the marks 0.1, 0.15 and 0.2
    // all become pending.
    while (m_marksReached < static_cast<long long>(m_marks.size()) &&
           coverage >= m_marks[static_cast<std::size_t>(m_marksReached)]) {
      ++m_marksReached;
      ++m_pendingMarks;
    }
    // Asks for a deposit even when the first look computed the coverage, since SetStopConditions
    // already ends a run that stands at its stop.
    coverageReached =
        result.deposited && m_conditions.untilCoverage && coverage >= *m_conditions.untilCoverage;
  }
  // When one step meets both stops, the time is the ending that is kept.
  if (TimeReached()) {
    End(RunEnding::TIME);
  } else if (coverageReached) {
    End(RunEnding::COVERAGE);
  }
  return result;
}

// May return in the middle of a tick, when a mark was passed, and the next call then finishes that
// tick. The pending marks have to be taken in between: while some are left, each call makes a
// single step.
void Run::AdvanceTick() {
  if (Ended()) return;
  if (IsContinuous() || m_conditions.untilCoverage || m_conditions.untilTime ||
      m_marksReached < static_cast<long long>(m_marks.size())) {
    // Every step looked at: the run may end, or pass a mark, inside the tick.
    do {
      Step();
    } while (m_stepsIntoTick != 0 && !Ended() && m_pendingMarks == 0);
    return;
  }
  // Only the window's steps, which never halt, get here.
  m_engine->StepsInto(STEPS_PER_TICK - m_stepsIntoTick, m_tally);
  m_stepsIntoTick = 0;
  ++m_tick;
}

IslandStats Run::Analyse() {
  if (!m_analyser) {
    // Made at the first analysis: a run that never measures its islands does
    // not pay for the analyser's buffers.
    m_analyser = IsContinuous() ? std::make_unique<IslandAnalyser>(
                                      Size(), GetBoundary() == Boundary::PERIODIC, m_continuousModel.lattice)
                                : std::make_unique<IslandAnalyser>();
  }
  return m_analyser->Analyse(Lattice());
}

// Needs a film, as m_film is read without a test. WithLattice turns the lattice kind into a type,
// and dravik:: reaches the free template that this method's own name hides.
FilmRowStats Run::MeasureFilm() const {
  return WithLattice(m_continuousModel.lattice, [this](auto shape) {
    return dravik::MeasureFilm<decltype(shape)>(m_film->heights, m_film->size, m_film->boundary);
  });
}

// The checkpoint passed in may have been filled before, so each kinetics also sets the fields it
// has no use for. The steps into the tick are not stored, so a checkpoint stands for a run between
// ticks.
void Run::Capture(CheckpointState& checkpoint) const {
  checkpoint.coverageMarks = m_marks;
  checkpoint.marksReached = m_marksReached;
  checkpoint.untilCoverage = m_conditions.untilCoverage;
  checkpoint.untilTime = m_conditions.untilTime;
  checkpoint.ended = Ended();
  checkpoint.seed = m_seed;
  checkpoint.tick = m_tick;
  checkpoint.tally = m_tally;
  checkpoint.engine = EngineName(m_engineKind);
  if (m_film) throw std::invalid_argument("a run of many layers has no checkpoint yet");
  if (m_continuous) {
    const ContinuousSurface& s = *m_continuous;
    checkpoint.kinetics = KINETICS_CONTINUOUS;
    checkpoint.boundary = s.boundary == Boundary::PERIODIC ? BOUNDARY_PERIODIC : BOUNDARY_ABSORBING;
    checkpoint.size = s.size;
    checkpoint.lattice = s.lattice;
    checkpoint.frame = s.frame;
    // The generator's whole state goes into generatorWords instead; this field is the stepped
    // kinetics' own.
    checkpoint.randomState = 0;
    const GeneratorState words = SaveGenerator(s.generator);
    std::copy(words.begin(), words.end(), checkpoint.generatorWords.begin());
    // Reset first, so that nothing of a stepped model stays behind; then just the temperature and
    // the hop energies are filled in, where ContinuousModelOf looks for them.
    checkpoint.parameters = ModelParameters{};
    checkpoint.parameters.temperature = m_continuousModel.temperature;
    std::copy(std::begin(m_continuousModel.hopEnergy), std::end(m_continuousModel.hopEnergy),
              std::begin(checkpoint.parameters.hopEnergy));
    checkpoint.parameters.depositChance = 0;
    // The flux D / R came to, for a reader; a resumed run takes D / R again.
    checkpoint.flux = ContinuousFlux(m_continuousModel);
    checkpoint.attemptFrequency = m_continuousModel.attemptFrequency;
    checkpoint.time = s.time;
    checkpoint.lostDeposits = static_cast<long long>(s.lost);
    checkpoint.startAtoms = m_startAtoms;
    // Before the first wait it is 0, as a file without it reads.
    checkpoint.monomerIntegral = s.time > 0.0 ? m_monomerIntegral : std::nullopt;
    checkpoint.hopModel = static_cast<std::uint8_t>(m_continuousModel.hopModel);
    checkpoint.diffusionBarrier = m_continuousModel.diffusionBarrier;
    checkpoint.bondEnergy = m_continuousModel.bondEnergy;
    checkpoint.barrierGiven = m_continuousModel.barrierGiven;
    std::copy(std::begin(m_continuousModel.barrier), std::end(m_continuousModel.barrier),
              checkpoint.barriers.begin());
    checkpoint.landing = m_continuousModel.landing == Landing::NEAREST ? LANDING_NEAREST : LANDING_LOST;
    checkpoint.diffusionToFlux = m_continuousModel.diffusionToFlux;
    // The values the hop model's fixed fields do not hold, by key.
    checkpoint.ownValues.clear();
    for (const HopModelValue& value : HopModelOf(m_continuousModel.hopModel).ownValues) {
      // A value with a field is already saved through that field above, so storing it here would
      // keep it twice.
      if (value.field == nullptr)
        checkpoint.ownValues.emplace_back(value.key, OwnValue(m_continuousModel, value));
    }
    checkpoint.latticeKind = static_cast<std::uint8_t>(m_continuousModel.lattice);
    return;
  }
  // A stepped run has none of these values. They take a fresh state's defaults, so that a reused
  // checkpoint carries nothing over from a continuous run.
  const CheckpointState defaults;
  checkpoint.hopModel = defaults.hopModel;
  checkpoint.diffusionBarrier = defaults.diffusionBarrier;
  checkpoint.bondEnergy = defaults.bondEnergy;
  checkpoint.barrierGiven = defaults.barrierGiven;
  checkpoint.barriers = defaults.barriers;
  checkpoint.landing = defaults.landing;
  checkpoint.diffusionToFlux = defaults.diffusionToFlux;
  checkpoint.ownValues.clear();
  checkpoint.latticeKind = defaults.latticeKind;
  checkpoint.generatorWords = {};
  checkpoint.flux = 0.0;
  checkpoint.attemptFrequency = 0.0;
  checkpoint.time = 0.0;
  checkpoint.lostDeposits = 0;
  checkpoint.startAtoms = 0;
  checkpoint.monomerIntegral.reset();
  checkpoint.kinetics = KINETICS_STEPPED;
  checkpoint.boundary = BOUNDARY_ABSORBING;
  checkpoint.size = LATTICE_SIZE;
  checkpoint.lattice.assign(m_surface->lattice, m_surface->lattice + SITE_COUNT);
  checkpoint.frame.assign(m_surface->frame, m_surface->frame + FRAME_BYTES);
  checkpoint.randomState = m_surface->randomState;
  checkpoint.parameters = m_surface->parameters;
}

// The caller's buffer must hold the whole frame, four bytes a site. The ring is painted on the
// copy and just before the first step, so the run's own frame stays as it is.
void Run::ShownFrame(std::uint8_t* frame) const {
  if (m_film) {
    std::copy_n(Frame(), SiteCount() * 4, frame);
    if (m_tally.steps == 0 && m_film->boundary == Boundary::ABSORBING) PaintBorderRing(frame, m_film->size);
    return;
  }
  if (!m_continuous) {
    std::memcpy(frame, m_surface->frame, FRAME_BYTES);
    if (m_tally.steps == 0) {
      PaintBorderRing(frame);
    }
    return;
  }
  const ContinuousSurface& s = *m_continuous;
  std::copy(s.frame.begin(), s.frame.end(), frame);
  if (m_tally.steps == 0 && s.boundary == Boundary::ABSORBING) PaintBorderRing(frame, s.size);
}

std::uint32_t SystemSeed() {
  std::uint32_t seed = 0;
  // A short read or an error counts as failure, and the seed then comes from random_device.
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) {
    return seed;
  }
  return std::random_device{}();
}

// Lists just what differs from the defaults and is empty when nothing does. SeedLineText and the
// resume messages rely on that to recognise the plain model.
std::string DescribeModelOptions(const ModelParameters& parameters) {
  const ModelParameters window;
  std::string text;
  auto add = [&text](const std::string& option) { text += (text.empty() ? "" : " ") + option; };
  if (parameters.temperature != window.temperature) {
    add("--temperature " + FormatExact(parameters.temperature));
  }
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    if (parameters.hopEnergy[i] != window.hopEnergy[i]) {
      add("--hop-energy " + std::to_string(i) + "=" + FormatExact(parameters.hopEnergy[i]));
    }
  }
  if (parameters.depositChance != window.depositChance) {
    add("--deposit-chance " + std::to_string(parameters.depositChance));
  }
  return text;
}

std::string RunSummaryText(long long ticks, const RunTally& tally, int atoms, EngineKind engine,
                           double seconds, double engineSeconds, long long timedSteps) {
  // A negative timedSteps means all of the tally's steps were timed; otherwise the caller gives
  // the number the seconds belong to. With -1, 2000 steps in 0.5 s give 4000 steps/s.
  const auto timed = static_cast<double>(timedSteps < 0 ? tally.steps : timedSteps);
  // Zero seconds give a rate of 0 and not a division by zero.
  const double stepsPerSecond = seconds > 0.0 ? timed / seconds : 0.0;
  const double engineStepsPerSecond = engineSeconds > 0.0 ? timed / engineSeconds : 0.0;
  char line[320];
  std::snprintf(line, sizeof line,
                "%lld ticks, %lld steps, %lld hops, %lld deposits, %d atoms, %.3f s, %.0f steps/s, "
                "%s engine %.3f s, %.0f steps/s",
                ticks, tally.steps, tally.hops, tally.deposits, atoms, seconds, stepsPerSecond,
                EngineName(engine), engineSeconds, engineStepsPerSecond);
  return line;
}

std::string RunSummaryText(const Run& run, double seconds, double engineSeconds, long long timedSteps) {
  std::string summary = RunSummaryText(run.Tick(), run.Tally(), static_cast<int>(run.Atoms()), run.Engine(),
                                       seconds, engineSeconds, timedSteps);
  // The extra clause holds what the stepped kinetics lacks: a simulated clock and deposits that
  // were lost.
  if (run.GetKinetics() == Kinetics::CONTINUOUS) {
    char clock[96];
    std::snprintf(clock, sizeof clock, ", %.6g s simulated, %lld lost", run.Time(), run.Lost());
    summary += clock;
    // Periodic edges take nothing away: their line stays as it was.
    if (run.GetBoundary() == Boundary::ABSORBING) {
      summary += ", " + std::to_string(run.Absorbed()) + " absorbed by the ring";
    }
  }
  return summary;
}

// Unlike the stepped form this is never empty, because the kinetics itself is not the default and
// has to be named.
std::string DescribeModelOptions(const ContinuousModel& model) {
  const ContinuousModel defaults;
  std::string text = "--kinetics continuous";
  auto add = [&text](const std::string& option) { text += " " + option; };
  const bool film = model.layers == Layers::MANY;
  if (film) add(std::string("--layers ") + LayersName(model.layers));
  if (model.lattice != defaults.lattice) add(std::string("--lattice ") + LatticeName(model.lattice));
  if (model.size != defaults.size) add("--size " + std::to_string(model.size));
  if (model.boundary != defaults.boundary) add(std::string("--boundary ") + BoundaryName(model.boundary));
  // A given D/F replaces the flux, so the two options are not both written.
  if (model.diffusionToFlux) {
    add("--diffusion-to-flux " + FormatExact(*model.diffusionToFlux));
  } else if (model.flux != defaults.flux) {
    add("--flux " + FormatExact(model.flux));
  }
  if (model.attemptFrequency != defaults.attemptFrequency) {
    add("--attempt-frequency " + FormatExact(model.attemptFrequency));
  }
  if (model.temperature != defaults.temperature) add("--temperature " + FormatExact(model.temperature));
  for (int i = 0; i < HOP_CLASS_COUNT; ++i) {
    if (model.hopEnergy[i] != defaults.hopEnergy[i]) {
      add("--hop-energy " + std::to_string(i) + "=" + FormatExact(model.hopEnergy[i]));
    }
  }
  // A film runs its own rule, whose Ed and Eb are the bond model's values.
  if (model.hopModel != defaults.hopModel && !film)
    add(std::string("--hop-model ") + HopModelName(model.hopModel));
  for (int c = 0; c < MAX_HOP_CLASS_COUNT; ++c) {
    // A barrier is written whenever its bit is set, whatever its value, as it has no default to be
    // compared with.
    if ((model.barrierGiven >> c & 1u) == 0) continue;
    add("--barrier " + TablePairName(c) + "=" + FormatExact(model.barrier[c]));
  }
  for (const HopModelValue* value : OwnHopValues()) {
    const double number = OwnValue(model, *value);
    // These are looked at whatever hop model is chosen; one that stands at its default adds
    // nothing.
    if (number != value->defaultValue) add(std::string(value->option) + " " + FormatExact(number));
  }
  if (film && model.stepBarrier != defaults.stepBarrier)
    add("--step-barrier " + FormatExact(model.stepBarrier));
  if (model.landing != defaults.landing) add(std::string("--landing ") + LandingName(model.landing));
  return text;
}

std::string DescribeRunModel(const Run& run) {
  return run.GetKinetics() == Kinetics::CONTINUOUS ? DescribeModelOptions(run.ContinuousParameters())
                                                   : DescribeModelOptions(run.State().parameters);
}

// Writes the seed, the model and the stops as options. A stepped run with the default model, seed
// 7 and no stops gives "dravik: seed 7".
std::string SeedLineText(const Run& run, const StopConditions& conditions) {
  const std::string model = DescribeRunModel(run);
  std::string line = "dravik: seed " + std::to_string(run.Seed()) + (model.empty() ? "" : " ") + model;
  if (conditions.untilCoverage) line += " --until-coverage " + FormatExact(*conditions.untilCoverage);
  if (conditions.untilTime) line += " --until-time " + FormatExact(*conditions.untilTime);
  return line;
}

// `what` follows the word "lattice" directly, so it has to bring its own leading space or
// punctuation.
std::string NotEnoughMemoryFor(int size, const std::string& what) {
  const std::string side = std::to_string(size);
  return "not enough memory for a " + side + " x " + side + " lattice" + what;
}

}  // namespace dravik
