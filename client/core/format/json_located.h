// A JSON reader that keeps the place of every value and key in the text, for
// reports that point at a line and a column. It reads the documents that the
// client's decoder has already accepted as JSON; the client itself never
// uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/format/json.h"

namespace krv::json {

struct LocatedMember;

struct Located {
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  // An integer literal above INT64_MAX that fits 64 unsigned bits.
  bool unsignedOverflow = false;
  // Strings: the decoded text; numbers: the literal as written.
  std::string text;
  std::size_t offset = 0;  // of the value's first byte
  std::size_t end = 0;     // just past its last byte
  std::vector<Located> items;
  std::vector<LocatedMember> members;  // in document order, duplicates included

  // Defined in json_located.cpp, where LocatedMember is complete.
  Located();
  ~Located();
  Located(const Located&);
  Located(Located&&) noexcept;
  Located& operator=(const Located&);
  Located& operator=(Located&&) noexcept;

  // A short form of a scalar for reports: strings quoted, numbers and
  // literals as written, "{...}" and "[...]" for the others.
  std::string shown() const;
};

struct LocatedMember {
  std::string key;
  std::size_t keyOffset = 0;
  Located value;
};

// Nesting deeper than this is refused.
inline constexpr int kLocatedMaxDepth = 512;

// Reads exactly one JSON value that fills the text (white space aside).
// A failure names the byte offset where reading stopped.
Result<Located> parseLocated(std::string_view text);

struct LineColumn {
  int line = 1;
  int column = 1;  // counted in characters (UTF-8 sequences), from 1
};
LineColumn lineColumn(std::string_view text, std::size_t offset);

// The line and column of many offsets of one text: the starts of its lines,
// searched by halves, and a running count of characters, so that each
// look-up costs no more than a logarithm of the text's length.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // The same answer as lineColumn(text, offset).
  LineColumn at(std::size_t offset) const;

 private:
  std::size_t size_ = 0;
  std::vector<std::size_t> lineStarts_;
  // Characters that begin before each offset, one entry per byte and one
  // past the end.
  std::vector<std::uint32_t> charsBefore_;
};

}  // namespace krv::json
