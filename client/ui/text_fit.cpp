/*
 * Widths come from a measuring function the caller passes in, and estimateTextWidth can serve as
 * one. wrapWords does the breaking: it fills each line with as many whole words as fit, drops
 * words from the last line until an ellipsis fits too, and turns to cutWord when a single word is
 * too wide. fitLine is its one-line case, while fitSize shrinks the font and leaves the text
 * alone.
 */
#include "ui/text_fit.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"

namespace krv::ui {
namespace {

// A character's advance in thousandths of the font size.
int advance(char32_t c) {
  if (c == U' ') return 280;
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    // Narrow letters are picked out before the a to z range below, which would otherwise give them
    // 550.
    if (std::string_view("il.,:;'|!j").find(a) != std::string_view::npos) return 260;
    if (a == 'I') return 280;
    if (std::string_view("frt()[]-").find(a) != std::string_view::npos) return 370;
    if (std::string_view("\"/\\").find(a) != std::string_view::npos) return 420;
    if (a == 'm' || a == 'w') return 830;
    if (a == 'M' || a == 'W') return 920;
    if (a == '%' || a == '@') return 900;
    if (a >= 'a' && a <= 'z') return 550;
    if (a >= 'A' && a <= 'Z') return 670;
    return 580;
  }
  // These lie on both sides of 0x2000 and would otherwise count as 660 or 950.
  if (c == U'•' || c == U'·' || c == U'›') return 420;
  if (c == U'—' || c == U'…') return 1000;
  // Accented letters of the Latin scripts; symbols from fallback fonts.
  return c < 0x2000 ? 660 : 950;
}

// The words are views into `text`, which must outlive them; runs of blanks yield no empty words.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The longest start of `word` that fits with an ellipsis behind it.
std::string cutWord(std::string_view word, int width, int size, bool bold,
                    const MeasureText& measure) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    // Steps by whole UTF-8 characters, so the cut does not split one. When not even the first
    // fits, the ellipsis stands alone, even if it is wider than `width`.
    const std::size_t next = pos + utf8::decode(word, pos).size;
    if (measure(std::string(word.substr(0, next)) + std::string(kEllipsis), size, bold) > width) {
      break;
    }
    keep = pos = next;
  }
  return std::string(word.substr(0, keep)) + std::string(kEllipsis);
}

}  // namespace

int estimateTextWidth(std::string_view text, int size, bool bold) {
  std::int64_t total = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = utf8::decode(text, pos);
    total += advance(d.value);
    pos += d.size;
  }
  if (bold) total = total * 108 / 100;
  // Rounded up: "mm" in regular at size 12 is 1660 * 12 = 19920 thousandths, so 20.
  return static_cast<int>((total * size + 999) / 1000);
}

std::vector<std::string> wrapWords(std::string_view text, int width, int maxLines, int size,
                                   bool bold, const MeasureText& measure) {
  std::vector<std::string> lines;
  if (text.empty() || maxLines < 1) return lines;
  // A text that fits keeps its own spacing.
  if (measure(text, size, bold) <= width) return {std::string(text)};
  // Blanks alone that are too wide give no words, and so no lines.
  const auto all = words(text);
  std::size_t i = 0;
  while (i < all.size()) {
    const bool last = static_cast<int>(lines.size()) + 1 == maxLines;
    std::string line(all[i]);
    std::size_t next = i + 1;
    while (next < all.size()) {
      const std::string longer = line + " " + std::string(all[next]);
      if (measure(longer, size, bold) > width) break;
      line = longer;
      ++next;
    }
    if (measure(line, size, bold) > width) {
      // One word wider than the box: it alone is cut.
      lines.push_back(cutWord(line, width, size, bold, measure));
      return lines;
    }
    if (last && next < all.size()) {
      // Room for no more lines: the words that fit, then the ellipsis.
      std::string cut = line + std::string(kEllipsis);
      std::size_t end = next;
      // With one unit per character and a width of 7, "one two three" on a single line first gives
      // "one two…" at 8, then "one…". The line's first word is kept for cutWord.
      while (measure(cut, size, bold) > width && end > i + 1) {
        --end;
        line.resize(line.size() - all[end].size() - 1);
        cut = line + std::string(kEllipsis);
      }
      if (measure(cut, size, bold) > width) cut = cutWord(line, width, size, bold, measure);
      lines.push_back(cut);
      return lines;
    }
    lines.push_back(line);
    i = next;
  }
  return lines;
}

// A `size` already below `smallest` comes back unchanged.
int fitSize(std::string_view text, int width, int size, int smallest, bool bold,
            const MeasureText& measure) {
  while (size > smallest && measure(text, size, bold) > width) --size;
  return size;
}

std::string fitLine(std::string_view text, int width, int size, bool bold,
                    const MeasureText& measure) {
  auto lines = wrapWords(text, width, 1, size, bold, measure);
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace krv::ui
