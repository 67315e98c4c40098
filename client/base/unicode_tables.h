// Tables from the Unicode Character Database, written by
// scripts/gen-unicode-tables.py into unicode_tables.cpp (which names the
// Unicode version). Read them through base/unicode.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv::unicode {

// Every stride-th code point from first to last maps to itself plus delta.
// The ranges of one table are sorted and do not overlap.
struct CodeRange {
  char32_t first;
  char32_t last;
  std::int32_t stride;
  std::int32_t delta;
};

extern const char* const kTablesVersion;
// The path-key fold (see base/unicode.h), Basic Multilingual Plane only.
extern const CodeRange kFoldRanges[];
extern const std::size_t kFoldRangeCount;
// The White_Space property (delta 0).
extern const CodeRange kWhiteSpace[];
extern const std::size_t kWhiteSpaceCount;

}  // namespace krv::unicode
