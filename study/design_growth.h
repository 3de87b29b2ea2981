#pragma once

// Whether a design given to a study grows the one it recorded, and the
// grown design with the folders its recorded runs have.

#include <vector>

#include "study/design_types.h"

namespace dravik {

// Whether `given` is `recorded` grown: its seeds include the recorded ones,
// each list of the points' values holds the recorded values in their order
// (with new ones anywhere among them), and all else is the same. The runs of
// `recorded` are then runs of `given`, with the same results.
bool GrowsFrom(const StudyDesign& given, const StudyDesign& recorded);
// Whether the list `given` is `recorded` with values added; an empty list (a
// value left at the window's) only as an empty list.
bool ListGrows(const std::vector<double>& recorded, const std::vector<double>& given);
bool ListGrows(const std::vector<int>& recorded, const std::vector<int>& given);
// `given` (which GrowsFrom `recorded`) with the runs of `recorded` in the
// folders they have, and every new run in a folder of its own name, or the
// same with a hash where that name is taken.
StudyDesign GrowDesign(StudyDesign given, const StudyDesign& recorded);

}  // namespace dravik
