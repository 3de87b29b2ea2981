#include "platform/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

// Last: on X11 this brings in Xlib and its macros.
#include <SDL_syswm.h>

namespace dravik {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// A window destroyed by someone else (`xdotool windowclose`, say) answers every
// later request with an error, and Xlib's default handler ends the process on
// the first. The same goes for requests still in flight when our own window is
// destroyed at the end. Errors about our windows are expected; the rest go on
// to the handler that was there before.
SdlBackend* g_x11Backend = nullptr;
int (*g_previousXErrorHandler)(Display*, XErrorEvent*) = nullptr;

int TolerateLostWindows(Display* display, XErrorEvent* error) {
  const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (gone && g_x11Backend != nullptr && g_x11Backend->MarkLost(error->resourceid)) return 0;
  return g_previousXErrorHandler != nullptr ? g_previousXErrorHandler(display, error) : 0;
}
#endif

// The picture is kept in 0x00RRGGBB words, which is SDL's RGB888.
constexpr Uint32 SURFACE_FORMAT = SDL_PIXELFORMAT_RGB888;

SDL_Surface* IconSurface(HICON icon, int size) {
  const IconImage* image = icon != nullptr ? ChooseIconImage(*icon, size) : nullptr;
  if (image == nullptr) return nullptr;
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, image->width, image->height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return nullptr;
  for (int y = 0; y < image->height; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < image->width; ++x) row[x] = 0xFF000000u | IconPixel(*image, x, y);
  }
  return surface;
}

WPARAM VirtualKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_F1:
      return VK_F1;
    case SDLK_F4:
      return VK_F4;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_PLUS:
    case SDLK_EQUALS:
      return VK_OEM_PLUS;
    case SDLK_MINUS:
      return VK_OEM_MINUS;
    case SDLK_KP_PLUS:
      return VK_ADD;
    case SDLK_KP_MINUS:
      return VK_SUBTRACT;
    default:
      // Letters and digits: their upper-case ASCII codes, as virtual keys are.
      if (key >= SDLK_a && key <= SDLK_z) return 'A' + static_cast<WPARAM>(key - SDLK_a);
      if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>(key);
      return 0;
  }
}

}  // namespace

SdlBackend::~SdlBackend() {
  // SDL would hide a lost window and wait for a confirmation that never
  // comes: then leave the connection for the process's end to close.
  if (m_connected && !m_windowLost) SDL_Quit();
#if defined(SDL_VIDEO_DRIVER_X11)
  if (g_x11Backend == this) {
    XSetErrorHandler(g_previousXErrorHandler);
    g_x11Backend = nullptr;
  }
#endif
}

