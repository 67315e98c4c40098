#include "core/verify/scan.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <set>

#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/verify/work_pool.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace krv {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The digest of the file's override entry matches, if there is one.
bool matchesOverride(const OverrideMap* overrides, const FileSpec& file,
                     const std::string& digest) {
  if (overrides == nullptr) return false;
  auto it = overrides->find(pathKey(file.Path));
  return it != overrides->end() && sameDigest(digest, it->second.SHA256);
}

std::string decideStatus(const ScanResult& r) {
  if (r.Present == 0 && r.Invalid.empty()) return "missing";
  if (r.Present != r.Total || !r.Invalid.empty()) return "outdated";
  return "ok";
}

// What the game folder holds for one listed file.
enum class Found : std::uint8_t {
  absent,      // not there: only lowers Present
  right,       // read, and holds the listed (or the override's) version
  wrong,       // read, and holds something else
  unreadable,  // an unsafe path, or something that cannot be read as a file
};

// Reads the file's stamp into its slot. The stamp is read before the
// content: a change after it moves the file's times on, so the stamp never
// vouches for newer bytes.
void readStamp(Env& env, const std::string& target, CacheSlot& slot) {
  slot.seenAt = unixNanos(env.wallNow());
  auto stamp = env.stampOf(target);
  // Whatever the stamp cannot tell (a failure, something that is not a
  // file) the reading of the content tells as it would without the cache.
  if (!stamp || !stamp->isRegular) return;
  slot.stamped = true;
  slot.entry.stamp = *stamp;
  slot.present = true;
  slot.size = stamp->size;
}

// The file's digest: from the cache when its stamp (read before) is the
// remembered one, else by reading it. With a cache slot, what was learned
// goes there.
Result<std::string> digestOf(Env& env, const std::string& target, const std::string& rel,
                             const ScanCache* trusted, CacheSlot* slot, const Context& ctx) {
  if (slot == nullptr) return fileSHA256(env, target, ctx);
  if (slot->stamped && trusted) {
    if (auto known = trusted->lookup(pathKey(rel), slot->entry.stamp)) {
      slot->outcome = CacheSlot::Outcome::kept;
      return std::move(*known);
    }
  }
  auto digest = fileSHA256(env, target, ctx);
  if (!digest) return digest;
  slot->hashed = true;
  slot->hashedBytes = slot->stamped ? slot->size : 0;
  if (slot->stamped && settled(slot->entry.stamp, slot->seenAt)) {
    slot->outcome = CacheSlot::Outcome::learned;
    slot->entry.digest = *digestBytes(*digest);
  }
  return digest;
}

// root: the game folder, absolute and cleaned.
Found checkFile(Env& env, const std::string& root, const OverrideMap* overrides,
                const FileSpec& file, const ScanCache* trusted, CacheSlot* slot,
                const Context& ctx) {
  auto target = safeTargetUnder(root, file.Path);
  if (!target) return Found::unreadable;
  auto digest = digestOf(env, *target, file.Path, trusted, slot, ctx);
  if (!digest) {
    // An absent file is simply not installed; anything else in its place
    // that cannot be read as a file is wrong.
    return digest.error().notFound() ? Found::absent : Found::unreadable;
  }
  if (sameDigest(*digest, file.SHA256) || matchesOverride(overrides, file, *digest)) {
    return Found::right;
  }
  return Found::wrong;
}

// The package's result from what was found for its files, in listed order.
ScanResult condense(const Package& pkg, const Found* found) {
  ScanResult r;
  r.Total = static_cast<std::int64_t>(pkg.Files.size());
  // A path listed twice is still reported once.
  std::set<std::string> reported;
  r.Current.resize(pkg.Files.size());
  r.ListKey = fileListKey(pkg);
  for (std::size_t i = 0; i < pkg.Files.size(); ++i) {
    r.Current[i] = found[i] == Found::right;
    if (found[i] == Found::right || found[i] == Found::wrong) ++r.Present;
    if (found[i] == Found::wrong || found[i] == Found::unreadable) {
      if (reported.insert(pkg.Files[i].Path).second) r.Invalid.push_back(pkg.Files[i].Path);
    }
  }
  r.Status = decideStatus(r);
  return r;
}

