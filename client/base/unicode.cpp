/*
 * Looks code points up in sorted range tables by binary search; one that no range covers folds to
 * itself and is not white space. The text fold decodes, folds and re-encodes one code point at a
 * time.
 */
#include "base/unicode.h"

#include <algorithm>

#include "base/utf8.h"

namespace krv::unicode {
namespace {

const CodeRange* findRange(const CodeRange* table, std::size_t count, char32_t c) {
  const CodeRange* end = table + count;
  // The last range that starts at or before c.
  const CodeRange* it =
      std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  // Here c lies before the first range, and stepping back would leave the table.
  if (it == table) return nullptr;
  --it;
  // Lying between the ends is not enough: with stride 2 from 0x100, 0x102 matches and 0x101 does
  // not.
  if (c > it->last || (c - it->first) % static_cast<char32_t>(it->stride) != 0) return nullptr;
  return it;
}

}  // namespace

char32_t foldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const CodeRange* r = findRange(kFoldRanges, kFoldRangeCount, c);
  return r ? static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta) : c;
}

std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(text, i);
    if (r.valid) {
      utf8::append(out, foldCase(r.value));
    } else {
      out += text[i];
    }
    i += r.size;
  }
  return out;
}

bool isWhiteSpace(char32_t c) { return findRange(kWhiteSpace, kWhiteSpaceCount, c) != nullptr; }

}  // namespace krv::unicode
