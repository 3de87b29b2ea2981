/*
 * Checks the event counter, which tells from one hop, deposit or lost deposit at a time whether a
 * new island formed or existing ones merged, against answers got in other ways. Small hand-made
 * surfaces come with their expected outcome, bad events must be refused without a trace, and long
 * random runs are compared with a full relabelling of the lattice before and after each event. An
 * event has a fixed order throughout: the origin is emptied, the destination filled, and only then
 * are the sites named as removed cleared. The counter carries its surface from one event to the
 * next, so the random test keeps a lattice of its own in step with it.
 */
#include "analysis/event_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/island_stats.h"

namespace dravik {
namespace {

using Sites = std::vector<std::pair<int, int>>;

// Side of the lattice in the hand-made tests; with 8, columns 0 and 7 are next to each other
// across the periodic edge. The random test takes its sizes from its own cases.
constexpr int SIZE = 8;
// Row by row, so (2, 2) is 18 and (3, 2) is 19, the numbers that appear in the refusal messages
// below.
constexpr int Site(int x, int y) { return y * SIZE + x; }

// A lost deposit has neither origin nor destination, yet it counts as an event and can still carry
// removed sites.
enum class Kind { HOP, DEPOSIT, LOST };

// On the offset rows an even row sits half a site right: (x, y) of an even row
// touches (x, y +- 1) and (x + 1, y +- 1), of an odd row (x - 1, y +- 1) and
// (x, y +- 1), besides (x +- 1, y).
struct HandCase {
  const char* name;
  Boundary boundary;
  Kind kind;
  // Atoms on the surface before the event, the moving one included for a hop.
  Sites start;
  std::pair<int, int> origin;       // hops only
  std::pair<int, int> destination;  // hops and deposits
  // Sites cleared in the same event after the atom has arrived, so the destination itself may be
  // among them: a deposit at (0, 2) with (0, 2) removed leaves no new atom and joins nothing.
  Sites removed;
  // The second number counts the islands that came together, not the mergers: a bridge between two
  // gives 2, and an island that merely grows gives 0.
  EventOutcome expected;
};

const HandCase HAND_CASES[] = {
    // clang-format off
    // name; boundary, event, atoms before, origin, destination, removed, {nucleation, islands joined}
    {"a monomer hops into empty space",
     Boundary::ABSORBING, Kind::HOP, {{2, 2}}, {2, 2}, {3, 2}, {}, {}},
    {"a monomer hops onto a monomer",
     Boundary::ABSORBING, Kind::HOP, {{2, 2}, {4, 2}}, {4, 2}, {3, 2}, {}, {true, 0}},
    {"a deposit beside a monomer",
     Boundary::PERIODIC, Kind::DEPOSIT, {{2, 2}}, {}, {3, 2}, {}, {true, 0}},
    {"a deposit between two monomers makes one trimer",
     Boundary::ABSORBING, Kind::DEPOSIT, {{2, 2}, {4, 2}}, {}, {3, 2}, {}, {true, 0}},
    {"a deposit at an island's edge",
     Boundary::ABSORBING, Kind::DEPOSIT, {{2, 2}, {3, 2}}, {}, {4, 2}, {}, {}},
    {"a deposit beside an island and a monomer",
     Boundary::ABSORBING, Kind::DEPOSIT, {{1, 2}, {2, 2}, {4, 2}}, {}, {3, 2}, {}, {}},
    {"a deposit bridging two islands",
     Boundary::ABSORBING, Kind::DEPOSIT, {{1, 2}, {2, 2}, {4, 2}, {5, 2}}, {}, {3, 2}, {}, {false, 2}},
    {"a deposit joining three islands",
     Boundary::ABSORBING, Kind::DEPOSIT, {{1, 2}, {2, 2}, {4, 3}, {5, 3}, {2, 4}, {1, 4}}, {}, {3, 3}, {}, {false, 3}},
    {"a monomer hops in to bridge two islands",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {4, 3}, {5, 3}, {4, 1}}, {4, 1}, {3, 2}, {}, {false, 2}},
    // The atom leaves its dimer and meets a monomer: a new dimer of an atom
    // set free and a monomer, counted as one formed from monomers.
    {"an island's atom hops onto a monomer",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {4, 2}}, {2, 2}, {3, 2}, {}, {true, 0}},
    {"a dimer dissociates",
     Boundary::ABSORBING, Kind::HOP, {{2, 2}, {3, 2}}, {3, 2}, {4, 2}, {}, {}},
    // An atom passing from one island to another carries no island with it.
    {"an atom moves from an island to another",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {4, 2}, {5, 2}}, {2, 2}, {3, 2}, {}, {}},
    {"an edge atom moves along its island",
     Boundary::PERIODIC, Kind::HOP, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}, {3, 3}, {2, 4}, {}, {}},
    {"an atom moves out of a line and splits it",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {3, 2}}, {2, 2}, {2, 3}, {}, {}},
    // (3, 1) joins (2, 2) to (4, 1); so does (3, 2), where it goes: the
    // island comes apart and is rejoined in one event.
    {"a hop breaks an island and rejoins it",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {3, 1}, {4, 1}, {5, 1}}, {3, 1}, {3, 2}, {}, {}},
    {"an island's fragment bridges to another island",
     Boundary::ABSORBING, Kind::HOP, {{1, 2}, {2, 2}, {2, 3}, {4, 3}, {5, 3}}, {2, 3}, {3, 3}, {}, {false, 2}},
    {"a lost deposit",
     Boundary::ABSORBING, Kind::LOST, {{2, 2}}, {}, {}, {}, {}},
    {"a deposit onto the ring beside two islands is taken",
     Boundary::ABSORBING, Kind::DEPOSIT, {{1, 1}, {2, 1}, {1, 3}, {2, 3}}, {}, {0, 2}, {{0, 2}}, {}},
    {"the same deposit on a periodic lattice joins them",
     Boundary::PERIODIC, Kind::DEPOSIT, {{1, 1}, {2, 1}, {1, 3}, {2, 3}}, {}, {0, 2}, {}, {false, 2}},
    {"a starting ring's atom taken with a deposit beside it",
     Boundary::ABSORBING, Kind::DEPOSIT, {{0, 2}}, {}, {1, 2}, {{0, 2}}, {}},
    {"a monomer across the periodic edge",
     Boundary::PERIODIC, Kind::DEPOSIT, {{7, 2}}, {}, {0, 2}, {}, {true, 0}},
    {"islands joined across the periodic edge",
     Boundary::PERIODIC, Kind::DEPOSIT, {{7, 2}, {6, 2}, {1, 3}, {2, 3}}, {}, {0, 3}, {}, {false, 2}},
    // The ring's atom (0, 2) held (1, 1) and (1, 3) in one island before the
    // event; the deposit at (1, 2) keeps them one as the ring takes it.
    {"the ring splits an island that the event rejoins",
     Boundary::ABSORBING, Kind::DEPOSIT, {{0, 2}, {1, 1}, {2, 1}, {1, 3}, {2, 3}}, {}, {1, 2}, {{0, 2}}, {}},
    {"the ring splits an island and nothing rejoins it",
     Boundary::ABSORBING, Kind::LOST, {{0, 2}, {1, 1}, {2, 1}, {1, 3}, {2, 3}}, {}, {}, {{0, 2}}, {}},
    {"a hop onto the ring would have made a dimer",
     Boundary::ABSORBING, Kind::HOP, {{1, 3}, {1, 1}}, {1, 3}, {0, 2}, {{0, 2}}, {}},
    {"the same hop on a periodic lattice makes one",
     Boundary::PERIODIC, Kind::HOP, {{1, 3}, {1, 1}}, {1, 3}, {0, 2}, {}, {true, 0}},
    // clang-format on
};

