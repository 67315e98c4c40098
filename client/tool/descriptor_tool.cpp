#include <string_view>

#include "base/text.h"
#include "core/format/manifest_json.h"
#include "platform/fs.h"
#include "tool/descriptor.h"

namespace krv {

namespace {

void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

Status validateDescription(const Package& pkg, const char* championshipID,
                           const char* championshipName) {
  Manifest m;
  m.Format = 1;
  Championship c;
  c.ID = championshipID;
  c.Name = championshipName;
  c.Packages.push_back(pkg);
  m.Championships.push_back(std::move(c));
  return validateManifest(m);
}

bool manualTopFolder(const std::string& lowered) {
  for (std::string_view top :
       {"vehicles/", "userdata/", "tracks/", "mods/", "pakfiles/", "data/"}) {
    if (startsWith(lowered, top)) return true;
  }
  return false;
}

int runDescriptorTool(const Options& opts, std::FILE* out, std::FILE* err) {
  // The folder wins when both are given; the values go on exactly as typed.
  auto json = !opts.makeFolder.empty()
                  ? makeFolderDescriptor(opts.makeFolder, opts.id, opts.name, opts.kind,
                                         opts.version, opts.mode, opts.url)
                  : makePackageDescriptor(opts.makePackage, opts.id, opts.name, opts.kind,
                                          opts.version, opts.mode, opts.url);
  if (!json) {
    put(err, "CHYBA: " + json.error().text() + "\n");
    return 1;
  }
  if (!opts.output.empty()) {
    // UTF-8 without a byte-order mark, so that PowerShell users need no
    // redirection (which would re-encode the text).
    if (auto saved = fs::writeFile(opts.output, *json + "\n", 0644); !saved) {
      put(err, "CHYBA pri ukladani JSON: " + saved.error().text() + "\n");
      return 1;
    }
    put(out, "JSON ulozen jako UTF-8 bez BOM: " + opts.output + "\n");
    return 0;
  }
  put(out, *json + "\n");
  return 0;
}

}  // namespace krv
