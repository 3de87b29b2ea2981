#pragma once

// study.json: a design written and read back.

#include <string>

#include "study/design_types.h"

namespace dravik {

// study.json's version: 1 for what a study of the window's kinetics without a
// stop condition or coverage marks records, which earlier versions of Dravik
// read as well; 2 once the kinetics, its values, a stop condition, marks or
// size histograms are recorded too.
inline constexpr int STUDY_VERSION = 1;
inline constexpr int STUDY_VERSION_KINETICS = 2;
// 3: a study grown from an earlier design whose runs kept their folders
// (runFolders); version 2's keys, with each run's folder as it is.
inline constexpr int STUDY_VERSION_FOLDERS = 3;
// 4: a study of another lattice than the hexagonal; version 3's keys and its
// "lattice", so that a Dravik that knows no lattice refuses it by its version
// rather than run it on the hexagonal one.
inline constexpr int STUDY_VERSION_LATTICE = 4;

// study.json: the design, its points and its runs.
std::string DesignToJson(const StudyDesign& design);
// The design recorded in study.json text, or why the text is not one.
Parsed<StudyDesign> DesignFromJson(const std::string& text);

}  // namespace dravik
