// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/win32_text.h"

namespace krv::host {

std::optional<std::string> get(const std::string& name) {
  std::wstring w = win::wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

Result<std::string> userConfigDir() {
  if (auto appdata = get("APPDATA"); appdata && !appdata->empty()) return *appdata;
  PWSTR path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path) {
    std::string out = win::narrow(path);
    CoTaskMemFree(path);
    if (!out.empty()) return out;
  }
  return fail("%AppData% is not defined");
}

std::string executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return win::narrow(buf);
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

void prepareStdio() {
  // A windowed program started from a console joins that console, so that
  // Ctrl+C there reaches it (console.h) and, for the standard handles it
  // lacks, borrows the console's: -h, the descriptor tool and the drivers'
  // commands print there. A handle that is there (redirected to a file or
  // a pipe) stays where it points.
  const auto missing = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool in = missing(STD_INPUT_HANDLE);
  const bool out = missing(STD_OUTPUT_HANDLE);
  const bool err = missing(STD_ERROR_HANDLE);
  if (AttachConsole(ATTACH_PARENT_PROCESS) && (in || out || err)) {
    FILE* unused = nullptr;
    if (out) freopen_s(&unused, "CONOUT$", "w", stdout);
    if (err) freopen_s(&unused, "CONOUT$", "w", stderr);
    if (in) freopen_s(&unused, "CONIN$", "r", stdin);
    // The console is the shell's: its code page is given back at exit.
    console::useUtf8CodePage();
  }
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

RevealCommand revealCommand(const std::string& path, bool select) {
  if (select) return {"explorer.exe", {"/select,", path}};
  return {"explorer.exe", {path}};
}

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace krv::host
