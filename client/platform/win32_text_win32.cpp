#include "base/utf8.h"
#include "platform/win32_text.h"

namespace krv::win {

std::wstring wide(std::string_view utf8) {
  std::u16string s = utf8::toUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

std::string narrow(std::wstring_view w) {
  return utf8::fromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring widePath(std::string_view utf8) {
  std::wstring w = wide(utf8);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  const bool driveAbsolute = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  if (driveAbsolute && w.size() >= 240 && w.rfind(L"\\\\?\\", 0) != 0) {
    w = L"\\\\?\\" + w;
  }
  return w;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf),
      0, nullptr);
  if (n == 0 || buf == nullptr) {
    n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = narrow(std::wstring_view(buf, n));
    LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

Error sysError(std::string_view op, std::string_view subject, DWORD code) {
  std::string text(op);
  text += ' ';
  text += subject;
  text += ": ";
  text += errorText(code);
  ErrorKind kind = ErrorKind::System;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::NotFound;
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
      code == ERROR_ACCESS_DENIED) {
    kind = ErrorKind::Locked;
  }
  return Error(std::move(text), kind, static_cast<int>(code));
}

}  // namespace krv::win
