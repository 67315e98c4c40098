// Checking the game folder against the manifest: each listed file is hashed
// and compared with its digest, and the outcome is condensed per package.
// Linked update packages replace some files of their base package; the
// override map lets the base package accept the update's version of those.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "core/env.h"
#include "core/manifest.h"
#include "core/scan_result.h"

namespace krv {

// Path key (see pathKey) to the file entry of a linked update package.
using OverrideMap = std::map<std::string, FileSpec>;

// Digests compared without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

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

// scanPackageWithUpdates of each package, in order, with every file of all
// of them hashed on the pool: results identical to scanning the packages one
// by one, file by file. env is used from the pool's threads at once.
std::vector<ScanResult> scanPackages(Env& env, const std::string& gameDir,
                                     const std::vector<PackageToScan>& packages, WorkPool& pool);
// The same, stopping as soon as ctx ends (no file is started after that,
// and a file being hashed stops at its next piece): then ctx's error.
Result<std::vector<ScanResult>> scanPackages(Env& env, const std::string& gameDir,
                                             const std::vector<PackageToScan>& packages,
                                             WorkPool& pool, const Context& ctx);

// Whether the game file at rel already holds the linked update's version.
// False on every failure, including a missing file or entry.
bool isCurrentLinkedOverride(Env& env, const std::string& gameDir, std::string_view rel,
                             const OverrideMap& overrides);

}  // namespace krv
