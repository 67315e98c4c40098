// Texts between the window's UTF-8 strings and the system's UTF-16, and the
// two edit fields' contents.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace krv::win {

// A NUL-terminated UTF-16 copy for the window system; none for a text that
// holds a NUL character, which the system could not be given whole.
std::optional<std::wstring> ptr(std::string_view text);

// An edit field's text, up to the first NUL.
std::string getText(HWND edit);
void putText(HWND edit, std::string_view text);

}  // namespace krv::win
