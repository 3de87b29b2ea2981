#include "app/Dravik.h"

#include "app/DravikDlg.h"

namespace dravik {

// F1 in the dialog is a command the dialog does not handle, so it comes here.
BEGIN_MESSAGE_MAP(CDravikApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CDravikApp::CDravikApp() = default;

CDravikApp::~CDravikApp() = default;

CDravikApp theApp;

BOOL CDravikApp::InitInstance() {
  CDravikDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog has been closed: end the application rather than start its
  // message loop.
  return FALSE;
}

}  // namespace dravik
