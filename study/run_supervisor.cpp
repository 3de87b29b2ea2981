#include "study/run_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "snapshot/atomic_file.h"
#include "study/scheduler.h"
#include "study/summary.h"

namespace dravik {

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last line that says something: a run's summary, or its error (rather
// than the parser's advice to ask for help that follows a usage error).
std::string LastLine(const std::string& text) {
  std::string last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("Run with --help")) {
      last = line;
    }
  }
  return last;
}

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

RunSummaryLine ParseRunSummaryLine(const std::string& line) {
  // Fields separated by ", ": "36000 steps", "0.072 s", "fast engine 0.006 s".
  RunSummaryLine summary;
  bool sawSeconds = false;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(", ", start);
    end = end == std::string::npos ? line.size() : end;
    const std::string field = line.substr(start, end - start);
    start = end + 2;
    const std::size_t space = field.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string unit = field.substr(space + 1);
    std::string number = field.substr(0, space);
    if (const std::size_t engine = number.find("engine "); engine != std::string::npos) {
      number = number.substr(engine + 7);
    }
    double value = 0.0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc{} || stop != number.data() + number.size()) continue;
    if (unit == "steps" && summary.steps == 0) {
      summary.steps = static_cast<long long>(value);
    } else if (unit == "s" && field.find("engine") != std::string::npos) {
      summary.engineSeconds = value;
    } else if (unit == "s" && !sawSeconds) {
      summary.seconds = value;
      sawSeconds = true;
    }
  }
  return summary;
}

std::vector<std::string> RunArguments(const StudyDesign& design, const StudyPoint& point, const StudyRun& run,
                                      const std::string& runDirectory, bool resume) {
  const auto file = [&runDirectory](const char* name) {
    std::string path = runDirectory;
    path += '/';
    path += name;
    return path;
  };
  std::vector<std::string> arguments{"run"};
  if (resume) {
    // The model and the seed travel in the checkpoint.
    arguments.insert(arguments.end(), {"--resume", file(RUN_CHECKPOINT_FILE)});
  } else {
    arguments.insert(arguments.end(), {"--seed", std::to_string(run.seed), "--temperature",
                                       FormatExact(point.model.temperature), "--deposit-chance",
                                       std::to_string(point.model.depositChance)});
    for (int hopClass = 0; hopClass < HOP_CLASS_COUNT; ++hopClass) {
      std::string energy = std::to_string(hopClass);
      energy += '=';
      energy += FormatExact(point.model.hopEnergy[hopClass]);
      arguments.insert(arguments.end(), {"--hop-energy", energy});
    }
    arguments.insert(arguments.end(), {"--engine", design.engine});
  }
  arguments.insert(arguments.end(),
                   {"--ticks", std::to_string(design.ticks), "--snapshot", file(RUN_SNAPSHOT_FILE), "--stats",
                    file(RUN_STATS_FILE), "--stats-every", std::to_string(design.statsEvery), "--stats-exact",
                    file(RUN_EXACT_STATS_FILE), "--checkpoint", file(RUN_CHECKPOINT_FILE)});
  return arguments;
}

bool IsRunFinished(const std::string& directory, const StudyRun& run) {
  std::error_code error;
  return std::filesystem::exists(directory + "/" + run.directory + "/" + RUN_FINISHED_FILE, error);
}

void BlockSweepSignals(sigset_t* previous) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &signals, previous);
}

std::string OwnExecutable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "" : path.string();
}

RunSupervisor::RunSupervisor(const StudyDesign& design, std::string directory, std::string executable)
    : m_design(design),
      m_points(EnumeratePoints(design)),
      m_runs(EnumerateRuns(design)),
      m_directory(std::move(directory)),
      m_executable(std::move(executable)) {}

