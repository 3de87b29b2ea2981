/*
 * Runs film events from kept state instead of listing every hop. Each column is reduced to a code
 * byte, a Fenwick tree sums the codes' hops per block and class, and running totals give the
 * rates. Step draws a class and a hop index from those totals, NthHop turns the index into two
 * columns through the tree and the codes, and ReclassifyAround then brings codes, tree and totals
 * back in line with the heights. These must agree with the surface before each Step, which is why
 * the constructor ends in Sync. CheckInvariants recomputes them to compare.
 */
#include "simulation/film/film_fast_engine.h"

#include <cmath>
#include <stdexcept>

#include "simulation/continuous.h"
#include "simulation/hop_model.h"
#include "simulation/lattices/lattices.h"

namespace dravik {

namespace {

// A column's code: 0 without hops, else 1 + f (z + 1) + t, t its hops that
// stay on the terrace; the other z - t go up or down a step.
template <int Z>
constexpr int CodeBonds(std::uint8_t code) {
  // Valid only for a nonzero code. With Z = 6, code 24 was 1 + 3 * 7 + 2, so 23 / 7 gives f = 3
  // and 23 % 7 gives t = 2.
  return (code - 1) / (Z + 1);
}
template <int Z>
constexpr int CodeTerrace(std::uint8_t code) {
  return (code - 1) % (Z + 1);
}

}  // namespace

template <typename Shape>
FilmFastEngine<Shape>::FilmFastEngine(FilmSurface& surface, const FilmModel& model)
    : m_surface(&surface),
      m_model(model),
      m_size(model.size),
      m_periodic(model.boundary == Boundary::PERIODIC) {
  if (std::string error = ValidateFilmModel(model); !error.empty()) throw std::invalid_argument(error);
  const std::size_t sites = static_cast<std::size_t>(m_size) * static_cast<std::size_t>(m_size);
  if (surface.size != model.size || surface.boundary != model.boundary || surface.heights.size() != sites) {
    throw std::invalid_argument("the film is not one of the model's lattice size and boundary");
  }
  FilmRates(model, CLASS_COUNT, m_rates);
  m_depositionRate = FilmDepositionRate(model);
  m_blocks = (sites + BLOCK - 1) / BLOCK;
  // The first stride of NthHop's descent. At size 150, 22500 sites make 704 blocks, and the
  // largest power of two within them is 512.
  m_topStep = 1;
  while (m_topStep * 2 <= m_blocks) m_topStep *= 2;
  // Whole blocks are allocated, so up to 31 bytes past the last site stay 0 and count as columns
  // without hops.
  m_codes.assign(m_blocks * BLOCK, 0);
  m_tree.assign((m_blocks + 1) * STRIDE, 0);
  Sync();
}

// Neighbours are at most one step away in each direction, as Geometry's are:
// one addition or subtraction wraps them.
template <typename Shape>
std::uint8_t FilmFastEngine<Shape>::Classify(int x, int y) const {
  const int size = m_size;
  // Ring columns of an absorbing lattice originate no hops. Leaving here also keeps the neighbour
  // indices below inside the array without a wrap.
  if (!m_periodic && (x == 0 || y == 0 || x == size - 1 || y == size - 1)) return 0;
  const std::uint8_t* heights = m_surface->heights.data();
  const int h = heights[static_cast<std::size_t>(y) * size + x];
  if (h == 0) return 0;
  int bonds = 0, terrace = 0;
  // Inside the ring every neighbour exists; a periodic lattice wraps.
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    int nx = x + o.dx, ny = y + o.dy;
    if (nx < 0) nx += size;
    if (nx >= size) nx -= size;
    if (ny < 0) ny += size;
    if (ny >= size) ny -= size;
    const int n = heights[static_cast<std::size_t>(ny) * size + nx];
    // A neighbour is a bond, a terrace destination (one atom lower, so the moved atom lands at its
    // old level) or neither. With h = 3 and neighbours 3, 3, 2, 2, 1, 0, f = 2 and t = 2: the code
    // is 1 + 2 * 7 + 2 = 17, and the other four hops are interlayer.
    bonds += n >= h ? 1 : 0;
    terrace += n + 1 == h ? 1 : 0;
  }
  return static_cast<std::uint8_t>(1 + bonds * (NEIGHBOURS + 1) + terrace);
}

