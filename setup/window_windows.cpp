#include <windows.h>

#include <optional>
#include <thread>
#include <vector>

#include "base/version.h"
#include "install.h"
#include "platform/win32_dpi.h"
#include "platform/win32_text.h"
#include "win_files.h"
#include "window.h"

namespace krv::setup {
namespace {

constexpr int kInstallId = 101;
constexpr int kCancelId = 102;
constexpr UINT kInstallFinished = 0x8001;  // WM_APP + 1, both parameters 0
constexpr wchar_t kClassName[] = L"KRVClientSetupV100";

// The window's place and outer size at 96 DPI; every length of the layout
// is in these units and is scaled by the window's DPI / 96.
constexpr int kWindowX = 180, kWindowY = 120, kWindowW = 585, kWindowH = 340;

// A control and its place in layout units.
struct Placed {
  HWND h;
  int x, y, w, h2;
};

// Program-wide window state; touched only on the window thread, except that
// the installation task writes `result` before it posts kInstallFinished.
struct SetupWindow {
  HWND main = nullptr;
  HWND installButton = nullptr;
  HWND cancelButton = nullptr;
  HWND status = nullptr;
  std::vector<Placed> controls;
  int dpi = 96;
  // The controls' font at a DPI other than 96; the stock GUI font at 96.
  HFONT font = nullptr;
  std::thread task;
  std::optional<Error> result;
};
SetupWindow g;

// A text for the platform; texts holding NUL give none.
std::optional<std::wstring> p(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return win::wide(text);
}

void setText(HWND h, std::string_view text) {
  if (auto w = p(text)) SetWindowTextW(h, w->c_str());
}

HWND createWindow(const wchar_t* cls, std::string_view title, DWORD style, int x, int y, int w,
                  int h, HWND parent, HMENU menu, HINSTANCE inst) {
  auto t = p(title);
  return CreateWindowExW(0, cls, t ? t->c_str() : nullptr, style, x, y, w, h, parent, menu, inst,
                         nullptr);
}

int sc(int v) { return win::scaled(v, g.dpi); }

HFONT controlFont() {
  return g.font ? g.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The stock GUI font at the window's DPI: the same face, its height scaled
// from the system's DPI, for which the stock font is made.
void makeFont() {
  if (g.font) DeleteObject(g.font);
  g.font = nullptr;
  HDC screen = GetDC(nullptr);
  const int systemDpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  if (g.dpi == systemDpi || systemDpi <= 0) return;
  LOGFONTW lf{};
  if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf)) return;
  lf.lfHeight = MulDiv(lf.lfHeight, g.dpi, systemDpi);
  g.font = CreateFontIndirectW(&lf);
}

HWND placed(HWND h, int x, int y, int w, int h2) {
  if (!h) return h;
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont()), TRUE);
  g.controls.push_back({h, x, y, w, h2});
  return h;
}

HWND staticText(HINSTANCE inst, std::string_view text, int x, int y, int w, int h) {
  return placed(createWindow(L"STATIC", text, WS_CHILD | WS_VISIBLE, sc(x), sc(y), sc(w), sc(h),
                             g.main, nullptr, inst),
                x, y, w, h);
}

HWND controlButton(HINSTANCE inst, std::string_view text, int id, int x, int y, int w, int h,
                   bool isDefault) {
  DWORD style = WS_CHILD | WS_VISIBLE | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  return placed(createWindow(L"BUTTON", text, style, sc(x), sc(y), sc(w), sc(h), g.main,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst),
                x, y, w, h);
}

// Places every control and sets its font for the current DPI.
void relayout() {
  for (const Placed& c : g.controls) {
    MoveWindow(c.h, sc(c.x), sc(c.y), sc(c.w), sc(c.h2), TRUE);
    SendMessageW(c.h, WM_SETFONT, reinterpret_cast<WPARAM>(controlFont()), TRUE);
  }
}