RunSupervisor::~RunSupervisor() {
  // Only reached with children left when the caller gave up on them: stop
  // them as a Ctrl-C would, and do not leave them running unwatched.
  Forward(SIGTERM);
  for (const Child& child : m_children) {
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<RunOutcome> RunSupervisor::Start(std::size_t run) {
  const StudyRun& study = m_runs.at(run);
  const std::string folder = m_directory + "/" + study.directory;
  const auto notStarted = [&](const std::string& reason) {
    return std::vector<RunOutcome>{
        RunOutcome{run, RunEnd::NOT_STARTED, 0, 0.0, 0.0, "run '" + folder + "' could not start: " + reason}};
  };
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return notStarted(error.message());
  }
  // A process killed while replacing a file leaves its hidden temporary behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) {
      std::filesystem::remove(entry.path(), error);
    }
  }
  const bool resume = std::filesystem::exists(folder + "/" + RUN_CHECKPOINT_FILE, error);
  std::vector<std::string> arguments =
      RunArguments(m_design, m_points.at(static_cast<std::size_t>(study.point)), study, folder, resume);
  arguments.insert(arguments.begin(), m_executable);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  const std::string log = folder + "/" + RUN_LOG_FILE;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appended, so that the log of an interrupted run keeps its first part.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failure = posix_spawn(&pid, m_executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    return notStarted(std::strerror(failure));
  }
  m_children.push_back(Child{pid, run});
  return {};
}

void RunSupervisor::Forward(int signal) {
  for (const Child& child : m_children) {
    kill(child.pid, signal);
  }
}

std::vector<RunOutcome> RunSupervisor::Wait(std::chrono::milliseconds timeout) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  const timespec wait{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  siginfo_t info;
  const int signal = sigtimedwait(&signals, &info, &wait);
  if (signal == SIGINT || signal == SIGTERM) {
    if (m_stopSignal == 0) {
      m_stopSignal = signal;
      m_stopTime = std::chrono::steady_clock::now();
    } else {
      m_forwarded = 2;
      Forward(signal);
    }
  }
  if (m_stopSignal != 0 && m_forwarded == 0 && std::chrono::steady_clock::now() - m_stopTime >= STOP_GRACE) {
    m_forwarded = 1;
    Forward(m_stopSignal);
  }
  // Reaped whatever woke us: a library's thread may have taken the SIGCHLD.
  std::vector<RunOutcome> ended;
  for (std::size_t i = 0; i < m_children.size();) {
    int status = 0;
    if (waitpid(m_children[i].pid, &status, WNOHANG) == m_children[i].pid) {
      ended.push_back(Conclude(m_children[i].run, status));
      m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return ended;
}

RunOutcome RunSupervisor::Conclude(std::size_t run, int status) {
  const std::string folder = m_directory + "/" + m_runs.at(run).directory;
  RunOutcome outcome{run, RunEnd::DONE, 0, 0.0, 0.0, ""};
  const std::string last = LastLine(ReadText(folder + "/" + RUN_LOG_FILE));
  const std::string said = last.empty() ? "" : ": " + last;
  const std::string name = "run '" + folder + "'";
  if (WIFSIGNALED(status)) {
    outcome.end = RunEnd::KILLED;
    outcome.problem = name + " was killed by " + SignalName(WTERMSIG(status));
    return outcome;
  }
  switch (const int code = WEXITSTATUS(status)) {
    case 0: {
      const RunSummaryLine summary = ParseRunSummaryLine(last);
      outcome.steps = summary.steps;
      outcome.seconds = summary.seconds;
      outcome.engineSeconds = summary.engineSeconds;
      const std::string marker = last + "\n";
      const std::string path = folder + "/" + RUN_FINISHED_FILE;
      if (const int error = WriteFileAtomically(path, marker.data(), marker.size()); error != 0) {
        outcome.end = RunEnd::NOT_STARTED;
        outcome.problem = "cannot write '" + path + "': " + std::strerror(error);
      }
      return outcome;
    }
    case 1:
      outcome.end = RunEnd::FAILED;
      outcome.problem = name + " failed" + said;
      return outcome;
    case 2:
      outcome.end = RunEnd::REFUSED;
      outcome.problem = name + " refused the sweep's options (a fault of dravik)" + said;
      return outcome;
    case 130:
    case 143:
      outcome.end = RunEnd::STOPPED;
      outcome.problem = name + " stopped on " + SignalName(code - 128) + " and kept a checkpoint";
      return outcome;
    default:
      outcome.end = RunEnd::FAILED;
      outcome.problem = name + " ended with status " + std::to_string(code) + said;
      return outcome;
  }
}

}  // namespace dravik
