// A refused checkpoint's reason, as the clause that follows the file's name.

#include "snapshot/checkpoint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "simulation/continuous.h"
#include "snapshot/checkpoint_format.h"

namespace dravik {

using namespace checkpoint_detail;

namespace {

// For limits that are unsigned by nature. It does not consult a result's isSigned flag, so the
// fields of a result go through Integer instead.
std::string Unsigned(unsigned long long value) { return std::to_string(value); }

// A result keeps value and expected as unsigned long long whatever they were before, and this
// undoes that for printing. ValueProblem casts a tick of -5 to 18446744073709551611; with isSigned
// set, the cast back prints "-5". UnsignedProblem clears the flag, so a 64-bit quantity above
// LLONG_MAX does not turn negative in the message.
std::string Integer(const CheckpointReadResult& result, unsigned long long value) {
  return result.isSigned ? std::to_string(static_cast<long long>(value)) : std::to_string(value);
}

// Takes the count already formatted, so signed and unsigned numbers share it. Exactly "1" is
// singular: "1 byte", but "0 bytes" and "-1 ticks". The noun must form its plural with a plain
// "s".
std::string Plural(const std::string& count, const char* noun) {
  return count + " " + noun + (count == "1" ? "" : "s");
}

// %g keeps six significant digits, so 0.30000001 reads as 0.3. Its longest output, such as
// "-1.23457e-308", fits the buffer with room to spare, and infinities and NaNs come out as words.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// "(x 3, y 1)" for a site or pixel index on a lattice of `expected` sites a side.
std::string Place(const CheckpointReadResult& result) {
  // The index runs row by row: with 150 sites a side, index 153 is x 3, y 1. The floor of 1 keeps
  // the two divisions defined when a result carries no side. A caller of this function must
  // therefore have put the side, not a limit, in `expected`.
  const auto side = static_cast<long long>(std::max<unsigned long long>(result.expected, 1));
  return "(x " + std::to_string(result.index % side) + ", y " + std::to_string(result.index / side) + ")";
}

// Switches on the raw number from the result and not on an enum value, so a role outside the list
// gets a word too instead of an out-of-range lookup. A new series role needs its name here and in
// the list SeriesFileProblem spells out.
const char* RoleName(unsigned long long role) {
  switch (role) {
    case SERIES_STATS:
      return "stats";
    case SERIES_STATS_EXACT:
      return "stats-exact";
    case SERIES_SIZES:
      return "sizes";
    case SERIES_CAPTURE_ZONES:
      return "capture-zones";
    case SERIES_VORONOI_ZONES:
      return "voronoi-zones";
    default:
      return "unknown";
  }
}

// What is wrong with the file as a whole: that it is there, readable, a
// checkpoint of a version this Dravik reads, and whole.
std::string FileProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string& chunk = result.chunk;
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  // The offset means something different by problem: the position where a truncated file stops,
  // the whole length of one that is too large, or the number of surplus bytes after the end chunk.
  const std::string offset = std::to_string(result.offset);
  switch (result.problem) {
    case P::MISSING:
      return "no such file";
    case P::UNREADABLE:
      // Building a string copies the text at once, which matters because a later strerror call may
      // overwrite the buffer it returned.
      return std::string("cannot read it: ") + std::strerror(result.systemError);
    case P::NOT_REGULAR:
      return "it is not a regular file";
    case P::TOO_LARGE:
      // Here the index is a format version. From 2 up, the limit is that version's own and comes
      // from `expected`; a lower index means the general limit for any checkpoint, which the
      // wording below spells out.
      if (result.index >= 2) {
        return "it is " + Plural(offset, "byte") + " long, more than the " + expected + " a version-" +
               std::to_string(result.index) + " checkpoint may be";
      }
      // A negative offset says the length is not known, so no number is printed. TRAILING_BYTES
      // uses the same convention.
      if (result.offset < 0) {
        return "it is longer than the 2 GiB a checkpoint may be";
      }
      return "it is " + Plural(offset, "byte") + " long, more than the 2 GiB a checkpoint may be";
    case P::FOREIGN:
      return "it is not a Dravik checkpoint";
    case P::SNAPSHOT:
      return "it is a lattice snapshot, not a checkpoint";
    case P::SIGNATURE_DAMAGED:
      return "its signature is damaged, as by a text-mode transfer";
    case P::TRUNCATED:
      // Tested before the chunk name, so a file of no bytes is called empty and not "truncated at
      // byte 0".
      if (result.offset == 0) {
        return "it is empty";
      }
      // TruncatedAt leaves the chunk empty when it is given no type, that is, when the file stops
      // somewhere that belongs to no chunk.
      if (chunk.empty()) {
        return "it is truncated at byte " + offset;
      }
      return "it is truncated at byte " + offset + ", inside chunk " + chunk;
    case P::WRONG_VERSION:
      return "it is version " + value + "; this Dravik reads versions 1 to " + expected;
    case P::TRAILING_BYTES:
      if (result.offset < 0) {
        return "it goes on after its end chunk";
      }
      return "it goes on for " + Plural(offset, "byte") + " after its end chunk";
    // DescribeCheckpointProblem sends only the problems worded above, so this is not reached from
    // there. A problem routed here without a case of its own would still compile and give an empty
    // reason; the same holds for the default of each function it routes to.
    default:
      return "";
  }
}

// What is wrong with its chunks and the fields they are made of.
std::string ChunkProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string& chunk = result.chunk;
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  const std::string offset = std::to_string(result.offset);
  switch (result.problem) {
    case P::BAD_CHUNK_HEADER:
      return "the chunk header at byte " + offset + " is damaged";
    case P::DAMAGED_CHUNK:
      return "chunk " + chunk + " is damaged (CRC mismatch)";
    case P::UNKNOWN_CRITICAL:
      return "it holds chunk " + chunk + ", which this Dravik does not know and may not skip";
    case P::DUPLICATE_CHUNK:
      return "chunk " + chunk + " appears more than once";
    case P::MISSING_CHUNK:
      return "chunk " + chunk + " is missing";
    case P::MISPLACED_CHUNK:
      return "its first chunk is " + chunk + ", not HEAD";
    case P::WRONG_CHUNK_LENGTH: {
      const std::string length = "chunk " + chunk + " is " + Plural(value, "byte") + " long, ";
      // Index 1 marks a chunk of variable length, where `expected` is one part of the length and
      // not the whole. A RECO chunk of 50 bytes with 48 expected reads "is 50 bytes long, not 48
      // plus 8 per coverage mark"; for SERS the number is the size of one entry.
      if (result.index == 1) {
        return length + "not " + expected +
               (chunk == "SERS" ? " per series file" : " plus 8 per coverage mark");
      }
      // These hold a list or a stream after a fixed part.
      if (chunk == "RECO" || chunk == "xser" || chunk == "SERS") {
        // For these chunks `expected` is a bound that can be missed on either side, so the
        // comparison picks the words. The raw fields are compared, because `value` and `expected`
        // are text by now.
        return length + (result.value > result.expected ? "more than " : "less than ") + expected;
      }
      return length + "not " + expected;
    }
    case P::LARGE_CHUNK:
      return "chunk " + chunk + " is " + Plural(value, "byte") + " long, more than the " + expected +
             " a chunk this Dravik skips may be";
    // The index tells whose field it is: 2 the lattice's, 1 the hop model's, otherwise the
    // header's. `chunk` holds the field's name here and not a chunk type, and the name "reserved"
    // selects the wording for a byte that must be 0 where a flag may be 0 or 1.
    case P::BAD_FLAG:
      if (result.index == 2) return "the lattice's reserved bytes are " + value + ", not 0";
      if (result.index == 1) {
        return chunk == "reserved" ? "the hop model's reserved byte is " + value + ", not 0"
                                   : "the hop model's flag '" + chunk + "' is " + value + ", not 0 or 1";
      }
      if (chunk == "reserved") {
        return "the header's reserved byte is " + value + ", not 0";
      }
      return "the header's flag '" + chunk + "' is " + value + ", not 0 or 1";
    case P::BAD_ENGINE_NAME:
      return "the engine name is not a short line of printable text";
    default:
      return "";
  }
}

