/*
 * Runs the simulation from a window timer and paints its frame. OnInitDialog sets up the display
 * and the simulation before it starts the timer; each tick then advances the simulation and asks
 * for a repaint, which OnPaint answers. Ticks and painting are messages of the same dialog, so a
 * slow tick delays painting.
 */
#include "app/DravikDlg.h"

#include <cstdio>

#include "app/window_tick.h"
#include "display/frame.h"
#include "display/presentation.h"
#include "simulation/driver.h"

namespace dravik {

CDravikDlg::CDravikDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CDravikDlg::~CDravikDlg() = default;

void CDravikDlg::DoDataExchange(CDataExchange* exchange) { CDialog::DoDataExchange(exchange); }

BEGIN_MESSAGE_MAP(CDravikDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CDravikDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  SetDisplayWindow(m_hWnd);
  ClearFrame();
  const int ticks = InitSimulation();
  // Whole milliseconds, rounded down: 60 ticks a second would give 16 ms. The rate must not be 0,
  // and above 1000 the period becomes 0.
  SetTimer(SIM_TIMER_ID, 1000 / ticks, nullptr);
  // No control to take the focus: the dialog manager keeps it.
  return TRUE;
}

void CDravikDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    // Integer division truncates towards zero, also when the icon is wider.
    const int x = (rect.right - rect.left - iconWidth + 1) / 2;
    // The + 1 rounds an odd margin up: height 35 with an icon of 32 gives (35 - 32 + 1) / 2 = 2.
    const int y = (rect.bottom - rect.top - iconHeight + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
  PresentFrame(dc, 0, 0);
}

HCURSOR CDravikDlg::OnQueryDragIcon() { return m_hIcon; }

void CDravikDlg::OnTimer(UINT_PTR id) {
  if (id != SIM_TIMER_ID) {
    CDialog::OnTimer(id);
    return;
  }
  const std::optional<std::string> failure = RunTick();
  // The flag is not cleared by a later success, so a second run of failures stays silent.
  if (failure && !m_snapshotFailureReported) {
    m_snapshotFailureReported = true;
    std::fprintf(stderr, "dravik: cannot write snapshot '%s': %s (the simulation goes on)\n",
                 SNAPSHOT_FILE_NAME, failure->c_str());
  }
  RequestRepaint();
}

}  // namespace dravik
