// The descriptor of a package published as one ZIP archive.
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/format/manifest_json.h"
#include "core/format/paths.h"
#include "core/zip/zip_reader.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "tool/descriptor.h"

namespace krv {

namespace {

// Most entries an archive may hold (directories included) for the client
// to install it.
constexpr std::size_t kInstallMaxEntries = 25'000;

struct Digest {
  std::string hex;
  std::uint64_t size = 0;
};

// Hashes the entry's content, reading at most one byte past the limit so
// that a longer entry is noticed without reading all of it.
Result<Digest> hashEntry(const zip::Archive& archive, std::size_t index) {
  auto reader = archive.openEntry(index);
  if (!reader) return fail(reader.error());
  Sha256 sha;
  std::vector<char> buf(128 * 1024);
  std::uint64_t count = 0;
  while (count <= kDescriptorMaxEntry) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buf.size(), kDescriptorMaxEntry + 1 - count));
    auto got = reader->read(buf.data(), want);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    sha.update(buf.data(), *got);
    count += *got;
  }
  if (count > kDescriptorMaxEntry) return fail("File is too large");
  return Digest{sha.hexDigest(), count};
}

// Adds the archive's file entries to the package as the mode allows: in
// "copy" mode only the folders the client installs into; in "manual" mode
// the entries under the folders a manual install fills, the others named
// in `leftOut`.
Status describeEntries(const zip::Archive& archive, const std::string& mode, Package& pkg,
                       std::vector<std::string>& leftOut) {
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    if (e.isDir) continue;
    if (auto rel = safeRel(e.name); !rel) return fail(rel.error());
    if (mode == "copy") {
      // The client refuses to install an archive that holds a link, so a
      // description of one would promise what it cannot deliver.
      if (e.isSymlink) return fail("ZIP contains a symlink");
      if (!allowedCopyPath(e.name)) {
        return fail(
            "Pro automatickou instalaci jsou povoleny jen UserData/ a "
            "Vehicles/Textures/CustomLiveries/: " +
            e.name);
      }
    }
    if (mode == "manual" && !manualTopFolder(e.name)) {
      leftOut.push_back(e.name);
      continue;
    }
    auto digest = hashEntry(archive, i);
    if (!digest) return fail(digest.error());
    pkg.Files.push_back(FileSpec{e.name, digest->hex, static_cast<std::int64_t>(digest->size)});
  }
  return ok();
}

}  // namespace

Result<std::string> makePackageDescriptor(const std::string& archivePath, const std::string& id,
                                          const std::string& name, const std::string& kind,
                                          const std::string& version, const std::string& mode,
                                          const std::string& url, const std::string& base) {
  auto pkg = describeArchive(archivePath, id, name, kind, version, mode, url, base);
  if (!pkg) return fail(pkg.error());
  return std::string(trimSpace(encodePackage(*pkg)));
}

Result<Package> describeArchive(const std::string& archivePath, const std::string& id,
                                const std::string& name, const std::string& kind,
                                const std::string& version, const std::string& mode,
                                const std::string& url, const std::string& base,
                                std::vector<std::string>* leftOut) {
  if (!isPackageID(id) || name.empty() || version.empty()) {
    return fail("Please supply -id, -name and -version");
  }
  if (auto checked = validateSource(url, true); !checked) return fail(checked.error());
  auto info = fs::stat(archivePath);
  if (!info) return fail(info.error());
  if (info->size > kDescriptorMaxZip) return fail("ZIP is too large");
  auto archive = zip::Archive::open(archivePath);
  if (!archive) return fail(archive.error());
  if (mode == "copy" && archive->entries().size() > kInstallMaxEntries) {
    return fail("Too many files in archive");
  }

  Package pkg;
  pkg.BasePackageID = base;
  pkg.ID = id;
  pkg.Name = name;
  pkg.Kind = kind;
  pkg.Version = version;
  pkg.InstallMode = mode;
  pkg.URL = url;
  pkg.Size = static_cast<std::int64_t>(info->size);
  auto digest = fileSHA256(archivePath);
  if (!digest) return fail(digest.error());
  pkg.ArchiveSHA256 = *digest;

  std::vector<std::string> omitted;
  if (auto listed = describeEntries(*archive, mode, pkg, omitted); !listed) {
    return fail(listed.error());
  }
  if (pkg.Files.empty()) {
    return fail(
        "No UserData/ or CustomLiveries/ files found in ZIP. Other mods require manual file "
        "specifications.");
  }
  if (auto valid = validateDescription(pkg, "example", "Example"); !valid)
    return fail(valid.error());
  if (leftOut != nullptr) *leftOut = std::move(omitted);
  return pkg;
}

}  // namespace krv