// A lattice code no run has, or one the stepped kinetics has not (index 1).
std::string LatticeProblem(const CheckpointReadResult& result) {
  if (result.index == 1) {
    // The code is a known one in this case, so it can be cast and named. The other case prints the
    // bare number, since an unknown code has no name.
    return std::string("a stepped run has the hexagonal lattice only, yet its lattice is ") +
           LatticeName(static_cast<LatticeKind>(result.value));
  }
  std::string known;
  // Starts at 1 because code 0 is the default lattice, which the closing words name separately as
  // never stored. The list follows Lattices::COUNT, so a new lattice appears in the message
  // without a change here.
  for (int kind = 1; kind < Lattices::COUNT; ++kind) {
    known += (known.empty() ? "" : ", ") + std::to_string(kind) + " (" +
             LatticeName(static_cast<LatticeKind>(kind)) + ")";
  }
  return "the lattice code " + std::to_string(result.value) + " is none of " + known + "; the " +
         LatticeName(DEFAULT_LATTICE) + " lattice, 0, is never stored";
}

// A stop out of range (index 0: the coverage; 1: the time), one the stepped
// kinetics cannot have (2), or a NaN other than the one that means none (3:
// the coverage's; 4: the time's).
std::string StopProblem(const CheckpointReadResult& result) {
  // NaNs look alike under %g, so these cases print the bit pattern, which arrives in `value` and
  // not in `number`. Sixteen hex digits and the terminator fit the buffer; a NaN that differs from
  // the accepted one in its last bit alone is still told apart.
  if (result.index >= 3) {
    char bits[24];
    std::snprintf(bits, sizeof bits, "%016llx", result.value);
    return std::string("the stop ") + (result.index == 3 ? "coverage" : "time") + " is the NaN 0x" + bits +
           ", not the one that means none";
  }
  if (result.index == 0) {
    return "the stop coverage " + Number(result.number) + " is outside (0, 1]";
  }
  if (result.index == 2) {
    return "a stepped run has no simulated time to stop at, yet it stops at " + Number(result.number) + " s";
  }
  return "the stop time " + Number(result.number) + " s is not a finite number >= 0";
}

