/*
 * Sets the process's DPI awareness and reads the DPI of a window or a point, trying the newest
 * system call first and falling back step by step. Functions are found by name at run time, so the
 * program still starts on a Windows that lacks them. A point, or a window whose own DPI cannot be
 * had, is mapped to its monitor, and monitorDpi() ends at 96 if nothing answers.
 */
#include "platform/win32_dpi.h"

namespace krv::win {
namespace {

using SetContextFn = BOOL(WINAPI*)(HANDLE);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using WindowDpiFn = UINT(WINAPI*)(HWND);
using MonitorDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// DPI_AWARENESS_CONTEXT values and PROCESS_PER_MONITOR_DPI_AWARE.
const auto kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const auto kPerMonitor = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
constexpr int kProcessPerMonitor = 2;
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

template <typename Fn>
Fn lookup(const wchar_t* module, const char* name, bool load = false) {
  // The loaded module is never released, as the returned pointer needs it to stay.
  HMODULE m = load ? LoadLibraryW(module) : GetModuleHandleW(module);
  if (!m) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

int monitorDpi(HMONITOR monitor) {
  // Windows 8.1 and later; the screen's own DPI before that.
  if (auto get = lookup<MonitorDpiFn>(L"shcore.dll", "GetDpiForMonitor", true); get && monitor) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get(monitor, kEffectiveDpi, &x, &y)) && x > 0) return static_cast<int>(x);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

void becomeDpiAware() {
  if (auto set = lookup<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // Access denied means the awareness was already set, for instance by the manifest, and that
    // setting stands.
    if (set(kPerMonitorV2) || GetLastError() == ERROR_ACCESS_DENIED) return;
    if (set(kPerMonitor) || GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (auto set = lookup<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness", true)) {
    const HRESULT hr = set(kProcessPerMonitor);
    if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

int windowDpi(HWND hwnd) {
  if (auto get = lookup<WindowDpiFn>(L"user32.dll", "GetDpiForWindow")) {
    // Zero means the handle is not a valid window.
    if (const UINT dpi = get(hwnd); dpi > 0) return static_cast<int>(dpi);
  }
  return monitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

int pointDpi(POINT pt) { return monitorDpi(MonitorFromPoint(pt, MONITOR_DEFAULTTOPRIMARY)); }

}  // namespace krv::win
