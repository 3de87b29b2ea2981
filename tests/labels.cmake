# Read by CTest once the discovered tests are known. gtest_discover_tests gives
# all of a target's tests the same labels (a list would be split into separate
# properties), and labels set later are added to those, never replace them; so
# dravik_tests' tests get all of theirs here, and others a second one. Set before
# this is read: dravik_mpi_build, and the discovered
# tests' lists dravik_tests_TESTS and dravik_cli_tests_TESTS.

# In-process tests that take seconds each (long runs of the straightforward
# engine, the largest lattice's engines and checkpoint): the whole suite runs
# them, the quick loop (-L unit) leaves them out.
set(slow_unit_tests "^(Determinism\\.|Settings/CheckpointMutationTest\\.|SimulationTest\\.InvariantsHoldAfterEveryStep$|\
SeedsAndLengths/GrownSurfaceTest\\.BothEnginesTakeTheSameSteps/Seed1After0Ticks |\
Lattices/CraftedLatticeTest\\.BothEnginesTakeTheSameSteps/HalfFilledNoise |\
ContinuousEngines\\.FastTakesTheReferencesEventsOnTheLargestLattice$|\
BoundedReader\\.LargestContinuousLatticeRoundTripsThroughAFile$)")

# A handful of the fast engine's own tests, short runs across its parameter
# tables that follow it step by step against the straightforward engine; a
# validate build checks its invariants (a full pass over the lattice) after
# every step of them, which makes long runs take minutes.
set(fast_engine_tests "^(SeedsAndLengths/GrownSurfaceTest\\.BothEnginesTakeTheSameSteps/\
(Seed2After40Ticks|Seed777After150Ticks)|ScenarioSeed/FastGoldenTest\\.GrowsTheStraightforwardEnginesSurface/600Ticks|\
RegimesAndSurfaces/ModelParametersTest\\.BothEnginesTakeTheSameSteps/(Window|Hot|Frozen|SubnormalRates|NaNRate|\
DepositionAlways)FromNoise|Lattices/CraftedLatticeTest\\.BothEnginesTakeTheSameSteps/AtomsNextToTheRing|\
[^/.]+/(RarePath|StaleState|TieBinade)Test\\.|SimulationTest\\.FastEngine|\
ContinuousEngines\\.(FastTakesTheReferencesEventsByteForByte|ARestoredSurfaceContinuesTheRun)$)")

foreach(test IN LISTS dravik_tests_TESTS)
  set(labels unit)
  if(test MATCHES "${slow_unit_tests}")
    set(labels slow)
  endif()
  if(test MATCHES "${fast_engine_tests}")
    list(APPEND labels validate)
  endif()
  set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
endforeach()

# The sweep that also runs under mpirun.
list(FIND dravik_cli_tests_TESTS Sweep.SameSummaryWhateverTheSpread found)
if(dravik_mpi_build AND found GREATER -1)
  set_tests_properties(Sweep.SameSummaryWhateverTheSpread PROPERTIES LABELS mpi)
endif()
