// The window layer on its own: message maps and command routing, the dialog
// manager, the message queue's order, and the bitmap copy.
#include "platform/framework.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless_backend.h"

namespace dravik {
namespace {

constexpr UINT IDD_PROBE = 500;
constexpr UINT ID_PROBE_COMMAND = 700;
// Neither message map below lists this command, so it passes through the dialog unhandled.
constexpr UINT ID_UNHANDLED_COMMAND = 701;
constexpr UINT WM_PROBE = 0x0400;

// The size is in dialog units, not pixels, and the font is one the platform layer doesn't know,
// which decides how the units are converted.
const DialogTemplate PROBE_DIALOGS[] = {{IDD_PROBE, LANG_ENGLISH_US, 0, 0, 100, 50, WS_POPUP | WS_CAPTION, 0,
                                         "Probe", "Some Other Font", 10, 0, false, 0}};
const ResourceScript PROBE_RESOURCES{PROBE_DIALOGS, {}, nullptr};

// The handlers of both dialog classes append here, so a test can compare what ran and in which
// order. SetUp empties it before each test.
std::vector<std::string> g_calls;

// A dialog whose handlers only record that they ran. It has no entries for OK and Cancel, so those
// fall through to CDialog, which ends the dialog.
class CProbeDlg : public CDialog {
 public:
  CProbeDlg() : CDialog(IDD_PROBE) {}

 protected:
  // The flag is false when data goes to the controls, as on opening, and true when it is read
  // back, as on OK.
  void DoDataExchange(CDataExchange* exchange) override {
    g_calls.push_back(exchange->m_bSaveAndValidate ? "exchange save" : "exchange load");
  }
  void OnTimer(UINT_PTR id) { g_calls.push_back("base timer " + std::to_string(id)); }
  void OnProbeCommand() { g_calls.push_back("base command"); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDlg, CDialog)
ON_WM_TIMER()
ON_COMMAND(ID_PROBE_COMMAND, &CProbeDlg::OnProbeCommand)
END_MESSAGE_MAP()

// Overrides the timer and Enter in its own table; the rest comes from the chain.
class CDerivedProbeDlg : public CProbeDlg {
 protected:
  void OnTimer(UINT_PTR id) { g_calls.push_back("derived timer " + std::to_string(id)); }
  void OnEnter() { g_calls.push_back("derived enter"); }

  DECLARE_MESSAGE_MAP()
};

// Lookup starts in this table and goes on to CProbeDlg's and then CDialog's. The timer entry
// therefore hides the base one, ID_PROBE_COMMAND is found one level down, and the IDOK entry keeps
// Enter from reaching the CDialog handler that would close the dialog.
BEGIN_MESSAGE_MAP(CDerivedProbeDlg, CProbeDlg)
ON_WM_TIMER()
ON_COMMAND(IDOK, &CDerivedProbeDlg::OnEnter)
END_MESSAGE_MAP()

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }

  // The backend must be declared before the session that is given it: members are constructed in
  // this order and destroyed in reverse, so the session goes first.
  HeadlessBackend m_backend;
  PlatformSession m_session{m_backend, PROBE_RESOURCES};
};

TEST_F(FrameworkTest, DerivedTablesOverrideAndChainToTheirBases) {
  // The steps must be queued before DoModal, because DoModal doesn't return until one of them
  // closes the dialog.
  m_backend
      .Then([](HeadlessBackend& backend) {
        backend.PostTimer(9);
        PostMessage(backend.window(), WM_COMMAND, ID_PROBE_COMMAND, 0);
        backend.PressKey(VK_RETURN);
      })
      .Then([](HeadlessBackend& backend) { backend.PressKey(VK_ESCAPE); });
  CDerivedProbeDlg dialog;
  EXPECT_EQ(dialog.DoModal(), static_cast<INT_PTR>(IDCANCEL));
  // Enter went to the derived table, so the dialog ran on until Escape.
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"exchange load", "derived timer 9", "base command", "derived enter"}));
}

TEST_F(FrameworkTest, OkExchangesDataBeforeEndingTheDialog) {
  // Without an IDOK entry in CProbeDlg, Enter reaches CDialog, which saves the data and then ends
  // with IDOK.
  m_backend.Then([](HeadlessBackend& backend) { backend.PressKey(VK_RETURN); });
  CProbeDlg dialog;
  EXPECT_EQ(dialog.DoModal(), static_cast<INT_PTR>(IDOK));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"exchange load", "exchange save"}));
}

