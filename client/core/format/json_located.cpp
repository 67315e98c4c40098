/*
 * Parses JSON by recursive descent into a tree in which each value knows the byte range it came
 * from, and turns byte offsets into lines and columns. Reader moves one cursor through the text:
 * value() skips white space, notes the start, lets the function for that kind of value move the
 * cursor, and notes the end. The first failure stores its reason and leaves the cursor in place,
 * so the cursor doubles as the error offset. Offsets from the tree can go to lineColumn for a
 * single lookup or to LineIndex for many.
 */
#include "core/format/json_located.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace krv::json {

Located::Located() = default;
Located::~Located() = default;
Located::Located(const Located&) = default;
Located::Located(Located&&) noexcept = default;
Located& Located::operator=(const Located&) = default;
Located& Located::operator=(Located&&) noexcept = default;

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<Located> document() {
    Located v;
    if (!value(v, 0)) return fail(error());
    space();
    if (i_ != s_.size()) return stop("data after the value");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::string why_;

  Error error() const {
    return Error("invalid JSON at offset " + std::to_string(i_) + ": " + why_);
  }
  std::unexpected<Error> stop(const char* why) {
    why_ = why;
    return fail(error());
  }
  // Returns false so that callers can pass the failure straight up. They must not move i_
  // afterwards, because error() reports it as the place.
  bool bad(const char* why) {
    why_ = why;
    return false;
  }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool literal(std::string_view word) {
    // Compares only the length of the word: for "nullx" this succeeds and the caller then stumbles
    // over the x.
    if (s_.substr(i_, word.size()) != word) return bad("unknown literal");
    i_ += word.size();
    return true;
  }

  bool value(Located& v, int depth) {
    // The root is at depth 0 and scalars count as a level too. The limit bounds the recursion, and
    // with it the use of the call stack.
    if (depth > kLocatedMaxDepth) return bad("nested too deeply");
    space();
    if (i_ >= s_.size()) return bad("unexpected end of input");
    // Taken after the white space, so offset and end enclose the value's own text only; for a
    // string that includes both quotes.
    v.offset = i_;
    const bool read = scalarOrNested(v, depth);
    v.end = i_;
    return read;
  }

  bool scalarOrNested(Located& v, int depth) {
    switch (s_[i_]) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"':
        v.type = Type::String;
        return string(v.text);
      case 't':
        v.type = Type::Bool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.type = Type::Bool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Whatever starts no other value lands here too, so a stray letter or bracket is reported
        // by number() as "unexpected character".
        return number(v);
    }
  }

  bool object(Located& v, int depth) {
    v.type = Type::Object;
    ++i_;
    space();
    // The empty object is handled before the loop, which insists on a key in each round. That is
    // why {"a":1,} fails with "expected a key".
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      space();
      if (i_ >= s_.size() || s_[i_] != '"') return bad("expected a key");
      LocatedMember m;
      m.keyOffset = i_;
      if (!string(m.key)) return false;
      space();
      if (i_ >= s_.size() || s_[i_] != ':') return bad("expected ':'");
      ++i_;
      if (!value(m.value, depth + 1)) return false;
      // Members keep document order, and duplicate keys are all stored.
      v.members.push_back(std::move(m));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return true;
      }
      return bad("expected ',' or '}'");
    }
  }

  bool array(Located& v, int depth) {
    v.type = Type::Array;
    ++i_;
    space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      Located item;
      // After a comma another item is required, so [1,] fails here on the closing bracket.
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      return bad("expected ',' or ']'");
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& out) {
    if (i_ + 4 > s_.size()) return bad("short \\u escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hexDigit(s_[i_ + static_cast<std::size_t>(k)]);
      if (d < 0) return bad("bad \\u escape");
      out = out * 16 + static_cast<char32_t>(d);
    }
    i_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
      // non-ASCII text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return bad("control character in a string");
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      // A backslash as the last character leaves the while loop here and ends in "unexpected end
      // of input"; the breaks further down only leave the switch.
      if (++i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (s_.substr(i_, 2) != "\\u") return bad("lone surrogate");
            i_ += 2;
            // Bad digits in the second escape are reported as a lone surrogate as well, in place
            // of the reason hex4 gave.
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return bad("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return bad("lone surrogate");
          }
          utf8::append(out, cp);
          break;
        }
        default:
          return bad("bad escape");
      }
    }
    return bad("unexpected end of input");
  }

  // Finds the extent of the number first, then converts it. A point or an exponent makes it a
  // Float even when the value is whole, such as 1e2, and a Float is kept as text only.
  bool number(Located& v) {
    const std::size_t start = i_;
    bool fraction = false;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (!digits()) return bad("unexpected character");
    if (i_ < s_.size() && s_[i_] == '.') {
      fraction = true;
      ++i_;
      if (!digits()) return bad("bad number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return bad("bad number");
    }
    v.text = std::string(s_.substr(start, i_ - start));
    v.type = fraction ? Type::Float : Type::Integer;
    if (fraction) return true;
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    if (v.text[0] == '-') {
      // Below INT64_MIN the conversion fails and the number counts as a Float.
      if (std::from_chars(first, last, v.integer).ec != std::errc()) v.type = Type::Float;
      return true;
    }
    // Read as unsigned to tell two cases apart: 9223372036854775808 still fits 64 bits and stays
    // an Integer with unsignedOverflow set and integer left alone, while 18446744073709551616 does
    // not fit and becomes a Float.
    std::uint64_t u = 0;
    if (std::from_chars(first, last, u).ec != std::errc()) {
      v.type = Type::Float;  // beyond 64 bits: read as a number with a fraction
    } else if (u > static_cast<std::uint64_t>(INT64_MAX)) {
      v.unsignedOverflow = true;
    } else {
      v.integer = static_cast<std::int64_t>(u);
    }
    return true;
  }
};

}  // namespace

