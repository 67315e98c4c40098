// The safety rules for text from the network: which addresses may be
// contacted, what a relative file path may look like, and how it is joined
// to a folder without leaving it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv {

// The suffix of the copy beside a target that an install renames onto it.
// safeRel refuses it at the end of any segment, so no listed file and no
// archive entry can take a staging copy's name.
inline constexpr const char* kStagingSuffix = ".krv-staging";
// The suffix of a partial download in the store ("krv-<random>.krv-part").
// safeRel refuses it too, so no listed file can take a part file's name and
// the start-up sweep of part files never deletes a downloaded file.
inline constexpr const char* kPartSuffix = ".krv-part";

// "^[a-zA-Z0-9][a-zA-Z0-9._-]{0,79}$" (package and championship IDs).
bool isPackageID(std::string_view s);
// "^[a-fA-F0-9]{64}$".
bool isDigest(std::string_view s);
// Digests compared without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

// None when the address may be contacted: https, or (with allowLocalHTTP)
// http to exactly 127.0.0.1 or localhost. "Invalid URL" or
// "Use HTTPS URL (HTTP is allowed only for local testing)" otherwise.
Status validateSource(std::string_view address, bool allowLocalHTTP);

// The relative path with "\" separators, or the first rule it breaks.
Result<std::string> safeRel(std::string_view rel);

// The absolute, cleaned path of rel under root, or an error.
Result<std::string> safeTarget(const std::string& root, std::string_view rel);

// safeTarget under a root that is already absolute and cleaned (as
// fs::absolute gives it), for reading many files under one root: what
// safeRel lets through is appended as it is, which is already clean and
// cannot leave the root.
Result<std::string> safeTargetUnder(const std::string& absRoot, std::string_view rel);

// True for paths under vehicles/textures/customliveries/ or userdata/.
bool allowedCopyPath(std::string_view rel);

// Refuses a target reached through a symbolic link below root.
Status checkExistingPath(const std::string& root, const std::string& target);

// The comparison key of a relative path: "\" turned into "/", then letter
// case folded as an NTFS volume compares names (unicode::foldCase), so two
// paths have the same key exactly when they name the same file there.
std::string pathKey(std::string_view rel);

}  // namespace krv
