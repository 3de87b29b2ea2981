// The MPI module: the sweep's link to the other ranks over OpenMPI, loaded
// only under mpirun (see study/mpi_link.h).
#include <mpi.h>

#include "study/mpi_link.h"

namespace dravik {

namespace {

// MPI_ANY is this program's own value, so that callers need not include mpi.h; `any` is the MPI
// constant for the argument being translated, source or tag.
int Wildcard(int value, int any) { return value == MPI_ANY ? any : value; }

class OpenMpiLink final : public MpiLink {
 public:
  OpenMpiLink() { MPI_Init(nullptr, nullptr); }
  // MPI cannot be started again once finalized, so a process can make only one link.
  ~OpenMpiLink() override { MPI_Finalize(); }
  OpenMpiLink(const OpenMpiLink&) = delete;
  OpenMpiLink& operator=(const OpenMpiLink&) = delete;

  int Rank() override {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
  }
  int Ranks() override {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
  }
  void Send(int destination, int tag, const long long* values, int count) override {
    MPI_Send(values, count, MPI_LONG_LONG, destination, tag, MPI_COMM_WORLD);
  }
  // Takes `source` and `tag` as they are, without Wildcard, so callers pass a definite pair, such
  // as the one Probe found.
  void Receive(int source, int tag, long long* values, int count) override {
    MPI_Recv(values, count, MPI_LONG_LONG, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  bool Probe(int source, int tag, MpiEnvelope& found) override {
    int waiting = 0;
    MPI_Status status;
    // Returns at once and leaves the message queued; a Receive must still take it.
    MPI_Iprobe(Wildcard(source, MPI_ANY_SOURCE), Wildcard(tag, MPI_ANY_TAG), MPI_COMM_WORLD, &waiting,
               &status);
    // The status is only filled in when a message waits, so `found` stays untouched otherwise.
    if (waiting == 0) return false;
    found = MpiEnvelope{status.MPI_SOURCE, status.MPI_TAG};
    return true;
  }
  // Collective: every rank must make the same broadcasts in the same order, with equal counts.
  void Broadcast(long long* values, int count) override {
    MPI_Bcast(values, count, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  }
  void Broadcast(char* bytes, int count) override { MPI_Bcast(bytes, count, MPI_CHAR, 0, MPI_COMM_WORLD); }
};

}  // namespace

}  // namespace dravik

// Entry of the MPI module (see study/mpi_link.h).
extern "C" dravik::MpiLink* DravikStartMpi() { return new dravik::OpenMpiLink(); }
