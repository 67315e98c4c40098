// A game folder for scan and store tests: a temporary folder that checkAMS2
// accepts, with helpers to put files in it and to describe packages.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/format/manifest.h"
#include "support/temp_dir.h"

namespace krv::test {

// Contents with independently computed SHA-256 digests (Python hashlib).
inline constexpr const char* kBaseA = "base a";
inline constexpr const char* kBaseADigest =
    "4fa16d2848be99953a1dd0573968d674d654a3100d104a4739aa8bf26aa3a1c5";
inline constexpr const char* kBaseB = "base b";
inline constexpr const char* kBaseBDigest =
    "a074595c6b28af7ffb159cf46a0f40d340d037ee8f5e8da1dbbf60f4c54cdb9a";
inline constexpr const char* kUpdateB = "update b";
inline constexpr const char* kUpdateBDigest =
    "5fcdbfe9e3c06fdcf281b9edcadde9f17247bcffa7c97b309b79e8c92ed3482c";
inline constexpr const char* kThirdA = "third a";

class GameDir {
 public:
  GameDir() { dir_.write("AMS2AVX.exe", "game"); }
  const std::string& path() const { return dir_.path(); }
  // rel uses "/" separators.
  std::string put(const std::string& rel, const std::string& content) const {
    return dir_.write(rel, content);
  }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }

 private:
  TempDir dir_;
};

inline Package makePackage(std::string id,
                           std::initializer_list<std::pair<std::string, std::string>> files,
                           std::string base = "") {
  Package p;
  p.ID = std::move(id);
  p.BasePackageID = std::move(base);
  p.Version = "1.0";
  p.InstallMode = "copy";
  for (const auto& [path, digest] : files) p.Files.push_back(FileSpec{path, digest, 0});
  return p;
}

}  // namespace krv::test
