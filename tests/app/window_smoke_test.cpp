// The real window, from outside, as a user sees it: run under an X server
// (CTest starts a virtual one), found by its caption, photographed, and ended
// with Escape, Enter or the close box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.h"

// Last: Xlib defines macros (None, Bool, Status) that would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace dravik {
namespace {

constexpr int CLIENT_WIDTH = 576;
constexpr int CLIENT_HEIGHT = 419;
constexpr int PICTURE = 150;

// Runs a shell command and returns what it printed.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  return text;
}

// The exit status, if the process ends within `limit`.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

void SendCloseBox(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

// Width and height of the window's icon as the desktop reads it.
std::pair<long, long> IconSize(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::pair<long, long> size{0, 0};
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      items == 2) {
    const auto* values = reinterpret_cast<const long*>(data);
    size = {values[0], values[1]};
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return size;
}

struct EndingCase {
  const char* name;
  std::function<void(unsigned long window)> end;
  friend std::ostream& operator<<(std::ostream& os, const EndingCase& c) { return os << c.name; }
};

class RealWindowTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server, e.g. xvfb-run";
    m_pid = fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      const int err = open(m_work.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(m_run.path().c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(127);
      // Forced, so that the test cannot pass on some other video driver.
      setenv("SDL_VIDEODRIVER", "x11", 1);
      setenv("SDL_RENDER_DRIVER", "software", 1);
      // In sanitizer builds, no leak check here: SDL's D-Bus client leaves
      // memory behind and is unloaded before the check could tell it from
      // ours. Our own code's leaks are checked by the in-memory tests.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
      execl(DRAVIK_EXECUTABLE, "dravik", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void TearDown() override {
    if (m_pid > 0 && !WaitForExit(m_pid, std::chrono::milliseconds(0))) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  testing::ScratchDir m_run;   // the program's current directory
  testing::ScratchDir m_work;  // screenshots and the program's standard error
  pid_t m_pid = -1;
};

TEST_P(RealWindowTest, ShowsTheSurfaceAndEndsCleanly) {
  const std::string found = Output("timeout 15 xdotool search --sync --name '^Dravik$' 2>/dev/null");
  ASSERT_FALSE(found.empty()) << "no window captioned Dravik";
  const unsigned long window = std::stoul(found);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::string shot = m_work.File("shot.xwd");
  const std::string rgb = m_work.File("shot.rgb");
  ASSERT_EQ(std::system(("xwd -silent -id " + std::to_string(window) + " -out '" + shot + "'").c_str()), 0);
  EXPECT_EQ(Output("/usr/bin/convert '" + shot + "' -format '%w %h' info:"),
            std::to_string(CLIENT_WIDTH) + " " + std::to_string(CLIENT_HEIGHT));
  ASSERT_EQ(std::system(("/usr/bin/convert '" + shot + "' -depth 8 'rgb:" + rgb + "'").c_str()), 0);
  const std::string pixels = testing::ReadFile(rgb);
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(CLIENT_WIDTH * CLIENT_HEIGHT * 3));

  int white = 0;
  for (int y = 0; y < CLIENT_HEIGHT; ++y) {
    for (int x = 0; x < CLIENT_WIDTH; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (y * CLIENT_WIDTH + x) * 3;
      const std::string at = std::to_string(x) + "," + std::to_string(y);
      const int r = p[0], g = p[1], b = p[2];
      if (x >= PICTURE || y >= PICTURE) {
        ASSERT_TRUE(r == 240 && g == 240 && b == 240)
            << "background at " << at << ": " << r << " " << g << " " << b;
      } else if (x == 0 || y == 0 || x == PICTURE - 1 || y == PICTURE - 1) {
        ASSERT_TRUE(r == 255 && g == 0 && b == 0) << "ring at " << at << ": " << r << " " << g << " " << b;
      } else {
        const bool black = r == 0 && g == 0 && b == 0;
        const bool isWhite = r == 255 && g == 255 && b == 255;
        ASSERT_TRUE(black || isWhite) << "inside at " << at << ": " << r << " " << g << " " << b;
        white += isWhite ? 1 : 0;
      }
    }
  }
  // About twenty ticks of twelve hundred steps: a few atoms have arrived and moved.
  EXPECT_LT(white, 200);
  EXPECT_EQ(IconSize(window), (std::pair<long, long>{32, 32}));
  EXPECT_EQ(testing::ReadFile(m_run.File("Dravik_60_150x150.dat")).size(), 22500u);

  GetParam().end(window);
  const std::optional<int> status = WaitForExit(m_pid, std::chrono::seconds(1));
  ASSERT_TRUE(status.has_value()) << "still running a second after " << GetParam().name;
  m_pid = -1;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(testing::ReadFile(m_work.File("stderr")), "");
  EXPECT_EQ(m_run.Entries(), std::vector<std::string>{"Dravik_60_150x150.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RealWindowTest,
    ::testing::Values(
        EndingCase{"Escape", [](unsigned long) { ASSERT_EQ(std::system("xdotool key Escape"), 0); }},
        EndingCase{"Enter", [](unsigned long) { ASSERT_EQ(std::system("xdotool key Return"), 0); }},
        EndingCase{"AltF4", [](unsigned long) { ASSERT_EQ(std::system("xdotool key alt+F4"), 0); }},
        EndingCase{"CloseBox", [](unsigned long window) { SendCloseBox(window); }},
        // Without a window manager this destroys the window outright.
        EndingCase{"DestroyedFromOutside",
                   [](unsigned long window) {
                     ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(window)).c_str()), 0);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe where the snapshot goes: the window must neither wait for a
// reader nor stop listening, and says once why it writes no snapshot.
class PipeAsSnapshotTest : public RealWindowTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkfifo(m_run.File("Dravik_60_150x150.dat").c_str(), 0644), 0);
    RealWindowTest::SetUp();
  }
};

TEST_P(PipeAsSnapshotTest, IsNamedOnceAndTheWindowStillEnds) {
  const std::string found = Output("timeout 15 xdotool search --sync --name '^Dravik$' 2>/dev/null");
  ASSERT_FALSE(found.empty()) << "no window captioned Dravik";
  // A few ticks, each of which would have opened the pipe.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  GetParam().end(std::stoul(found));
  const std::optional<int> status = WaitForExit(m_pid, std::chrono::seconds(2));
  ASSERT_TRUE(status.has_value()) << "still running two seconds after " << GetParam().name;
  m_pid = -1;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(testing::ReadFile(m_work.File("stderr")),
            "dravik: cannot write snapshot 'Dravik_60_150x150.dat': it is a named pipe, which would hold the "
            "window until something read it (the simulation goes on)\n");
  struct stat info {};
  ASSERT_EQ(lstat(m_run.File("Dravik_60_150x150.dat").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(m_run.Entries(), std::vector<std::string>{"Dravik_60_150x150.dat"});
}

INSTANTIATE_TEST_SUITE_P(Endings, PipeAsSnapshotTest,
                         ::testing::Values(EndingCase{
                             "Escape",
                             [](unsigned long) { ASSERT_EQ(std::system("xdotool key Escape"), 0); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
