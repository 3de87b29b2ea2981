#pragma once

// Designs that the tests of the design's parts share: a continuous study over
// sizes and fluxes, a bond study over Eb and D/F, and a window study of three
// lists.

#include "study/design_texts.h"

namespace dravik::testing {

// A continuous study of two sizes and two fluxes, stopped at a coverage.
inline StudyDesign ContinuousDesign() {
  // Value-initialised: GCC 12 otherwise warns, wrongly, of an optional of it
  // read uninitialised.
  DesignTexts texts{};
  texts.kinetics = "continuous";
  texts.sizes = "24,16";
  texts.fluxes = "0.5,2";
  texts.hopEnergies = {"0=0.1"};
  texts.seeds = "1-2";
  texts.untilCoverage = "0.05";
  return *ParseDesign(texts).value;
}

// A bond study over Eb and D/F, landing on the nearest site.
inline StudyDesign BondDesign() {
  DesignTexts texts;
  texts.kinetics = "continuous";
  texts.sizes = "16";
  texts.hopModel = "bond";
  texts.own["bond_energy"] = "0.1,0.3";
  texts.diffusionToFlux = "1e3,1e5";
  texts.landing = "nearest";
  texts.seeds = "1-2";
  return *ParseDesign(texts).value;
}

// The window's kinetics over two temperatures, two deposit chances and two
// energies of hop class 3, seeds 9 and 10.
inline StudyDesign ThreeListDesign() {
  DesignTexts texts;
  texts.temperatures = "80,60";
  texts.depositChances = "93,200";
  texts.hopEnergies = {"3=0.1,0.2"};
  texts.seeds = "9-10";
  return *ParseDesign(texts).value;
}

}  // namespace dravik::testing
