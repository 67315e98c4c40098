/*
 * Puts the setup's file operations on the wide Win32 calls, turning UTF-8 paths to UTF-16 at the
 * call itself. Where an operation reports a failure of its own, the system's code goes through
 * winError, which makes the text, the kind and the kept number from it. The path is cleaned first
 * only in samePath and makeDirs; the rest hand it on as given. writeFileDurably joins a WinFile
 * and replaceFile into one sequence whose order is what keeps the old file whole.
 */
#include <windows.h>

#include <cstdio>

#include "platform/win32_text.h"
#include "win_files.h"

namespace krv::setup {

Error winError(std::string_view op, std::string_view subject, unsigned long code) {
  // In the language the system chooses for the user, and without a closing
  // full stop, as every message of the setup ends.
  std::string text = win::systemMessage(code, 0).value_or("");
  // Takes off any mix of these endings, so "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // A code without system text still gives a message: 5 would read "Windows error 5", 0x80070005
  // "Windows error 0x80070005".
  if (text.empty()) {
    // COM failures (HRESULTs) read best in hexadecimal.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    text = "Windows error " + (code > 0x7FFFFFFFul ? std::string(hex) : std::to_string(code));
  }
  std::string msg(op);
  if (!subject.empty()) msg.append(" ").append(subject);
  msg.append(": ").append(text);
  return Error(std::move(msg), win::errorKind(code), static_cast<int>(code));
}

bool samePath(std::string_view a, std::string_view b) {
  const std::wstring wa = win::wide(cleanPath(a));
  const std::wstring wb = win::wide(cleanPath(b));
  // The lengths are passed, so no terminator is needed. A failed comparison gives 0 and so counts
  // as different.
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

Status makeDirs(const std::string& path) {
  std::string clean = cleanPath(path);
  DWORD attrs = GetFileAttributesW(win::wide(clean).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(winError("create folder", clean, ERROR_ALREADY_EXISTS));
  }
  std::size_t cut = clean.find_last_of('\\');
  // Parents are made first, by recursion. It stops below a root: for "C:\a" the cut follows the
  // colon, for "\\host" it follows the first backslash, and for "\a" it is 0.
  if (cut != std::string::npos && cut > 0 && clean[cut - 1] != ':' && clean[cut - 1] != '\\') {
    if (auto st = makeDirs(clean.substr(0, cut)); !st) return st;
  }
  if (!CreateDirectoryW(win::wide(clean).c_str(), nullptr)) {
    // The name may have been made by another process since the attributes were read, which is no
    // failure.
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return fail(winError("create folder", clean, err));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(win::wide(path).c_str())) return fail(winError("remove", path, GetLastError()));
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a file cannot be moved to another volume.
  if (!MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), 0)) {
    return fail(winError("rename " + from + " to", to, GetLastError()));
  }
  return {};
}

Status flushFile(const std::string& path) {
  // FlushFileBuffers needs a handle opened for writing.
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path, GetLastError()));
  const BOOL flushed = FlushFileBuffers(h);
  // Read before CloseHandle, which may overwrite the last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!flushed) return fail(winError("flush", path, err));
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(winError("rename " + from + " to", to, GetLastError()));
  }
  return {};
}

Status writeFileDurably(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  auto out = WinFile::createTruncate(tmp);
  if (!out) return fail(out.error());
  Status st = out->writeAll(data.data(), data.size());
  if (st) st = out->flush();
  // Closed even after a failed write, since the rename and the removal below need the handle gone.
  // The first failure is the one returned.
  Status closed = out->close();
  if (st) st = closed;
  if (st) st = replaceFile(tmp, path);
  if (!st) DeleteFileW(win::wide(tmp).c_str());
  return st;
}

bool statOK(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(win::wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace krv::setup
