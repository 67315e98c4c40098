// UTF-8 <-> UTF-16 conversion and system error texts for the Windows layer.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::win {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view w);

// A path for the wide file APIs, always in the \\?\ form (a relative path
// taken from the working folder first, "." and ".." resolved lexically), so
// that the file system sees every name as it is: a listed file named
// "CON.txt" or "COM1" is a file, never a device, and no path is cut at
// MAX_PATH.
std::wstring widePath(std::string_view utf8);

// A program's path for CreateProcessW: separators made backslashes, and
// only long absolute paths given the \\?\ prefix.
std::wstring wideProgramPath(std::string_view utf8);

// The system's text for an error code, without the trailing line break.
std::string errorText(DWORD code);

// "<op> <subject>: <system text>", NotFound for missing files and folders,
// Locked for sharing and lock violations and access denied.
Error sysError(std::string_view op, std::string_view subject, DWORD code);

}  // namespace krv::win