// Sites not named stay 0, and naming one twice has no further effect.
std::vector<std::int8_t> Lattice(const Sites& atoms) {
  std::vector<std::int8_t> lattice(SIZE * SIZE, 0);
  for (const auto& [x, y] : atoms) lattice[Site(x, y)] = 1;
  return lattice;
}

// Keeps order and repeats, since the counter is handed the list as it is.
std::vector<int> Indices(const Sites& sites) {
  std::vector<int> out;
  for (const auto& [x, y] : sites) out.push_back(Site(x, y));
  return out;
}

// Passes on only what the kind needs: a deposit ignores the origin and a lost deposit ignores both
// sites, so callers may put any number there.
EventOutcome Tell(EventCounter& counter, Kind kind, int origin, int destination,
                  const std::vector<int>& removed) {
  switch (kind) {
    case Kind::HOP:
      return counter.Hop(origin, destination, removed);
    case Kind::DEPOSIT:
      return counter.Deposit(destination, removed);
    case Kind::LOST:
      // Leaves the switch for the return below, which serves the lost deposit and also gives the
      // function a value on every path.
      break;
  }
  return counter.Lost(removed);
}

TEST(EventCounter, HandMadeEvents) {
  for (const HandCase& c : HAND_CASES) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int8_t> start = Lattice(c.start);
    // A fresh counter for each case, so its totals must be those of exactly one event.
    EventCounter counter(SIZE, c.boundary, start);
    // Cases without an origin or destination hold (0, 0) here, which becomes site 0; Tell does not
    // pass it on.
    const int origin = Site(c.origin.first, c.origin.second);
    const int destination = Site(c.destination.first, c.destination.second);
    const EventOutcome outcome = Tell(counter, c.kind, origin, destination, Indices(c.removed));
    EXPECT_EQ(outcome.nucleation, c.expected.nucleation);
    EXPECT_EQ(outcome.islandsJoined, c.expected.islandsJoined);
    EventCounts expected;
    expected.events = 1;
    expected.nucleations = c.expected.nucleation ? 1 : 0;
    expected.coalescences = c.expected.islandsJoined > 0 ? 1 : 0;
    // Islands that disappear by merging: three joined into one make one coalescence and two merged
    // islands, so the count is one less than the islands joined.
    expected.mergedIslands = c.expected.islandsJoined > 0 ? c.expected.islandsJoined - 1 : 0;
    EXPECT_EQ(counter.Counts(), expected);
    std::string why;
    EXPECT_TRUE(counter.CheckInvariants(&why)) << why;
  }
}