// A series file's role unknown (index 0) or listed twice (1), its length over
// the limit (2), an empty file's CRC not 0 (3), or too many files (4).
std::string SeriesFileProblem(const CheckpointReadResult& result) {
  // `value` is the file's role, except in the last case, where it is the number of files.
  // `expected` is a true limit only there: for index 2 it carries the length found and for index 3
  // the CRC found.
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  switch (result.index) {
    case 0:
      // The number is printed because RoleName would only say "unknown" for it.
      return "the series file role " + value +
             " is not 0 (stats), 1 (stats-exact), 2 (sizes), 3 (capture-zones) or 4 (voronoi-zones)";
    case 1:
      return "the " + std::string(RoleName(result.value)) + " series file is listed twice";
    case 2:
      // The limit is taken from the constant, since `expected` is already used for the offending
      // length.
      return "the " + std::string(RoleName(result.value)) + " series file's length " + expected +
             " is more than " + Unsigned(MAX_SERIES_FILE_BYTES);
    case 3:
      return "the empty " + std::string(RoleName(result.value)) + " series file's CRC is " + expected +
             ", not 0";
    default:
      return "it lists " + value + " series files, more than " + expected;
  }
}

// What is wrong with the model the run was made with, or with its stop.
std::string ModelProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  // Real quantities arrive in `number`, integer codes and counts in `value`. Where a case tests
  // for index 1, that index means the field does not suit the run's kinetics, while the closing
  // return covers a value out of range. BAD_HOP_ENERGY differs: its index is the hop class.
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  switch (result.problem) {
    case P::BAD_TEMPERATURE:
      return "the temperature " + Number(result.number) + " K is not a finite positive number";
    case P::BAD_HOP_ENERGY:
      return "the hop energy of class " + std::to_string(result.index) + ", " + Number(result.number) +
             " eV, is not a finite number >= 0";
    case P::BAD_DEPOSIT_CHANCE:
      if (result.index == 1) {
        return "a continuous run has no deposit chance, yet it is " + value;
      }
      return "the deposit chance " + value + " is outside 0 ... " + expected;
    case P::BAD_KINETICS:
      return "the kinetics code " + value + " is neither 0 (stepped) nor 1 (continuous)";
    case P::BAD_BOUNDARY:
      if (result.index == 1) {
        return "a stepped run's boundary is absorbing (1), not " + value;
      }
      return "the boundary code " + value + " is neither 0 (periodic) nor 1 (absorbing)";
    case P::BAD_SIZE:
      if (result.index == 1) {
        return "a stepped run's lattice is 150 x 150, not " + value + " x " + value;
      }
      // Index 2 concerns the stored arrays and not the size itself, so `expected` is the number of
      // sites: 22500 for a size of 150.
      if (result.index == 2) {
        return "the lattice or the frame does not have the " + Plural(expected, "site") + " of its size";
      }
      return "the lattice size " + value + " is not an even number in " +
             std::to_string(MIN_CONTINUOUS_SIZE) + " ... " + std::to_string(MAX_CONTINUOUS_SIZE);
    case P::BAD_FLUX:
      if (result.index == 1) {
        return "a stepped run has no flux, yet it is " + Number(result.number);
      }
      return "the flux " + Number(result.number) + " ML/s is not a finite number >= 0";
    case P::BAD_ATTEMPT_FREQUENCY:
      if (result.index == 1) {
        return "a stepped run has no attempt frequency, yet it is " + Number(result.number);
      }
      return "the attempt frequency " + Number(result.number) + " /s is not a finite positive number";
    case P::BAD_HOP_MODEL:
      // For this problem and the next, `chunk` carries a ready-made reason in words, which is
      // appended as it stands.
      return "its hop model cannot be: " + result.chunk;
    case P::BAD_MODEL:
      return "its model cannot be run: " + result.chunk;
    case P::BAD_LATTICE:
      return LatticeProblem(result);
    case P::BAD_STOP:
      return StopProblem(result);
    default:
      return "";
  }
}

