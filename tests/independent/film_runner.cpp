// Runs one of the film model's engines for the independent model's tests:
// `film_runner key=value ...` with size, boundary (periodic or absorbing),
// ed, eb, es, temperature, nu, flux or ratio (D/F), seed, events, from (a
// file of size x size heights) and engine (reference, the default, or
// fast). Writes the counts, the clock as a hexadecimal double and the heights
// in hexadecimal, one per line; a full column ends the run with its one-line
// message on stderr and exit status 3.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulation/film/film_fast_engine.h"
#include "simulation/film/film_model.h"
#include "simulation/lattices/offset_rows.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "film_runner: %s\n", message.c_str());
  std::exit(2);
}

double Number(const std::string& key, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0) Fail(key + " " + text + " is not a number");
  return value;
}

std::uint64_t Whole(const std::string& key, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0)
    Fail(key + " " + text + " is not a whole number");
  return value;
}

// Steps until `events` are done, a halt or a full column; the exit status.
template <typename Engine>
int Run(dravik::FilmSurface& surface, const dravik::FilmModel& model, std::uint64_t events, bool& halted) {
  Engine engine(surface, model);
  try {
    for (std::uint64_t i = 0; i < events && !halted; ++i) halted = engine.Step().halted;
  } catch (const dravik::FilmColumnFull& full) {
    std::fprintf(stderr, "%s\n", full.what());
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) Fail("argument " + argument + " is not key=value");
    options[argument.substr(0, equals)] = argument.substr(equals + 1);
  }
  dravik::FilmModel model;
  std::uint64_t seed = 1, events = 0;
  std::string from, engine = "reference";
  for (const auto& [key, value] : options) {
    if (key == "size") {
      model.size = static_cast<int>(Whole(key, value));
    } else if (key == "boundary") {
      if (value != "periodic" && value != "absorbing")
        Fail("boundary " + value + " is neither periodic nor absorbing");
      model.boundary = value == "periodic" ? dravik::Boundary::PERIODIC : dravik::Boundary::ABSORBING;
    } else if (key == "ed") {
      model.diffusionBarrier = Number(key, value);
    } else if (key == "eb") {
      model.bondEnergy = Number(key, value);
    } else if (key == "es") {
      model.stepBarrier = Number(key, value);
    } else if (key == "temperature") {
      model.temperature = Number(key, value);
    } else if (key == "nu") {
      model.attemptFrequency = Number(key, value);
    } else if (key == "flux") {
      model.flux = Number(key, value);
    } else if (key == "ratio") {
      model.diffusionToFlux = Number(key, value);
    } else if (key == "seed") {
      seed = Whole(key, value);
    } else if (key == "events") {
      events = Whole(key, value);
    } else if (key == "from") {
      from = value;
    } else if (key == "engine") {
      if (value != "reference" && value != "fast") Fail("engine " + value + " is neither reference nor fast");
      engine = value;
    } else {
      Fail(
          "option " + key +
          " is none of size, boundary, ed, eb, es, temperature, nu, flux, ratio, seed, events, from, engine");
    }
  }
  if (std::string error = dravik::ValidateFilmModel(model); !error.empty()) Fail(error);
  dravik::FilmSurface surface(model, seed);
  if (!from.empty()) {
    std::ifstream in(from, std::ios::binary);
    if (!in) Fail("starting surface " + from + " cannot be read");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (std::string error = dravik::SetFilmStartingSurface(surface, bytes); !error.empty()) Fail(error);
  }
  bool halted = false;
  const int status =
      engine == "fast" ? Run<dravik::FilmFastEngine<dravik::OffsetRows>>(surface, model, events, halted)
                       : Run<dravik::FilmReferenceEngine<dravik::OffsetRows>>(surface, model, events, halted);
  std::printf("events %llu\ndeposits %llu\nabsorbed %llu\nhalted %d\ntime %a\nheights ",
              static_cast<unsigned long long>(surface.events),
              static_cast<unsigned long long>(surface.deposits),
              static_cast<unsigned long long>(surface.absorbed), halted ? 1 : 0, surface.time);
  for (const std::uint8_t h : surface.heights) std::printf("%02x", h);
  std::printf("\n");
  return status;
}
