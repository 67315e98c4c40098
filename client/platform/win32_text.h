// UTF-8 <-> UTF-16 conversion and system error texts for the Windows layer.
#pragma once

#include <windows.h>

#include <optional>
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

// The system's message for a code in a language (0: the one the system
// chooses for the user), without the trailing line breaks and spaces;
// nothing when the system has no message for the code in that language.
std::optional<std::string> systemMessage(DWORD code, DWORD language);

// The system's text for an error code, in US English where the system has
// it, without the trailing line break.
std::string errorText(DWORD code);

// How a caller tells failures apart by their error code: NotFound for
// missing files and folders, Locked for sharing and lock violations and
// access denied, System for every other code.
ErrorKind errorKind(DWORD code);

// "<op> <subject>: <system text>", of the kind errorKind gives.
Error sysError(std::string_view op, std::string_view subject, DWORD code);

}  // namespace krv::win
