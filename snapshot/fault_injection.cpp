#include "snapshot/fault_injection.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dravik {

namespace {

struct FaultPlan {
  enum class Kind { FAIL, KILL, STOP };
  long long at = 0;  // the operation that goes wrong, from 1; 0 for none
  Kind kind = Kind::FAIL;
};

FaultPlan ReadFaultPlan() {
  FaultPlan plan;
  const char* text = std::getenv("DRAVIK_FAULT_AT");
  if (text == nullptr || *text == '\0') return plan;
  char* end = nullptr;
  errno = 0;
  const long long at = std::strtoll(text, &end, 10);
  const std::string_view rest = end;
  if (errno != 0 || end == text || at < 1 ||
      (!rest.empty() && rest != ":eio" && rest != ":kill" && rest != ":stop")) {
    // Only a test sets it, and a test that mistyped it must not pass for one that ran.
    std::fprintf(stderr,
                 "dravik: DRAVIK_FAULT_AT '%s' is not N, N:eio, N:kill or N:stop with N a count from 1\n",
                 text);
    std::_Exit(2);
  }
  plan.at = at;
  plan.kind = rest == ":kill"   ? FaultPlan::Kind::KILL
              : rest == ":stop" ? FaultPlan::Kind::STOP
                                : FaultPlan::Kind::FAIL;
  return plan;
}

// Read as the program starts, before anything is written: a mistyped value
// ends it with nothing touched.
const FaultPlan g_plan = ReadFaultPlan();
std::atomic<long long> g_operations{0};

// 0, or the errno with which the operation about to be made fails.
int InjectedFault() {
  const FaultPlan& plan = g_plan;
  if (plan.at == 0) return 0;
  if (g_operations.fetch_add(1, std::memory_order_relaxed) + 1 != plan.at) return 0;
  switch (plan.kind) {
    case FaultPlan::Kind::KILL:
      raise(SIGKILL);
      break;
    case FaultPlan::Kind::STOP:
      // The second ends the process at once, through its stop handler if it has one.
      raise(SIGTERM);
      raise(SIGTERM);
      return 0;
    case FaultPlan::Kind::FAIL:
      break;
  }
  return EIO;
}

}  // namespace

ssize_t FaultableWrite(int fd, const void* data, std::size_t size) {
  if (const int fault = InjectedFault(); fault != 0) {
    errno = fault;
    return -1;
  }
  return write(fd, data, size);
}

int FaultableSync(int fd) {
  if (const int fault = InjectedFault(); fault != 0) {
    errno = fault;
    return -1;
  }
  return fsync(fd);
}

int FaultableRename(const char* from, const char* to) {
  if (const int fault = InjectedFault(); fault != 0) {
    errno = fault;
    return -1;
  }
  return std::rename(from, to);
}

int FaultableTruncate(int fd, off_t length) {
  if (const int fault = InjectedFault(); fault != 0) {
    errno = fault;
    return -1;
  }
  return ftruncate(fd, length);
}

}  // namespace dravik