// A short form for display: scalars in full, numbers as spelled in the source, strings quoted and
// escaped by appendQuoted, and containers only as empty or not.
std::string Located::shown() const {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return boolean ? "true" : "false";
    case Type::Integer:
    case Type::Float:
      return text;
    case Type::String: {
      std::string out;
      appendQuoted(out, text);
      return out;
    }
    case Type::Array:
      return items.empty() ? "[]" : "[...]";
    case Type::Object:
      return members.empty() ? "{}" : "{...}";
  }
  return "";
}

// The tree holds its own copies of keys and texts, but its offsets mean something only together
// with this same text.
Result<Located> parseLocated(std::string_view text) { return Reader(text).document(); }

// Walks the text from its start on each call. Columns count characters, not bytes: UTF-8
// continuation bytes (10xxxxxx) are passed over.
LineColumn lineColumn(std::string_view text, std::size_t offset) {
  LineColumn at;
  offset = std::min(offset, text.size());
  for (std::size_t k = 0; k < offset; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// Records for each byte offset how many characters come before it, and where each line starts. The
// first line start, 0, is there even for empty text, and the extra entry at the end lets at()
// accept the offset just past the text.
LineIndex::LineIndex(std::string_view text) : size_(text.size()), lineStarts_{0} {
  charsBefore_.reserve(text.size() + 1);
  std::uint32_t chars = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    charsBefore_.push_back(chars);
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) != 0x80) ++chars;
    if (c == '\n') lineStarts_.push_back(k + 1);
  }
  charsBefore_.push_back(chars);
}

LineColumn LineIndex::at(std::size_t offset) const {
  offset = std::min(offset, size_);
  // The last line that starts at or before the offset.
  const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - 1;
  LineColumn out;
  out.line = static_cast<int>(line - lineStarts_.begin()) + 1;
  // In "a\nbé c" the second line starts at byte 2 and the c is at byte 6. Five characters come
  // before the c and two before the line, so its column is 5 - 2 + 1 = 4.
  out.column = static_cast<int>(charsBefore_[offset] - charsBefore_[*line]) + 1;
  return out;
}

}  // namespace krv::json
