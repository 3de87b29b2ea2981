#pragma once

// The window's simulation: the tick its timer drives over the one surface of
// the program's globals, and the snapshot that tick rewrites. The engines and
// the snapshot writer are the core's and the files'; only the window puts them
// together, so nothing below it writes a file of its own accord.

#include <optional>
#include <string>

namespace dravik {

// Seeds the random source from the clock, fills the rate table, clears the
// frame and brings the fast engine in line with the lattice. Returns the tick
// rate.
int InitSimulation();

// Sixty steps of the straightforward engine, then the snapshot file is
// rewritten, as carefully as ReplaceSnapshot does it. Returns nothing, or why
// the snapshot was not written; the simulation has advanced either way.
[[nodiscard]] std::optional<std::string> RunTick();

}  // namespace dravik
