#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dravik::testing {

// Generator state whose next draw is `r` (0 ... 32767). The multiplier is odd,
// so the recurrence can be run backwards.
std::uint32_t StateBeforeDraw(int r);

// The first state, scanning upwards from `start`, whose next draws satisfy
// `accept` (given a function that draws the next value from a private copy).
std::uint32_t FindState(const std::function<bool(const std::function<int()>&)>& accept,
                        std::uint32_t start = 0);

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// FNV-1a, for compact golden values of whole buffers.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash = 14695981039346656037ULL);

// Every test of the simulation starts from the start-up state with a fixed seed.
class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Occupies the listed sites.
  static void Occupy(std::initializer_list<std::pair<int, int>> sites);
  static int CountAtoms();
};

}  // namespace dravik::testing