// The only place where a single event changes the totals and the tree, so the two move together. A
// node's count fits 32 bits: at most 2^28 sites with at most 14 neighbours each.
template <typename Shape>
void FilmFastEngine<Shape>::AddToTree(std::size_t block, int c, std::int64_t delta) {
  m_total[c] += delta;
  const std::uint32_t step = static_cast<std::uint32_t>(delta);  // modular: adds a negative too
  // Nodes are numbered from 1, and i & (~i + 1) is the lowest set bit of i. Adding it leads to the
  // next node whose range covers the block: 5, 6, 8, 16 and so on.
  for (std::size_t i = block + 1; i <= m_blocks; i += i & (~i + 1)) m_tree[i * STRIDE + c] += step;
}

// Replaces one column's code and passes on only the difference, so calling it twice, or on a
// column that did not change, does no harm.
template <typename Shape>
void FilmFastEngine<Shape>::Reclassify(int x, int y) {
  // Codes lie in list order, x * size + y, while heights lie at y * size + x. Mixing the two would
  // break the order in which NthHop counts hops.
  const std::size_t at = static_cast<std::size_t>(x) * m_size + y;
  const std::uint8_t before = m_codes[at];
  const std::uint8_t after = Classify(x, y);
  if (before == after) return;
  m_codes[at] = after;
  const std::size_t block = at / BLOCK;
  constexpr int Z = NEIGHBOURS;
  // With the same f, hops only move between the terrace and interlayer class of that f. Going from
  // t = 2 to t = 3 at f = 2 adds 1 to class 4 and takes 1 from class 5.
  if (before != 0 && after != 0 && CodeBonds<Z>(before) == CodeBonds<Z>(after)) {
    const int c = 2 * CodeBonds<Z>(after);
    const int shift = CodeTerrace<Z>(after) - CodeTerrace<Z>(before);
    AddToTree(block, c, shift);
    AddToTree(block, c + 1, -shift);
    return;
  }
  // With another f, or a code that was or becomes 0, the old t and Z - t hops are taken out of
  // their classes and the new ones put in. Zero amounts skip the walk up the tree.
  if (before != 0) {
    const int c = 2 * CodeBonds<Z>(before), t = CodeTerrace<Z>(before);
    if (t != 0) AddToTree(block, c, -t);
    if (t != Z) AddToTree(block, c + 1, -(Z - t));
  }
  if (after != 0) {
    const int c = 2 * CodeBonds<Z>(after), t = CodeTerrace<Z>(after);
    if (t != 0) AddToTree(block, c, t);
    if (t != Z) AddToTree(block, c + 1, Z - t);
  }
}

// A code depends on the column's own height and its neighbours' heights, so one changed height can
// affect just these columns. `column` is a height index, y * size + x.
template <typename Shape>
void FilmFastEngine<Shape>::ReclassifyAround(int column) {
  const int size = m_size;
  const int x = column % size, y = column / size;
  Reclassify(x, y);
  for (const SiteOffset& o : Shape::Neighbours(y)) {
    int nx = x + o.dx, ny = y + o.dy;
    if (nx < 0 || ny < 0 || nx >= size || ny >= size) {
      if (!m_periodic) continue;
      nx = (nx + size) % size;
      ny = (ny + size) % size;
    }
    Reclassify(nx, ny);
  }
}