// The window moved to a monitor of another scale, or the scale changed.
void dpiChanged(HWND hwnd, int dpi, const RECT& suggested) {
  g.dpi = dpi;
  makeFont();
  relayout();
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void createControls(HINSTANCE inst) {
  staticText(inst, "KORVANE  |  KRV CLIENT", 26, 20, 525, 30);
  staticText(inst, "Version " KRV_VERSION_TEXT "  -  Windows desktop application", 26, 54, 525, 23);
  staticText(inst, "Install KRV Client for your Windows account. No administrator rights needed.",
             26, 92, 525, 24);
  staticText(inst, "Includes a desktop shortcut, Start menu entry, and uninstall support.", 26, 119,
             525, 24);
  staticText(inst, "Existing AMS2 configuration, installed mods, and backups will be kept.", 26,
             146, 525, 24);
  staticText(inst, "Installation folder: %LOCALAPPDATA%\\Programs\\Korvane\\KRV Client", 26, 180,
             530, 26);
  g.status = staticText(inst, "Ready to install. Close a running KRV Client before continuing.", 26,
                        213, 530, 25);
  g.installButton = controlButton(inst, "Install KRV Client", kInstallId, 287, 254, 151, 32, true);
  g.cancelButton = controlButton(inst, "Cancel", kCancelId, 449, 254, 99, 32, false);
}

bool installing() { return g.task.joinable(); }

// Cancel and closing wait while the client is being replaced: ending the
// process in the middle could leave the installation folder without a client.
void startInstall(HWND hwnd) {
  EnableWindow(g.installButton, FALSE);
  EnableWindow(g.cancelButton, FALSE);
  setText(g.status, "Installing KRV Client " KRV_VERSION_TEXT "...");
  g.result.reset();
  g.task = std::thread([hwnd] {
    if (auto st = install(); !st) g.result = st.error();
    PostMessageW(hwnd, kInstallFinished, 0, 0);
  });
}

// Starts the installed client without waiting for it; a failure is ignored.
void launchClient() {
  const std::wstring exe = win::wide(joinPath({installDir(), "KRV-Client.exe"}));
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void finishInstall() {
  g.task.join();  // the task's last act was the post; this makes its result visible
  EnableWindow(g.cancelButton, TRUE);
  if (g.result) {
    setText(g.status, "Installation failed. See error and try again.");
    winText("KRV Client Setup", "Installation was not completed:\n\n" + g.result->text(),
            MB_ICONERROR);
    EnableWindow(g.installButton, TRUE);
    return;
  }
  setText(g.status, "KRV Client " KRV_VERSION_TEXT " successfully installed.");
  if (winText("KRV Client Setup",
              "KRV Client " KRV_VERSION_TEXT " has been installed.\n\nLaunch KRV Client now?",
              MB_YESNO | MB_ICONINFORMATION) == IDYES) {
    launchClient();
  }
  PostQuitMessage(0);
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      if (!installing()) PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kInstallId) {
        if (!installing()) startInstall(hwnd);
        return 0;
      }
      if (LOWORD(wp) == kCancelId) {
        if (!installing()) PostQuitMessage(0);
        return 0;
      }
      break;
    case kInstallFinished:
      if (installing()) finishInstall();
      return 0;
    case WM_DPICHANGED:
      dpiChanged(hwnd, LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int winText(std::string_view caption, std::string_view text, unsigned flags) {
  auto c = p(caption);
  auto t = p(text);
  return MessageBoxW(g.main, t ? t->c_str() : nullptr, c ? c->c_str() : nullptr, flags);
}

Status showSetup() {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return fail("cannot register Windows installer window");

  // The scale of the monitor at the usual place until the window knows its own.
  g.dpi = win::pointDpi({kWindowX, kWindowY});
  g.main = createWindow(kClassName, "KRV Client Setup - Korvane",
                        WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, sc(kWindowX), sc(kWindowY),
                        sc(kWindowW), sc(kWindowH), nullptr, nullptr, inst);
  if (!g.main) return fail("cannot create Windows installer window");
  const int own = win::windowDpi(g.main);
  if (own != g.dpi) {
    g.dpi = own;
    SetWindowPos(g.main, nullptr, sc(kWindowX), sc(kWindowY), sc(kWindowW), sc(kWindowH),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  makeFont();
  createControls(inst);
  ShowWindow(g.main, SW_SHOW);
  UpdateWindow(g.main);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // Only a failing GetMessageW or a destroyed window ends the loop while a
  // task runs; the process still must not end under it.
  if (g.task.joinable()) g.task.join();
  if (g.font) DeleteObject(g.font);
  g.font = nullptr;
  return {};
}

}  // namespace krv::setup
