/*
 * Routes messages through chained message maps to the handlers of windows, dialogs and the
 * application, and runs the loops that feed them. A message enters WindowProc, which tries the map
 * and falls back to DefWindowProc; WM_COMMAND goes through OnCommand instead, where a dialog
 * offers an unhandled command to its parent and then to the application. DoModal creates the
 * window, loops until EndDialog and destroys it again. AfxWinMain needs a CWinApp constructed
 * beforehand, since it finds it through g_app.
 */
#include "platform/framework.h"

#include <cstring>

namespace dravik {

namespace {

// The application constructed last wins. A destructor clears the pointer only if it still points
// at its own object.
CWinApp* g_app = nullptr;

struct BaseUnits {
  int x;  // average character width, pixels
  int y;  // character height, pixels
};

// Dialog units are quarters of the dialog font's average character width and
// eighths of its height. We draw no text, so only the fonts' metrics matter.
BaseUnits DialogBaseUnits(const char* fontName, int pointSize) {
  // With {6, 13}, a template of 100 x 80 units becomes 100 * 6 / 4 = 150 by 80 * 13 / 8 = 130
  // pixels.
  if (fontName != nullptr && std::strcmp(fontName, "MS Sans Serif") == 0 && pointSize == 8) return {6, 13};
  return {8, 16};
}

}  // namespace

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT id) {
  for (; map != nullptr; map = map->base) {
    for (const MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
      // The id counts for WM_COMMAND only; for other messages the first entry with the message
      // wins, whatever its id.
      if (entry->message == message && (message != WM_COMMAND || entry->id == id)) return entry;
    }
  }
  return nullptr;
}

// The null base ends the walk in FindMessageEntry.
const MessageMap* CCmdTarget::GetThisMessageMap() {
  static const MessageMapEntry entries[] = {{0, 0, nullptr}};
  static const MessageMap map{nullptr, entries};
  return &map;
}

bool CCmdTarget::OnCmdMsg(UINT id) {
  const MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), WM_COMMAND, id);
  if (entry == nullptr) return false;
  entry->handler(*this, id, 0);
  return true;
}

// CWnd handles nothing itself: its On... members are there for derived classes
// to pass a message back to the default procedure.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Only a window whose modal run was cut short outlives its run.
  if (m_hWnd != nullptr) {
    // The backend lets go of the window before its record is destroyed, and is asked only inside a
    // session, because CurrentBackend is valid only there.
    if (InSession()) CurrentBackend().CloseWindow(*m_hWnd);
    DestroyWindowRecord(m_hWnd);
  }
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

BOOL CWnd::IsIconic() const { return ::dravik::IsIconic(m_hWnd); }

