// Character properties from the Unicode Character Database (the version is
// unicode::kTablesVersion), the same on every platform.
#pragma once

#include <string>
#include <string_view>

#include "base/unicode_tables.h"

namespace krv::unicode {

// The case fold of file names as an NTFS volume compares them: two code
// points fold to the same value exactly when Unicode's simple upper-case
// mappings of them agree (the volume's upper-case table), for every code
// point of the Basic Multilingual Plane; others stay as they are. The value
// is the lower-case letter wherever one stands for the whole class ("A",
// "a" -> "a"; "Ǎ", "ǎ" -> "ǎ"; "Σ", "σ", "ς" -> "σ").
char32_t foldCase(char32_t c);

// The text with every code point folded; bytes that are not valid UTF-8
// stay as they are.
std::string foldCase(std::string_view text);

// Unicode's White_Space property.
bool isWhiteSpace(char32_t c);

}  // namespace krv::unicode