// What is wrong with the run where it stands: its tick and time, its lattice,
// its generator.
std::string StateProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  switch (result.problem) {
    case P::BAD_TICK:
      // The comparison needs the cast back to signed: as an unsigned number the tick could not be
      // below zero and would be reported as past the run's end.
      if (static_cast<long long>(result.value) < 0) {
        return "the tick " + value + " is negative";
      }
      return "the tick " + value + " lies past the run's end at tick " + expected;
    case P::BAD_RUN_LENGTH:
      return "the run length of " + Plural(value, "tick") + " is outside 0 ... " + expected;
    // The index separates two quantities that share this problem: 0 and 1 are about the simulated
    // time, 2 to 4 about the monomers' time integral. The values exclude each other, so the order
    // of the tests does not matter.
    case P::BAD_TIME:
      if (result.index == 1) {
        return "a stepped run has no simulated time, yet it is " + Number(result.number);
      }
      if (result.index == 2) {
        return "the monomers' time integral " + Number(result.number) + " is not a number >= 0";
      }
      if (result.index == 4) {
        return "a run whose clock has not moved has no monomers' time integral, yet it is " +
               Number(result.number);
      }
      if (result.index == 3) {
        return "a stepped run has no monomers' time integral, yet it is " + Number(result.number);
      }
      return "the simulated time " + Number(result.number) + " s is not a finite number >= 0";
    // `expected` holds the lattice's side for Place and is not printed as a number; `value` is the
    // byte found.
    case P::BAD_LATTICE_SITE:
      return "the lattice holds a byte other than 0 and 1 at site " + std::to_string(result.index) + " " +
             Place(result) + ": " + value;
    // `expected` is the number of lattice sites in the default case, but for index 2 it is the
    // most atoms that the starting surface and the deposits can account for. There `value` counts
    // the atoms on the lattice, not the recorded starting ones.
    case P::BAD_START_ATOMS:
      switch (result.index) {
        case 1:
          return "a stepped run has no starting surface's atoms, yet it records " + value;
        case 2:
          return "the lattice holds " + Plural(value, "atom") + ", more than the " + expected +
                 " its starting surface and deposits leave";
        default:
          return "its starting surface's atoms, " + value + ", are not 1 ... " + expected +
                 ", the lattice's sites";
      }
    case P::BAD_GENERATOR:
      switch (result.index) {
        case 0:
          return "the generator's position " + value + " is outside 0 ... " + expected;
        case 1:
          return "the generator's state words are all zero, a state it never reaches";
        case 2:
          return "a stepped run has no 64-bit generator, yet its state words are set";
        default:
          return "a continuous run has no 15-bit generator, yet its state is " + value;
      }
    default:
      return "";
  }
}

