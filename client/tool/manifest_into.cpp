// -into: a package record put into a published manifest's text in place,
// every other byte of the document kept, and the file replaced only once
// the whole result validates.
#include <chrono>
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "core/format/json_located.h"
#include "core/format/manifest_json.h"
#include "platform/fs.h"
#include "tool/descriptor.h"

namespace krv {

namespace {

using json::Located;

const Located* memberOf(const Located& obj, std::string_view key) {
  const Located* found = nullptr;
  for (const json::LocatedMember& m : obj.members) {
    if (m.key == key || equalFoldAscii(m.key, key)) found = &m.value;
  }
  return found;
}

// The white space that stands before `offset` on its line.
std::string indentBefore(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  return std::string(text.substr(start, offset - start));
}

// The record's text with every line after the first indented by `indent`.
std::string indented(const std::string& record, const std::string& indent) {
  std::string out;
  for (char c : record) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

// What the descriptor tool does not produce, taken from the record that
// `pkg` replaces: its icon, its description, and its link to a base unless
// the new record names one of its own. Each carried key goes into `carried`.
void carryOver(const Located& old, Package& pkg, std::vector<std::string>& carried) {
  auto text = [&](std::string_view key) -> const std::string* {
    const Located* v = memberOf(old, key);
    return v != nullptr && v->type == json::Type::String && !v->text.empty() ? &v->text : nullptr;
  };
  if (const std::string* icon = text("iconUrl"); icon != nullptr && pkg.IconURL.empty()) {
    pkg.IconURL = *icon;
    carried.push_back("iconUrl");
  }
  if (const std::string* d = text("description"); d != nullptr && pkg.Description.empty()) {
    pkg.Description = *d;
    carried.push_back("description");
  }
  if (const std::string* base = text("basePackageId");
      base != nullptr && pkg.BasePackageID.empty()) {
    pkg.BasePackageID = *base;
    carried.push_back("basePackageId " + quote(*base));
  }
}

Result<std::string> spliceIntoManifest(std::string_view manifest, const std::string& manifestName,
                                       const std::string& championshipID, const Package& described,
                                       std::vector<std::string>* carried) {
  Package pkg = described;
  const std::string into = "-into " + quote(manifestName);
  std::size_t shift = manifest.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::string_view doc = manifest.substr(shift);
  const std::size_t end = json::valueEnd(doc);
  auto tree = json::parseLocated(doc.substr(0, end));
  if (!tree) return fail(into + ": " + tree.error().text());
  if (tree->type != json::Type::Object) return fail(into + ": the manifest is not a JSON object");
  const Located* list = memberOf(*tree, "championships");
  const Located* championship = nullptr;
  int matches = 0;
  if (list != nullptr && list->type == json::Type::Array) {
    for (const Located& c : list->items) {
      const Located* id = c.type == json::Type::Object ? memberOf(c, "id") : nullptr;
      if (id != nullptr && id->type == json::Type::String && id->text == championshipID) {
        if (matches++ == 0) championship = &c;
      }
    }
  }
  const std::string chosen = "-championship " + quote(championshipID);
  if (championship == nullptr)
    return fail(chosen + ": no championship of " + manifestName + " has that id");
  if (matches > 1) {
    return fail(chosen + formatText(": %d championships of ", matches) + manifestName +
                " have that id");
  }
  const Located* packages = memberOf(*championship, "packages");
  if (packages == nullptr || packages->type != json::Type::Array) {
    return fail(chosen + ": the championship has no \"packages\" list");
  }
  std::string text(manifest);
  for (const Located& p : packages->items) {
    const Located* id = p.type == json::Type::Object ? memberOf(p, "id") : nullptr;
    if (id != nullptr && id->type == json::Type::String && id->text == pkg.ID) {
      std::vector<std::string> kept;
      carryOver(p, pkg, kept);
      if (carried != nullptr) *carried = std::move(kept);
      const std::string indent = indentBefore(doc, p.offset);
      text.replace(shift + p.offset, p.end - p.offset, indented(encodePackage(pkg), indent));
      return text;
    }
  }
  const std::string record = encodePackage(pkg);
  if (packages->items.empty()) {
    const std::string outer = indentBefore(doc, championship->offset) + "  ";
    const std::string indent = outer + "  ";
    text.replace(shift + packages->offset, packages->end - packages->offset,
                 "[\n" + indent + indented(record, indent) + "\n" + outer + "]");
    return text;
  }
  const Located& last = packages->items.back();
  const std::string indent = indentBefore(doc, last.offset);
  text.insert(shift + last.end, ",\n" + indent + indented(record, indent));
  return text;
}

namespace {

// A temporary name of -into beside the manifest.
std::string tempPattern(const std::string& base) { return "." + base + ".krv-*.tmp"; }

// Temporary files that an earlier -into left behind (it was killed between
// writing and renaming them). Only those older than any run still under
// way are taken, so that two runs at once never remove each other's.
void removeLeftovers(const std::string& dir, const std::string& base) {
  auto names = fs::listDir(dir.empty() ? std::string(".") : dir);
  if (!names) return;
  const std::string prefix = "." + base + ".krv-";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  constexpr std::int64_t kStaleNs = 10LL * 60 * 1'000'000'000;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string path = fs::join({dir, name});
    auto info = fs::lstat(path);
    auto stamp = fs::stampOf(path);
    if (!info || !info->isRegular || !stamp || nowNs - stamp->writeTime < kStaleNs) continue;
    (void)fs::removeFile(path);
  }
}

// The bytes written under a new temporary name with the given permission
// bits, flushed and closed.
Result<std::string> writeTemp(const std::string& dir, const std::string& base,
                              std::string_view bytes, unsigned permissions) {
  auto tmp = fs::createTemp(dir, tempPattern(base));
  if (!tmp) return fail(tmp.error());
  Status st = tmp->file.writeAll(bytes);
  if (st) st = tmp->file.sync();
  if (st) st = tmp->file.close();
  if (st && permissions != 0) st = fs::setPermissions(tmp->path, permissions);
  if (!st) {
    (void)fs::removeFile(tmp->path);
    return fail(st.error());
  }
  return tmp->path;
}

}  // namespace

Result<ManifestRead> readManifestForInto(const std::string& path) {
  auto link = fs::lstat(path);
  if (!link) return fail(link.error());
  if (link->isSymlink) {
    return fail(
        "the manifest is a symbolic link, and -into would put a file in its place: name the file "
        "the link points to");
  }
  if (!link->isRegular) return fail("the manifest is not a regular file");
  auto before = fs::stampOf(path);
  if (!before) return fail(before.error());
  auto bytes = fs::readFile(path, kManifestReadLimit + 1);
  if (!bytes) return fail(bytes.error());
  auto after = fs::stampOf(path);
  if (!after) return fail(after.error());
  if (*after != *before) return fail(path + " changed while -into ran; nothing was written");
  return ManifestRead{std::move(*bytes), *before, link->permissions};
}

Status replaceManifestFile(const std::string& path, const ManifestRead& previous,
                           std::string_view text) {
  const std::string dir = fs::dirName(path);
  const std::string base = fs::baseName(path);
  removeLeftovers(dir, base);
  auto bak = writeTemp(dir, base, previous.bytes, previous.permissions);
  if (!bak) return fail(bak.error());
  auto next = writeTemp(dir, base, text, previous.permissions);
  if (!next) {
    (void)fs::removeFile(*bak);
    return fail(next.error());
  }
  auto discard = [&](Error e) -> Status {
    (void)fs::removeFile(*bak);
    (void)fs::removeFile(*next);
    return fail(std::move(e));
  };
  // Another writer (an editor, a second -into) may have saved the manifest
  // since it was read: its work is kept, and this run's is not put over it.
  auto now = fs::stampOf(path);
  auto bytes =
      now ? fs::readFile(path, kManifestReadLimit + 1) : Result<std::string>(fail(now.error()));
  if (!now || !bytes || *now != previous.stamp || *bytes != previous.bytes) {
    return discard(Error(path + " changed while -into ran; nothing was written"));
  }
  if (auto st = fs::rename(*bak, path + ".bak"); !st) return discard(st.error());
  if (auto st = fs::rename(*next, path); !st) {
    (void)fs::removeFile(*next);
    return st;
  }
  return fs::syncDir(dir.empty() ? std::string(".") : dir);
}

}  // namespace krv