// A dimer that forms, falls apart and forms again is two nucleations: each
// is judged against the surface just before it.
TEST(EventCounter, EachEventAgainstTheSurfaceBeforeIt) {
  // Uses one counter for five events in a row, so each answer depends on the surface the earlier
  // ones left. The second hop breaks the dimer, which is why the third, the same as the first, is
  // a nucleation again.
  EventCounter counter(SIZE, Boundary::PERIODIC, Lattice({{2, 2}, {4, 2}}));
  EXPECT_TRUE(counter.Hop(Site(4, 2), Site(3, 2)).nucleation);
  EXPECT_FALSE(counter.Hop(Site(3, 2), Site(4, 2)).nucleation);
  EXPECT_TRUE(counter.Hop(Site(4, 2), Site(3, 2)).nucleation);
  // The trimer's end leaves it and a line of two stays: an island of before.
  EXPECT_EQ(counter.Deposit(Site(4, 2)), EventOutcome{});
  // The atom goes to (5, 2), two columns from the nearest atom left at (3, 2), so it ends alone
  // and the remaining pair is no new dimer.
  EXPECT_EQ(counter.Hop(Site(4, 2), Site(5, 2)), EventOutcome{});
  EXPECT_EQ(counter.Counts().nucleations, 2u);
  EXPECT_EQ(counter.Counts().events, 5u);
}

struct BadEvent {
  const char* name;
  Kind kind;
  // Holds -1 where the kind has no such site; in the deposit case off the lattice, though, the -1
  // destination is the fault under test.
  int origin;
  int destination;
  std::vector<int> removed;
  // The text after the common prefix; it is compared in full, so a case also fixes which of
  // several possible complaints is raised.
  const char* message;
};

