// Any bytes give a manifest or one error. A manifest that comes out is
// valid, and its packages written back and read again are the same records.
// The administrators' check agrees: an error exactly when the client
// refuses, the client's own message first.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "core/format/json.h"
#include "core/format/manifest_check.h"
#include "core/format/manifest_json.h"

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  krv::json::appendQuoted(out, s);
  return out;
}

void checkRoundTrip(const krv::Championship& c) {
  // The whole championship goes back, so linked updates find their base.
  std::string doc = "{\"format\": 1, \"championships\": [{\"id\": " + quoted(c.ID) +
                    ", \"name\": " + quoted(c.Name) + ", \"packages\": [";
  for (std::size_t i = 0; i < c.Packages.size(); ++i) {
    if (i > 0) doc += ",";
    doc += krv::encodePackage(c.Packages[i]);
  }
  doc += "]}]}";
  auto again = krv::parseManifest(doc);
  FUZZ_CHECK(again.has_value());
  const auto& back = again->Championships.at(0).Packages;
  FUZZ_CHECK(back.size() == c.Packages.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(krv::encodePackage(back[i]) == krv::encodePackage(c.Packages[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = krv::parseManifest(text);
  if (size <= 2'097'152) {
    const krv::ManifestCheck check = krv::checkManifest(text, 2026);
    if (m) {
      FUZZ_CHECK(check.errors() == 0);
    } else {
      FUZZ_CHECK(check.errors() > 0);
      for (const krv::Finding& f : check.findings) {
        if (f.severity != krv::Severity::Error) continue;
        FUZZ_CHECK(f.message == m.error().text());
        break;
      }
    }
  }
  if (!m) {
    FUZZ_CHECK(!m.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(krv::validateManifest(*m).has_value());
  FUZZ_CHECK(m->Format == 1);
  // The reader refuses invalid UTF-8, so every text survives the writer.
  for (const auto& c : m->Championships) checkRoundTrip(c);
  return 0;
}
