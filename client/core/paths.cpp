// Path rules for text from the network. A relative path that passes safeRel
// has no empty, "." or ".." segment, no drive or stream colon, no reserved
// device name and nothing Windows would silently strip (trailing dots and
// spaces), so joining it under a root can never leave that root. No
// segment may end in the staging suffix either: those names belong to the
// copies that installs rename onto their targets.
#include "core/paths.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/url.h"
#include "platform/fs.h"

namespace krv {

namespace {

constexpr std::string_view kOutsideRoot = "Cesta je mimo AMS2";

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool reservedDeviceName(std::string_view segment) {
  const std::string base = toUpperAscii(segment.substr(0, segment.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool unsafeSegment(std::string_view segment) {
  return segment.empty() || segment == "." || segment == ".." || segment.back() == '.' ||
         segment.back() == ' ' || toLowerAscii(segment).ends_with(kStagingSuffix);
}

// Lower case for the scripts that file names of the league's content use
// (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic), mapping the same
// pairs that a case-insensitive Windows file system treats as one name.
char32_t lowerRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool evenUpper = (c < 0x138) || (c >= 0x14A && c < 0x178);
    return ((c % 2 == 0) == evenUpper) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// The path of `target` relative to `base` (both absolute and cleaned), or
// nothing when they lie on different roots. Names are compared without
// regard to letter case on Windows, as the file system there does.
std::optional<std::string> relativeTo(const std::string& base, const std::string& target) {
  const std::filesystem::path b = fs::toPath(base);
  const std::filesystem::path t = fs::toPath(target);
  const auto same = [](const std::filesystem::path& x, const std::filesystem::path& y) {
#ifdef _WIN32
    return pathKey(fs::fromPath(x)) == pathKey(fs::fromPath(y));
#else
    return x == y;
#endif
  };
  if (!same(b.root_name(), t.root_name()) || b.has_root_directory() != t.has_root_directory()) {
    return std::nullopt;
  }
  const std::filesystem::path bRel = b.relative_path();
  const std::filesystem::path tRel = t.relative_path();
  std::vector<std::filesystem::path> bs(bRel.begin(), bRel.end());
  std::vector<std::filesystem::path> ts(tRel.begin(), tRel.end());
  std::erase_if(bs, [](const auto& p) { return p.empty(); });
  std::erase_if(ts, [](const auto& p) { return p.empty(); });
  std::size_t common = 0;
  while (common < bs.size() && common < ts.size() && same(bs[common], ts[common])) ++common;
  std::string out;
  for (std::size_t i = common; i < bs.size(); ++i) {
    if (!out.empty()) out += fs::separator();
    out += "..";
  }
  for (std::size_t i = common; i < ts.size(); ++i) {
    if (!out.empty()) out += fs::separator();
    out += fs::fromPath(ts[i]);
  }
  return out.empty() ? std::string(".") : out;
}

bool leavesRoot(std::string_view rel) {
  return rel == ".." || rel.starts_with(std::string("..") + fs::separator());
}

}  // namespace

bool isPackageID(std::string_view s) {
  if (s.empty() || s.size() > 80 || !isAsciiAlnum(s[0])) return false;
  for (char c : s) {
    if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Status validateSource(std::string_view address, bool allowLocalHTTP) {
  auto url = parseUrl(address);
  if (!url || url->host.empty() || url->hasUserinfo || !url->fragment.empty()) {
    return fail("Invalid URL");
  }
  if (url->scheme == "https") return ok();
  if (allowLocalHTTP && url->scheme == "http" &&
      (url->host == "127.0.0.1" || url->host == "localhost")) {
    return ok();
  }
  return fail("Use HTTPS URL (HTTP is allowed only for local testing)");
}

Result<std::string> safeRel(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos ||
      rel.find(':') != std::string_view::npos || rel[0] == '/' || rel[0] == '\\') {
    return fail("Invalid path: " + quote(rel));
  }
  const std::string slashed = slashes(rel);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(slashed.find('/', start), slashed.size());
    const std::string_view segment = std::string_view(slashed).substr(start, end - start);
    if (reservedDeviceName(segment)) return fail("Reserved Windows path: " + quote(slashed));
    if (unsafeSegment(segment)) return fail("Unsafe path: " + quote(slashed));
    if (end == slashed.size()) break;
    start = end + 1;
  }
  if (slashed.find_first_of("<>|?*\"") != std::string::npos) {
    return fail("Forbidden character: " + quote(slashed));
  }
  std::string out = slashed;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

Result<std::string> safeTarget(const std::string& root, std::string_view rel) {
  auto clean = safeRel(rel);
  if (!clean) return fail(clean.error());
  auto absRoot = fs::absolute(root);
  if (!absRoot) return fail(absRoot.error());
  // safeRel gives "\" separators; on POSIX "\" is an ordinary file-name
  // byte, so the segments are joined with the native separator instead.
  std::string native = *clean;
  for (char& c : native) {
    if (c == '\\') c = fs::separator();
  }
  std::string joined = fs::join({*absRoot, native});
  auto relative = relativeTo(*absRoot, joined);
  if (!relative || leavesRoot(*relative)) return fail(std::string(kOutsideRoot));
  return joined;
}

bool allowedCopyPath(std::string_view rel) {
  // ASCII lowering only: a non-ASCII letter whose lower case is an ASCII
  // letter (such as U+0130) names a different folder on disk.
  const std::string key = toLowerAscii(slashes(rel));
  return key.starts_with("vehicles/textures/customliveries/") || key.starts_with("userdata/");
}

Status checkExistingPath(const std::string& root, const std::string& target) {
  auto absRoot = fs::absolute(root);
  if (!absRoot) return fail(absRoot.error());
  if (!fs::isAbsolute(target)) {
    return fail(formatText("Rel: can't make %s relative to %s", target.c_str(), absRoot->c_str()));
  }
  auto relative = relativeTo(*absRoot, fs::clean(target));
  if (!relative) {
    return fail(formatText("Rel: can't make %s relative to %s", target.c_str(), absRoot->c_str()));
  }
  // A target outside the root is not ours to write; walking ".." would
  // examine folders above the root.
  if (leavesRoot(*relative)) return fail(std::string(kOutsideRoot));
  if (*relative == ".") return ok();
  std::string current = *absRoot;
  std::size_t start = 0;
  while (start <= relative->size()) {
    std::size_t end = relative->find(fs::separator(), start);
    if (end == std::string::npos) end = relative->size();
    current = fs::join({current, std::string_view(*relative).substr(start, end - start)});
    auto info = fs::lstat(current);
    if (info && info->isSymlink) return fail(formatText("Unsafe symlink at %s", current.c_str()));
    if (!info && !info.error().notFound()) return fail(info.error());
    start = end + 1;
  }
  return ok();
}

std::string pathKey(std::string_view rel) {
  std::string out;
  out.reserve(rel.size());
  for (std::size_t i = 0; i < rel.size();) {
    const unsigned char c = static_cast<unsigned char>(rel[i]);
    if (c < 0x80) {
      char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      out += lower == '\\' ? '/' : lower;
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(rel, i);
    if (r.valid) {
      utf8::append(out, lowerRune(r.value));
    } else {
      out += rel[i];
    }
    i += r.size;
  }
  return out;
}

}  // namespace krv
