// Writing package records: members in field order, keys marked "if set"
// left out when empty, "archiveSha256" always written (also when empty).
#include "core/format/manifest_json.h"

namespace krv {

namespace {

void writeFile(json::Writer& w, const FileSpec& f) {
  w.beginObject();
  w.key("path");
  w.string(f.Path);
  w.key("sha256");
  w.string(f.SHA256);
  // A size of 0 is left out, and reading the record back without the key leaves the same zero
  // value.
  if (f.Size != 0) {
    w.key("size");
    w.integer(f.Size);
  }
  w.endObject();
}

void writeTextIfSet(json::Writer& w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w.key(key);
  w.string(value);
}

void writeText(json::Writer& w, std::string_view key, const std::string& value) {
  w.key(key);
  w.string(value);
}

}  // namespace

// Writes into the caller's writer, so a record can be nested in a larger document. The decoder
// refuses unknown keys, so a key added here must also be known to findField.
void writePackage(json::Writer& w, const Package& p) {
  w.beginObject();
  writeTextIfSet(w, "basePackageId", p.BasePackageID);
  writeTextIfSet(w, "source", p.Source);
  writeTextIfSet(w, "iconUrl", p.IconURL);
  writeText(w, "id", p.ID);
  writeText(w, "name", p.Name);
  writeText(w, "kind", p.Kind);
  writeText(w, "version", p.Version);
  writeTextIfSet(w, "description", p.Description);
  writeText(w, "installMode", p.InstallMode);
  writeText(w, "url", p.URL);
  writeText(w, "archiveSha256", p.ArchiveSHA256);
  if (p.Size != 0) {
    w.key("size");
    w.integer(p.Size);
  }
  // The list is written even when it is empty, although validation refuses a package without
  // files.
  w.key("files");
  w.beginArray();
  for (const FileSpec& f : p.Files) writeFile(w, f);
  w.endArray();
  w.endObject();
}

std::string encodePackage(const Package& pkg) {
  json::Writer w(true);
  writePackage(w, pkg);
  return w.take();
}

}  // namespace krv
