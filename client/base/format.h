// Text formatting for messages: the %q quoting used in error texts.
#pragma once

#include <string>
#include <string_view>

namespace krv {

// printf-style formatting into a string (for %d, %.1f and the like; text
// arguments are passed with .c_str()).
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
formatText(const char* fmt, ...);

// The text in double quotes with a backslash before each double quote and
// backslash, \a \b \f \n \r \t \v for those controls, \xNN for other
// controls and for bytes that are not valid UTF-8, and \uNNNN / \UNNNNNNNN
// for characters that are not printable. Printable characters, also
// outside ASCII, stay as they are.
std::string quote(std::string_view s);

// Whether a code point counts as printable for quote(): letters, marks,
// numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t cp);

}  // namespace krv
