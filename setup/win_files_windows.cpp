/*
 * Wraps Windows file and environment calls so that the callers deal only in UTF-8 text and Status
 * or Result values. Each function widens its text just before the system call, and text coming
 * back is narrowed again. A failing file operation passes the code from GetLastError to winError,
 * which builds the message and keeps the code for callers that test it. makeDirs and samePath
 * clean their paths first, while the other path functions use them as given. The functions share
 * no state and need no order of calls.
 */
#include <windows.h>

#include <cstdio>
#include <vector>

#include "win_files.h"

namespace krv::setup {

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted. Empty text returns early because the system call rejects a length of 0.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Error winError(std::string_view op, std::string_view subject, unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, which must go back through LocalFree. Inserts are ignored
  // because no arguments are supplied for placeholders such as %1.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System messages usually end in a full stop and a line break; "Access is denied.\r\n" becomes
  // "Access is denied", ready to stand inside a longer message.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    // COM failures (HRESULTs) read best in hexadecimal.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    // Without a system text, code 1234567 gives "Windows error 1234567", while 0x80041234 lies
    // above 0x7FFFFFFF and is shown in hexadecimal.
    text = "Windows error " + (code > 0x7FFFFFFFul ? std::string(hex) : std::to_string(code));
  }
  std::string msg(op);
  if (!subject.empty()) msg.append(" ").append(subject);
  msg.append(": ").append(text);
  return Error(std::move(msg), code);
}

std::string envVar(const char* name) {
  std::wstring wname = wide(name);
  // With a null buffer the count includes the terminator, but the second call's does not: for
  // "C:\A" it is 5, then 4. The resize drops the extra NUL. A variable set to nothing gives the
  // same empty result as an unset one.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

// Only the text is compared, without touching the disk, so a short 8.3 name and its long form
// count as different.
bool samePath(std::string_view a, std::string_view b) {
  const std::wstring wa = wide(cleanPath(a));
  const std::wstring wb = wide(cleanPath(b));
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

Status makeDirs(const std::string& path) {
  std::string clean = cleanPath(path);
  DWORD attrs = GetFileAttributesW(wide(clean).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(winError("create folder", clean, ERROR_ALREADY_EXISTS));
  }
  std::size_t cut = clean.find_last_of('\\');
  // Missing parents are made first, stopping at a drive root or a leading "\\". For "C:\a\b" the
  // cut at 4 recurses into "C:\a", whose cut at 2 follows the colon, so "C:\" itself is never
  // created.
  if (cut != std::string::npos && cut > 0 && clean[cut - 1] != ':' && clean[cut - 1] != '\\') {
    if (auto st = makeDirs(clean.substr(0, cut)); !st) return st;
  }
  if (!CreateDirectoryW(wide(clean).c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Someone else may have created the folder since the check above.
    if (err != ERROR_ALREADY_EXISTS) return fail(winError("create folder", clean, err));
  }
  return {};
}

// The error keeps the system's code, by which uninstallClient tells a missing file from one that
// cannot be deleted.
Status removeFile(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return fail(winError("remove", path, GetLastError()));
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  // With no flags set, an existing target is not replaced and a move to another volume fails.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) {
    return fail(winError("rename " + from + " to", to, GetLastError()));
  }
  return {};
}

bool statOK(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

Result<std::string> programPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(winError("find path of", "the setup program", GetLastError()));
    // A path that does not fit is cut off and the returned length equals the buffer size, so only
    // a smaller value proves it complete. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace krv::setup
