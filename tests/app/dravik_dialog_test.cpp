// The application and its main dialog, run through the in-memory window system:
// start-up, ticks, paints, the minimised picture and the ways out.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Dravik.h"
#include "app/DravikDlg.h"
#include "app/resource.h"
#include "display/frame.h"
#include "display/presentation.h"
#include "platform/headless_backend.h"
#include "scenarios/scenarios.h"
#include "simulation/driver.h"
#include "simulation/kinetics.h"
#include "simulation/lattice.h"
#include "simulation/random.h"
#include "support/test_support.h"

namespace dravik {
namespace {

// A marker planted in the window surface beside the picture: a later read shows MAGENTA if the
// area was left alone, or DIALOG_BACKGROUND if it was erased.
constexpr std::uint32_t MAGENTA = 0xFF00FF;

// Packs the three channels as 0xRRGGBB, the layout the tests expect from HeadlessBackend::Pixel,
// so that the two can be compared directly: (255, 0, 0) becomes 0xFF0000.
std::uint32_t FramePixel(int x, int y) {
  std::uint8_t red, green, blue;
  GetFramePixel(x, y, red, green, blue);
  return (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
}

// Every test runs in a scratch directory, since the dialog writes its snapshot
// into the current one, and starts from a display and simulation never used.
class ShellTest : public ::testing::Test {
 protected:
  // Puts the globals into a state that start-up must visibly change: rates of zero, a frame filled
  // with the non-zero byte 0xAB and no display window. Without this, what an earlier test left
  // behind could pass for the work of start-up.
  void SetUp() override {
    ASSERT_EQ(getcwd(m_previousDirectory, sizeof m_previousDirectory), m_previousDirectory);
    ASSERT_EQ(chdir(m_scratch.path().c_str()), 0);
    ResetSimulation(1);
    std::fill(std::begin(g_rates), std::end(g_rates), 0.0);
    std::fill(std::begin(g_frame), std::end(g_frame), std::uint8_t{0xAB});
    SetDisplayWindow(nullptr);
    // A test that installs its own spy replaces this one, after which m_messages stops growing and
    // Count() sees nothing new.
    SetMessageSpy([this](const MSG& msg) { m_messages.push_back(msg); });
  }
  // The spy captures this fixture, so it is removed before the fixture goes. The working directory
  // is restored while m_scratch still exists.
  void TearDown() override {
    SetMessageSpy(nullptr);
    ASSERT_EQ(chdir(m_previousDirectory), 0);
  }

  // The whole program, as main runs it, named after an installed executable.
  int RunProgram() {
    // A writable array, because argv holds char* and not const char*. The path matters: the help
    // test expects its help file to be named after it.
    char name[] = "/usr/local/bin/dravik";
    char* argv[] = {name, nullptr};
    return AfxWinMain(1, argv, m_backend, g_dravikResources);
  }

  // Counts what the spy from SetUp has recorded since the test began, not since the previous step.
  int Count(UINT message) const {
    return static_cast<int>(std::count_if(m_messages.begin(), m_messages.end(),
                                          [&](const MSG& msg) { return msg.message == message; }));
  }

  // Tells only that the file exists. Tests that care about its bytes read it themselves.
  bool SnapshotWritten() const { return testing::FileExists(m_scratch.File(SNAPSHOT_FILE_NAME)); }

  testing::ScratchDir m_scratch;
  HeadlessBackend m_backend;
  std::vector<MSG> m_messages;

 private:
  // Must hold the whole path with its terminator: getcwd returns null for a longer one, and SetUp
  // then fails before changing directory.
  char m_previousDirectory[4096];
};

// Samples the globals at two points of start-up, when the icons are set and when the timer is set.
// Whatever differs between the samples was initialised in between, which pins the order without
// looking inside the dialog.
TEST_F(ShellTest, StartsUpInOrderAndRunsTheDialogAsMainWindow) {
  // Holds copies, since the globals have moved on by the time the samples are checked after the
  // run.
  struct Moment {
    HWND displayWindow;
    bool frameCleared;
    bool ratesSet;
    std::uint32_t randomState;
  };
  const auto now = [] {
    return Moment{g_displayWnd,
                  std::all_of(std::begin(g_frame), std::end(g_frame), [](auto b) { return b == 0; }),
                  g_rates[0] > 0.0, g_randomState};
  };
  std::vector<Moment> atSetIcon;
  SetMessageSpy([&](const MSG& msg) {
    if (msg.message == WM_SETICON) atSetIcon.push_back(now());
  });
  std::vector<Moment> atSetTimer;
  m_backend.onTimerSet = [&](const HeadlessBackend::TimerRecord&) { atSetTimer.push_back(now()); };

  // The seed cannot be predicted, so it is bracketed: one clock reading before the run and one
  // after it must enclose the random state seen when the timer is set.
  const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
  // The live window and theApp.m_pMainWnd have to be checked from inside the run, since both are
  // gone once RunProgram returns.
  m_backend.Then([&](HeadlessBackend& backend) {
    Window* window = backend.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(g_displayWnd, window);
    ASSERT_NE(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(theApp.m_pMainWnd->m_hWnd, window);
    EXPECT_EQ(window->caption, "Dravik");
    // 384 x 258 dialog units of MS Sans Serif 8 (6 x 13 pixels a character).
    EXPECT_EQ(window->surface.width, 576);
    // A dialog unit is a quarter of a character wide and an eighth of one high: 384 * 6 / 4 = 576,
    // and 258 * 13 / 8 = 419.25, cut to 419.
    EXPECT_EQ(window->surface.height, 419);
    EXPECT_EQ(window->bigIcon, &g_dravikIcon);
    EXPECT_EQ(window->smallIcon, &g_dravikIcon);
    EXPECT_TRUE(window->visible);
    // The picture a drag shows is the dialog's icon.
    EXPECT_EQ(SendMessage(window, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(&g_dravikIcon));
    // The script has to close the dialog itself; the check of ranDry() below confirms that the run
    // ended this way and not for want of further steps.
    backend.PressKey(VK_ESCAPE);
  });
  EXPECT_EQ(RunProgram(), 0);
  const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));

  // One message for the big icon and one for the small, both sent while the state is still as
  // SetUp left it.
  ASSERT_EQ(atSetIcon.size(), 2u);
  for (const Moment& moment : atSetIcon) {
    EXPECT_EQ(moment.displayWindow, nullptr);
    EXPECT_FALSE(moment.frameCleared);
    EXPECT_FALSE(moment.ratesSet);
  }
  ASSERT_EQ(m_backend.timersSet().size(), 1u);
  EXPECT_EQ(m_backend.timersSet()[0].id, CDravikDlg::SIM_TIMER_ID);
  // The literal repeats the value behind SIM_TIMER_ID, so that changing the constant fails here;
  // the identifiers in ForeignTimerTest are chosen around this number.
  EXPECT_EQ(m_backend.timersSet()[0].id, 0x4000u);
  EXPECT_EQ(m_backend.timersSet()[0].elapse, 100u);
  ASSERT_EQ(atSetTimer.size(), 1u);
  EXPECT_NE(atSetTimer[0].displayWindow, nullptr);
  EXPECT_TRUE(atSetTimer[0].frameCleared);
  EXPECT_TRUE(atSetTimer[0].ratesSet);
  // Seeded from the clock, and nothing drawn yet.
  EXPECT_GE(atSetTimer[0].randomState, before);
  EXPECT_LE(atSetTimer[0].randomState, after);
  EXPECT_EQ(theApp.m_pMainWnd, nullptr);
  EXPECT_EQ(theApp.m_pszAppName, "dravik");
  EXPECT_FALSE(m_backend.ranDry());
  EXPECT_FALSE(SnapshotWritten());
}

// Time is the backend's own clock, so the test does not wait. Each step triggers something and the
// next one checks it, because the messages are handled between steps. The first two advances, 99 +
// 1 ms, reach the period exactly.
TEST_F(ShellTest, TheTimerTicksEveryHundredMilliseconds) {
  m_backend.Then([](HeadlessBackend& backend) { backend.AdvanceClock(std::chrono::milliseconds(99)); })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(Count(WM_TIMER), 0);
        EXPECT_FALSE(SnapshotWritten());
        backend.AdvanceClock(std::chrono::milliseconds(1));
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(Count(WM_TIMER), 1);
        EXPECT_TRUE(SnapshotWritten());
        // A late timer does not catch up: 250 ms later is one more tick, not two.
        backend.AdvanceClock(std::chrono::milliseconds(250));
      })
      .Then([&](HeadlessBackend& backend) {
        // The clock now stands at 350 ms, past the marks at both 200 and 300, yet only one message
        // was added to the first.
        EXPECT_EQ(Count(WM_TIMER), 2);
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
}

class ForeignTimerTest : public ShellTest, public ::testing::WithParamInterface<UINT_PTR> {};

TEST_P(ForeignTimerTest, AdvancesNothing) {
  std::uint64_t frame = 0;
  std::uint32_t randomState = 0;
  std::size_t messagesBefore = 0;
  m_backend
      .Then([&](HeadlessBackend& backend) {
        // The baseline is taken after start-up and before the foreign timer is posted, so
        // start-up's own changes to the frame and the random state do not count.
        frame = testing::Fnv1a(g_frame, sizeof g_frame);
        randomState = g_randomState;
        messagesBefore = m_messages.size();
        backend.PostTimer(GetParam());
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(testing::Fnv1a(g_frame, sizeof g_frame), frame);
        EXPECT_EQ(g_randomState, randomState);
        EXPECT_FALSE(SnapshotWritten());
        // The timer message came and went, and asked for no paint.
        ASSERT_EQ(m_messages.size(), messagesBefore + 1);
        EXPECT_EQ(m_messages.back().message, WM_TIMER);
        EXPECT_FALSE(backend.window()->updatePending);
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
}

// 0x3FFF and 0x4001 are the direct neighbours of the real identifier 0x4000. 0x14000 has the same
// low 16 bits, so a comparison that cut the identifier to 16 bits would take it for the real one.
INSTANTIATE_TEST_SUITE_P(Identifiers, ForeignTimerTest, ::testing::Values(0x3FFF, 0x4001, 0x14000, 1));

TEST_F(ShellTest, ATickRunsTheSimulationThenRepaintsWithoutErasing) {
  // Recorded as the WM_PAINT is seen: by the next step the paint is over, and the order of
  // snapshot and paint could no longer be told.
  struct PaintSeen {
    bool snapshotWritten;
    bool erase;
  };
  std::vector<PaintSeen> paints;
  std::vector<UINT> sequence;
  std::string lattice;
  m_backend
      .Then([&](HeadlessBackend& backend) {
        GrowSurface(SCENARIO_SEED, 200);
        // Pixels lie row by row, so y * width + x = 300 * 576 + 400 addresses (400, 300), outside
        // the picture.
        backend.window()->surface.pixels[300 * 576 + 400] = MAGENTA;
        // Installed after start-up, so the sequence begins with the tick and leaves out the
        // messages of the first showing.
        SetMessageSpy([&](const MSG& msg) {
          sequence.push_back(msg.message);
          if (msg.message == WM_PAINT) paints.push_back({SnapshotWritten(), msg.hwnd->erasePending});
        });
        backend.PostTimer(CDravikDlg::SIM_TIMER_ID);
      })
      .Then([&](HeadlessBackend& backend) {
        // The snapshot is the lattice's raw bytes with nothing added. The copy is kept outside the
        // step to show after the run that closing did not rewrite the file.
        lattice.assign(reinterpret_cast<const char*>(g_lattice), sizeof g_lattice);
        EXPECT_EQ(testing::ReadFile(m_scratch.File(SNAPSHOT_FILE_NAME)), lattice);
        // Guards paints[0] below. A failing ASSERT inside a step returns from that lambda only,
        // not from the test body.
        ASSERT_EQ(paints.size(), 1u);
        EXPECT_TRUE(paints[0].snapshotWritten);
        EXPECT_FALSE(paints[0].erase);
        EXPECT_EQ(std::count(sequence.begin(), sequence.end(), WM_ERASEBKGND), 0);
        EXPECT_EQ(sequence.front(), WM_TIMER);
        // Not erased: what the surface held beside the picture is still there.
        EXPECT_EQ(backend.Pixel(400, 300), MAGENTA);
        for (int y = 0; y < FRAME_SIZE; ++y)
          for (int x = 0; x < FRAME_SIZE; ++x)
            ASSERT_EQ(backend.Pixel(x, y), FramePixel(x, y)) << x << "," << y;
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
  // Nothing is written on the way out.
  EXPECT_EQ(testing::ReadFile(m_scratch.File(SNAPSHOT_FILE_NAME)), lattice);
  // The snapshot is the sole entry, so writing it left no temporary file behind.
  EXPECT_EQ(m_scratch.Entries(), std::vector<std::string>{SNAPSHOT_FILE_NAME});
}

// The counterpart of the tick test: here the window is uncovered, so the background is erased and
// the marker must vanish, while the simulation stays where it was.
TEST_F(ShellTest, APaintWithoutATickPresentsTheUnchangedFrameAtTheOrigin) {
  m_backend
      .Then([&](HeadlessBackend& backend) {
        // Marks that show orientation: a top-down copy keeps (3, 2) near the top.
        SetFramePixel(3, 2, 255, 0, 0);
        // The last pixel of the picture. Blue here and red at (3, 2) would also reveal swapped
        // colour channels.
        SetFramePixel(149, 149, 0, 0, 255);
        backend.window()->surface.pixels[300 * 576 + 400] = MAGENTA;
        backend.Uncover();
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(Count(WM_TIMER), 0);
        EXPECT_FALSE(SnapshotWritten());
        EXPECT_EQ(backend.Pixel(3, 2), 0xFF0000u);
        EXPECT_EQ(backend.Pixel(149, 149), 0x0000FFu);
        EXPECT_EQ(backend.Pixel(0, 0), 0u);
        // Uncovering erases: the dialog's background is back beside the picture.
        EXPECT_EQ(backend.Pixel(400, 300), DIALOG_BACKGROUND);
        // (150, 0) and (0, 150) are the first pixels past the picture on either side, which fixes
        // its drawn size at 150 x 150; (575, 418) is the last pixel of the 576 x 419 surface.
        EXPECT_EQ(backend.Pixel(150, 0), DIALOG_BACKGROUND);
        EXPECT_EQ(backend.Pixel(0, 150), DIALOG_BACKGROUND);
        EXPECT_EQ(backend.Pixel(575, 418), DIALOG_BACKGROUND);
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
}

struct IconicCase {
  int width;
  int height;
  int iconX;  // where the icon's top-left corner lands
  int iconY;
  friend std::ostream& operator<<(std::ostream& os, const IconicCase& c) {
    return os << c.width << "x" << c.height;
  }
};

class MinimisedTest : public ShellTest, public ::testing::WithParamInterface<IconicCase> {};

// Compares the whole minimised surface with a model: the frame on top at the origin, the icon
// behind it, and background elsewhere.
TEST_P(MinimisedTest, DrawsTheIconCentredAndTheFrameStillAtTheOrigin) {
  const IconicCase c = GetParam();
  const IconImage& icon = g_dravikIcon.images[0];
  // The positions in the table are worked out for a 32-pixel icon, so the image must have the size
  // the system metrics report.
  ASSERT_EQ(icon.width, GetSystemMetrics(SM_CXICON));
  m_backend
      .Then([&](HeadlessBackend& backend) {
        SetFramePixel(0, 0, 0, 255, 0);
        backend.Minimise(c.width, c.height);
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(Count(WM_ICONERASEBKGND), 1);
        EXPECT_EQ(backend.Pixel(0, 0), 0x00FF00u);
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) {
            // The frame covers the icon where they overlap. In the 22 x 301 case the icon spans
            // rows 135 to 166, so only its rows from 150 down can be checked.
            if (x < FRAME_SIZE && y < FRAME_SIZE) continue;
            // Turns window coordinates into icon coordinates. With iconX = -4, window column 0
            // shows icon column 4 and column 21 shows column 25; the icon's sides are cut off.
            const int ix = x - c.iconX;
            const int iy = y - c.iconY;
            const bool onIcon = ix >= 0 && iy >= 0 && ix < icon.width && iy < icon.height;
            ASSERT_EQ(backend.Pixel(x, y), onIcon ? IconPixel(icon, ix, iy) : DIALOG_BACKGROUND)
                << x << "," << y;
          }
        }
        backend.Restore();
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_EQ(backend.window()->surface.width, 576);
        EXPECT_EQ(backend.Pixel(300, 250), DIALOG_BACKGROUND);
        EXPECT_EQ(backend.Pixel(0, 0), 0x00FF00u);
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
}

// x = (width - 32 + 1) / 2 and y likewise, truncating towards zero.
INSTANTIATE_TEST_SUITE_P(ClientAreas, MinimisedTest,
                         ::testing::Values(IconicCase{576, 419, 272, 194},
                                           IconicCase{333, 201, 151, 85},   // the + 1 rounds odd room up
                                           IconicCase{22, 301, -4, 135}));  // -4.5 truncates to -4

struct EndingCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  std::function<void(HeadlessBackend&)> input;
  INT_PTR result;
  friend std::ostream& operator<<(std::ostream& os, const EndingCase& c) { return os << c.name; }
};

class EndingTest : public ShellTest, public ::testing::WithParamInterface<EndingCase> {};

// Calls DoModal directly, without AfxWinMain, because the dialog's result code is what
// distinguishes the cases.
TEST_P(EndingTest, EndsTheModalRunAndWritesNothing) {
  // A snapshot from an earlier run stays as it was when no tick has run.
  testing::WriteFile(m_scratch.File(SNAPSHOT_FILE_NAME), "earlier run");
  // Supplies the backend and resources that RunProgram would hand to AfxWinMain, and has to be in
  // place before the dialog is run.
  PlatformSession session(m_backend, g_dravikResources);
  // Half the timer's period: the dialog is up and running, but no tick is due that could replace
  // the earlier snapshot.
  m_backend.Then([](HeadlessBackend& backend) { backend.AdvanceClock(std::chrono::milliseconds(50)); })
      .Then(GetParam().input);
  CDravikDlg dialog;
  EXPECT_EQ(dialog.DoModal(), GetParam().result);
  EXPECT_FALSE(m_backend.ranDry());
  EXPECT_EQ(m_backend.window(), nullptr);
  EXPECT_EQ(testing::ReadFile(m_scratch.File(SNAPSHOT_FILE_NAME)), "earlier run");
  EXPECT_EQ(m_scratch.Entries(), std::vector<std::string>{SNAPSHOT_FILE_NAME});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EndingTest,
    ::testing::Values(EndingCase{"Enter", [](HeadlessBackend& b) { b.PressKey(VK_RETURN); }, IDOK},
                      EndingCase{"Escape", [](HeadlessBackend& b) { b.PressKey(VK_ESCAPE); }, IDCANCEL},
                      EndingCase{"CloseBox", [](HeadlessBackend& b) { b.ClickCloseBox(); }, IDCANCEL},
                      EndingCase{"AltF4", [](HeadlessBackend& b) { b.PressAltKey(VK_F4); }, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, HelpAsksForTheDialogsContextAndTheDialogRunsOn) {
  m_backend.Then([](HeadlessBackend& backend) { backend.PressKey(VK_F1); })
      .Then([&](HeadlessBackend& backend) {
        const std::optional<HelpRequest> request = LastHelpRequest();
        ASSERT_TRUE(request.has_value());
        // The executable's path from RunProgram with .HLP added.
        EXPECT_EQ(request->file, "/usr/local/bin/dravik.HLP");
        EXPECT_EQ(request->command, HELP_CONTEXT);
        // MFC forms a dialog's help context by adding its resource identifier to 0x20000; for 102
        // that gives 0x20066.
        EXPECT_EQ(request->data, 0x20000u + 102u);
        // A tick that still writes its snapshot after the help request shows that the dialog was
        // not ended or blocked by it.
        backend.PostTimer(CDravikDlg::SIM_TIMER_ID);
      })
      .Then([&](HeadlessBackend& backend) {
        EXPECT_TRUE(SnapshotWritten());
        backend.PressKey(VK_ESCAPE);
      });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_FALSE(m_backend.ranDry());
}

TEST_F(ShellTest, ASnapshotThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  // A directory where the file should be: no rename can replace it.
  ASSERT_EQ(mkdir(m_scratch.File(SNAPSHOT_FILE_NAME).c_str(), 0755), 0);
  std::uint32_t stateAfterFirst = 0;
  ::testing::internal::CaptureStderr();
  // Two ticks are needed: the first provokes the report, and the second shows both that it is not
  // repeated and that the simulation still advances.
  m_backend.Then([](HeadlessBackend& backend) { backend.PostTimer(CDravikDlg::SIM_TIMER_ID); })
      .Then([&](HeadlessBackend& backend) {
        stateAfterFirst = g_randomState;
        backend.PostTimer(CDravikDlg::SIM_TIMER_ID);
      })
      .Then([&](HeadlessBackend& backend) {
        // The random state moves only if the simulation draws numbers, so a change proves that the
        // second tick did its work despite the failed write.
        EXPECT_NE(g_randomState, stateAfterFirst);
        EXPECT_EQ(Count(WM_PAINT), 3);  // the first showing and one a tick
        backend.PressKey(VK_ESCAPE);
      });
  const int status = RunProgram();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  // Counting newlines counts reports: two failed writes must yield a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("Dravik_60_150x150.dat"), std::string::npos) << err;
  // EISDIR is what rename gives when a plain file is to replace a directory.
  EXPECT_NE(err.find(std::strerror(EISDIR)), std::string::npos) << err;
}

// Every entry of a directory as lstat sees it, with a regular file's bytes.
std::map<std::string, std::pair<mode_t, std::string>> DirectoryState(const testing::ScratchDir& directory) {
  std::map<std::string, std::pair<mode_t, std::string>> state;
  for (const std::string& name : directory.Entries()) {
    // lstat describes a symbolic link itself, so replacing the link with a file would show as a
    // changed mode.
    struct stat info {};
    EXPECT_EQ(lstat(directory.File(name).c_str(), &info), 0) << name;
    // Only regular files are read: opening a named pipe for reading would block until a writer
    // came.
    state[name] = {info.st_mode, S_ISREG(info.st_mode) ? testing::ReadFile(directory.File(name)) : ""};
  }
  return state;
}

struct KeptCase {
  const char* name;
  bool asAnotherUser;  // run by nobody (uid 65534) rather than root
  std::function<void(const testing::ScratchDir&)> make;
  // The text expected between the file's name and the closing remark in the message, compared
  // character for character.
  std::string reason;
  friend std::ostream& operator<<(std::ostream& os, const KeptCase& c) { return os << c.name; }
};

class KeptSnapshotTest : public ShellTest, public ::testing::WithParamInterface<KeptCase> {};

// What `dravik run` refuses to replace, the window leaves alone too: it names
// the file once and runs on, and no pipe can hold it. The window runs in a
// process of its own, as it does for a user, so that a held one can be ended.
TEST_P(KeptSnapshotTest, IsLeftAloneAndNamedOnceWhileTheRunGoesOn) {
  const KeptCase& c = GetParam();
  if (c.asAnotherUser && geteuid() != 0) GTEST_SKIP() << "only root can run the window as another user";
  // The other user may make files here: what keeps the file is its mode alone.
  if (c.asAnotherUser) {
    ASSERT_EQ(chmod(m_scratch.path().c_str(), 0777), 0);
  }
  c.make(m_scratch);
  // Taken before the .stderr file is created, so that file has to be removed again before the
  // final comparison.
  const auto before = DirectoryState(m_scratch);
  std::uint32_t stateAfterFirst = 0;
  // Set by a step that runs in the child, on the child's copy of this variable. The parent's copy
  // stays false, so the child reports the outcome through its exit status.
  bool advanced = false;
  m_backend.Then([](HeadlessBackend& backend) { backend.PostTimer(CDravikDlg::SIM_TIMER_ID); })
      .Then([&](HeadlessBackend& backend) {
        stateAfterFirst = g_randomState;
        backend.PostTimer(CDravikDlg::SIM_TIMER_ID);
      })
      .Then([&](HeadlessBackend& backend) {
        advanced = g_randomState != stateAfterFirst;
        backend.PressKey(VK_ESCAPE);
      });
  const std::string errFile = m_scratch.File(".stderr");
  // Opened before the fork and before any change of user: the child can go on writing through the
  // descriptor, although mode 0600 would keep another user from opening the file.
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  // Text still buffered at the fork would exist in both processes and could come out twice.
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    const bool dropped =
        !c.asAnotherUser || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0);
    // 126 keeps a failed preparation apart from 1, which means that the window ended badly or its
    // second tick did not advance.
    if (!dropped || dup2(err, STDERR_FILENO) < 0) _exit(126);
    const int status = RunProgram();
    // _exit skips the exit handlers and static destructors inherited from the test process, which
    // are the parent's to run.
    _exit(status == 0 && advanced ? 0 : 1);
  }
  close(err);
  int raw = 0;
  // Real time, not the backend's clock: a window blocked in a system call would never reach its
  // next scripted step.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With WNOHANG, waitpid returns 0 while the child is still running, so this polls every 5 ms
  // until it ends or the deadline passes.
  while (waitpid(child, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      // Reaps the killed child, which would otherwise remain as a zombie.
      waitpid(child, &raw, 0);
      FAIL() << "the window is held: its two ticks did not end in 20 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0) << "the window did not end cleanly, or did not go on";
  const std::string said = testing::ReadFile(errFile);
  ASSERT_EQ(unlink(errFile.c_str()), 0);
  // The whole output is compared, so a second report or any other line on stderr fails as well.
  EXPECT_EQ(said, "dravik: cannot write snapshot 'Dravik_60_150x150.dat': " + c.reason +
                      " (the simulation goes on)\n");
  // Names, types, modes and contents must all match, which also rules out a leftover temporary
  // file.
  EXPECT_EQ(DirectoryState(m_scratch), before);
}

void MakeKept(const testing::ScratchDir& scratch, const std::string& name, mode_t mode) {
  testing::WriteFile(scratch.File(name), "precious\n");
  // The mode is set after writing, since a read-only file could not be opened for writing by an
  // ordinary user; chmod also sets it exactly, whatever the umask.
  ASSERT_EQ(chmod(scratch.File(name).c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptSnapshotTest,
    ::testing::Values(KeptCase{"NamedPipe", false,
                               [](const testing::ScratchDir& s) {
                                 ASSERT_EQ(mkfifo(s.File(SNAPSHOT_FILE_NAME).c_str(), 0666), 0);
                               },
                               "it is a named pipe, which would hold the window until something read it"},
                      KeptCase{"LinkToANamedPipe", false,
                               [](const testing::ScratchDir& s) {
                                 ASSERT_EQ(mkfifo(s.File("pipe").c_str(), 0666), 0);
                                 // The relative target is resolved from the link's own directory,
                                 // so it means the pipe made on the line above.
                                 ASSERT_EQ(symlink("pipe", s.File(SNAPSHOT_FILE_NAME).c_str()), 0);
                               },
                               "it is a named pipe, which would hold the window until something read it"},
                      KeptCase{"Device", false,
                               [](const testing::ScratchDir& s) {
                                 ASSERT_EQ(symlink("/dev/null", s.File(SNAPSHOT_FILE_NAME).c_str()), 0);
                               },
                               "it is not a regular file (a device or socket)"},
                      // Root too: the mode says that nobody should write it.
                      KeptCase{"ReadOnlyFile", false,
                               [](const testing::ScratchDir& s) { MakeKept(s, SNAPSHOT_FILE_NAME, 0444); },
                               "its mode 0444 lets nobody write it"},
                      KeptCase{"LinkToAReadOnlyFile", false,
                               [](const testing::ScratchDir& s) {
                                 // The modes differ between the cases, 0400 here and 0444 above,
                                 // so the message shows that the mode quoted is the target's and
                                 // not the link's.
                                 MakeKept(s, "kept", 0400);
                                 ASSERT_EQ(symlink("kept", s.File(SNAPSHOT_FILE_NAME).c_str()), 0);
                               },
                               "its mode 0400 lets nobody write it"},
                      // The user's own file, which the user made read-only.
                      KeptCase{"OwnReadOnlyFile", true,
                               [](const testing::ScratchDir& s) {
                                 MakeKept(s, SNAPSHOT_FILE_NAME, 0444);
                                 // Works because cases with another user run only when the test is
                                 // root. The file then belongs to the user who runs the window, so
                                 // its mode is the only obstacle.
                                 ASSERT_EQ(chown(s.File(SNAPSHOT_FILE_NAME).c_str(), 65534, 65534), 0);
                               },
                               "its mode 0444 lets nobody write it"},
                      // Replacing the file would need only the directory, which is the
                      // user's, but the file's owner said who writes it.
                      KeptCase{"FileOnlyItsOwnerMayWrite", true,
                               [](const testing::ScratchDir& s) { MakeKept(s, SNAPSHOT_FILE_NAME, 0644); },
                               std::strerror(EACCES)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
