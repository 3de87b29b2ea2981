#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "simulation/continuous.h"

namespace dravik {

// What a continuous run holds at its largest, in bytes, from the sizes of the
// structures it allocates for its N x N sites: the surface (the lattice and its
// frame), the fast engine's per-site codes and per-block counts, the landing
// search where atoms land on the nearest empty site, the island analysis's
// labels and group records, and, when asked for, the picture drawn at the end
// (a copy of the frame and its pixels) and the checkpoint encoded in memory.
[[nodiscard]] std::uint64_t ContinuousRunBytes(const ContinuousModel& model, bool picture, bool checkpoint);

// What this process may still allocate: the smaller of the system's
// MemAvailable and the room its RLIMIT_AS and RLIMIT_DATA leave above what it
// holds already; none when neither is known.
[[nodiscard]] std::optional<std::uint64_t> MemoryRoom();

// `bytes` for a person, in decimal units to two significant figures or more:
// "850 KB", "410 MB", "5.8 GB".
[[nodiscard]] std::string MemoryFigure(std::uint64_t bytes);

// "" when `need` bytes fit `room` (or the room is not known), else the run's
// one-line refusal naming the lattice and both figures.
[[nodiscard]] std::string MemoryRefusal(int size, std::uint64_t need, std::optional<std::uint64_t> room);

}  // namespace dravik
