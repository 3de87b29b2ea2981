/*
 * Runs the continuous kinetics by listing every possible hop afresh for each event. Step counts
 * the listed hops by class, chooses a class or a deposition in proportion to the rates, carries it
 * out on the surface, empties the ring of an absorbing surface and advances the time. Because the
 * list is rebuilt from the lattice each time, outside changes to the surface need no sync. The
 * random numbers come from the surface's generator in a fixed order: event, then site or hop, then
 * waiting time; changing that order changes the run.
 */
#include "simulation/continuous_reference_engine.h"

#include <cmath>
#include <cstdint>

#include "simulation/continuous_sites.h"

namespace dravik {

using continuous_detail::BLACK;
using continuous_detail::CheckedModel;
using continuous_detail::CountOccupiedNeighbours;
using continuous_detail::LandDeposit;
using continuous_detail::NeighbourIndex;
using continuous_detail::Paint;
using continuous_detail::RED;
using continuous_detail::SiteCount;
using continuous_detail::WHITE;

namespace {

// The list as the window builds it, the tentative move included, on a lattice
// it puts back as it found it.
template <typename Shape>
void ListHops(std::vector<std::int8_t>& lattice, int size, bool periodic, const HopModel& model,
              std::vector<ContinuousHop>& hops) {
  hops.clear();
  // Absorbing surfaces leave out the outermost sites as origins: at size 8 the range is 1 ... 6.
  // An atom may still hop onto the ring.
  const int first = periodic ? 0 : 1, last = periodic ? size - 1 : size - 2;
  // x is the outer loop although the lattice is stored by rows of y. This order decides which hop
  // is the k-th of its class, so swapping the loops would change which atom moves.
  for (int x = first; x <= last; ++x) {
    for (int y = first; y <= last; ++y) {
      const int origin = y * size + x;
      if (lattice[origin] == 0) continue;
      // The origin's count holds for all its hops: each tentative move is undone.
      const int f = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x, y);
      for (const HopOffset& o : Shape::Hops(y)) {
        const int destination = NeighbourIndex(size, periodic, x, y, o.dx, o.dy);
        if (lattice[destination] != 0) continue;
        const int x1 = destination % size, y1 = destination / size;
        // h is counted with the atom still at its origin, g after the move. A lone atom has f = 0,
        // h = 1 and g = 0, since before the move it is itself the destination's neighbour.
        const int h = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x1, y1);
        lattice[origin] = 0;
        lattice[destination] = 1;
        const int g = CountOccupiedNeighbours<Shape>(lattice, size, periodic, x1, y1);
        lattice[origin] = 1;
        lattice[destination] = 0;
        const int hopClass = model.Classify(f, h, g);
        if (hopClass != NO_HOP_CLASS) hops.push_back({origin, destination, hopClass});
      }
    }
  }
}

void ListHops(std::vector<std::int8_t>& lattice, int size, bool periodic, LatticeKind shape,
              const HopModel& model, std::vector<ContinuousHop>& hops) {
  WithLattice(shape, [&](auto s) { ListHops<decltype(s)>(lattice, size, periodic, model, hops); });
}

}  // namespace

// Only size and boundary come from the surface; the classes are those of a default model's hop
// rule.
std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface) {
  ContinuousModel window;
  window.size = surface.size;
  window.boundary = surface.boundary;
  return ListContinuousHops(surface, HopModel(window));
}

std::vector<ContinuousHop> ListContinuousHops(const ContinuousSurface& surface, const HopModel& model,
                                              LatticeKind shape) {
  // Listing writes tentative moves into the lattice, so the const surface is copied first.
  std::vector<std::int8_t> lattice = surface.lattice;
  std::vector<ContinuousHop> hops;
  ListHops(lattice, surface.size, surface.boundary == Boundary::PERIODIC, shape, model, hops);
  return hops;
}

// The surface is held by pointer and must outlive the engine.
ContinuousReferenceEngine::ContinuousReferenceEngine(ContinuousSurface& surface, const ContinuousModel& model)
    : m_surface(&surface), m_model(CheckedModel(surface, model)), m_hopModel(model) {
  m_depositionRate = ContinuousDepositionRate(model);
}

EventResult ContinuousReferenceEngine::Step() {
  ContinuousSurface& s = *m_surface;
  const int size = s.size;
  const bool periodic = s.boundary == Boundary::PERIODIC;
  std::vector<ContinuousHop> hops;
  ListHops(s.lattice, size, periodic, m_model.lattice, m_hopModel, hops);
  std::int64_t counts[MAX_HOP_CLASS_COUNT] = {};
  for (const ContinuousHop& hop : hops) ++counts[hop.hopClass];

  const int classes = m_hopModel.ClassCount();
  const double* rates = m_hopModel.Rates();
  const double total = TotalEventRate(counts, rates, classes, m_depositionRate);
  EventResult result;
  // Nothing can happen, so it returns before any draw: generator, time and event count stay as
  // they were.
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(counts, rates, classes, m_depositionRate, threshold);
  if (choice == DEPOSITION_CHOICE) {
    const auto drawn = static_cast<int>(DrawBelow(s.generator, static_cast<std::uint64_t>(SiteCount(size))));
    result.deposited = true;
    // A deposit counts even when it is then lost, so `lost` is a part of `deposits`.
    ++s.deposits;
    if (const int site = LandDeposit(m_model, m_landing, s, drawn); site < 0) {
      result.lost = true;
      ++s.lost;
    } else {
      s.lattice[static_cast<std::size_t>(site)] = 1;
      result.destination = site;
    }
  } else {
    std::uint64_t k = DrawBelow(s.generator, static_cast<std::uint64_t>(counts[choice]));
    for (const ContinuousHop& hop : hops) {
      if (hop.hopClass != choice) continue;
      // k is compared before it is lowered: k = 2 passes over two hops of the class and takes the
      // third.
      if (k-- != 0) continue;
      s.lattice[hop.origin] = 0;
      s.lattice[hop.destination] = 1;
      Paint(s.frame, hop.origin, BLACK);
      Paint(s.frame, hop.destination, WHITE);
      result.origin = hop.origin;
      result.destination = hop.destination;
      break;
    }
    result.hopClass = choice;
  }
  // Runs after the move is painted, so an atom that hopped onto the ring is removed and its white
  // pixel turns red. The result still names that ring site as the destination.
  if (!periodic) {
    // As the window does, after every event.
    Geometry(size, Boundary::ABSORBING).ForEachRingSite([&s, size](int x, int y) {
      std::int8_t& site = s.lattice[static_cast<std::size_t>(y) * size + x];
      if (site != 0) ++s.absorbed;  // the corners come twice, emptied the first time
      site = 0;
      Paint(s.frame, y * size + x, RED);
    });
  }
  // An exponential waiting time with mean 1 / total, using the total from before the event. With
  // total 4 and a draw of 0.5 it is 0.693 / 4, about 0.173. Subtracting from 1 keeps a draw of 0
  // away from log(0).
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  return result;
}

}  // namespace dravik
