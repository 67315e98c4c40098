#include <windows.h>

#include "win32/native_window.h"
// after windows.h
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32_dpi.h"
#include "platform/win32_text.h"
#include "ui/icon_cache.h"
#include "ui/scaled_canvas.h"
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
// While a retry counts its pause down: each second shows.
constexpr UINT kCountdownMillis = 500;
// The edit fields' text, in layout units.
constexpr int kEditFontSize = 14;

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
    path = scale.px(path);
    url = scale.px(url);
    visible = scale.px(visible);
    // Every paint of the settings page places the fields; only a change
    // reaches the window system, so the fields do not flicker.
    const Placement now{path, url, visible};
    if (placed && *placed == now) return;
    placed = now;
    place(editPath, path, visible);
    place(editURL, url, visible);
  }
  // Moves a field and cuts it to the part inside `visible` (none: hidden).
  void place(HWND edit, ui::nRect r, ui::nRect visible) {
    MoveWindow(edit, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, TRUE);
    const ui::nRect in{std::max(r.Left, visible.Left), std::max(r.Top, visible.Top),
                       std::min(r.Right, visible.Right), std::min(r.Bottom, visible.Bottom)};
    (edit == editPath ? pathHidden : urlHidden) = in.empty();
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
  // Yes or No as the button that Enter presses.
  static UINT defaultButton(ui::Answer byDefault) {
    return byDefault == ui::Answer::No ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
  }
  bool confirmInstall(const std::string& question, ui::Answer byDefault) override {
    auto text = ptr(question);
    if (!text) return false;
    // Modal to the window; its own loop keeps the window painting.
    return MessageBoxW(hwnd, text->c_str(), L"Confirm AMS2 installation",
                       MB_YESNO | MB_ICONQUESTION | defaultButton(byDefault)) == IDYES;
  }
  bool askYesNo(const std::string& caption, const std::string& question,
                ui::Answer byDefault) override {
    auto title = ptr(caption);
    auto text = ptr(question);
    if (!title || !text) return false;
    return MessageBoxW(hwnd, text->c_str(), title->c_str(),
                       MB_YESNO | MB_ICONQUESTION | defaultButton(byDefault)) == IDYES;
  }
  Result<std::string> pickFolder() override { return win::pickFolder(hwnd); }
  std::optional<std::string> clipboardText() override {
    if (!OpenClipboard(hwnd)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
        text = narrow(std::wstring_view(wide));
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return text;
  }
  bool openURL(const std::string& url) override {
    auto wide = ptr(url);
    if (!wide) return false;
    auto result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
  void focusField(ui::Field field) override {
    HWND to = field == ui::Field::Path ? editPath : field == ui::Field::URL ? editURL : hwnd;
    if (!to || GetFocus() == to) return;
    SetFocus(to);
    // As in a dialog: a field reached by the keyboard has its text selected.
    if (to != hwnd) SendMessageW(to, EM_SETSEL, 0, -1);
  }
  void returnFocus(ui::Field field) override {
    HWND to = field == ui::Field::Path ? editPath : field == ui::Field::URL ? editURL : hwnd;
    // The driver goes on typing where they were: nothing is selected. A
    // field hidden or cut away by place() takes nothing.
    if (!to || GetFocus() == to) return;
    if (to != hwnd && (!IsWindowVisible(to) || (to == editPath ? pathHidden : urlHidden))) return;
    SetFocus(to);
  }
  void selectAll(ui::Field field) override {
    HWND edit = field == ui::Field::Path ? editPath : field == ui::Field::URL ? editURL : nullptr;
    if (edit) SendMessageW(edit, EM_SETSEL, 0, -1);
  }
  bool confirmCancel(const std::string& question) override {
    auto text = ptr(question);
    if (!text) return false;
    // No is the default: a second stray key must not cancel.
    return MessageBoxW(hwnd, text->c_str(), L"Cancel operation",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  }

  // The display scale of the window's monitor: the fonts, the edit fields'
  // font and the icons follow it.
  void applyScale(ui::Scale next) {
    scale = next;
    fonts.clear();
    icons.setIconSide(scale.len(ui::kIconSide));
    HFONT font = CreateFontW(-scale.len(kEditFontSize), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    for (HWND edit : {editPath, editURL}) {
      if (edit) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    if (editFont) DeleteObject(editFont);
    editFont = font;
    // The fields are placed again at the next paint or size change.
    placed.reset();
  }
  // How wide a text is set in the window's fonts at its scale, in layout
  // units: the pages fit and wrap their labels by it.
  int measure(std::string_view text, int size, bool bold) {
    auto wide = ptr(text);
    if (!measureDC) measureDC = CreateCompatibleDC(nullptr);
    HFONT font = fonts.f(scale.len(size), bold);
    if (!wide || !measureDC || !font) return ui::estimateTextWidth(text, size, bold);
    HGDIOBJ old = SelectObject(measureDC, font);
    SIZE extent{};
    const BOOL got =
        GetTextExtentPoint32W(measureDC, wide->c_str(), static_cast<int>(wide->size()), &extent);
    // Nothing stays selected into the context: the fonts may be deleted.
    SelectObject(measureDC, old);
    if (!got) return ui::estimateTextWidth(text, size, bold);
    return scale.logicalSize(extent.cx);
  }
  ui::Field fieldOf(HWND edit) const {
    return edit == editPath ? ui::Field::Path : edit == editURL ? ui::Field::URL : ui::Field::None;
  }

  struct Placement {
    ui::nRect path, url, visible;
    bool operator==(const Placement&) const = default;
  };

  HWND hwnd = nullptr;
  UINT repaintMillis = kRepaintMillis;
  HWND editPath = nullptr;
  HWND editURL = nullptr;
  HFONT editFont = nullptr;
  HDC measureDC = nullptr;
  ui::Scale scale;
  // The window's rectangle when last neither maximised nor minimised, in
  // screen pixels: what a restore gives back, and what is kept at close;
  // with the DPI its size was made for then (the window's scale may change
  // while it is maximised, on a move to another monitor).
  RECT normal{};
  int normalDpi = ui::kBaseDpi;
  std::function<void(const WindowPlace&)> closed;
  // The last press on the title bar: where and when.
  std::optional<std::pair<POINT, DWORD>> lastCaptionPress;
  // The client size in screen pixels; the logic has it in layout units.
  int clientWidth = 0;
  int clientHeight = 0;
  std::optional<Placement> placed;
  // A field cut away entirely by the last placement.
  bool pathHidden = false;
  bool urlHidden = false;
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
  w.icons.newPaint();
  GdiCanvas screen(dc, w.fonts, w.scale.len(1));
  ui::ScaledCanvas canvas(screen, w.scale);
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
    } else if (HBITMAP bmp = CreateCompatibleBitmap(hdc, w.clientWidth, w.clientHeight); !bmp) {
      drawOn(w, hdc);
      DeleteDC(mem);
    } else {
      HGDIOBJ old = SelectObject(mem, bmp);
      drawOn(w, mem);
      BitBlt(hdc, 0, 0, w.clientWidth, w.clientHeight, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
    }
  }
  EndPaint(w.hwnd, &ps);
}

// The frame's borders and the title bar's drag area are in layout units.
LRESULT frameHit(NativeWindow& w, LPARAM lParam) {
  RECT rc{};
  GetWindowRect(w.hwnd, &rc);
  const ui::Scale& s = w.scale;
  return ui::frameHitTest(s.logical(GET_X_LPARAM(lParam) - rc.left),
                          s.logical(GET_Y_LPARAM(lParam) - rc.top),
                          s.logicalSize(rc.right - rc.left), s.logicalSize(rc.bottom - rc.top),
                          w.ui.width, IsZoomed(w.hwnd) != FALSE);
}

void wheel(NativeWindow& w, WPARAM wParam, LPARAM lParam) {
  RECT rc{};
  GetWindowRect(w.hwnd, &rc);
  w.ui.wheel(w.scale.logical(GET_X_LPARAM(lParam) - rc.left),
             w.scale.logical(GET_Y_LPARAM(lParam) - rc.top), GET_WHEEL_DELTA_WPARAM(wParam));
}

// The restored rectangle follows every move and size of the window that is
// neither maximised nor minimised.
void keepNormal(NativeWindow& w) {
  if (IsZoomed(w.hwnd) || IsIconic(w.hwnd)) return;
  GetWindowRect(w.hwnd, &w.normal);
  w.normalDpi = w.scale.dpi;
}

// The window moved to a monitor of another scale, or the scale changed:
// the new scale, then the size and place the system suggests for it.
void dpiChanged(NativeWindow& w, WPARAM wParam, LPARAM lParam) {
  w.applyScale(ui::scaleForDpi(LOWORD(wParam)));
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(w.hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Also when the size in pixels stayed: the layout units changed.
  RECT client{};
  GetClientRect(w.hwnd, &client);
  w.clientWidth = client.right;
  w.clientHeight = client.bottom;
  w.ui.resize(w.scale.logicalSize(client.right), w.scale.logicalSize(client.bottom));
  // The kept rectangle with the scale it now has, also where the suggested
  // place was the one it had (no move or size follows then).
  keepNormal(w);
}

std::optional<ui::Key> keyOf(WPARAM vk) {
  switch (vk) {
    case VK_TAB:
      return ui::Key::Tab;
    case VK_RETURN:
      return ui::Key::Enter;
    case VK_SPACE:
      return ui::Key::Space;
    case VK_F5:
      return ui::Key::F5;
    case VK_ESCAPE:
      return ui::Key::Escape;
    case VK_PRIOR:
      return ui::Key::PageUp;
    case VK_NEXT:
      return ui::Key::PageDown;
    case VK_HOME:
      return ui::Key::Home;
    case VK_END:
      return ui::Key::End;
    case VK_UP:
      return ui::Key::Up;
    case VK_DOWN:
      return ui::Key::Down;
    default:
      return std::nullopt;
  }
}

bool keyDown(NativeWindow& w, WPARAM vk, LPARAM lParam) {
  auto key = keyOf(vk);
  if (!key) return false;
  // Bit 30: the key was already down, an auto-repeat.
  const bool repeat = (static_cast<std::uint64_t>(lParam) & (1ULL << 30)) != 0;
  return w.ui.keyDown(*key, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0, repeat);
}

void tellPlace(NativeWindow& w) {
  if (!w.closed || w.normal.right <= w.normal.left) return;
  // Closed from the task bar while minimised: maximised when it would
  // come back so.
  bool maximized = IsZoomed(w.hwnd) != FALSE;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (IsIconic(w.hwnd) && GetWindowPlacement(w.hwnd, &placement)) {
    maximized = (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
  }
  w.closed(WindowPlace{w.normal.left, w.normal.top, w.normal.right - w.normal.left,
                       w.normal.bottom - w.normal.top, w.normalDpi, maximized});
}

// A press on the title bar within the double-click time and distance of
// the one before it.
bool secondCaptionPress(NativeWindow& w, LPARAM lParam) {
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const DWORD now = GetTickCount();
  const auto last = w.lastCaptionPress;
  w.lastCaptionPress = {at, now};
  if (!last) return false;
  const bool nearby = std::abs(at.x - last->first.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                      std::abs(at.y - last->first.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  if (!nearby || now - last->second > GetDoubleClickTime()) return false;
  w.lastCaptionPress.reset();
  return true;
}

// The title bar is the window's own: a double-click on it maximises or
// restores, as the system's caption would.
void toggleMaximized(NativeWindow& w) {
  ShowWindow(w.hwnd, IsZoomed(w.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

// A borderless window maximised by the system would cover the whole
// monitor, task bar included: it takes the monitor's work area instead.
void limits(NativeWindow& w, MINMAXINFO* limits) {
  limits->ptMinTrackSize = {w.scale.px(ui::kMinDrawWidth), w.scale.px(ui::kMinDrawHeight)};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONEAREST), &info)) return;
  limits->ptMaxPosition = {info.rcWork.left - info.rcMonitor.left,
                           info.rcWork.top - info.rcMonitor.top};
  limits->ptMaxSize = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
}

// A maximised window fills the work area of the monitor it is maximised
// on. The limits above are taken relative to the primary monitor, and on
// another monitor the system may widen them to that monitor's whole
// rectangle, over its task bar: every place the maximised window is given
// is set to the work area of the monitor it would lie on.
void keepMaximizedInWork(NativeWindow& w, WINDOWPOS* pos) {
  if (!IsZoomed(w.hwnd) || IsIconic(w.hwnd)) return;
  if ((pos->flags & SWP_NOMOVE) && (pos->flags & SWP_NOSIZE)) return;
  RECT now{};
  GetWindowRect(w.hwnd, &now);
  const int x = (pos->flags & SWP_NOMOVE) ? now.left : pos->x;
  const int y = (pos->flags & SWP_NOMOVE) ? now.top : pos->y;
  const int cx = (pos->flags & SWP_NOSIZE) ? now.right - now.left : pos->cx;
  const int cy = (pos->flags & SWP_NOSIZE) ? now.bottom - now.top : pos->cy;
  const RECT to{x, y, x + cx, y + cy};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromRect(&to, MONITOR_DEFAULTTONEAREST), &info)) return;
  pos->x = info.rcWork.left;
  pos->y = info.rcWork.top;
  pos->cx = info.rcWork.right - info.rcWork.left;
  pos->cy = info.rcWork.bottom - info.rcWork.top;
  pos->flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);
}

LRESULT CALLBACK nWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!g_window) return 0;
  NativeWindow& w = *g_window;
  switch (msg) {
    case WM_CREATE:
      w.hwnd = hwnd;
      return 0;
    case WM_DESTROY:
      tellPlace(w);
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      keepNormal(w);
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) {
        w.lastCaptionPress.reset();
        toggleMaximized(w);
        return 0;
      }
      break;
    case WM_NCLBUTTONDOWN:
      // Where the system reports the second press of a double-click as a
      // press of its own (the caption's move loop took the first), the
      // double-click is told by its time and place.
      if (wParam == HTCAPTION && secondCaptionPress(w, lParam)) {
        toggleMaximized(w);
        return 0;
      }
      break;
    case WM_SIZE:
      keepNormal(w);
      w.clientWidth = LOWORD(lParam);
      w.clientHeight = HIWORD(lParam);
      w.ui.resize(w.scale.logicalSize(w.clientWidth), w.scale.logicalSize(w.clientHeight));
      return 0;
    case WM_PAINT:
      paint(w);
      return 0;
    case WM_CLOSE:
      if (const AppSnapshot s = w.ui.snapshot(); s.Job.Active) {
        w.ui.showMsg(ui::closeRefusal(s.Job, s.JobCancellable), ui::MsgKind::Error);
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
    case WM_GETMINMAXINFO:
      // Below the smallest size nothing could be laid out; the frame stops there.
      limits(w, reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_DPICHANGED:
      dpiChanged(w, wParam, lParam);
      return 0;
    case WM_WINDOWPOSCHANGING:
      keepMaximizedInWork(w, reinterpret_cast<WINDOWPOS*>(lParam));
      break;
    case WM_KEYDOWN:
      if (keyDown(w, wParam, lParam)) return 0;
      break;
    case WM_ACTIVATE: {
      // The system gives the focus to the frame on activation (not while
      // minimised); an edit field that had it when the window was left
      // takes it back after that.
      const LRESULT result = DefWindowProcW(hwnd, msg, wParam, lParam);
      if (LOWORD(wParam) == WA_INACTIVE) {
        w.ui.windowDeactivated();
      } else if (!HIWORD(wParam)) {
        w.ui.windowActivated();
      }
      return result;
    }
    case WM_SETFOCUS:
      // Also after a restore from the task bar, which activates the window
      // while it is still minimised.
      w.ui.windowActivated();
      return 0;
    case WM_TIMER:
      w.ui.tick();
      w.redraw();
      if (const UINT want = w.ui.countingDown ? kCountdownMillis : kRepaintMillis;
          want != w.repaintMillis) {
        SetTimer(hwnd, kRepaintTimer, want, nullptr);
        w.repaintMillis = want;
      }
      return 0;
    case WM_MOUSEMOVE:
      w.ui.mouseMove(w.scale.logical(GET_X_LPARAM(lParam)), w.scale.logical(GET_Y_LPARAM(lParam)));
      return 0;
    case WM_LBUTTONDOWN:
      w.ui.leftDown(w.scale.logical(GET_X_LPARAM(lParam)), w.scale.logical(GET_Y_LPARAM(lParam)));
      return 0;
    case WM_LBUTTONUP:
      w.ui.leftUp(w.scale.logical(GET_X_LPARAM(lParam)), w.scale.logical(GET_Y_LPARAM(lParam)));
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

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& all = *reinterpret_cast<std::vector<ui::Monitor>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcWork;
  const ui::Monitor m{{r.left, r.top, r.right, r.bottom},
                      pointDpi({(r.left + r.right) / 2, (r.top + r.bottom) / 2})};
  // The primary monitor first: a place on a monitor that is gone goes there.
  if (info.dwFlags & MONITORINFOF_PRIMARY) {
    all.insert(all.begin(), m);
  } else {
    all.push_back(m);
  }
  return TRUE;
}

std::vector<ui::Monitor> monitors() {
  std::vector<ui::Monitor> all;
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&all));
  if (all.empty()) all.push_back({workArea(), pointDpi({100, 78})});
  return all;
}

// The edit class's own procedure, kept for the fields' subclass.
WNDPROC g_editProc = nullptr;

// Keys a field leaves to the window: Tab and Shift+Tab move on, Ctrl+Tab
// changes the page, F5 refreshes, Esc cancels, Page Up and Page Down scroll.
bool windowKey(WPARAM vk) {
  return vk == VK_TAB || vk == VK_F5 || vk == VK_ESCAPE || vk == VK_PRIOR || vk == VK_NEXT;
}

// Ctrl+A and Enter, which a one-line field does nothing with itself.
bool fieldKey(NativeWindow& w, HWND edit, WPARAM vk, LPARAM lParam) {
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool repeat = (static_cast<std::uint64_t>(lParam) & (1ULL << 30)) != 0;
  if (vk == 'A' && ctrl && GetKeyState(VK_MENU) >= 0) {
    return w.ui.fieldKeyDown(w.fieldOf(edit), ui::FieldKey::SelectAll);
  }
  if (vk == VK_RETURN && !ctrl)
    return w.ui.fieldKeyDown(w.fieldOf(edit), ui::FieldKey::Enter, repeat);
  return false;
}

// A one-line field has nothing to scroll: the wheel, which the system
// delivers to the field holding the keyboard focus, scrolls the page. Keys
// other than the window's own stay with the field.
LRESULT CALLBACK editProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_MOUSEWHEEL:
      return SendMessageW(GetParent(edit), msg, wParam, lParam);
    case WM_KEYDOWN:
      if (g_window && windowKey(wParam) && keyDown(*g_window, wParam, lParam)) return 0;
      if (g_window && fieldKey(*g_window, edit, wParam, lParam)) return 0;
      break;
    case WM_CHAR:
      // Their characters would only make the field beep: Tab, Esc, Enter
      // and Ctrl+A.
      if (wParam == L'\t' || wParam == 0x1b || wParam == L'\r' || wParam == 0x01) return 0;
      break;
    case WM_SETFOCUS:
      if (g_window) g_window->ui.fieldFocused(g_window->fieldOf(edit));
      break;
    case WM_KILLFOCUS:
      if (g_window) g_window->ui.fieldBlurred(g_window->fieldOf(edit));
      break;
    default:
      break;
  }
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
  // which stays the same system thread for the whole run. It draws at its
  // monitor's scale itself.
  becomeDpiAware();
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
  ui.measureText = [&window](std::string_view text, int size, bool bold) {
    return window.measure(text, size, bold);
  };
  if (links.action) {
    ui.onAction = [&ui, act = std::move(links.action)](const std::string& a, const std::string& b) {
      act(ui, a, b);
    };
  }
  // Read once, before the loop and before any background task exists.
  const Config config = app.Config;
  ui.autoCheck = config.AutoCheck;
  ui.keepBackups = config.KeepBackups;
  ui.pageShown = config;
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
  // The place of the last close, else the usual one; the scale of the
  // monitor that holds it until the window exists and knows its own.
  ui::nRect place;
  if (config.Window) {
    place = ui::restorePlacement(*config.Window, monitors());
    window.scale =
        ui::scaleForDpi(pointDpi({(place.Left + place.Right) / 2, (place.Top + place.Bottom) / 2}));
  } else {
    window.scale = ui::scaleForDpi(pointDpi({100, 78}));
    place = ui::initialPlacement(workArea(), window.scale);
  }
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
  if (const ui::Scale own = ui::scaleForDpi(windowDpi(hwnd));
      own != window.scale && !config.Window) {
    // Placed on a monitor of another scale: its size in layout units stays.
    window.applyScale(own);
    const ui::nRect again = ui::initialPlacement(workArea(), own);
    SetWindowPos(hwnd, nullptr, again.Left, again.Top, again.Right - again.Left,
                 again.Bottom - again.Top, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    window.applyScale(own);
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  window.clientWidth = client.right;
  window.clientHeight = client.bottom;
  ui.resize(window.scale.logicalSize(client.right), window.scale.logicalSize(client.bottom));
  ui.updateEditVisibility();
  keepNormal(window);
  window.closed = std::move(links.closed);
  ShowWindow(hwnd, config.Window && config.Window->Maximized ? SW_MAXIMIZE : SW_SHOW);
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
  if (window.measureDC) DeleteDC(window.measureDC);
  if (window.editFont) DeleteObject(window.editFont);
  g_window = nullptr;
  UnregisterClassW(kClassName, instance);
  return true;
}

}  // namespace krv::win
