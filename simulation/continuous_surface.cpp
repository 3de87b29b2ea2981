/*
 * Builds, loads and checks the plain state a continuous run carries, and counts its lone atoms.
 * The two loaders test their input before they write to their target and report a refusal as a
 * reason string, whereas constructing a surface or binding a model to one throws. Binding also
 * compares vector lengths, so an engine that passed it may index the lattice and frame by the
 * model's size.
 */
#include "simulation/continuous_surface.h"

#include <locale>
#include <sstream>
#include <stdexcept>

#include "simulation/continuous_sites.h"

namespace dravik {

using continuous_detail::SiteCount;

// Prints the generator and parses the numbers back in order. Both streams need the classic locale:
// one that groups digits would put separators inside the words.
GeneratorState SaveGenerator(const std::mt19937_64& generator) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << generator;
  std::istringstream in(out.str());
  in.imbue(std::locale::classic());
  GeneratorState state{};
  for (std::uint64_t& word : state) in >> word;
  if (!in) throw std::logic_error("the generator's state is not 313 numbers on this library");
  return state;
}

std::string LoadGenerator(const GeneratorState& state, std::mt19937_64& generator) {
  constexpr std::uint64_t words = std::mt19937_64::state_size;
  // A position equal to the word count, 312, is valid: the block is used up and the next draw
  // makes a new one. 313 and above is refused.
  if (state[words] > words) {
    return "generator position " + std::to_string(state[words]) + " is beyond its " + std::to_string(words) +
           " state words";
  }
  bool allZero = true;
  for (std::size_t i = 0; i < words; ++i) allZero = allZero && state[i] == 0;
  if (allZero) return "generator state words are all 0, a state no seed produces and that draws only 0";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (std::size_t i = 0; i < state.size(); ++i) out << (i == 0 ? "" : " ") << state[i];
  std::istringstream in(out.str());
  in.imbue(std::locale::classic());
  std::mt19937_64 loaded;
  in >> loaded;
  if (!in) return "generator state does not read back";
  generator = loaded;
  return "";
}

ContinuousSurface::ContinuousSurface(const ContinuousModel& model, std::uint64_t seed)
    : size(model.size), boundary(model.boundary), generator(seed) {
  // Thrown before the vectors are sized, since an invalid size would otherwise decide how much is
  // allocated.
  if (std::string error = ValidateContinuousModel(model); !error.empty()) throw std::invalid_argument(error);
  const auto sites = static_cast<std::size_t>(SiteCount(size));
  lattice.assign(sites, 0);
  frame.assign(sites * 4, 0);
}

std::string SetStartingSurface(ContinuousSurface& surface, std::span<const std::uint8_t> bytes) {
  const std::int64_t sites = SiteCount(surface.size);
  if (static_cast<std::int64_t>(bytes.size()) != sites) {
    return "starting surface has " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(sites) + " of a " + std::to_string(surface.size) + " x " +
           std::to_string(surface.size) + " lattice";
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte 7 of a 5 x 5 lattice is reported as site (2, 1), from 7 % 5 and 7 / 5.
    if (bytes[i] > 1) {
      const auto n = static_cast<int>(i);
      return "starting surface byte " + std::to_string(i) + " (site " + std::to_string(n % surface.size) +
             ", " + std::to_string(n / surface.size) + ") is " + std::to_string(bytes[i]) + ", not 0 or 1";
    }
  }
  // Only the lattice is written: the frame, clock and tallies keep their values, and an engine
  // already bound needs a Sync.
  for (std::size_t i = 0; i < bytes.size(); ++i) surface.lattice[i] = static_cast<std::int8_t>(bytes[i]);
  return "";
}

namespace continuous_detail {

void CheckBinding(const ContinuousSurface& surface, const ContinuousModel& model) {
  if (std::string error = ValidateContinuousModel(model); !error.empty()) throw std::invalid_argument(error);
  const std::size_t sites = static_cast<std::size_t>(SiteCount(model.size));
  if (surface.size != model.size || surface.boundary != model.boundary || surface.lattice.size() != sites ||
      surface.frame.size() != sites * 4) {
    throw std::invalid_argument("the surface is not one of the model's lattice size and boundary");
  }
}

// Hands its argument back so that the check can run inside a constructor's initialiser list, ahead
// of members built from the model.
const ContinuousModel& CheckedModel(const ContinuousSurface& surface, const ContinuousModel& model) {
  CheckBinding(surface, model);
  return model;
}

}  // namespace continuous_detail

long long CountMonomers(const std::vector<std::int8_t>& lattice, int size, bool periodic, LatticeKind shape) {
  return WithLattice(shape, [&](auto s) {
    long long monomers = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // On an absorbing lattice a neighbour beyond the edge counts as empty.
        if (lattice[static_cast<std::size_t>(y) * size + x] == 1 &&
            continuous_detail::CountOccupiedNeighbours<decltype(s)>(lattice, size, periodic, x, y) == 0)
          ++monomers;
      }
    }
    return monomers;
  });
}

}  // namespace dravik
