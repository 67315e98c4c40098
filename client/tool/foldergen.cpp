// The descriptor of a package published as a folder of single files
// (the "files" source): clients fetch each listed file on its own.
#include <string_view>

#include "base/text.h"
#include "core/format/manifest_json.h"
#include "core/format/paths.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "tool/descriptor.h"

namespace krv {

namespace {

// State shared by the whole recursion. `pkg` is a reference, so sizes and file records land
// straight in the caller's package, which must outlive the walk.
struct FolderWalk {
  std::string mode;
  Package& pkg;
  std::vector<std::string> leftOut;
};

// Describes one regular file found at `full`, `rel` below the starting folder.
Status describeFile(FolderWalk& walk, const std::string& full, std::string rel) {
  // Done before any check, so that the path rules and the stored record both see forward slashes:
  // "cars\a.ini" becomes "cars/a.ini".
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  if (auto safe = safeRel(rel); !safe) return fail(safe.error());
  // In "copy" mode one unsuitable path fails the whole description, whereas "manual" mode below
  // skips the file and remembers its name.
  if (walk.mode == "copy" && !allowedCopyPath(rel)) {
    return fail("Neplatna cesta pro auto instalaci: " + rel);
  }
  // Decided before hashing, so a file left out is never read and adds nothing to Size or to the
  // file count.
  if (walk.mode == "manual" && !manualTopFolder(rel)) {
    walk.leftOut.push_back(rel);
    return ok();
  }
  auto digest = fileSHA256(full);
  if (!digest) return fail(digest.error());
  auto info = fs::stat(full);
  if (!info) return fail(info.error());
  walk.pkg.Size += static_cast<std::int64_t>(info->size);
  walk.pkg.Files.push_back(FileSpec{rel, *digest, static_cast<std::int64_t>(info->size)});
  // Tested after the push, so exactly kDescriptorMaxFolderFiles files still pass and the next one
  // fails.
  if (walk.pkg.Files.size() > kDescriptorMaxFolderFiles) return fail("Prilis mnoho souboru");
  return ok();
}

// Depth-first, the names of every folder in ascending byte order, each
// subfolder entered where it falls in that order. Links are refused
// wherever they are, so nothing outside the folder is ever described.
Status walkFolder(FolderWalk& walk, const std::string& dir, const std::string& relDir) {
  auto names = fs::listDir(dir);
  if (!names) return fail(names.error());
  for (const std::string& name : *names) {
    std::string full = fs::join({dir, name});
    // At the top level `relDir` is empty and the name stands alone, which avoids a leading slash:
    // "cars", then "cars/a.ini" one level down.
    std::string rel = relDir.empty() ? name : std::string(relDir).append("/").append(name);
    // lstat reports on the entry itself; stat would follow a link, and the test for links below
    // would never see one.
    auto info = fs::lstat(full);
    if (!info) return fail(info.error());
    if (info->isSymlink) return fail("Symbolicky odkaz neni povolen: " + full);
    if (info->isDir) {
      // The first error anywhere below ends the whole walk. An empty subfolder leaves no trace,
      // since only files are recorded.
      if (auto inner = walkFolder(walk, full, rel); !inner) return inner;
      continue;
    }
    if (!info->isRegular) return fail("Nepodporovany soubor: " + full);
    if (auto described = describeFile(walk, full, rel); !described) return described;
  }
  return ok();
}

}  // namespace

// Passes no `leftOut` list, so files skipped in "manual" mode go unreported here; a caller that
// needs them uses describeFolder.
Result<std::string> makeFolderDescriptor(const std::string& folder, const std::string& id,
                                         const std::string& name, const std::string& kind,
                                         const std::string& version, const std::string& mode,
                                         const std::string& url, const std::string& base) {
  auto pkg = describeFolder(folder, id, name, kind, version, mode, url, base);
  if (!pkg) return fail(pkg.error());
  return encodePackage(*pkg);
}

Result<Package> describeFolder(const std::string& folder, const std::string& id,
                               const std::string& name, const std::string& kind,
                               const std::string& version, const std::string& mode,
                               const std::string& url, const std::string& base,
                               std::vector<std::string>* leftOut) {
  if (!isPackageID(id) || name.empty() || version.empty()) return fail("Vypln -id -name -version");
  if (auto checked = validateSource(url, true); !checked) return fail(checked.error());
  auto root = fs::absolute(folder);
  if (!root) return fail(root.error());
  // stat follows links, so the starting folder may itself be reached through one; only entries
  // below it are refused as links.
  auto info = fs::stat(*root);
  if (!info) return fail(info.error());
  if (!info->isDir) return fail("-make-folder musi byt adresar");

  Package pkg;
  pkg.BasePackageID = base;
  pkg.Source = "files";
  pkg.ID = id;
  pkg.Name = name;
  pkg.Kind = kind;
  pkg.Version = version;
  pkg.InstallMode = mode;
  pkg.URL = url;
  FolderWalk walk{mode, pkg, {}};
  if (auto walked = walkFolder(walk, *root, ""); !walked) return fail(walked.error());
  // Also reached when the folder has files but "manual" mode left out every one of them.
  if (pkg.Files.empty()) return fail("Ve slozce nebyly nalezeny vhodne soubory");
  if (auto valid = validateDescription(pkg, "test", "Test"); !valid) return fail(valid.error());
  // Filled only after validation has passed, so on failure the caller's list keeps what it held.
  if (leftOut != nullptr) *leftOut = std::move(walk.leftOut);
  return pkg;
}

}  // namespace krv
