// Path rules for text from the network. A relative path that passes safeRel
// has no empty, "." or ".." segment, no drive or stream colon, no reserved
// device name and nothing Windows would silently strip (trailing dots and
// spaces), so joining it under a root can never leave that root. No
// segment may end in the staging suffix or the part suffix either: those
// names belong to the copies that installs rename onto their targets and to
// the partial downloads in the store.
#include "core/format/paths.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/format/url.h"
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

// Names that Windows opens as devices: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// and COM or LPT followed by one digit 1 to 9 or a superscript one, two or
// three. Windows judges the part of a name before its first dot, and older
// versions ignore the spaces that end that part ("CON .txt" is CON).
bool reservedDeviceName(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  const std::string base = toUpperAscii(stem);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(base).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";  // ¹ ² ³
}

bool unsafeSegment(std::string_view segment) {
  return segment.empty() || segment == "." || segment == ".." || segment.back() == '.' ||
         segment.back() == ' ' || toLowerAscii(segment).ends_with(kStagingSuffix) ||
         toLowerAscii(segment).ends_with(kPartSuffix);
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

bool sameDigest(std::string_view a, std::string_view b) { return equalFoldAscii(a, b); }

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

Result<std::string> safeTargetUnder(const std::string& absRoot, std::string_view rel) {
  auto clean = safeRel(rel);
  if (!clean) return fail(clean.error());
  std::string joined = absRoot;
  joined.reserve(absRoot.size() + 1 + clean->size());
  if (!joined.empty() && joined.back() != fs::separator() && joined.back() != '/') {
    joined += fs::separator();
  }
  for (char c : *clean) joined += c == '\\' ? fs::separator() : c;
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

std::string pathKey(std::string_view rel) { return unicode::foldCase(slashes(rel)); }

}  // namespace krv
