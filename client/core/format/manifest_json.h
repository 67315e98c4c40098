// Reading and writing manifest records as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/format/json.h"
#include "core/format/manifest.h"

namespace krv {

// At most this many bytes of a manifest are read.
inline constexpr std::size_t kManifestReadLimit = 2'097'153;

// Decodes, applying the reading rules (keys matched without regard to case,
// an exact match preferred; unknown keys and wrong types refused; null
// leaves the zero value), then validates.
Result<Manifest> parseManifest(std::string_view bytes);
// Every structural rule of a manifest, in order; the first failure.
Status validateManifest(const Manifest& m);

// Writes a package record (field order, if-set omission).
void writePackage(json::Writer& w, const Package& pkg);
// The indented JSON text of one package record.
std::string encodePackage(const Package& pkg);

}  // namespace krv
