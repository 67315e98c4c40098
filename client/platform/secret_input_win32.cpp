/*
 * Reads a line from the Windows console without showing it, and clears secrets from memory.
 * readHidden saves the console mode, turns echo off for the read and restores the mode before
 * converting the UTF-16 text to UTF-8.
 */
#include <windows.h>

#include "platform/secret_input.h"

namespace krv::secret {

std::optional<std::string> readHidden(std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or pipe, so redirected input gives none before any prompt is
  // written.
  if (in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == 0) return std::nullopt;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(err, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring wide;
  bool got = false;
  for (;;) {
    wchar_t c = 0;
    DWORD n = 0;
    if (ReadConsoleW(in, &c, 1, &n, nullptr) == 0 || n == 0) break;
    got = true;
    if (c == L'\n') break;
    if (c != L'\r') wide += c;
  }
  SetConsoleMode(in, mode);
  WriteFile(err, "\r\n", 2, &written, nullptr);
  if (!got) return std::nullopt;
  // The first call only measures. A bare Enter gives size 0 and returns an empty string, not none.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), size,
                        nullptr, nullptr);
  }
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return line;
}

Result<bool> ownerOnly(const std::string&) { return true; }

void wipe(std::string& text) {
  // Zeroing must come before clear, which sets the size to 0.
  SecureZeroMemory(text.data(), text.size());
  text.clear();
}

}  // namespace krv::secret