// What is wrong with its tally of steps, hops and deposits.
std::string TallyProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  switch (result.problem) {
    case P::NEGATIVE_TALLY:
      return "the tally holds a negative count";
    case P::TALLY_STEPS:
      // Index 1 is a run whose last tick was cut short. With no tick begun, the range below would
      // start at a negative number of steps, so 0 is named on its own.
      if (result.index == 1 && result.expected == 0) {
        return "the tally counts " + Plural(value, "step") + ", not 0 (no tick has begun)";
      }
      if (result.index == 1) {
        // `expected` is the count if the last tick had been finished, and a tick that has begun
        // holds at least one step. If a tick were 10 steps and `expected` 30, the range would read
        // 21 ... 30.
        return "the tally counts " + Plural(value, "step") + ", not " +
               std::to_string(static_cast<long long>(result.expected) - STEPS_PER_TICK + 1) + " ... " +
               expected + " (" + std::to_string(STEPS_PER_TICK) + " per tick, the last cut short)";
      }
      return "the tally counts " + Plural(value, "step") + ", not " + expected + " (" +
             std::to_string(STEPS_PER_TICK) + " per tick)";
    case P::TALLY_HOPS:
      return "the tally counts " + Plural(value, "hop") + " in all but " + expected + " by class";
    case P::TALLY_EXCESS:
      return "the tally counts more hops or deposits than steps";
    // This is the looser rule, an upper bound that leaves room for steps in which nothing
    // happened. TALLY_EVENTS below is the strict one, where hops and deposits must add up to the
    // steps exactly.
    case P::TALLY_EVENTS:
      return "the tally's hops and deposits come to " + value + ", not its " + Plural(expected, "step") +
             " (every event is one or the other)";
    case P::TALLY_LOST:
      if (result.index == 1) {
        return "a stepped run loses no deposits, yet the tally counts " + value;
      }
      return "the tally counts " + value + " lost deposits, more than its " + expected + " deposits";
    default:
      return "";
  }
}

