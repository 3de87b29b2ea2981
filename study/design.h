#pragma once

// A study's design: its types, the options read into it, the points and runs
// it spans, its growth and study.json. Each job has a header of its own; this
// one gathers them for the callers that use several.

#include "study/design_growth.h"
#include "study/design_json.h"
#include "study/design_points.h"
#include "study/design_runs.h"
#include "study/design_texts.h"
#include "study/design_types.h"
