/*
 * Moves edit-field text through the Win32 window-text calls, converting between UTF-8 and UTF-16
 * on the way.
 */
#include "win32/window_text.h"

#include <vector>

#include "platform/win32_text.h"

namespace krv::win {

std::optional<std::wstring> ptr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return wide(text);
}

std::string getText(HWND edit) {
  const int n = GetWindowTextLengthW(edit);
  // Zero-filled and at least two units long, so an empty or failed read still yields a terminated
  // string.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n < 0 ? 0 : n) + 2, L'\0');
  GetWindowTextW(edit, buffer.data(), static_cast<int>(buffer.size()));
  return narrow(std::wstring_view(buffer.data()));
}

void putText(HWND edit, std::string_view text) {
  auto w = ptr(text);
  SetWindowTextW(edit, w ? w->c_str() : nullptr);
}

}  // namespace krv::win
