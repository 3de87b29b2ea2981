#pragma once

// Continuous-time growth: a flux of atoms onto an N x N surface, periodic or
// absorbing at its edges, with the window's hop enumeration, a hop model
// (simulation/hop_model.h) that classes the hops, and a clock that advances
// by exponential waiting times. Two engines take the same events byte for
// byte: a reference that rebuilds every hop for every event, and a fast one
// that keeps per-class counts in list order.

#include "simulation/continuous_fast_engine.h"
#include "simulation/continuous_model.h"
#include "simulation/continuous_reference_engine.h"
#include "simulation/continuous_surface.h"
#include "simulation/landing.h"
