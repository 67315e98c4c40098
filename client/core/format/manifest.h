// The manifest records: the league's championships, their content packages
// and every package file with its digest. Field names follow the JSON keys
// (see manifest_json.h for reading and writing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv {

struct FileSpec {
  std::string Path;       // relative to the game folder, "/" or "\" separated
  std::string SHA256;     // 64 hex digits, either case
  std::int64_t Size = 0;  // 0: unknown
};

struct Package {
  std::string BasePackageID;  // set on a linked update package
  std::string Source;         // "", "zip" or "files" as read; see sourceOf
  std::string IconURL;
  std::string ID;
  std::string Name;
  std::string Kind;  // "skinpack", "mod", "patch", "other"
  std::string Version;
  std::string Description;
  std::string InstallMode;  // "copy" or "manual"
  std::string URL;
  std::string ArchiveSHA256;
  std::int64_t Size = 0;
  std::vector<FileSpec> Files;
};

// Where a package's files come from: one ZIP archive, or each file on its
// own from an HTTPS folder.
enum class PackageSource { Archive, Files };

// The source a validated package's "source" word names: "files" is Files,
// "" and "zip" are Archive.
inline PackageSource sourceOf(const Package& pkg) {
  return pkg.Source == "files" ? PackageSource::Files : PackageSource::Archive;
}

struct Championship {
  std::string ID;
  std::string Name;
  std::string Season;
  std::string Description;
  std::optional<bool> Active;
  std::optional<bool> IsActive;
  std::vector<Package> Packages;
};

struct ClientUpdate {
  std::string LatestVersion;
  std::string ReleaseURL;
};

struct Manifest {
  std::int64_t Format = 0;
  std::string Updated;
  ClientUpdate Client;
  std::vector<Championship> Championships;
};

}  // namespace krv