// What is wrong with what the run records: its series, frames and marks.
std::string RecordingProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  const std::string& chunk = result.chunk;
  const std::string value = Integer(result, result.value);
  const std::string expected = Integer(result, result.expected);
  switch (result.problem) {
    case P::BAD_SERIES:
      // Index 1 refuses the length against a limit. Otherwise `value` is the inflated size the
      // series declares, which the stream failed to produce.
      if (result.index == 1) {
        return "its statistics series of " + Plural(value, "byte") + " is longer than the " + expected +
               " a checkpoint holds";
      }
      return "its statistics series is damaged (it does not inflate to the " + Plural(value, "byte") +
             " it declares)";
    case P::PARTIAL_SERIES:
      return "its statistics series ends inside a row";
    case P::BAD_FRAME_BYTE:
      // As for a lattice site, Place needs the side in `expected`. The frame has four bytes a
      // pixel, and the last of them must be 0.
      return "the frame's pixel " + std::to_string(result.index) + " " + Place(result) + " has " + value +
             " in its fourth byte, not 0";
    case P::BAD_ROW_TICK:
      // No index is set apart for this case; the tick itself picks the words. With an end at tick
      // 40, a last row at tick 12 is within range, so what is wrong is that a run without series
      // has a row at all.
      if (static_cast<long long>(result.value) >= -1 && result.value <= result.expected) {
        return "no series is written, yet its last row is at tick " + value;
      }
      return "the last statistics row's tick " + value + " is outside -1 ... " + expected;
    case P::BAD_FRAME_TICK:
      return "the last frame's tick " + value + " is outside -1 ... " + expected;
    case P::BAD_FRAME_COUNT:
      if (result.index == 1) {
        return "the count of " + Plural(value, "frame") + " does not fit a run that writes none";
      }
      return "the count of " + Plural(value, "frame") + " does not fit the last frame's tick " + expected;
    case P::BAD_RHYTHM:
      // `chunk` holds the name of the rhythm here, not a chunk type.
      return "the " + chunk + " rhythm of " + Plural(value, "tick") + " is negative";
    case P::BAD_COVERAGE_MARK:
      // A negative index says the list as a whole is too long, and `value` is then its length.
      // Otherwise the index is the position of the offending mark, whose coverage is in `number`.
      if (result.index < 0) {
        return "it lists " + value + " coverage marks, more than " + expected;
      }
      return "coverage mark " + std::to_string(result.index) + ", " + Number(result.number) +
             ", is not in (0, 1] and above the mark before it";
    case P::BAD_MARKS_REACHED:
      // With marks at 0.1, 0.2 and 0.5 and a coverage of 0.3 that never fell, at most 2 can have
      // been reached, so a count of 3 is refused. `expected` is that 2 here, and the general upper
      // limit in the wording below.
      if (result.index == 1) {
        return "the count of " + value + " coverage marks reached is more than the " + expected +
               " at or below its coverage " + Number(result.number) + ", which never fell";
      }
      return "the count of " + value + " coverage marks reached is outside 0 ... " + expected;
    case P::BAD_SERIES_FILE:
      return SeriesFileProblem(result);
    case P::NOT_VERSION_1:
      return "its recording options are unrecorded, as only version 1 leaves them, yet it holds " + chunk +
             ", which version 1 cannot";
    case P::SERIES_TEXT:
      return "it holds series text, which only a version-1 checkpoint carries: version 2 keeps series in "
             "their files";
    case P::BAD_MARK_DIRECTORY:
      return "the folder of its snapshots at coverage marks holds a NUL byte or is over " +
             std::to_string(MAX_MARK_DIRECTORY_BYTES) + " bytes";
    default:
      return "";
  }
}

}  // namespace

