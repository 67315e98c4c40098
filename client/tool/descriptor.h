// The administrators' package descriptor tool: the JSON description of one
// package (a manifest Package record) from a ZIP archive or from a folder
// published file by file. The description passes the same manifest
// validation that every client applies, so a package that the tool accepts
// is one that clients accept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "core/format/manifest.h"
#include "tool/options.h"

namespace krv {

// Largest archive file, and largest content of one archive entry.
inline constexpr std::uint64_t kDescriptorMaxZip = 12'884'901'888;
inline constexpr std::uint64_t kDescriptorMaxEntry = 12'884'901'888;
// Most files described from one folder.
inline constexpr std::size_t kDescriptorMaxFolderFiles = 25'000;

// The indented JSON text of the package (no trailing line feed) or the
// first rule that the inputs break.
Result<std::string> makePackageDescriptor(const std::string& archive, const std::string& id,
                                          const std::string& name, const std::string& kind,
                                          const std::string& version, const std::string& mode,
                                          const std::string& url);
Result<std::string> makeFolderDescriptor(const std::string& folder, const std::string& id,
                                         const std::string& name, const std::string& kind,
                                         const std::string& version, const std::string& mode,
                                         const std::string& url);

// The tool run: describes the folder (when -make-folder is set) or the
// archive, prints the JSON or writes it to -output, and gives the exit
// status (0 or 1). Messages go to `err` as "CHYBA: ..." lines.
int runDescriptorTool(const Options& opts, std::FILE* out, std::FILE* err);

// The description's own check: the package alone in a manifest of format 1
// with one championship, under the rules every client applies.
Status validateDescription(const Package& pkg, const char* championshipID,
                           const char* championshipName);

// Whether a lower-cased relative path lies under one of the top folders
// that a manually installed package may list.
bool manualTopFolder(const std::string& lowered);

}  // namespace krv