TEST_F(FrameworkTest, CommandsTheDialogLeavesGoToTheApplication) {
  // Two empty requests count as equal. The fields are compared only when both sides hold a value,
  // so neither optional is dereferenced while empty.
  const auto same = [](const std::optional<HelpRequest>& a, const std::optional<HelpRequest>& b) {
    return a.has_value() == b.has_value() && (!a || (a->file == b->file && a->data == b->data));
  };
  // A request may already be recorded at this point, so the test compares before and after instead
  // of expecting none.
  const std::optional<HelpRequest> before = LastHelpRequest();
  std::optional<HelpRequest> afterUnhandled;
  m_backend
      .Then([](HeadlessBackend& backend) {
        PostMessage(backend.window(), WM_COMMAND, ID_UNHANDLED_COMMAND, 0);
      })
      .Then([&](HeadlessBackend& backend) {
        // Taken one step after the command was posted, once it has been handled, and before F1
        // records a request of its own.
        afterUnhandled = LastHelpRequest();
        backend.PressKey(VK_F1);
      })
      .Then([](HeadlessBackend& backend) { backend.PressKey(VK_ESCAPE); });
  CProbeDlg dialog;
  CWinApp* app = AfxGetApp();
  ASSERT_NE(app, nullptr);
  // The dialog is a local object, so the application must not keep pointing at it. Ending the
  // dialog is expected to reset this pointer.
  app->m_pMainWnd = &dialog;
  app->SetExecutable("/opt/probe/Probe.bin");
  EXPECT_EQ(dialog.DoModal(), static_cast<INT_PTR>(IDCANCEL));
  EXPECT_EQ(app->m_pMainWnd, nullptr);
  const std::optional<HelpRequest> request = LastHelpRequest();
  ASSERT_TRUE(request.has_value());
  // Nobody handles command 701: it is dropped, and asks for no help.
  EXPECT_TRUE(same(afterUnhandled, before));
  // The help file keeps the executable's folder and base name and swaps the extension for .HLP,
  // while m_pszExeName drops both folder and extension.
  EXPECT_EQ(request->file, "/opt/probe/Probe.HLP");
  // The help context is the dialog's template number, 500, added to the base for resources.
  EXPECT_EQ(request->data, HID_BASE_RESOURCE + IDD_PROBE);
  EXPECT_EQ(app->m_pszExeName, "Probe");
}

TEST_F(FrameworkTest, TheWindowTakesItsSizeFromTheTemplateAndItsFont) {
  m_backend.Then([](HeadlessBackend& backend) {
    // An unknown font has the system font's 8 x 16 pixels a character.
    EXPECT_EQ(backend.window()->surface.width, 200);
    // A horizontal unit is a quarter of the character width and a vertical one an eighth of its
    // height: 100 * 8 / 4 = 200 and 50 * 16 / 8 = 100.
    EXPECT_EQ(backend.window()->surface.height, 100);
    EXPECT_EQ(backend.window()->caption, "Probe");
    backend.PressKey(VK_ESCAPE);
  });
  CProbeDlg dialog;
  dialog.DoModal();
  EXPECT_FALSE(m_backend.ranDry());
}

TEST_F(FrameworkTest, AMissingTemplateMakesNoWindow) {
  // Template 501 isn't in PROBE_DIALOGS. DoModal then returns -1 at once, so no step is needed to
  // close anything.
  CDialog dialog(IDD_PROBE + 1);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(m_backend.window(), nullptr);
}

TEST_F(FrameworkTest, PostedMessagesComeBeforePaintsAndPaintsBeforeTimers) {
  std::vector<UINT> order;
  // The filter leaves out other traffic, such as that caused by the Escape key. The spy holds a
  // reference to the local vector, so it must be removed before the test returns.
  SetMessageSpy([&](const MSG& msg) {
    if (msg.message == WM_PROBE || msg.message == WM_PAINT || msg.message == WM_TIMER)
      order.push_back(msg.message);
  });
  m_backend
      .Then([](HeadlessBackend& backend) {
        // The requests are made in the reverse of the expected order: timer, paint, posted
        // message. The clock moves by exactly the timer's 10 ms, so all three are waiting together
        // and only their priority decides.
        SetTimer(backend.window(), 5, 10, nullptr);
        backend.AdvanceClock(std::chrono::milliseconds(10));
        InvalidateRect(backend.window(), nullptr, FALSE);
        PostMessage(backend.window(), WM_PROBE, 0, 0);
      })
      .Then([](HeadlessBackend& backend) { backend.PressKey(VK_ESCAPE); });
  CProbeDlg dialog;
  dialog.DoModal();
  SetMessageSpy(nullptr);
  // The first paint is the window's first showing.
  EXPECT_EQ(order, (std::vector<UINT>{WM_PAINT, WM_PROBE, WM_PAINT, WM_TIMER}));
}

