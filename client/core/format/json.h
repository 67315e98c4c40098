// JSON reading into a small document tree, and a writer with the escaping
// rules of every JSON text the client writes.
//
// The tree keeps object members in document order, duplicates included, so
// that record mappings can apply their own key-matching rules. Numbers keep
// their kind (integer or not) so that integer fields can refuse fractions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace krv::json {

enum class Type { Null, Bool, Integer, Float, String, Array, Object };

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;      // Type::Integer
  bool integerOverflow = false;  // an integer literal above INT64_MAX
  std::string text;              // Type::String: the string; Type::Float / Integer: the literal
  std::vector<Value> items;      // Type::Array
  std::vector<std::pair<std::string, Value>> members;  // Type::Object, in document order

  // Declared here and defaulted in json.cpp: clang instantiates the
  // members' vector of pairs of this still incomplete type otherwise.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  // Type name as used in messages ("string", "number", "object", ...).
  const char* typeName() const;
  // The first member named `key` of an object; null when there is none.
  const Value* member(std::string_view key) const;
};

// Parses exactly one JSON value that fills the whole text (white space
// around it aside). Nesting deeper than kMaxDepth is refused.
inline constexpr int kMaxDepth = 1000;
Result<Value> parse(std::string_view text);

// Where reading stopped, and why in a few words ("unexpected '}'; expected
// string literal").
struct ParseFailure {
  std::size_t offset = 0;
  std::string reason;
};
// parse, with the place and the reason of a failure apart.
Result<Value> parse(std::string_view text, ParseFailure& failure);

// The offset just past the first JSON value in the text (after leading
// white space), found by matching brackets and strings; text.size() when
// the value does not end within the text. Used to tell trailing data apart
// from a malformed value.
std::size_t valueEnd(std::string_view text);

// Writes s as a JSON string (with the quotes): \" \\ \n \r \t \b \f,
// \u00XX for other controls, \u003c \u003e \u0026 for < > &,
// \u2028 \u2029, and \ufffd for each byte that is not valid UTF-8.
void appendQuoted(std::string& out, std::string_view s);

// A streaming writer. Indented output puts every member and element on a
// line of its own, two spaces per level, "key": value, and keeps empty
// objects and lists as {} and []. Compact output has no white space at all.
class Writer {
 public:
  explicit Writer(bool indent = true) : indent_(indent) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(std::int64_t v);
  // A number as its literal stands in a parsed text (Value::text).
  void number(std::string_view literal);
  void boolean(bool v);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void beforeValue();
  void newline();

  bool indent_;
  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

}  // namespace krv::json