// Each case breaks one rule on a surface holding a single dimer. The removal cases show that the
// list is judged against the surface after the move: the origin 18 counts as empty once its atom
// has left, while the deposit site 16 may be named once but not twice.
TEST(EventCounter, RefusesEventsThatDoNotFitTheSurface) {
  // Atoms at (2, 2) and (3, 2).
  const BadEvent cases[] = {
      {"an empty origin", Kind::HOP, Site(5, 5), Site(5, 6), {}, "origin 45 holds no atom"},
      {"an occupied destination",
       Kind::HOP,
       Site(2, 2),
       Site(3, 2),
       {},
       "destination 19 already holds an atom"},
      {"a hop onto itself", Kind::HOP, Site(2, 2), Site(2, 2), {}, "hop from 18 onto itself"},
      {"a deposit onto an atom", Kind::DEPOSIT, -1, Site(3, 2), {}, "destination 19 already holds an atom"},
      {"an origin off the lattice", Kind::HOP, 64, 3, {}, "origin 64 is off the lattice"},
      {"a deposit off the lattice", Kind::DEPOSIT, -1, -1, {}, "deposit site -1 is off the lattice"},
      {"an empty site removed", Kind::LOST, -1, -1, {Site(0, 0)}, "removed site 0 holds no atom"},
      {"the origin removed",
       Kind::HOP,
       Site(2, 2),
       Site(2, 3),
       {Site(2, 2)},
       "removed site 18 holds no atom"},
      {"a site removed twice",
       Kind::DEPOSIT,
       -1,
       Site(0, 2),
       {Site(0, 2), Site(0, 2)},
       "removed site 16 is named twice"},
  };
  for (const BadEvent& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that a refusal that did leave something behind could not
    // disturb the next case.
    EventCounter counter(SIZE, Boundary::ABSORBING, Lattice({{2, 2}, {3, 2}}));
    try {
      Tell(counter, c.kind, c.origin, c.destination, c.removed);
      // Reached only if nothing was thrown. It records the failure without ending the test, so the
      // checks after the catch still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("event counter: ") + c.message);
    }
    // Nothing changed: the dimer is still one, and a deposit beside it is no
    // nucleation.
    EXPECT_EQ(counter.Counts(), EventCounts{});
    EXPECT_TRUE(counter.Occupied(Site(2, 2)) && counter.Occupied(Site(3, 2)));
    // These are the destinations of the two cases whose move is valid and whose removed list is
    // not: an atom here would mean the move was made before the list was checked.
    EXPECT_FALSE(counter.Occupied(Site(0, 2)) || counter.Occupied(Site(2, 3)));
    // The counter must also stay usable after a refusal. If it had lost track of the dimer, this
    // deposit at its end would be reported as a nucleation.
    EXPECT_EQ(counter.Deposit(Site(4, 2)), EventOutcome{});
    EXPECT_TRUE(counter.CheckInvariants());
  }
}

// The sizes 3, 9 and 16386 are refused with no start given, so the size alone decides; the last
// lattice has an accepted size but 10 entries where 8 x 8 needs 64.
TEST(EventCounter, RefusesLatticesItCannotHold) {
  const std::vector<std::int8_t> tooShort(10, 0);
  EXPECT_THROW(EventCounter(3, Boundary::PERIODIC), std::invalid_argument);
  EXPECT_THROW(EventCounter(9, Boundary::ABSORBING), std::invalid_argument);
  EXPECT_THROW(EventCounter(16386, Boundary::PERIODIC), std::invalid_argument);
  EXPECT_THROW(EventCounter(8, Boundary::PERIODIC, tooShort), std::invalid_argument);
}

// The definitions evaluated literally from the program's island statistics
// before and after the event, with the atom that moved followed.
struct Literal {
  bool nucleation = false;
  int islandsJoined = 0;
};