TEST_F(FrameworkTest, AnEraseRequestSurvivesLaterRequestsWithoutOne) {
  std::vector<bool> erased;
  SetMessageSpy([&](const MSG& msg) {
    // The flag is read as the paint message passes the spy, while the erase request is still
    // pending.
    if (msg.message == WM_PAINT) erased.push_back(msg.hwnd->erasePending);
  });
  m_backend
      .Then([](HeadlessBackend& backend) {
        // These two requests merge into one paint, and the later FALSE must not cancel the earlier
        // TRUE. The lone FALSE in the next step shows that the flag was reset by that paint. The
        // first value in the expected list belongs to the window's first showing.
        InvalidateRect(backend.window(), nullptr, TRUE);
        InvalidateRect(backend.window(), nullptr, FALSE);
      })
      .Then([](HeadlessBackend& backend) { InvalidateRect(backend.window(), nullptr, FALSE); })
      .Then([](HeadlessBackend& backend) { backend.PressKey(VK_ESCAPE); });
  CProbeDlg dialog;
  dialog.DoModal();
  SetMessageSpy(nullptr);
  EXPECT_EQ(erased, (std::vector<bool>{true, true, false}));
}

// A 2 x 2 bitmap: top row red, green; bottom row blue, white (bytes B, G, R, 0).
constexpr std::uint8_t BITS[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};

struct CopyCase {
  // Becomes part of the test's name, so it must be unique and contain only letters, digits and
  // underscores.
  const char* name;
  LONG height;  // negative: top-down
  WORD bitCount;
  DWORD compression;
  UINT colourUse;
  UINT startScan;
  // The expected return value, the number of rows copied: 2 on success, 0 when the bitmap is
  // refused.
  int copied;
  std::uint32_t topLeft;  // what lands at the destination's top-left
};

class SetDIBitsTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SetDIBitsTest, CopiesOnlyUncompressed32BitBitmaps) {
  const CopyCase c = GetParam();
  // The 2 by 2 copy goes to (1, 1) of a 4 by 4 window, so pixel (0, 0) lies outside it and must
  // stay background.
  HWND window = CreateWindowRecord(nullptr, "", 4, 4);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{40, 2, c.height, 1, c.bitCount, c.compression, 0, 1, 1, 0, 0};
  EXPECT_EQ(SetDIBitsToDevice(&window->dc, 1, 1, 2, 2, 0, 0, c.startScan, 2, BITS, &info, c.colourUse),
            c.copied);
  // Row 1, column 1 of a surface 4 pixels wide is index 5.
  EXPECT_EQ(window->surface.pixels[1 * 4 + 1], c.topLeft);
  EXPECT_EQ(window->surface.pixels[0], DIALOG_BACKGROUND);
  DestroyWindowRecord(window);
}

// The same bytes serve every case. With a negative height the first stored row is the top one, so
// red lands top-left; with a positive height it is the bottom one, so blue does. The other four
// each change one property of the top-down case, must copy nothing, and leave the background
// showing.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, SetDIBitsTest,
    ::testing::Values(CopyCase{"TopDown", -2, 32, BI_RGB, DIB_RGB_COLORS, 0, 2, 0xFF0000},
                      CopyCase{"BottomUp", 2, 32, BI_RGB, DIB_RGB_COLORS, 0, 2, 0x0000FF},
                      CopyCase{"TwentyFourBits", -2, 24, BI_RGB, DIB_RGB_COLORS, 0, 0, DIALOG_BACKGROUND},
                      CopyCase{"Compressed", -2, 32, 3, DIB_RGB_COLORS, 0, 0, DIALOG_BACKGROUND},
                      CopyCase{"PaletteIndices", -2, 32, BI_RGB, 1, 0, 0, DIALOG_BACKGROUND},
                      CopyCase{"PartialBand", -2, 32, BI_RGB, DIB_RGB_COLORS, 1, 0, DIALOG_BACKGROUND}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dravik
