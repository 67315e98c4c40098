// The path rules never give a path outside the root: whatever safeRel
// accepts, safeTarget joins below the root, and what it gives is clean.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "core/format/paths.h"
#include "platform/fs.h"

namespace {

const std::string kRoot = "/tmp/krv-fuzz-root/game";

void checkSegments(std::string_view rest, char sep) {
  std::size_t start = 0;
  while (true) {
    // On the last segment find gives npos, which min turns into the end of the text. Empty text or
    // a trailing separator leaves an empty segment and fails the check.
    const std::size_t end = std::min(rest.find(sep, start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
    if (end == rest.size()) break;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rel(reinterpret_cast<const char*>(data), size);
  auto safe = krv::safeRel(rel);
  if (safe) {
    // Equal length means that no segment was dropped or collapsed on the way to backslashes.
    FUZZ_CHECK(safe->size() == rel.size());
    FUZZ_CHECK(safe->find('/') == std::string::npos);
    FUZZ_CHECK(safe->find(':') == std::string::npos);
    checkSegments(*safe, '\\');
  } else {
    FUZZ_CHECK(!safe.error().text().empty());
  }

  auto target = krv::safeTarget(kRoot, rel);
  FUZZ_CHECK(target.has_value() == safe.has_value());
  if (target) {
    // The separator belongs to the prefix, so a sibling such as game2 would not count as inside
    // the root.
    const std::string prefix = kRoot + krv::fs::separator();
    FUZZ_CHECK(target->starts_with(prefix));
    FUZZ_CHECK(krv::fs::clean(*target) == *target);
    checkSegments(std::string_view(*target).substr(prefix.size()), krv::fs::separator());
  }

  const std::string key = krv::pathKey(rel);
  // A key is its own key, so applying pathKey twice does no harm. This holds for refused paths as
  // well.
  FUZZ_CHECK(krv::pathKey(key) == key);
  FUZZ_CHECK(key.find('\\') == std::string::npos);
  FUZZ_CHECK(krv::allowedCopyPath(rel) == krv::allowedCopyPath(key));
  return 0;
}