void CWnd::GetClientRect(RECT* rect) const { ::dravik::GetClientRect(m_hWnd, rect); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::dravik::SendMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::InvalidateRect(const RECT* rect, BOOL erase) { ::dravik::InvalidateRect(m_hWnd, rect, erase); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  return ::dravik::SetTimer(m_hWnd, id, elapse, callback);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers may send messages of their own; Default() must see the one at hand.
  const MSG outer = m_currentMsg;
  m_currentMsg = MSG{m_hWnd, message, wParam, lParam};
  LRESULT result = 0;
  // Commands skip the plain lookup, which would pass id 0 and miss their entries; OnCommand looks
  // them up by the id in wParam.
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) result = DefWindowProc(message, wParam, lParam);
  } else if (const MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), message, 0)) {
    result = entry->handler(*this, wParam, lParam);
  } else {
    result = DefWindowProc(message, wParam, lParam);
  }
  m_currentMsg = outer;
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(m_hWnd, &paint);
      EndPaint(m_hWnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
      FillBackground(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_SETICON: {
      if (m_hWnd == nullptr) return 0;
      // Any wParam other than ICON_BIG selects the small icon. The icon replaced is returned, and
      // so becomes the result of SetIcon.
      HICON& slot = wParam == ICON_BIG ? m_hWnd->bigIcon : m_hWnd->smallIcon;
      const HICON previous = slot;
      slot = reinterpret_cast<HICON>(lParam);
      CurrentBackend().UpdateIcons(*m_hWnd);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_SYSKEYDOWN:
      // Closing goes step by step, WM_SYSKEYDOWN to WM_SYSCOMMAND to WM_CLOSE, each sent anew so
      // that a message map can step in at any stage.
      if (wParam == VK_F4) SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // Windows reserves the low four bits of a system command for itself, so they are masked off:
      // 0xF063 still counts as SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

LRESULT CWnd::Default() {
  return DefWindowProc(m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam)); }

void CWnd::OnPaint() { Default(); }

void CWnd::OnTimer(UINT_PTR) { Default(); }

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {
  // OnHelp adds this to HID_BASE_RESOURCE, so a dialog's help context follows from its template id
  // unless it is changed.
  m_nIDHelp = templateId;
}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  const DialogTemplate* dialog = FindDialogTemplate(CurrentResources(), m_nIDTemplate);
  // A dialog that already has a window is refused too, so DoModal cannot be nested on one object.
  if (dialog == nullptr || m_hWnd != nullptr) return -1;
  const BaseUnits units = DialogBaseUnits(dialog->fontName, dialog->pointSize);
  m_hWnd = CreateWindowRecord(this, dialog->caption, MulDiv(dialog->cx, units.x, 4),
                              MulDiv(dialog->cy, units.y, 8));
  if (!CurrentBackend().OpenWindow(*m_hWnd, MulDiv(dialog->x, units.x, 4), MulDiv(dialog->y, units.y, 8))) {
    DestroyWindowRecord(m_hWnd);
    m_hWnd = nullptr;
    return -1;
  }

  // Set before WM_INITDIALOG, so that an EndDialog called during initialisation sticks: the window
  // is then never shown, the loop is skipped and its result is returned.
  m_modalRunning = true;
  m_modalResult = -1;
  SendMessage(WM_INITDIALOG, 0, 0);
  // A modal dialog shows itself once initialised, whatever its template says.
  if (m_modalRunning) {
    m_hWnd->visible = true;
    CurrentBackend().ShowWindow(*m_hWnd);
    ::dravik::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  while (m_modalRunning) {
    MSG msg;
    GetMessage(msg);
    // Dialog keys are taken out first; a key turned into a command is not dispatched as well.
    if (!IsDialogMessage(msg)) DispatchMessage(msg);
  }

  // Hiding and destroying the window takes its timers with it.
  CurrentBackend().CloseWindow(*m_hWnd);
  DestroyWindowRecord(m_hWnd);
  m_hWnd = nullptr;
  // Run, OnHelp and WinHelp follow m_pMainWnd, so it must not keep pointing at a dialog that has
  // ended.
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
  return m_modalResult;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

// Only records the result. The window stays valid for the rest of the current handler, and DoModal
// destroys it once its loop sees the flag.
void CDialog::EndDialog(int result) {
  m_modalResult = result;
  m_modalRunning = false;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The close box, Alt+F4 and the system menu's Close all arrive as WM_CLOSE.
  if (message == WM_CLOSE) {
    // Sent as a command rather than calling EndDialog, so that closing runs the same handler as
    // Escape, including a derived class's own.
    SendMessage(WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// The order is the dialog, its parent, then the application. ID_HELP from F1 has no entry in
// CDialog's map, so it can travel on to an application that lists it.
bool CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return true;
  const UINT id = LOWORD(wParam);
  if (m_pParentWnd != nullptr && m_pParentWnd->OnCmdMsg(id)) return true;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(id);
}

bool CDialog::IsDialogMessage(const MSG& msg) {
  if (msg.hwnd != m_hWnd || msg.message != WM_KEYDOWN) return false;
  switch (msg.wParam) {
    case VK_RETURN:
      SendMessage(WM_COMMAND, IDOK, 0);
      return true;
    case VK_ESCAPE:
      SendMessage(WM_COMMAND, IDCANCEL, 0);
      return true;
    case VK_F1:
      SendMessage(WM_COMMAND, ID_HELP, 0);
      return true;
    default:
      return false;
  }
}

// The handle is copied so that the destructor ends painting on the same window, even if wnd has
// lost its handle by then.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { m_hDC = BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName)
    : m_pszAppName(appName != nullptr ? appName : ""), m_nameGiven(appName) {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  // Tested before each message, so without a main window the loop never starts and ExitInstance
  // gives the status at once.
  while (m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr) {
    MSG msg;
    GetMessage(msg);
    DispatchMessage(msg);
  }
  return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

HICON CWinApp::LoadIcon(UINT id) const { return FindIcon(CurrentResources(), id); }

void CWinApp::OnHelp() {
  const UINT helpId = m_pMainWnd != nullptr ? m_pMainWnd->m_nIDHelp : 0;
  WinHelp(HID_BASE_RESOURCE + helpId, HELP_CONTEXT);
}

void CWinApp::WinHelp(DWORD data, UINT command) {
  ::dravik::WinHelp(m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr, m_pszHelpFilePath.c_str(), command,
                    data);
}

void CWinApp::SetExecutable(const std::string& executablePath) {
  const std::size_t slash = executablePath.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = executablePath.find_last_of('.');
  // A dot in a directory name is no extension: "/opt/v1.2/tool" gives the name "tool" and the help
  // file "/opt/v1.2/tool.HLP", while "bin/tool.exe" gives "tool" and "bin/tool.HLP".
  if (dot == std::string::npos || dot < nameStart) dot = executablePath.size();
  m_pszExeName = executablePath.substr(nameStart, dot - nameStart);
  if (!m_nameGiven) m_pszAppName = m_pszExeName;
  m_pszHelpFilePath = executablePath.substr(0, dot) + ".HLP";
}

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain(int argc, char** argv, Backend& backend, const ResourceScript& resources) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  // Must come before InitInstance, where a dialog may already need the backend and resources; it
  // lasts until ExitInstance or Run has returned.
  PlatformSession session(backend, resources);
  app->SetExecutable(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  // An application whose whole life is a modal dialog returns FALSE here and
  // never enters its own message loop.
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

}  // namespace dravik
