#include "base/text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace krv {

namespace {

// Length of the white-space character at the start of s, or 0.
std::size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const utf8::Rune r = utf8::decode(s, 0);
  return r.valid && unicode::isWhiteSpace(r.value) ? r.size : 0;
}

// Length of the white-space character at the end of s, or 0.
std::size_t spaceAtEnd(std::string_view s) {
  // A character is at most four bytes: its lead byte is the last byte
  // before the end that is not a continuation byte.
  std::size_t start = s.size();
  while (start > 0 && s.size() - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == s.size()) return 0;
  const utf8::Rune r = utf8::decode(s, start);
  const bool wholeTail = start + r.size == s.size();
  return r.valid && wholeTail && unicode::isWhiteSpace(r.value) ? r.size : 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (std::size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace krv