// Labels both surfaces afresh and asks, for each island after the event, which islands its atoms
// belonged to before. None means a nucleation, two or more a joining. An island without the moved
// atom cannot give either: its atoms were already neighbours before, so they share one earlier
// island. The destination is -1 for a lost deposit and then matches no site.
Literal Judge(int size, bool periodic, const std::vector<std::int8_t>& before,
              const std::vector<std::int8_t>& after, int destination) {
  // Two analysers, because the labels of both surfaces are read side by side below.
  IslandAnalyser analyserBefore(size, periodic), analyserAfter(size, periodic);
  analyserBefore.Analyse(before.data());
  analyserAfter.Analyse(after.data());
  const int* groupBefore = analyserBefore.SiteGroup();
  const int* sizeBefore = analyserBefore.GroupSize();
  const int* groupAfter = analyserAfter.SiteGroup();
  const int* sizeAfter = analyserAfter.GroupSize();
  Literal literal;
  for (int g = 0; g < analyserAfter.GroupCount(); ++g) {
    // Monomers after the event are no islands, so they neither nucleate nor join.
    if (sizeAfter[g] < 2) continue;
    bool allMonomers = true;
    std::vector<int> islands;
    for (int s = 0; s < size * size; ++s) {
      // The atom at the destination is left out because it brings no island with it, and because
      // its site was empty before, so there is no earlier group to look up there.
      if (!after[s] || groupAfter[s] != g || s == destination) continue;
      const int was = groupBefore[s];  // the same atom: only the moving one changed site
      // A former monomer adds no island to the list, but neither does it rule out a nucleation;
      // one atom from a former island does.
      if (sizeBefore[was] < 2) continue;
      allMonomers = false;
      bool seen = false;
      for (const int i : islands) seen = seen || i == was;
      if (!seen) islands.push_back(was);
    }
    literal.nucleation = literal.nucleation || allMonomers;
    // A single earlier island has only grown, shrunk or split, so it adds nothing; three distinct
    // ones add 3.
    if (islands.size() >= 2) literal.islandsJoined += static_cast<int>(islands.size());
  }
  return literal;
}

struct RandomCase {
  int size;
  Boundary boundary;
  // The chance that a site is filled at the start, and also the level that holds deposits back:
  // they stop once coverage is 0.05 above it.
  double startCoverage;
  double depositShare;  // of the events while the coverage is near its start; the rest
                        // hops, a tenth of them jumps anywhere
};

