// Packages of one championship that would overwrite each other's files:
// both list a path (compared as the install compares them, by pathKey) with
// digests that no scan of the two takes as right for both (a package's
// scan takes its linked updates' digests too), or one lists a file where
// the other's files need a folder; and neither is the other's linked update. Installing
// one would undo the other, so neither is scanned as current, downloaded
// or installed until the manifest is corrected.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/format/manifest.h"

namespace krv {

// Package id to the text naming the conflict, for every package of the
// championship that has one: "<first> and <second> both write <path>",
// the two packages in manifest order and the first such path of the first
// package's list as it stands there. A package in several conflicts gets
// the one with the earliest other package.
std::map<std::string, std::string> packageConflicts(const Championship& ship);

// packageConflicts of each of the manifest's championships, in manifest
// order; worked out once for a manifest while it lives (a published
// manifest does not change), none for no manifest.
std::shared_ptr<const std::vector<std::map<std::string, std::string>>> manifestConflicts(
    const std::shared_ptr<const Manifest>& manifest);

// The conflict text of the package `id` in the manifest's championships,
// or "" when it has none (or there is no such package).
std::string packageConflict(const Manifest* manifest, const std::string& id);

}  // namespace krv
