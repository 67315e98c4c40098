/*
 * Formats printf-style text and quotes strings for messages: quote() decodes one code point at a
 * time, keeps it if isPrintable() allows, and otherwise escapes it, using formatText() for the
 * numeric forms.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>

#include "base/utf8.h"

namespace krv {

std::string formatText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up a va_list, so this pass takes the copy and leaves args for the real one.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The extra byte takes the terminating NUL and is cut off again: "abc" gives n = 3, a buffer
    // of 4 and a length of 3. A negative n, an encoding error, returns an empty string.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and no-break space
  if (c == 0xAD) return false;               // soft hyphen
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
  if (c >= 0xFFF0 && c <= 0xFFFB) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  // The mask drops the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both match.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // non-characters at the end of each plane
  if (c >= 0xE0000) return false;            // tags, variation selectors supplement, private use
  return true;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) {
      // Only this one byte is escaped and decoding resumes at the next. Without the unsigned char
      // cast, a signed 0xFF would print as \xffffffff.
      out += formatText("\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(s[i])));
      i += 1;
      continue;
    }
    i += r.size;
    const char32_t c = r.value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      utf8::append(out, c);
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += formatText("\\x%02x", static_cast<unsigned>(c));
          } else if (c < 0x10000) {
            out += formatText("\\u%04x", static_cast<unsigned>(c));
          } else {
            out += formatText("\\U%08x", static_cast<unsigned>(c));
          }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace krv
