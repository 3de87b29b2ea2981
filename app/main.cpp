#include <cstdio>

#include "cli/cli.h"

namespace {

int WindowNotAvailable(int, char**) {
  std::fprintf(stderr, "dravik: the window is not available in this build; use 'dravik run'\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return dravik::DravikMain(argc, argv, WindowNotAvailable); }