// Runs thousands of random events through the counter and, for each, compares its answer with
// Judge, which starts from nothing. The hand-made cases test single events, while this finds
// errors that build up in the islands the counter carries along.
TEST(EventCounter, AgreesWithIslandsFoundAfreshOnRandomEvents) {
  const RandomCase cases[] = {
      {8, Boundary::PERIODIC, 0.2, 0.3},
      {8, Boundary::ABSORBING, 0.4, 0.5},
      {10, Boundary::PERIODIC, 0.3, 0.2},
      {10, Boundary::ABSORBING, 0.1, 0.3},
      {12, Boundary::PERIODIC, 0.45, 0.1},
      {12, Boundary::ABSORBING, 0.3, 0.15},
      // Islands of tens of atoms, whose splits leave pieces of many atoms.
      {32, Boundary::PERIODIC, 0.4, 0.05},
      {32, Boundary::ABSORBING, 0.45, 0.1},
  };
  for (const RandomCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) +
                 (c.boundary == Boundary::PERIODIC ? " periodic" : " absorbing"));
    const bool periodic = c.boundary == Boundary::PERIODIC;
    const Geometry geometry(c.size, c.boundary);
    // A fixed seed for each case, such as 8 * 31 + 1 = 249 for size 8 periodic, so a failing event
    // number comes back on the next run with the same library.
    std::mt19937_64 random(static_cast<std::uint64_t>(c.size) * 31 + (periodic ? 1 : 0));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int sites = c.size * c.size;
    std::vector<std::int8_t> lattice(static_cast<std::size_t>(sites));
    // Fills the outermost sites too, even with absorbing edges; the first event carried out then
    // removes those atoms.
    for (auto& site : lattice) site = unit(random) < c.startCoverage ? 1 : 0;
    EventCounter counter(c.size, c.boundary, lattice);
    EventCounts expected;
    // Counts attempts, not events: a hop to a blocked site is skipped, so fewer than 4000 may
    // reach the counter.
    for (int event = 0; event < 4000; ++event) {
      // Copied before anything moves, since the lattice itself is turned into the surface after
      // the event.
      const std::vector<std::int8_t> before = lattice;
      int origin = -1, destination = -1;
      std::vector<int> occupied, empty;
      for (int s = 0; s < sites; ++s) (lattice[s] ? occupied : empty).push_back(s);
      // One draw picks the kind. With a deposit share of 0.3, below 0.3 is a deposit, from there
      // to 0.97 a hop, and the rest a lost deposit. When there is no room, a draw below 0.3
      // becomes a hop instead.
      const double draw = unit(random);
      // Keeps the lattice from filling up: at size 8 and a start of 0.2 deposits stop at 16 atoms,
      // 0.25 of 64 sites.
      const bool room = occupied.size() < (c.startCoverage + 0.05) * sites;
      if (draw < c.depositShare && room && !empty.empty()) {
        destination = empty[random() % empty.size()];
      } else if (draw < 0.97 && !occupied.empty() && !empty.empty()) {
        origin = occupied[random() % occupied.size()];
        if (unit(random) < 0.1) {
          // Picked among the empty sites, so it can never be the origin, which is occupied.
          destination = empty[random() % empty.size()];
        } else {
          const int x = geometry.Column(origin), y = geometry.Row(origin);
          // The offsets depend on the row, as even and odd rows are shifted against each other.
          const SiteOffset o = Geometry::HopOffsets(y)[random() % Geometry::NEIGHBOUR_COUNT];
          int nx = x + o.dx, ny = y + o.dy;
          if (periodic) {
            nx = geometry.Wrap(nx);
            ny = geometry.Wrap(ny);
          }
          // Leaves before the lattice or the counter is touched, so both still hold the same
          // surface. After wrapping, only an occupied target can stop a periodic hop.
          if (!geometry.Inside(nx, ny) || lattice[geometry.Index(nx, ny)]) continue;  // no such hop
          destination = geometry.Index(nx, ny);
        }
      }
      if (origin >= 0) lattice[origin] = 0;
      if (destination >= 0) lattice[destination] = 1;
      // After the first event with absorbing edges the ring is empty, so from then on the list
      // holds at most the atom that has just arrived there.
      std::vector<int> removed;
      if (!periodic) {
        for (int s = 0; s < sites; ++s)
          if (lattice[s] && geometry.OnRing(geometry.Column(s), geometry.Row(s))) removed.push_back(s);
        for (const int s : removed) lattice[s] = 0;
      }
      EventOutcome outcome;
      // The sites left at -1 tell the kind: an origin means a hop, a destination alone a deposit,
      // neither a lost deposit.
      if (origin >= 0)
        outcome = counter.Hop(origin, destination, removed);
      else if (destination >= 0)
        outcome = counter.Deposit(destination, removed);
      else
        outcome = counter.Lost(removed);
      const Literal literal = Judge(c.size, periodic, before, lattice, destination);
      // Stops at the first disagreement, since a counter that has gone wrong once would make the
      // later answers hard to read.
      ASSERT_EQ(outcome.nucleation, literal.nucleation) << "event " << event;
      ASSERT_EQ(outcome.islandsJoined, literal.islandsJoined) << "event " << event;
      ++expected.events;
      // Added up from the literal judgement, not from the counter's own answers, so the comparison
      // of totals at the end is independent of them.
      expected.nucleations += literal.nucleation ? 1 : 0;
      expected.coalescences += literal.islandsJoined > 0 ? 1 : 0;
      expected.mergedIslands += literal.islandsJoined > 0 ? literal.islandsJoined - 1 : 0;
      std::string why;
      // Checked after each event, so a broken internal state is reported where it arises and not
      // at a later wrong answer.
      ASSERT_TRUE(counter.CheckInvariants(&why)) << "event " << event << ": " << why;
    }
    EXPECT_EQ(counter.Counts(), expected);
    // The runs were not all quiet: both kinds of event happened.
    EXPECT_GT(expected.nucleations, 0u);
    EXPECT_GT(expected.coalescences, 0u);
  }
}

}  // namespace
}  // namespace dravik
