#include <windows.h>

#include <vector>

#include "platform/host.h"
#include "platform/win32_text.h"
#include "powershell.h"
#include "ps_encoded.h"
#include "shell_scripts.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// Closes a handle on every way out.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  // Clearing h makes a second call harmless, so a handle can be closed early and the destructor
  // still run.
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Text of nothing but white space is emptied by the first erase; the second search then returns
// npos, and npos + 1 wraps to 0, which is a valid start for erase.
std::string trimSpace(std::string s) {
  const char* ws = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

Error shortcutSetup(std::string_view failure, std::string_view output) {
  return Error("Windows shortcut setup: " + std::string(failure) + "; " +
               trimSpace(std::string(output)));
}

// Quotes a program path for a Windows command line (the arguments that
// follow it never hold spaces or quotes).
std::wstring quoted(const std::string& path) { return L"\"" + win::wide(path) + L"\""; }

// Reads until every writer has closed its end; a read failure is the end too.
std::string readAll(HANDLE pipe) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

}  // namespace

Result<std::string> lookPath(std::string_view file) {
  const std::string path = host::get("PATH").value_or("");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(';', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    // Relative entries would find programs in the working folder.
    const bool absolute = dir.starts_with("\\\\") ||
                          (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/'));
    if (!absolute) continue;
    std::string candidate = joinPath({dir, file});
    DWORD attrs = GetFileAttributesW(win::wide(candidate).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return fail("exec: \"" + std::string(file) + "\": executable file not found in %PATH%");
}

Status runPowerShell(std::string_view script, bool wait) {
  auto exe = lookPath("powershell.exe");
  if (!exe) return fail(shortcutSetup(exe.error().text(), ""));
  std::wstring cmd = quoted(*exe) + L" -NoProfile -NonInteractive -EncodedCommand " +
                     win::wide(psEncoded(guardedScript(script)));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  Handle readEnd, writeEnd, nul;
  if (wait) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) {
      return fail(shortcutSetup(winError("create", "pipe", GetLastError()).text(), ""));
    }
    SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
    nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                        OPEN_EXISTING, 0, nullptr);
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = nul.h;
    si.hStdOutput = writeEnd.h;
    si.hStdError = writeEnd.h;
  }
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, wait ? TRUE : FALSE,
                      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    return fail(shortcutSetup(winError("start", *exe, GetLastError()).text(), ""));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!wait) return {};

  // Our copy of the write end must go, or the pipe never reports its end.
  writeEnd.reset();
  nul.reset();
  const std::string output = readAll(readEnd.h);
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) {
    return fail(shortcutSetup(winError("wait for", *exe, GetLastError()).text(), output));
  }
  if (code != 0) return fail(shortcutSetup("exit status " + std::to_string(code), output));
  return {};
}

}  // namespace krv::setup