// Sorts the problem to the function that words it and returns a clause without the file's name,
// empty when there is no problem. The lists here and the cases in those functions must agree: a
// problem moved to another group has to move in both places.
std::string DescribeCheckpointProblem(const CheckpointReadResult& result) {
  using P = CheckpointProblem;
  // Every problem is listed, so that one added without a kind does not
  // compile; each kind's function has the words.
  switch (result.problem) {
    case P::NONE:
      return "";
    case P::MISSING:
    case P::UNREADABLE:
    case P::NOT_REGULAR:
    case P::TOO_LARGE:
    case P::FOREIGN:
    case P::SNAPSHOT:
    case P::SIGNATURE_DAMAGED:
    case P::TRUNCATED:
    case P::WRONG_VERSION:
    case P::TRAILING_BYTES:
      return FileProblem(result);
    case P::BAD_CHUNK_HEADER:
    case P::DAMAGED_CHUNK:
    case P::UNKNOWN_CRITICAL:
    case P::DUPLICATE_CHUNK:
    case P::MISSING_CHUNK:
    case P::MISPLACED_CHUNK:
    case P::WRONG_CHUNK_LENGTH:
    case P::LARGE_CHUNK:
    case P::BAD_FLAG:
    case P::BAD_ENGINE_NAME:
      // Resolves to the one-argument function above. The ChunkProblem of checkpoint_detail,
      // visible through the using directive, takes two arguments and builds a result instead of
      // describing one.
      return ChunkProblem(result);
    case P::BAD_TEMPERATURE:
    case P::BAD_HOP_ENERGY:
    case P::BAD_DEPOSIT_CHANCE:
    case P::BAD_KINETICS:
    case P::BAD_BOUNDARY:
    case P::BAD_SIZE:
    case P::BAD_FLUX:
    case P::BAD_ATTEMPT_FREQUENCY:
    case P::BAD_HOP_MODEL:
    case P::BAD_MODEL:
    case P::BAD_LATTICE:
    case P::BAD_STOP:
      return ModelProblem(result);
    case P::BAD_TICK:
    case P::BAD_RUN_LENGTH:
    case P::BAD_TIME:
    case P::BAD_LATTICE_SITE:
    case P::BAD_START_ATOMS:
    case P::BAD_GENERATOR:
      return StateProblem(result);
    case P::NEGATIVE_TALLY:
    case P::TALLY_STEPS:
    case P::TALLY_HOPS:
    case P::TALLY_EXCESS:
    case P::TALLY_EVENTS:
    case P::TALLY_LOST:
      return TallyProblem(result);
    case P::BAD_SERIES:
    case P::PARTIAL_SERIES:
    case P::BAD_FRAME_BYTE:
    case P::BAD_ROW_TICK:
    case P::BAD_FRAME_TICK:
    case P::BAD_FRAME_COUNT:
    case P::BAD_RHYTHM:
    case P::BAD_COVERAGE_MARK:
    case P::BAD_MARKS_REACHED:
    case P::BAD_SERIES_FILE:
    case P::NOT_VERSION_1:
    case P::SERIES_TEXT:
    case P::BAD_MARK_DIRECTORY:
      return RecordingProblem(result);
  }
  // Reached only if the problem holds a number that is none of the enumerators. The switch has no
  // default, so the function still needs a return here.
  return "";
}

// Turns a result into the error a caller reports: what was being done, the quoted path, then the
// clause. With "cannot resume" and "a.dcp", an empty file gives "cannot resume 'a.dcp': it is
// empty".
Error CheckpointError(const CheckpointReadResult& result, const std::string& doing, const std::string& path) {
  // Only the file's absence, its being unreadable or not a file at all are
  // told apart; every other problem is a file that is not a sound checkpoint.
  ErrorKind kind = ErrorKind::INVALID_FILE;
  // Leaves before any text is built, so a result without a problem gives a default Error and not a
  // message that breaks off after the colon.
  if (result.problem == CheckpointProblem::NONE) return {};
  if (result.problem == CheckpointProblem::MISSING) kind = ErrorKind::NOT_FOUND;
  if (result.problem == CheckpointProblem::UNREADABLE) kind = ErrorKind::UNREADABLE;
  if (result.problem == CheckpointProblem::NOT_REGULAR) kind = ErrorKind::NOT_A_FILE;
  // The system error is passed on whatever the kind, though the message text uses it for
  // UNREADABLE alone.
  return {kind, doing + " '" + path + "': " + DescribeCheckpointProblem(result), path, result.systemError};
}

}  // namespace dravik
