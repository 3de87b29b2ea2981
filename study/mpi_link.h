#pragma once

#include <memory>
#include <string>

namespace dravik {

// MPI as the sweep uses it, in MPI_COMM_WORLD. OpenMPI and the libraries it
// pulls in (open-pal, open-rte, hwloc, libevent, udev) cost more to load than
// a short `dravik run` takes, and only a sweep under mpirun needs them: so they
// live in a module of their own, loaded by the sweep that finds itself under
// mpirun, and every other dravik starts without them.
inline constexpr const char* MPI_MODULE_NAME = "libdravik_mpi.so";
inline constexpr const char* MPI_MODULE_ENTRY = "DravikStartMpi";

// Matches any sender, or any tag, in Probe.
inline constexpr int MPI_ANY = -1;

struct MpiEnvelope {
  int source = 0;
  int tag = 0;
};

// The sweep's messages are a few whole numbers each, or the design's bytes;
// every call blocks until its buffer may be reused, as MPI's own do.
class MpiLink {
 public:
  virtual ~MpiLink() = default;  // ends MPI in this process

  virtual int Rank() = 0;
  virtual int Ranks() = 0;
  virtual void Send(int destination, int tag, const long long* values, int count) = 0;
  virtual void Receive(int source, int tag, long long* values, int count) = 0;
  // Whether a message from `source` with `tag` (either may be MPI_ANY) is
  // waiting, and if so whose and which it is.
  virtual bool Probe(int source, int tag, MpiEnvelope& found) = 0;
  // Rank 0's values, or bytes, in every rank's buffer.
  virtual void Broadcast(long long* values, int count) = 0;
  virtual void Broadcast(char* bytes, int count) = 0;
};

// Signature of the module's entry: MPI started, as a link to the other ranks.
using StartMpiFunction = MpiLink* (*)();

// Loads the module from beside the executable or from ../lib/dravik and starts
// MPI. Returns null, with one line naming the module file and the loader's
// reason in `reason`, when it cannot be loaded; MPI itself aborts the job when
// it cannot start.
[[nodiscard]] std::unique_ptr<MpiLink> StartMpi(std::string& reason);

}  // namespace dravik
