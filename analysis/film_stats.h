#pragma once

// What a film's height map shows: its mean height and roughness, how many of
// its neighbouring columns differ (the step density), the kinematic
// anti-Bragg intensity that oscillates once per completed layer in
// layer-by-layer growth, and, layer by layer, the covered fraction and its
// islands. docs/thin-films.md defines each exactly. Every function takes the
// lattice's shape (simulation/lattices/) as a template parameter, for its
// neighbours; analysis/film_stats.cpp lists the shapes instantiated.

#include <cstdint>
#include <span>
#include <vector>

#include "simulation/geometry.h"

namespace dravik {

struct FilmRowStats {
  double meanHeight = 0.0;   // <h> = sum h / N^2
  double roughness = 0.0;    // w = sqrt(<h^2> - <h>^2), the difference taken exactly
  double stepDensity = 0.0;  // differing neighbouring pairs / neighbouring pairs
  double antiBragg = 0.0;    // (sum (-1)^h / N^2)^2
  int highestLayer = 0;      // the largest height, 0 on a bare substrate

  // The whole numbers the values are made of, for exact comparisons.
  std::int64_t atoms = 0;   // sum h
  std::int64_t pairs = 0;   // neighbouring pairs, each unordered pair once
  std::int64_t steps = 0;   // those whose heights differ
  std::int64_t parity = 0;  // sum (-1)^h
};

// The per-row quantities of `heights`, byte y * size + x. Neighbouring pairs
// are those of the shape's neighbours, across the edges when periodic and
// within the lattice when absorbing.
template <typename Shape>
FilmRowStats MeasureFilm(std::span<const std::uint8_t> heights, int size, Boundary boundary);

// Layer k of a film: the columns with h >= k, and how they group.
struct FilmLayer {
  int layer = 0;             // k, 1 ... the highest layer
  std::int64_t columns = 0;  // columns with h >= k
  double coverage = 0.0;     // theta_k = columns / N^2
  std::int64_t islands = 0;  // connected groups of those columns, lone columns included
  std::int64_t lone = 0;     // of which single columns
};

// Layers 1 ... the highest layer of `heights`, in order. Groups are connected
// over the shape's neighbours, wrapping when periodic.
template <typename Shape>
std::vector<FilmLayer> MeasureFilmLayers(std::span<const std::uint8_t> heights, int size, Boundary boundary);

}  // namespace dravik
