#include <algorithm>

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

namespace {

bool isDriveAbsolute(std::wstring_view w) {
  return w.size() >= 3 && ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z')) &&
         w[1] == L':' && w[2] == L'\\';
}

// Appends the segments of rest to out (which ends in a separator), without
// empty and "." segments and with ".." taking back the segment before it,
// never more than rest added.
void appendClean(std::wstring& out, std::wstring_view rest) {
  const std::size_t floor = out.size();
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(L'\\', start);
    if (end == std::wstring_view::npos) end = rest.size();
    const std::wstring_view segment = rest.substr(start, end - start);
    if (segment == L"..") {
      if (out.size() > floor) {
        out.pop_back();  // the separator after the last segment
        out.resize(std::max(floor, out.rfind(L'\\') + 1));
      }
    } else if (!segment.empty() && segment != L".") {
      out.append(segment);
      out += L'\\';
    }
    start = end + 1;
  }
  if (out.size() > floor) out.pop_back();
}

std::wstring withSeparators(std::string_view utf8) {
  std::wstring w = wide(utf8);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

}  // namespace

std::wstring widePath(std::string_view utf8) {
  std::wstring w = withSeparators(utf8);
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
  const bool unc = w.starts_with(L"\\\\");
  if (!unc && !isDriveAbsolute(w)) {
    // A relative path is taken from the working folder ("C:x" and "\x",
    // which name another drive's folder or this drive's root, stay as they are).
    if (w.starts_with(L"\\") || (w.size() >= 2 && w[1] == L':')) return w;
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    n = GetCurrentDirectoryW(n, cwd.data());
    if (n == 0 || n >= cwd.size()) return w;
    cwd.resize(n);
    if (!isDriveAbsolute(cwd) && !cwd.starts_with(L"\\\\")) return w;
    return widePath(narrow(cwd) + "\\" + std::string(utf8));
  }
  // The \\?\ form hands the name to the file system as it is: no device
  // names (CON, NUL, COM1, ... in any folder), no trailing dots or spaces
  // stripped, and no MAX_PATH limit. It takes no "." or ".." segments, so
  // the path is cleaned here.
  std::wstring out;
  std::wstring_view rest = w;
  if (unc) {
    // \\server\share\rest: the server and share stay the root.
    rest.remove_prefix(2);
    std::size_t shareEnd = rest.find(L'\\');
    if (shareEnd != std::wstring_view::npos) shareEnd = rest.find(L'\\', shareEnd + 1);
    if (shareEnd == std::wstring_view::npos) shareEnd = rest.size();
    out = L"\\\\?\\UNC\\";
    out.append(rest.substr(0, shareEnd));
    out += L'\\';
    rest.remove_prefix(std::min(rest.size(), shareEnd + 1));
  } else {
    out = L"\\\\?\\";
    out.append(rest.substr(0, 3));
    rest.remove_prefix(3);
  }
  appendClean(out, rest);
  return out;
}

std::wstring wideProgramPath(std::string_view utf8) {
  std::wstring w = withSeparators(utf8);
  if (isDriveAbsolute(w) && w.size() >= 240) w = L"\\\\?\\" + w;
  return w;
}

std::optional<std::string> systemMessage(DWORD code, DWORD language) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    if (buf != nullptr) LocalFree(buf);
    return std::nullopt;
  }
  std::string text = narrow(std::wstring_view(buf, n));
  LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string errorText(DWORD code) {
  std::optional<std::string> text =
      systemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!text) text = systemMessage(code, 0);
  if (!text || text->empty()) return "Windows error " + std::to_string(code);
  return *text;
}

ErrorKind errorKind(DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ErrorKind::NotFound;
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
      code == ERROR_ACCESS_DENIED) {
    return ErrorKind::Locked;
  }
  return ErrorKind::System;
}

Error sysError(std::string_view op, std::string_view subject, DWORD code) {
  std::string text(op);
  text += ' ';
  text += subject;
  text += ": ";
  text += errorText(code);
  return Error(std::move(text), errorKind(code), static_cast<int>(code));
}

}  // namespace krv::win
