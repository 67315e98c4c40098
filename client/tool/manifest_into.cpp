// -into: a package record put into a published manifest's text in place,
// every other byte of the document kept, and the file replaced only once
// the whole result validates.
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

Result<std::string> spliceIntoManifest(std::string_view manifest, const std::string& manifestName,
                                       const std::string& championshipID, const Package& pkg) {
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
  const std::string record = encodePackage(pkg);
  std::string text(manifest);
  for (const Located& p : packages->items) {
    const Located* id = p.type == json::Type::Object ? memberOf(p, "id") : nullptr;
    if (id != nullptr && id->type == json::Type::String && id->text == pkg.ID) {
      const std::string indent = indentBefore(doc, p.offset);
      text.replace(shift + p.offset, p.end - p.offset, indented(record, indent));
      return text;
    }
  }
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

Status replaceManifestFile(const std::string& path, std::string_view previous,
                           std::string_view text) {
  const std::string dir = fs::dirName(path);
  const std::string base = fs::baseName(path);
  auto write = [&](std::string_view bytes, const std::string& to) -> Status {
    auto tmp = fs::createTemp(dir, "." + base + ".krv-*.tmp");
    if (!tmp) return fail(tmp.error());
    Status st = tmp->file.writeAll(bytes);
    if (st) st = tmp->file.sync();
    if (st) st = tmp->file.close();
    if (st) st = fs::rename(tmp->path, to);
    if (!st) (void)fs::removeFile(tmp->path);
    return st;
  };
  if (auto st = write(previous, path + ".bak"); !st) return st;
  if (auto st = write(text, path); !st) return st;
  return fs::syncDir(dir.empty() ? std::string(".") : dir);
}

}  // namespace krv
