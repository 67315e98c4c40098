// The administrators' package descriptor tool: the JSON description of one
// package (a manifest Package record) from a ZIP archive or from a folder
// published file by file. The description passes the same manifest
// validation that every client applies, so a package that the tool accepts
// is one that clients accept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/format/manifest.h"
#include "platform/fs.h"
#include "tool/options.h"

namespace krv {

// Largest archive file, and largest content of one archive entry.
inline constexpr std::uint64_t kDescriptorMaxZip = 12'884'901'888;
inline constexpr std::uint64_t kDescriptorMaxEntry = 12'884'901'888;
// Most files described from one folder.
inline constexpr std::size_t kDescriptorMaxFolderFiles = 25'000;

// The indented JSON text of the package (no trailing line feed) or the
// first rule that the inputs break. `base`, when not empty, makes the
// record a linked update of the package with that id.
Result<std::string> makePackageDescriptor(const std::string& archive, const std::string& id,
                                          const std::string& name, const std::string& kind,
                                          const std::string& version, const std::string& mode,
                                          const std::string& url, const std::string& base = "");
Result<std::string> makeFolderDescriptor(const std::string& folder, const std::string& id,
                                         const std::string& name, const std::string& kind,
                                         const std::string& version, const std::string& mode,
                                         const std::string& url, const std::string& base = "");
// The same, giving the record. The paths that a "manual" package leaves
// out (manualTopFolder) go into `leftOut`.
Result<Package> describeArchive(const std::string& archive, const std::string& id,
                                const std::string& name, const std::string& kind,
                                const std::string& version, const std::string& mode,
                                const std::string& url, const std::string& base,
                                std::vector<std::string>* leftOut = nullptr);
Result<Package> describeFolder(const std::string& folder, const std::string& id,
                               const std::string& name, const std::string& kind,
                               const std::string& version, const std::string& mode,
                               const std::string& url, const std::string& base,
                               std::vector<std::string>* leftOut = nullptr);

// A "manual" package is installed by hand (AMS2 Content Manager), which
// puts files only into the game folder's Vehicles, UserData, Tracks, Mods,
// Pakfiles and Data folders; the scan looks for every listed file in the
// game folder, so a file elsewhere in the archive (a readme at its top)
// would leave the package outdated for ever. Whether a path (any letter
// case, "/" between parts) lies in one of those folders.
bool manualTopFolder(std::string_view path);

// The first option whose value the description cannot take, as
// "-kind \"car\": Unknown package type: pkg-1" (the manifest's own message
// after the option and its value), or "" when the values can be tried.
std::string refusedOption(const Options& opts);

// The tool run: describes the folder (when -make-folder is set) or the
// archive, prints the JSON or writes it to -output, and gives the exit
// status (0 or 1). Messages go to `err` as "CHYBA: ..." lines.
int runDescriptorTool(const Options& opts, std::FILE* out, std::FILE* err);

// The description's own check: the package alone in a manifest of format 1
// with one championship, under the rules every client applies. A linked
// update goes in with a stand-in for its base, so that the rules of linked
// updates apply to it too.
Status validateDescription(const Package& pkg, const char* championshipID,
                           const char* championshipName);

// -into MANIFEST -championship ID: the manifest's text with the record put
// into that championship's package list (after its last package, or in
// place of the package with the same id); the rest of the text is kept
// byte for byte. A record put in place of another keeps what the tool
// does not produce: the old record's iconUrl, description and, unless the
// new one names a base, basePackageId; each key kept goes into `carried`.
// A refusal names the option at fault.
Result<std::string> spliceIntoManifest(std::string_view manifest, const std::string& manifestName,
                                       const std::string& championshipID, const Package& described,
                                       std::vector<std::string>* carried = nullptr);

// The manifest as -into read it: its bytes, and what tells whether the
// file is still the one read.
struct ManifestRead {
  std::string bytes;
  fs::FileStamp stamp;
  unsigned permissions = 0;  // POSIX permission bits; 0 elsewhere
};
// Reads a manifest for -into. A symbolic link is refused: the file is
// replaced by a rename, which would put a regular file in the link's place.
Result<ManifestRead> readManifestForInto(const std::string& path);

// Replaces the file with the text (a temporary name in the same folder
// with the previous file's permission bits, flushed, renamed into place),
// keeping the previous content as FILE.bak. When the file is no longer the
// one read (size, times, identity or bytes), nothing is written. Stale
// temporary files of an earlier run are removed first.
Status replaceManifestFile(const std::string& path, const ManifestRead& previous,
                           std::string_view text);

}  // namespace krv
