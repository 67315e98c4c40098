/*
 * Turns version texts into lists of numbers and compares them part by part, so "2.10" is newer
 * than "2.9". A text that does not parse makes the answer false.
 */
#include "core/format/version_notice.h"

#include <limits>
#include <string>

#include "base/text.h"

namespace krv {

std::optional<std::vector<std::int64_t>> parseClientVersion(std::string_view text) {
  std::string lower = toLowerAscii(text);
  std::string_view s = lower;
  if (s.starts_with("v")) s.remove_prefix(1);
  s = trimSpace(s);
  if (s.empty()) return std::nullopt;
  std::vector<std::int64_t> parts;
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // A trailing or doubled dot leaves an empty part here, so "1.2." is refused, as is a fifth
    // part.
    if (part.empty() || parts.size() == 4) return std::nullopt;
    std::int64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      // Tested before multiplying, because signed overflow is undefined behaviour.
      if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

bool isNewerClientVersion(std::string_view published, std::string_view running) {
  auto a = parseClientVersion(published), b = parseClientVersion(running);
  if (!a || !b) return false;
  for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
    std::int64_t x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace krv