std::string SdlBackend::Connect() {
  // Ctrl+C and kill end the program as they end any other; a simulation window
  // is no reason to keep the screen saver away.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A 576 x 419 picture ten times a second needs no graphics driver: plain
  // shared-memory images are cheaper, and exactly the colours we drew.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool driverChosen = chosen != nullptr && *chosen != '\0';
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool hasX11 = x11 != nullptr && *x11 != '\0';
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  if (!driverChosen) {
    if (!hasX11 && !hasWayland) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    // Probing Wayland where there is none prints its own complaint.
    if (!hasWayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
#if defined(SDL_VIDEO_DRIVER_X11)
  // Before SDL starts: it keeps the handler it finds and puts it back when it
  // quits, just before its last requests reach the server.
  if (g_x11Backend == nullptr) {
    g_x11Backend = this;
    g_previousXErrorHandler = XSetErrorHandler(TolerateLostWindows);
  }
#endif
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    return hasX11 && !hasWayland && !driverChosen ? std::string("cannot reach display '") + x11 + "'"
                                                  : std::string(SDL_GetError());
  }
  m_connected = true;
  // Where no display answers, SDL falls back to drawing into memory: a window
  // nobody sees, unless that is what was asked for.
  const std::string driver = SDL_GetCurrentVideoDriver();
  if (!driverChosen && (driver == "offscreen" || driver == "dummy")) {
    SDL_Quit();
    m_connected = false;
    return "no display answers";
  }
  return {};
}

TimePoint SdlBackend::Now() { return std::chrono::steady_clock::now(); }

bool SdlBackend::OpenWindow(Window& window, int x, int y) {
  auto native = std::make_unique<NativeWindow>();
  native->window = SDL_CreateWindow(window.caption.c_str(), x, y, window.surface.width, window.surface.height,
                                    SDL_WINDOW_HIDDEN | (window.resizable ? SDL_WINDOW_RESIZABLE : 0));
  // The software renderer unless SDL_RENDER_DRIVER asks for another.
  if (native->window != nullptr)
    native->renderer = SDL_CreateRenderer(native->window, -1, SDL_RENDERER_SOFTWARE);
  if (native->renderer != nullptr) {
    native->texture = SDL_CreateTexture(native->renderer, SURFACE_FORMAT, SDL_TEXTUREACCESS_STREAMING,
                                        window.surface.width, window.surface.height);
  }
  if (native->texture == nullptr) {
    if (native->renderer != nullptr) SDL_DestroyRenderer(native->renderer);
    if (native->window != nullptr) SDL_DestroyWindow(native->window);
    return false;
  }
  m_windows[SDL_GetWindowID(native->window)] = &window;
  WatchForLoss(window, *native);
  window.backendData = native.release();
  return true;
}

void SdlBackend::WatchForLoss(Window&, NativeWindow& native) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(native.window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  native.xWindow = info.info.x11.window;
  m_xWindows.insert(native.xWindow);
  // The window's own DestroyNotify comes as a window-system event.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#else
  (void)native;
#endif
}

bool SdlBackend::MarkLost(unsigned long xWindow) {
  if (!m_xWindows.contains(xWindow)) return false;
  for (const auto& [id, window] : m_windows) {
    auto* native = static_cast<NativeWindow*>(window->backendData);
    if (native != nullptr && native->xWindow == xWindow) native->lost = m_windowLost = true;
  }
  return true;
}

void SdlBackend::ReportLosses() {
  for (const auto& [id, window] : m_windows) {
    auto* native = static_cast<NativeWindow*>(window->backendData);
    // A window that is gone ends like one closed by its close box.
    if (native != nullptr && native->lost && !native->lossReported) {
      native->lossReported = true;
      PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  }
}

void SdlBackend::ShowWindow(Window& window) {
  auto* native = static_cast<NativeWindow*>(window.backendData);
  SDL_ShowWindow(native->window);
  SDL_RaiseWindow(native->window);
  // Without a window manager nobody else gives the new window the keyboard.
  SDL_SetWindowInputFocus(native->window);
}

void SdlBackend::CloseWindow(Window& window) {
  auto* native = static_cast<NativeWindow*>(window.backendData);
  if (native == nullptr) return;
  m_windows.erase(SDL_GetWindowID(native->window));
  // Hiding a window waits for the server to confirm, which a lost window never
  // does: leave its remains to the process's end.
  if (!native->lost) {
    SDL_DestroyTexture(native->texture);
    SDL_DestroyRenderer(native->renderer);
    SDL_DestroyWindow(native->window);
  }
  delete native;
  window.backendData = nullptr;
}

void SdlBackend::UpdateIcons(Window& window) {
  auto* native = static_cast<NativeWindow*>(window.backendData);
  // SDL takes one picture per window; the big icon is the better one for a
  // desktop to scale, the small one serves when there is no big one.
  HICON icon = window.bigIcon != nullptr ? window.bigIcon : window.smallIcon;
  if (native == nullptr || icon == nullptr) return;
  if (SDL_Surface* surface = IconSurface(icon, GetSystemMetrics(SM_CXICON))) {
    SDL_SetWindowIcon(native->window, surface);
    SDL_FreeSurface(surface);
  }
}

void SdlBackend::UpdateCaption(Window& window) {
  auto* native = static_cast<NativeWindow*>(window.backendData);
  if (native == nullptr || native->lost) return;
  SDL_SetWindowTitle(native->window, window.caption.c_str());
}

void SdlBackend::Present(Window& window) {
  auto* native = static_cast<NativeWindow*>(window.backendData);
  if (native == nullptr || native->lost || window.surface.width == 0 || window.surface.height == 0) return;
  // A resized window's surface has a new size; the texture follows it.
  int textureWidth = 0;
  int textureHeight = 0;
  SDL_QueryTexture(native->texture, nullptr, nullptr, &textureWidth, &textureHeight);
  if (textureWidth != window.surface.width || textureHeight != window.surface.height) {
    SDL_Texture* texture = SDL_CreateTexture(native->renderer, SURFACE_FORMAT, SDL_TEXTUREACCESS_STREAMING,
                                             window.surface.width, window.surface.height);
    if (texture == nullptr) return;
    SDL_DestroyTexture(native->texture);
    native->texture = texture;
  }
  SDL_UpdateTexture(native->texture, nullptr, window.surface.pixels.data(),
                    window.surface.width * static_cast<int>(sizeof(std::uint32_t)));
  SDL_RenderClear(native->renderer);
  SDL_RenderCopy(native->renderer, native->texture, nullptr, nullptr);
  SDL_RenderPresent(native->renderer);
}

void SdlBackend::TimerSet(Window&, UINT_PTR, UINT) {}

void SdlBackend::WaitForInput(std::optional<TimePoint> deadline) {
  int timeout = -1;
  if (deadline) {
    // Rounded up, so that the timer is due when the wait ends.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, timeout) != 0) {
    Deliver(event);
    while (SDL_PollEvent(&event) != 0) Deliver(event);
  }
  ReportLosses();
}

void SdlBackend::Deliver(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (event.type == SDL_SYSWMEVENT) {
    const SDL_SysWMmsg* message = event.syswm.msg;
    if (message != nullptr && message->subsystem == SDL_SYSWM_X11 &&
        message->msg.x11.event.type == DestroyNotify) {
      MarkLost(message->msg.x11.event.xdestroywindow.window);
    }
    return;
  }
#endif
  const Uint32 windowId = event.type == SDL_KEYDOWN       ? event.key.windowID
                          : event.type == SDL_WINDOWEVENT ? event.window.windowID
                                                          : 0;
  const auto found = m_windows.find(windowId);
  if (found == m_windows.end()) return;
  Window* window = found->second;

  if (event.type == SDL_KEYDOWN) {
    if (const WPARAM key = VirtualKey(event.key.keysym.sym); key != 0) {
      PostMessage(window, (event.key.keysym.mod & KMOD_ALT) != 0 ? WM_SYSKEYDOWN : WM_KEYDOWN, key, 0);
    }
    return;
  }
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      window->iconic = true;
      InvalidateRect(window, nullptr, TRUE);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      window->iconic = false;
      InvalidateRect(window, nullptr, TRUE);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
      InvalidateRect(window, nullptr, TRUE);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (window->resizable) ClientResized(window, event.window.data1, event.window.data2);
      break;
    default:
      break;
  }
}

}  // namespace dravik

// Entry of the window module (see platform/sdl_module.h).
extern "C" dravik::Backend* DravikConnectSdlBackend(std::string* reason) {
  auto backend = std::make_unique<dravik::SdlBackend>();
  *reason = backend->Connect();
  return reason->empty() ? backend.release() : nullptr;
}