ScanResult scanOne(Env& env, const std::string& gameDir, const OverrideMap* overrides,
                   const Package& pkg) {
  WorkPool pool(scanThreads());
  return scanPackages(env, gameDir, {{&pkg, overrides}}, pool).front();
}

}  // namespace

std::string fileListKey(const Package& pkg) {
  Sha256 hash;
  for (const FileSpec& file : pkg.Files) {
    std::string line = pathKey(file.Path) + '\n';
    for (char c : file.SHA256) line += lowerAscii(c);
    line += '\n';
    hash.update(line.data(), line.size());
  }
  return hash.hexDigest();
}

ScanResult scanPackage(Env& env, const std::string& gameDir, const Package& pkg) {
  return scanOne(env, gameDir, nullptr, pkg);
}

std::vector<ScanResult> scanPackages(Env& env, const std::string& gameDir,
                                     const std::vector<PackageToScan>& packages, WorkPool& pool,
                                     CacheUse* cache) {
  // A context that never ends never stops the scan.
  return *scanPackages(env, gameDir, packages, pool, Context::background(), cache);
}

Result<std::vector<ScanResult>> scanPackages(Env& env, const std::string& gameDir,
                                             const std::vector<PackageToScan>& packages,
                                             WorkPool& pool, const Context& ctx, CacheUse* cache) {
  std::vector<ScanResult> results;
  results.reserve(packages.size());
  // Made absolute once here rather than for every file.
  const std::string root = fs::absolute(gameDir).value_or(gameDir);
  if (!checkAMS2(root)) {
    for (const PackageToScan& p : packages) {
      ScanResult r;
      r.Status = "unknown";
      r.Total = static_cast<std::int64_t>(p.pkg->Files.size());
      results.push_back(std::move(r));
    }
    return results;
  }
  // Every file of every package is one iteration on the pool; starts[k] is
  // where package k's files begin.
  std::vector<std::size_t> starts;
  starts.reserve(packages.size() + 1);
  std::size_t total = 0;
  for (const PackageToScan& p : packages) {
    starts.push_back(total);
    total += p.pkg->Files.size();
  }
  starts.push_back(total);
  std::vector<Found> found(total, Found::absent);
  if (cache) {
    cache->slots.assign(total, CacheSlot{});
    cache->looked = true;
  }
  // The package file i belongs to: the last that starts at or before i
  // (empty ones start where the next one does).
  const auto packageOf = [&](std::size_t i) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end() - 1, i) -
                                    starts.begin()) -
           1;
  };
  if (cache) {
    pool.run(total, [&](std::size_t i) {
      if (ctx.done()) return;
      const std::size_t k = packageOf(i);
      auto target = safeTargetUnder(root, packages[k].pkg->Files[i - starts[k]].Path);
      if (target) readStamp(env, *target, cache->slots[i]);
    });
    if (cache->awaitTrusted) cache->awaitTrusted();
  }
  pool.run(total, [&](std::size_t i) {
    // Once the context has ended, the files left are passed over.
    if (ctx.done()) return;
    const std::size_t k = packageOf(i);
    const PackageToScan& p = packages[k];
    found[i] = checkFile(env, root, p.overrides, p.pkg->Files[i - starts[k]],
                         cache ? cache->trusted : nullptr, cache ? &cache->slots[i] : nullptr, ctx);
  });
  if (auto alive = ctx.check(); !alive) return fail(alive.error());
  for (std::size_t k = 0; k < packages.size(); ++k) {
    results.push_back(condense(*packages[k].pkg, found.data() + starts[k]));
  }
  return results;
}

