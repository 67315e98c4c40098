// Lexical path handling for Windows paths; portable so it is tested natively.
#include <vector>

#include "win_files.h"

namespace krv::setup {

// Splits off a drive or share prefix, then resolves the segments on a stack, working on the text
// alone. "C:/a/./b/../c" gets the prefix "C:\", pushes a and b, drops b at ".." and ends as
// "C:\a\c"; "a\.." leaves nothing and becomes ".".
std::string cleanPath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::string prefix;
  std::size_t pos = 0;
  if (p.starts_with("\\\\")) {
    prefix = "\\\\";
    pos = 2;
  } else if (p.size() >= 2 && p[1] == ':') {
    prefix = p.substr(0, 2);
    pos = 2;
  }
  const bool rooted = pos < p.size() && p[pos] == '\\';
  if (rooted && prefix != "\\\\") prefix += '\\';
  std::vector<std::string> segs;
  while (pos <= p.size()) {
    std::size_t end = p.find('\\', pos);
    if (end == std::string::npos) end = p.size();
    std::string seg = p.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A relative path keeps its leading ".." segments, so "..\..\a" comes back unchanged.
      if (!segs.empty() && segs.back() != "..") {
        segs.pop_back();
        continue;
      }
      if (rooted) continue;  // ".." above a root stays at the root
    }
    segs.push_back(std::move(seg));
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '\\';
    out += segs[i];
  }
  if (out.empty()) return ".";
  return out;
}

// Doubled separators, as after a part that ends in a backslash, are collapsed by cleanPath; if
// every part is empty the result is ".".
std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '\\';
    out += part;
  }
  return cleanPath(out);
}

}  // namespace krv::setup