// Works from the codes alone and writes only to the given vector, so that CheckInvariants can
// build a second tree beside the kept one.
template <typename Shape>
void FilmFastEngine<Shape>::BuildTree(std::vector<std::uint32_t>& tree) const {
  constexpr int Z = NEIGHBOURS;
  tree.assign((m_blocks + 1) * STRIDE, 0);
  for (std::size_t at = 0; at < m_codes.size(); ++at) {
    const std::uint8_t code = m_codes[at];
    if (code == 0) continue;
    const std::size_t node = (at / BLOCK + 1) * STRIDE;
    const int c = 2 * CodeBonds<Z>(code), t = CodeTerrace<Z>(code);
    tree[node + c] += static_cast<std::uint32_t>(t);
    tree[node + c + 1] += static_cast<std::uint32_t>(Z - t);
  }
  // Each node passes its sum to its parent: the linear build of a Fenwick tree.
  for (std::size_t i = 1; i <= m_blocks; ++i) {
    // Ascending order matters: node 6 has already received node 5's sum when it passes its own to
    // node 8.
    const std::size_t parent = i + (i & (~i + 1));
    if (parent > m_blocks) continue;
    for (int c = 0; c < CLASS_COUNT; ++c) tree[parent * STRIDE + c] += tree[i * STRIDE + c];
  }
}

// The codes come first, since both the tree and the totals are summed from them.
template <typename Shape>
void FilmFastEngine<Shape>::Sync() {
  const int size = m_size;
  for (int x = 0; x < size; ++x)
    for (int y = 0; y < size; ++y) m_codes[static_cast<std::size_t>(x) * size + y] = Classify(x, y);
  BuildTree(m_tree);
  for (int c = 0; c < CLASS_COUNT; ++c) m_total[c] = 0;
  constexpr int Z = NEIGHBOURS;
  for (const std::uint8_t code : m_codes) {
    if (code == 0) continue;
    m_total[2 * CodeBonds<Z>(code)] += CodeTerrace<Z>(code);
    m_total[2 * CodeBonds<Z>(code) + 1] += Z - CodeTerrace<Z>(code);
  }
  // A starting surface may have atoms on the ring. The flag makes the next event sweep the whole
  // ring, after which Step needs to look at the destination only.
  m_ringHolds = false;
  if (!m_periodic) {
    Geometry(size, Boundary::ABSORBING).ForEachRingSite([this, size](int x, int y) {
      if (m_surface->heights[static_cast<std::size_t>(y) * size + x] != 0) m_ringHolds = true;
    });
  }
}

// Requires k below m_total[c]; the scan of the codes has no other bound. The order of blocks,
// columns and Shape::Hops is that of ListFilmHops, so the same k names the same hop there.
template <typename Shape>
FilmHop FilmFastEngine<Shape>::NthHop(int c, std::uint64_t k) const {
  // Descend to the block holding the k-th hop, counting the hops before it.
  std::size_t node = 0;
  for (std::size_t step = m_topStep; step != 0; step >>= 1) {
    const std::size_t next = node + step;
    if (next > m_blocks) continue;
    const std::uint32_t below = m_tree[next * STRIDE + c];
    // k counts from 0, so equality moves on: with 5 hops in the blocks skipped, k = 5 is the first
    // hop after them and becomes 0. At the end `node` is the number of whole blocks skipped, which
    // is the index of the block wanted.
    if (below <= k) {
      node = next;
      k -= below;
    }
  }
  constexpr int Z = NEIGHBOURS;
  const bool interlayer = c % 2 == 1;
  const int bonds = c / 2;
  std::size_t at = node * BLOCK;
  for (;; ++at) {
    const std::uint8_t code = m_codes[at];
    if (code == 0 || CodeBonds<Z>(code) != bonds) continue;
    // A column of matching f contributes t hops to the terrace class and Z - t to the interlayer
    // one, possibly 0, in which case it is passed over.
    const std::uint64_t here =
        static_cast<std::uint64_t>(interlayer ? Z - CodeTerrace<Z>(code) : CodeTerrace<Z>(code));
    if (k < here) break;
    k -= here;
  }
  const int size = m_size;
  const int x = static_cast<int>(at / static_cast<std::size_t>(size)),
            y = static_cast<int>(at % static_cast<std::size_t>(size));
  const int origin = y * size + x;
  const std::uint8_t* heights = m_surface->heights.data();
  const int h = heights[origin];
  for (const HopOffset& o : Shape::Hops(y)) {
    int nx = x + o.dx, ny = y + o.dy;
    if (nx < 0) nx += size;
    if (nx >= size) nx -= size;
    if (ny < 0) ny += size;
    if (ny >= size) ny -= size;
    const int destination = ny * size + nx;
    // Skips hops of the other kind, using the same test that gave the column its t. What is left
    // of k counts only hops of class c.
    if ((heights[destination] + 1 != h) != interlayer) continue;
    if (k-- == 0) return {origin, destination, c};
  }
  // Reached when the chosen column's code promises more hops of this class than its heights give,
  // as after heights were written without a Sync.
  throw std::logic_error("the film's fast engine lost count of its hops");
}