std::vector<ScanResult> scanGameFolder(Env& env, const std::string& dataDir,
                                       const std::string& gameDir,
                                       const std::vector<PackageToScan>& packages, WorkPool& pool,
                                       bool fullCheck, ScanStats* stats) {
  return *scanGameFolder(env, dataDir, gameDir, packages, pool, fullCheck, stats,
                         Context::background());
}

Result<std::vector<ScanResult>> scanGameFolder(Env& env, const std::string& dataDir,
                                               const std::string& gameDir,
                                               const std::vector<PackageToScan>& packages,
                                               WorkPool& pool, bool fullCheck, ScanStats* stats,
                                               const Context& ctx) {
  if (stats) *stats = {};
  // The cache is loaded while the scan reads the files' stamps.
  ScanCache cache;
  std::future<void> loading;
  if (!fullCheck) {
    loading = std::async(std::launch::async, [&] { cache = loadScanCache(env, dataDir, gameDir); });
  }
  const auto loaded = [&] {
    if (loading.valid()) loading.get();
  };
  CacheUse use;
  use.trusted = fullCheck ? nullptr : &cache;
  use.awaitTrusted = loaded;
  auto scanned = scanPackages(env, gameDir, packages, pool, ctx, &use);
  // An unusable game folder or a cancel may return before the wait.
  loaded();
  if (!scanned) return scanned;
  std::vector<ScanResult> results = std::move(*scanned);
  // An unusable game folder was not looked at: nothing to remember.
  if (!use.looked) return results;
  if (stats) {
    for (const CacheSlot& slot : use.slots) {
      ++stats->files;
      stats->hashed += slot.hashed ? 1 : 0;
      stats->hashedBytes += slot.hashedBytes;
      stats->present += slot.present ? 1 : 0;
      stats->presentBytes += slot.size;
    }
  }
  std::vector<std::string> keys;
  keys.reserve(use.slots.size());
  for (const PackageToScan& p : packages) {
    for (const FileSpec& file : p.pkg->Files) keys.push_back(pathKey(file.Path));
  }
  // A scan that leaves the cache as it was loaded has nothing to write (the
  // usual rescan). Otherwise the file is loaded again under the update's
  // lock, so that nothing written since is lost, once this copy is freed.
  if (!fullCheck && !rememberScan(cache, keys, use.slots)) return results;
  cache = ScanCache{};
  // The cache is a shortcut: a scan whose cache cannot be written has
  // still given its results.
  (void)updateScanCache(env, dataDir, gameDir,
                        [&](ScanCache& c) { return rememberScan(c, keys, use.slots); });
  return results;
}

OverrideMap linkedOverrideSpecs(const Manifest* manifest, std::string_view baseID) {
  OverrideMap overrides;
  if (manifest == nullptr || baseID.empty()) return overrides;
  for (const Championship& champ : manifest->Championships) {
    for (const Package& pkg : champ.Packages) {
      if (pkg.BasePackageID != baseID) continue;
      for (const FileSpec& file : pkg.Files) overrides.insert_or_assign(pathKey(file.Path), file);
    }
  }
  return overrides;
}

ScanResult scanPackageWithUpdates(Env& env, const std::string& gameDir,
                                  const OverrideMap* overrides, const Package& pkg) {
  if (overrides == nullptr || overrides->empty()) return scanPackage(env, gameDir, pkg);
  return scanOne(env, gameDir, overrides, pkg);
}

bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides) {
  return isCurrentLinkedOverride(env, gameDir, rel, overrides, Context::background());
}

bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides, const Context& ctx) {
  auto it = overrides.find(pathKey(rel));
  if (it == overrides.end()) return false;
  auto target = safeTarget(gameDir, rel);
  if (!target) return false;
  auto digest = fileSHA256(env, *target, ctx);
  return digest && sameDigest(*digest, it->second.SHA256);
}

}  // namespace krv
