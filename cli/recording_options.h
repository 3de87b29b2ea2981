#pragma once

#include "run/recorder.h"

namespace CLI {
class App;
}

namespace dravik {

// Registers --stats, --stats-every, --stats-exact, --frames and --frames-every on `run`.
void AddRecordingOptions(CLI::App& run, RecordingOptions& options);

}  // namespace dravik
