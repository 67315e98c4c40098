// A stand-in for KRV-Client.exe in the update's black-box runs, built at one
// version (KRV_UPDATE_CLIENT_VERSION, also in its version resource). It
// plays the client's side of the handover with the setup:
//   - every start is written as one line to the file KRV_UPDATE_CLIENT_LOG
//     names: "started VERSION ARGS";
//   - when KRV_UPDATE_CLIENT_FAIL names its version it exits with status 3 at
//     once, as a new client that does not start; when KRV_UPDATE_CLIENT_HANG
//     does, it waits without end before anything else, as one that hangs;
//   - a went-back record beside it is logged ("wentback TEXT") and, naming
//     its own version, deleted;
//   - a trial record beside it naming its own version is deleted (the client
//     marks itself good) and logged ("marked good");
//   - "--handover SETUP [--start-command]" starts SETUP --update --wait PID
//     [--start-command] with its own process id and exits, as the client does
//     once it has proven a new setup.
#include <windows.h>

#include <string>

namespace {

const std::wstring kVersion = L"" KRV_UPDATE_CLIENT_VERSION;

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

void log(const std::string& line) {
  const std::wstring path = env(L"KRV_UPDATE_CLIENT_LOG");
  if (path.empty()) return;
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD put = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
}

bool readFile(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD got = 0;
  out.clear();
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring dir = self.substr(0, self.find_last_of(L'\\'));
  const std::string version = utf8(kVersion);
  std::string started = "started " + version;
  for (int i = 1; i < argc; ++i) started += " " + utf8(argv[i]);
  log(started);
  if (env(L"KRV_UPDATE_CLIENT_FAIL") == kVersion) {
    log("exit 3");
    return 3;
  }
  if (env(L"KRV_UPDATE_CLIENT_HANG") == kVersion) Sleep(INFINITE);
  const std::string own = "\"version\":\"" + version + "\"";
  std::string text;
  if (readFile(dir + L"\\KRV-Client.wentback", text)) {
    log("wentback " + text);
    if (text.find(own) != std::string::npos) DeleteFileW((dir + L"\\KRV-Client.wentback").c_str());
  }
  if (readFile(dir + L"\\KRV-Client.trial", text) && text.starts_with("{" + own)) {
    if (DeleteFileW((dir + L"\\KRV-Client.trial").c_str())) log("marked good");
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"--handover") {
    std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\" --update --wait " +
                       std::to_wstring(GetCurrentProcessId());
    if (argc >= 4 && std::wstring(argv[3]) == L"--start-command") cmd += L" --start-command";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[2], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      log("handover failed");
      return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    log("handed over");
  }
  return 0;
}
