// Checking the game folder against the manifest: each listed file is hashed
// and compared with its digest, and the outcome is condensed per package.
// Linked update packages replace some files of their base package; the
// override map lets the base package accept the update's version of those.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "core/app/env.h"
#include "core/app/scan_result.h"
#include "core/format/manifest.h"
#include "core/verify/scan_cache.h"

namespace krv {

// Path key (see pathKey) to the file entry of a linked update package.
using OverrideMap = std::map<std::string, FileSpec>;

// A digest of the package's file list (each path key with its digest):
// tells whether a scan result was made for this very list.
std::string fileListKey(const Package& pkg);

// The game folder's state for one package. Never fails: an unusable game
// folder gives "unknown", unsafe paths, unreadable files and wrong digests
// are listed in Invalid, absent files only lower Present.
ScanResult scanPackage(Env& env, const std::string& gameDir, const Package& pkg);

// The files of every package whose basePackageId is exactly baseID, keyed by
// path key (a later entry replaces an earlier one). Empty without a manifest
// or with an empty baseID.
OverrideMap linkedOverrideSpecs(const Manifest* manifest, std::string_view baseID);

// As scanPackage, but a file whose digest is that of its override entry
// counts as right. A null or empty map gives exactly scanPackage.
ScanResult scanPackageWithUpdates(Env& env, const std::string& gameDir,
                                  const OverrideMap* overrides, const Package& pkg);

class WorkPool;

struct PackageToScan {
  const Package* pkg;
  const OverrideMap* overrides;  // may be null
};

// The scan cache's part in a scan: the entries whose digests it may take
// (none for a full check, which hashes every file) and, filled by the scan
// for a usable game folder, what it learned of each listed file, in the
// order of the packages' files.
//
// With a cache, every file's stamp is read first, then the files are looked
// up and the ones the cache cannot vouch for are hashed: `trusted` is only
// used after awaitTrusted (when set) has returned, so that the caller may
// load it while the stamps are read.
struct CacheUse {
  const ScanCache* trusted = nullptr;
  std::function<void()> awaitTrusted;
  std::vector<CacheSlot> slots;
  bool looked = false;  // the game folder was usable and its files looked at
};

// scanPackageWithUpdates of each package, in order, with every file of all
// of them hashed on the pool: results identical to scanning the packages one
// by one, file by file. env is used from the pool's threads at once. With a
// cache, a file whose stamp is the one remembered is not read; the results
// are the same.
std::vector<ScanResult> scanPackages(Env& env, const std::string& gameDir,
                                     const std::vector<PackageToScan>& packages, WorkPool& pool,
                                     CacheUse* cache = nullptr);
// The same, stopping as soon as ctx ends (no file is started after that,
// and a file being hashed stops at its next piece): then ctx's error.
Result<std::vector<ScanResult>> scanPackages(Env& env, const std::string& gameDir,
                                             const std::vector<PackageToScan>& packages,
                                             WorkPool& pool, const Context& ctx,
                                             CacheUse* cache = nullptr);

// What a scan of the game folder did.
struct ScanStats {
  std::int64_t files = 0;   // listed files looked at
  std::int64_t hashed = 0;  // of them read and hashed
  std::uint64_t hashedBytes = 0;
  std::int64_t present = 0;  // of them present as files
  std::uint64_t presentBytes = 0;
};

// scanPackages with the scan cache of the data folder: files that have not
// changed since they were last hashed are not read (a full check reads every
// one), and the cache is brought up to date with what the scan learned.
std::vector<ScanResult> scanGameFolder(Env& env, const std::string& dataDir,
                                       const std::string& gameDir,
                                       const std::vector<PackageToScan>& packages, WorkPool& pool,
                                       bool fullCheck, ScanStats* stats = nullptr);
// The same, stopping as soon as ctx ends: then ctx's error, and the cache
// is left as it was.
Result<std::vector<ScanResult>> scanGameFolder(Env& env, const std::string& dataDir,
                                               const std::string& gameDir,
                                               const std::vector<PackageToScan>& packages,
                                               WorkPool& pool, bool fullCheck, ScanStats* stats,
                                               const Context& ctx);

// Whether the game file at rel already holds the linked update's version.
// False on every failure, including a missing file or entry.
bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides);
// The same, its hashing ended as soon as the context is (false then).
bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides, const Context& ctx);

}  // namespace krv
