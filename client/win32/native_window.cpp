#include <windows.h>

#include "win32/native_window.h"
// after windows.h
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "ui/icon_cache.h"
#include "win32/folder_picker.h"
#include "win32/gdi_canvas.h"
#include "win32/window_text.h"

namespace krv::win {
namespace {

constexpr const wchar_t* kClassName = L"KRVNativeClient044";
constexpr const wchar_t* kTitle = L"KRV Client - Korvane";
constexpr DWORD kWindowStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr UINT_PTR kRepaintTimer = 1;
constexpr UINT kRepaintMillis = 1400;

static_assert(kWindowStyle == 0x920a0000u);
static_assert(kEditStyle == 0x50810080u);

// The window's state and its link to the window system.
struct NativeWindow final : ui::WindowHost {
  explicit NativeWindow(std::function<AppSnapshot()> snapshot)
      : ui(*this, std::move(snapshot)), icons(ui::decodeIconPNG, [this] {
          // From an icon fetch's task: InvalidateRect may be called from any thread.
          if (HWND h = paintTarget.load()) InvalidateRect(h, nullptr, FALSE);
        }) {}

  void redraw() override {
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
  }
  void showEdits(bool show) override {
    if (!editPath) return;
    if (!show) {
      dropFocus(editPath);
      dropFocus(editURL);
    }
    ShowWindow(editPath, show ? SW_SHOW : SW_HIDE);
    ShowWindow(editURL, show ? SW_SHOW : SW_HIDE);
  }
  // A field that cannot be seen must not take the typing: the keyboard
  // focus goes back to the window.
  void dropFocus(HWND edit) const {
    if (GetFocus() == edit) SetFocus(hwnd);
  }
  void moveEdits(ui::nRect path, ui::nRect url, ui::nRect visible) override {
    if (!editPath) return;
    // Every paint of the settings page places the fields; only a change
    // reaches the window system, so the fields do not flicker.
    const Placement now{path, url, visible};
    if (placed && *placed == now) return;
    placed = now;
    place(editPath, path, visible);
    place(editURL, url, visible);
  }
  // Moves a field and cuts it to the part inside `visible` (none: hidden).
  void place(HWND edit, ui::nRect r, ui::nRect visible) const {
    MoveWindow(edit, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, TRUE);
    const ui::nRect in{std::max(r.Left, visible.Left), std::max(r.Top, visible.Top),
                       std::min(r.Right, visible.Right), std::min(r.Bottom, visible.Bottom)};
    if (in.empty()) dropFocus(edit);
    if (in == r) {
      SetWindowRgn(edit, nullptr, TRUE);
      return;
    }
    // The region is in the field's own coordinates; the system owns it after.
    HRGN region = in.empty() ? CreateRectRgn(0, 0, 0, 0)
                             : CreateRectRgn(in.Left - r.Left, in.Top - r.Top, in.Right - r.Left,
                                             in.Bottom - r.Top);
    if (region && !SetWindowRgn(edit, region, TRUE)) DeleteObject(region);
  }
  void captureMouse() override { SetCapture(hwnd); }
  void releaseMouse() override { ReleaseCapture(); }
  void trackMouseLeave() override {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
    TrackMouseEvent(&track);
  }
  void minimize() override { ShowWindow(hwnd, SW_MINIMIZE); }
  void destroy() override { DestroyWindow(hwnd); }
  std::string pathText() override { return editPath ? getText(editPath) : std::string(); }
  std::string urlText() override { return editURL ? getText(editURL) : std::string(); }
  void setPathText(const std::string& text) override {
    if (editPath) putText(editPath, text);
  }
  bool confirmInstall(const std::string& question) override {
    auto text = ptr(question);
    if (!text) return false;
    // Modal to the window; its own loop keeps the window painting.
    return MessageBoxW(hwnd, text->c_str(), L"Confirm AMS2 installation",
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  Result<std::string> pickFolder() override { return win::pickFolder(hwnd); }
  bool openURL(const std::string& url) override {
    auto wide = ptr(url);
    if (!wide) return false;
    auto result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  struct Placement {
    ui::nRect path, url, visible;
    bool operator==(const Placement&) const = default;
  };

  HWND hwnd = nullptr;
  HWND editPath = nullptr;
  HWND editURL = nullptr;
  std::optional<Placement> placed;
  // The window for repaint requests from other threads; cleared before
  // the window's state goes away.
  std::atomic<HWND> paintTarget{nullptr};
  FontCache fonts;
  ui::nUI ui;
  ui::IconCache icons;
};

// The one window of the process; messages that arrive before it exists are
// answered with 0.
NativeWindow* g_window = nullptr;

void drawOn(NativeWindow& w, HDC dc) {
  GdiCanvas canvas(dc, w.fonts);
  w.ui.draw(canvas);
}

// Every paint draws the whole window into a fresh off-screen bitmap and
// copies it in one BitBlt; without a memory context or bitmap it draws
// straight onto the window.
void paint(NativeWindow& w) {
  PAINTSTRUCT ps{};
  HDC hdc = BeginPaint(w.hwnd, &ps);
  if (hdc) {
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem) {
      drawOn(w, hdc);
    } else if (HBITMAP bmp = CreateCompatibleBitmap(hdc, w.ui.width, w.ui.height); !bmp) {
      drawOn(w, hdc);
      DeleteDC(mem);
    } else {
      HGDIOBJ old = SelectObject(mem, bmp);
      drawOn(w, mem);
      BitBlt(hdc, 0, 0, w.ui.width, w.ui.height, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
    }
  }
  EndPaint(w.hwnd, &ps);
}

LRESULT frameHit(NativeWindow& w, LPARAM lParam) {
  RECT rc{};
  GetWindowRect(w.hwnd, &rc);
  return ui::frameHitTest(GET_X_LPARAM(lParam) - rc.left, GET_Y_LPARAM(lParam) - rc.top,
                          rc.right - rc.left, rc.bottom - rc.top, w.ui.width);
}

void wheel(NativeWindow& w, WPARAM wParam, LPARAM lParam) {
  RECT rc{};
  GetWindowRect(w.hwnd, &rc);
  w.ui.wheel(GET_X_LPARAM(lParam) - rc.left, GET_Y_LPARAM(lParam) - rc.top,
             GET_WHEEL_DELTA_WPARAM(wParam));
}

LRESULT CALLBACK nWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!g_window) return 0;
  NativeWindow& w = *g_window;
  switch (msg) {
    case WM_CREATE:
      w.hwnd = hwnd;
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      w.ui.resize(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_PAINT:
      paint(w);
      return 0;
    case WM_CLOSE:
      if (const AppSnapshot s = w.ui.snapshot(); s.Job.Active) {
        w.ui.showMsg(ui::closeRefusal(s.Job), ui::MsgKind::Error);
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // every paint covers every pixel
    case WM_NCCALCSIZE:
      if (wParam) return 0;  // the whole window is client area: no frame, no caption
      break;
    case WM_NCHITTEST:
      return frameHit(w, lParam);
    case WM_GETMINMAXINFO: {
      // Below this size nothing could be laid out; the frame stops there.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {ui::kMinDrawWidth, ui::kMinDrawHeight};
      return 0;
    }
    case WM_TIMER:
      w.redraw();
      return 0;
    case WM_MOUSEMOVE:
      w.ui.mouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONDOWN:
      w.ui.leftDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
      w.ui.leftUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_MOUSEWHEEL:
      wheel(w, wParam, lParam);
      return 0;
    case WM_MOUSELEAVE:
      w.ui.mouseLeave();
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the pointer in the middle of a press (a
      // dialog, the system's task switcher): the press ends without a click.
      if (reinterpret_cast<HWND>(lParam) != hwnd) w.ui.captureLost();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The work area (the screen without the task bar) of the monitor that holds
// the window's usual place.
ui::nRect workArea() {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(MonitorFromPoint({100, 78}, MONITOR_DEFAULTTOPRIMARY), &info)) {
    return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  }
  RECT r{0, 0, 1190 + 100, 790 + 78};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return {r.left, r.top, r.right, r.bottom};
}

// The edit class's own procedure, kept for the fields' subclass.
WNDPROC g_editProc = nullptr;

// A one-line field has nothing to scroll: the wheel, which the system
// delivers to the field holding the keyboard focus, scrolls the page.
LRESULT CALLBACK editProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_MOUSEWHEEL) return SendMessageW(GetParent(edit), msg, wParam, lParam);
  return CallWindowProcW(g_editProc, edit, msg, wParam, lParam);
}

HWND makeEdit(HWND parent, HINSTANCE instance, const std::string& text) {
  auto initial = ptr(text);
  HWND edit = CreateWindowExW(0, L"EDIT", initial ? initial->c_str() : nullptr, kEditStyle, 0, 0,
                              100, 30, parent, nullptr, instance, nullptr);
  if (edit) {
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc)));
    if (!g_editProc) g_editProc = old;
  }
  return edit;
}

}  // namespace

bool runWindow(App& app, WindowLinks links) {
  // The window belongs to the calling thread, the process's main thread,
  // which stays the same system thread for the whole run.
  SetProcessDPIAware();
  // The folder dialog is a COM object of this thread's apartment.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  struct ComScope {
    bool on;
    ~ComScope() {
      if (on) CoUninitialize();
    }
  } comScope{com};
  NativeWindow window(std::move(links.snapshot));
  ui::nUI& ui = window.ui;
  ui.visibleChampionships = std::move(links.visibleChampionships);
  ui.isNewerClientVersion = std::move(links.isNewerClientVersion);
  ui.target = links.target;
  ui.packageIcon = [&window](const Package& pkg) { return window.icons.packageIcon(pkg); };
  // Icons that could not be had are tried again with each new manifest.
  ui.manifestArrived = [&window] { window.icons.retryFailed(); };
  if (links.action) {
    ui.onAction = [&ui, act = std::move(links.action)](const std::string& a, const std::string& b) {
      act(ui, a, b);
    };
  }
  // Read once, before the loop and before any background task exists.
  const Config config = app.Config;
  ui.autoCheck = config.AutoCheck;
  ui.keepBackups = config.KeepBackups;
  g_window = &window;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = nWndProc;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) {
    g_window = nullptr;
    return false;
  }
  const ui::nRect place = ui::initialPlacement(workArea());
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kClassName, kTitle, kWindowStyle, place.Left,
                              place.Top, place.Right - place.Left, place.Bottom - place.Top,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    g_window = nullptr;
    UnregisterClassW(kClassName, instance);
    return false;
  }
  window.hwnd = hwnd;
  window.paintTarget = hwnd;
  window.editPath = makeEdit(hwnd, instance, config.AMS2Path);
  window.editURL = makeEdit(hwnd, instance, config.ManifestURL);
  ui.updateEditVisibility();
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetTimer(hwnd, kRepaintTimer, kRepaintMillis, nullptr);
  if (links.started) links.started(ui);

  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window.paintTarget = nullptr;
  window.fonts.clear();
  g_window = nullptr;
  UnregisterClassW(kClassName, instance);
  return true;
}

}  // namespace krv::win
