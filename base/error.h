#pragma once

#include <string>
#include <utility>

namespace dravik {

// The library's one account of a failure that a caller must be able to act
// on: what kind it is, the one line to show, the file concerned and the
// system's errno where the reason was one.
//
// When the library returns an Error and when it throws:
// - bad input and the outside world (a file missing, unreadable, damaged or of
//   another kind, an output that cannot be written, a value out of range read
//   from a file or an option) come back as an Error, or as a reader's own
//   detailed result, which converts to one (SnapshotError, CheckpointError);
// - a broken invariant or a call the caller should never have made (a model
//   that was not validated first, a lattice of the wrong size) throws:
//   std::invalid_argument or std::logic_error, as documented at the function;
// - memory that runs out throws std::bad_alloc, except where a run is going
//   on: the run library then reports it as an Error that names the lattice.
//
// The kinds are what a caller tells apart: Python raises a different
// exception for each (python/_dravik.cpp), the command line only shows the
// message.
enum class ErrorKind {
  NONE,
  NOT_FOUND,      // no file at the path
  UNREADABLE,     // something is there, but it cannot be opened or read
  NOT_A_FILE,     // a pipe, socket or device where a regular file belongs
  INVALID_FILE,   // read whole, but not what it should be (damaged, foreign, wrong length)
  INVALID_VALUE,  // a value or model no run can have, or a stop it can never reach
  MISMATCH,       // a file that does not agree with the run it is meant for
  WRITE_FAILED,   // an output that could not be written (no space, no permission, ...)
  OUT_OF_MEMORY,  // a run's memory ran out
};

// A name for each kind, for tests and logs.
constexpr const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NONE:
      return "none";
    case ErrorKind::NOT_FOUND:
      return "not found";
    case ErrorKind::UNREADABLE:
      return "unreadable";
    case ErrorKind::NOT_A_FILE:
      return "not a file";
    case ErrorKind::INVALID_FILE:
      return "invalid file";
    case ErrorKind::INVALID_VALUE:
      return "invalid value";
    case ErrorKind::MISMATCH:
      return "mismatch";
    case ErrorKind::WRITE_FAILED:
      return "write failed";
    case ErrorKind::OUT_OF_MEMORY:
      return "out of memory";
  }
  return "?";
}

// No kind, no failure: a default Error is success. The type is [[nodiscard]],
// so every function returning one has its result looked at.
struct [[nodiscard]] Error {
  ErrorKind kind = ErrorKind::NONE;
  std::string message;  // one line, naming the file or value at fault
  std::string path;     // the file concerned, when there is one
  int systemError = 0;  // errno, where the reason is one; 0 otherwise

  Error() = default;
  Error(ErrorKind kind, std::string message, std::string path = {}, int systemError = 0)
      : kind(kind), message(std::move(message)), path(std::move(path)), systemError(systemError) {}

  bool Failed() const { return kind != ErrorKind::NONE; }
  explicit operator bool() const { return Failed(); }
};

}  // namespace dravik