// The draws come in a fixed order: threshold, then deposit column or hop index, then waiting time.
// Changing it would part this engine from the reference engine's sequence.
template <typename Shape>
FilmEvent FilmFastEngine<Shape>::Step() {
  FilmSurface& s = *m_surface;
  const int size = m_size;
  const double total = TotalEventRate(m_total, m_rates, CLASS_COUNT, m_depositionRate);
  FilmEvent result;
  if (total == 0) {
    result.halted = true;
    return result;
  }
  const double threshold = DrawUnit(s.generator) * total;
  const int choice = ChooseEvent(m_total, m_rates, CLASS_COUNT, m_depositionRate, threshold);
  int origin = -1, destination = -1;
  if (choice == DEPOSITION_CHOICE) {
    destination = static_cast<int>(
        DrawBelow(s.generator, static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(size)));
  } else {
    const FilmHop hop = NthHop(choice, DrawBelow(s.generator, static_cast<std::uint64_t>(m_total[choice])));
    origin = hop.origin;
    destination = hop.destination;
  }
  std::uint8_t& top = s.heights[static_cast<std::size_t>(destination)];
  // Checked before any height changes, so a throw leaves heights, codes and counters alone. The
  // draws made so far stay consumed.
  if (top >= FILM_MAX_HEIGHT) throw FilmColumnFull(destination % size, destination / size);
  ++top;
  result.destination = destination;
  if (origin < 0) {
    result.deposited = true;
    ++s.deposits;
  } else {
    --s.heights[static_cast<std::size_t>(origin)];
    result.hopClass = choice;
  }
  if (!m_periodic) {
    if (m_ringHolds) {
      // The ring is emptied completely before any code is redone, so the codes are worked out from
      // the final heights. Corners are visited twice, and the early return keeps them from being
      // listed twice.
      m_emptied.clear();
      Geometry(size, Boundary::ABSORBING).ForEachRingSite([this, &s, size](int x, int y) {
        std::uint8_t& column = s.heights[static_cast<std::size_t>(y) * size + x];
        if (column == 0) return;
        s.absorbed += column;
        column = 0;
        m_emptied.push_back(y * size + x);
      });
      for (const int column : m_emptied) ReclassifyAround(column);
      m_ringHolds = false;
    } else {
      // Only the destination can be on the ring, which was empty.
      const int x = destination % size, y = destination / size;
      // An atom that lands on the ring, by deposit or by hop, is counted as absorbed and removed
      // within the same event. The event still reports its destination.
      if (x == 0 || y == 0 || x == size - 1 || y == size - 1) {
        s.absorbed += top;
        top = 0;
      }
    }
  }
  // All heights are final here. The two neighbourhoods overlap, and columns met a second time
  // return early from Reclassify.
  if (origin >= 0) ReclassifyAround(origin);
  ReclassifyAround(destination);
  // `total` dates from before the event, so the wait belongs to the surface the event was chosen
  // on, not to the one it left.
  s.time += -std::log(1.0 - DrawUnit(s.generator)) / total;
  ++s.events;
  return result;
}

