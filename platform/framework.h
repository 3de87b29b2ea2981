#pragma once

#include <string>

#include "platform/backend.h"
#include "platform/message_map.h"
#include "platform/resources.h"
#include "platform/user.h"

// The class framework of the shell: windows and dialogs wired through message
// maps, the paint context, and the application object with its entry point.
namespace dravik {

class CWinApp;

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  HICON SetIcon(HICON icon, BOOL bigIcon);
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD));

  // Every message for this window comes in here: the message map first, then
  // the default procedure.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  // Help context of this window, relative to HID_BASE_RESOURCE.
  UINT m_nIDHelp = 0;

 protected:
  // What the window does with a message no map entry takes.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default procedure for the message being handled now.
  LRESULT Default();
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);

  void OnPaint();
  void OnTimer(UINT_PTR id);

  DECLARE_MESSAGE_MAP()

 private:
  MSG m_currentMsg{};
};

// Data exchange between a dialog and its members; this dialog has none, so the
// exchange only knows its direction.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate)
      : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the window from the template, initialises it, shows it and runs
  // the dialog's own message loop until EndDialog. Returns the value given
  // to EndDialog, or -1 if the window could not be made.
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

 protected:
  virtual void DoDataExchange(CDataExchange* exchange);
  virtual void OnOK();
  virtual void OnCancel();

  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
  // The dialog manager: keys that mean OK, Cancel or Help become those commands.
  bool IsDialogMessage(const MSG& msg);

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()

 private:
  bool m_modalRunning = false;
  int m_modalResult = -1;
};

class CDC {
 public:
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::dravik::DrawIcon(m_hDC, x, y, icon); }

  HDC m_hDC = nullptr;
};

// Painting bound to a scope: begins on construction, ends on destruction.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

class CWinApp : public CCmdTarget {
 public:
  // The name defaults to the executable's file name without its extension.
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();
  // The application's own message loop, for applications whose InitInstance
  // returns TRUE: runs while the main window lives.
  virtual int Run();
  virtual int ExitInstance();

  HICON LoadIcon(UINT id) const;
  // Help for the active window: its context in the application's help file.
  void OnHelp();
  virtual void WinHelp(DWORD data, UINT command = HELP_CONTEXT);

  // Names the application after the executable at `executablePath`.
  void SetExecutable(const std::string& executablePath);

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
  std::string m_pszExeName;
  std::string m_pszHelpFilePath;

  DECLARE_MESSAGE_MAP()

 private:
  bool m_nameGiven;
};

CWinApp* AfxGetApp();

// The entry point: names the application after argv[0], calls InitInstance,
// and returns the status the process should end with.
int AfxWinMain(int argc, char** argv, Backend& backend, const ResourceScript& resources);

}  // namespace dravik
