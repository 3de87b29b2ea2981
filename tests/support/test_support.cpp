/*
 * Helpers for tests that need chosen random draws, temporary files, buffer hashes or a known
 * lattice. The generator helpers work on their own copies of the state, one solving the recurrence
 * backwards for a single draw, the other searching forwards for a run of draws. The simulation
 * fixture works on the global lattice instead, so its reset has to come before a test occupies
 * sites.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "scenarios/scenarios.h"
#include "simulation/lattice.h"

namespace dravik::testing {

namespace {
constexpr std::uint32_t MULTIPLIER = 214013u;
constexpr std::uint32_t INCREMENT = 2531011u;

// Needs an odd `a`, since an even one has no inverse modulo 2^32. An odd `a` is its own inverse
// modulo 8, so 3 bits are right at the start, then 6, 12, 24 and 48: the fourth round already
// covers all 32.
std::uint32_t ModularInverse(std::uint32_t a) {
  // Newton's iteration doubles the correct low bits each round.
  std::uint32_t x = a;
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}
}  // namespace

std::uint32_t StateBeforeDraw(int r) {
  // A draw is bits 16 to 30 of the state after the step, so the other bits are free and left zero.
  // For r = 1 the state after is 65536, and 65536 >> 16 gives 1 back.
  const std::uint32_t after = static_cast<std::uint32_t>(r) << 16;
  return (after - INCREMENT) * ModularInverse(MULTIPLIER);
}

// Returns the state before the first draw. The scan wraps past the largest state and doesn't end
// if `accept` refuses every one.
std::uint32_t FindState(const std::function<bool(const std::function<int()>&)>& accept, std::uint32_t start) {
  for (std::uint32_t candidate = start;; ++candidate) {
    // Each candidate starts afresh, however many draws `accept` took from the last. `draw` refers
    // to this local, so it must not be kept after `accept` returns.
    std::uint32_t state = candidate;
    const std::function<int()> draw = [&state] {
      state = state * MULTIPLIER + INCREMENT;
      return static_cast<int>((state >> 16) & 0x7FFFu);
    };
    if (accept(draw)) return candidate;
  }
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/dravik-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a scratch directory";
  }
  m_path = buffer.data();
}

ScratchDir::~ScratchDir() {
  // Tests may have made the directory read-only; give write access back first.
  std::string command = "chmod -R u+w '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
  // The status is that of rm, the last command, so a failed chmod alone isn't reported.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
  }
}

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(m_path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True for directories too; a symbolic link counts by its target.
bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Passing an earlier result as `hash` continues it over another buffer; a size of 0 returns `hash`
// unchanged.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ULL;
  }
  return hash;
}

void SimulationTest::SetUp() { ResetSimulation(1); }

void SimulationTest::Occupy(std::initializer_list<std::pair<int, int>> sites) {
  for (const auto& [x, y] : sites) g_lattice[SiteIndex(x, y)] = 1;
}

// The qualifier is needed: a plain CountAtoms() here would name this method and recurse.
int SimulationTest::CountAtoms() { return dravik::CountAtoms(); }

}  // namespace dravik::testing
