// UTF-8 decoding helpers shared by quoting, JSON writing and file naming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krv::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;    // kReplacement for an invalid sequence
  std::size_t size;  // bytes consumed: 1 for an invalid byte
  bool valid;
};

// Decodes the code point at s[pos]. An invalid, overlong, surrogate or
// truncated sequence yields one invalid byte.
Rune decode(std::string_view s, std::size_t pos);

void append(std::string& out, char32_t cp);

bool valid(std::string_view s);

// The text with each byte that is not part of a valid sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string replaceInvalid(std::string_view s);

// UTF-16 conversion for the Windows boundary. Invalid input becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

}  // namespace krv::utf8