// The order lets each check lean on the last: codes against heights, then the tree against the
// codes just confirmed. The totals are compared with ListFilmHops, which uses none of the kept
// state.
template <typename Shape>
bool FilmFastEngine<Shape>::CheckInvariants(std::string* why) const {
  const auto fail = [why](const std::string& what) {
    if (why != nullptr) *why = what;
    return false;
  };
  const int size = m_size;
  if (m_surface->heights.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
    return fail("the surface has " + std::to_string(m_surface->heights.size()) + " columns");
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      const std::uint8_t kept = m_codes[static_cast<std::size_t>(x) * size + y];
      const std::uint8_t fresh = Classify(x, y);
      if (kept != fresh) {
        return fail("column (" + std::to_string(x) + ", " + std::to_string(y) + ") has code " +
                    std::to_string(kept) + ", not " + std::to_string(fresh));
      }
    }
  }
  // BuildTree and NthHop read padding bytes like any others, so a nonzero one would count as hops
  // of a column that does not exist.
  for (std::size_t at = static_cast<std::size_t>(size) * size; at < m_codes.size(); ++at)
    if (m_codes[at] != 0) return fail("padding site " + std::to_string(at) + " has a code");
  std::vector<std::uint32_t> tree;
  BuildTree(tree);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i] != m_tree[i]) {
      return fail("tree node " + std::to_string(i / STRIDE) + " class " + std::to_string(i % STRIDE) +
                  " holds " + std::to_string(m_tree[i]) + ", not " + std::to_string(tree[i]));
    }
  }
  std::int64_t total[CLASS_COUNT] = {};
  for (const FilmHop& hop : ListFilmHops<Shape>(*m_surface)) ++total[hop.hopClass];
  for (int c = 0; c < CLASS_COUNT; ++c) {
    if (total[c] != m_total[c]) {
      return fail("class " + std::to_string(c) + " counts " + std::to_string(m_total[c]) + " hops, not " +
                  std::to_string(total[c]));
    }
  }
  // Only a false flag is a promise. A true one over an empty ring costs a needless sweep and is no
  // error.
  if (!m_periodic && !m_ringHolds) {
    bool holds = false;
    Geometry(size, Boundary::ABSORBING).ForEachRingSite([this, size, &holds](int x, int y) {
      if (m_surface->heights[static_cast<std::size_t>(y) * size + x] != 0) holds = true;
    });
    if (holds) return fail("the ring holds atoms the engine takes for emptied");
  }
  return true;
}

// Surfaces, rates and the scratch list are not compared; equal kept state alone does not mean
// equal films.
template <typename Shape>
bool FilmFastEngine<Shape>::SameKeptState(const FilmFastEngine& other) const {
  for (int c = 0; c < CLASS_COUNT; ++c)
    if (m_total[c] != other.m_total[c]) return false;
  return m_size == other.m_size && m_periodic == other.m_periodic && m_codes == other.m_codes &&
         m_tree == other.m_tree && m_ringHolds == other.m_ringHolds;
}

// Counts capacity rather than size, so memory a vector holds in reserve is included. A code is one
// byte and needs no factor.
template <typename Shape>
std::size_t FilmFastEngine<Shape>::MemoryBytes() const {
  return sizeof(*this) + m_codes.capacity() + m_tree.capacity() * sizeof(std::uint32_t) +
         m_emptied.capacity() * sizeof(int);
}

// The shapes films run on: each is one more line.
template class FilmFastEngine<OffsetRows>;
template class FilmFastEngine<SquareLattice>;

}  // namespace dravik
