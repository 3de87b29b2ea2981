#pragma once

#include "app/resource.h"
#include "platform/framework.h"

namespace dravik {

// The main dialog: shows the surface and drives the simulation with its timer.
class CDravikDlg : public CDialog {
 public:
  explicit CDravikDlg(CWnd* parent = nullptr);
  ~CDravikDlg() override;

  static constexpr UINT IDD = IDD_DRAVIK_DIALOG;
  static constexpr UINT_PTR SIM_TIMER_ID = 0x4000;

  BOOL OnInitDialog() override;

 protected:
  void DoDataExchange(CDataExchange* exchange) override;

  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnTimer(UINT_PTR id);

  HICON m_hIcon;

  DECLARE_MESSAGE_MAP()

 private:
  // A snapshot that cannot be written is said once; the simulation goes on.
  bool m_snapshotFailureReported = false;
};

}  // namespace dravik
