#pragma once

// A design's runs and the folder each lives in.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "study/design_types.h"

namespace dravik {

// The longest name a folder may have on the file systems a study lives on.
inline constexpr std::size_t MAX_FOLDER_NAME = 255;

// Every point with every seed, point by point, seeds rising.
std::vector<StudyRun> EnumerateRuns(const StudyDesign& design);

// The folder name of a run, e.g. "p002-T80-D200-s0005", "p001-N24-F0.5-s0002"
// or "p003-Eb0.1-R1e+05-s0001":
// the point's index, the values of the lists that have more than one value,
// and the seed. A name longer than MAX_FOLDER_NAME keeps its start, the
// point's index and the seed, and ends its values with '~' and a hash of them
// all: "p002-T80-E0_1.2345…~3f9a0c5e1b2d4a77-s0005".
std::string RunName(const StudyDesign& design, int point, std::uint32_t seed);
// The folder of a new run in a grown study: "runs/" and its own name, or,
// where a kept run has that name, the name with a hash that none has taken.
std::string FreeRunFolder(const StudyDesign& design, std::size_t pointCount, int point,
                          const StudyPoint& values, std::uint32_t seed, const std::set<std::string>& taken);

}  // namespace dravik
