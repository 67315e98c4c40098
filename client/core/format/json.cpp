/*
 * Reads JSON text into a tree of Value and writes JSON text piece by piece. For reading,
 * nlohmann's parser sends events to TreeBuilder, which keeps unfinished containers on a stack and
 * moves each into its parent when it closes; parse then hands out the root or the recorded error.
 * Writing needs no tree: Writer tracks the open levels and puts in commas and line breaks itself,
 * so callers only have to pair begin with end and give each object value a key first.
 */
#include "core/format/json.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace krv::json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

// A linear search in document order, so of duplicate keys the first one is found. The pointer
// leads into members and is good only until that vector changes.
const Value* Value::member(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

const char* Value::typeName() const {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "bool";
    case Type::Integer:
    case Type::Float:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "value";
}

namespace {

// Builds a Value tree from nlohmann's SAX events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;
  // The offset and the reason of a syntax error; the text's end for a
  // depth refused.
  std::size_t failedAt = SIZE_MAX;
  std::string reason;

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.type = Type::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  // nlohmann sends negative integers here and the others to number_unsigned, so no range check is
  // needed. The text is rebuilt from the number, not copied from the source.
  bool number_integer(number_integer_t n) override {
    Value v;
    v.type = Type::Integer;
    v.integer = n;
    v.text = std::to_string(n);
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.type = Type::Integer;
    v.text = std::to_string(n);
    // 9223372036854775808 is one above INT64_MAX: the type stays Integer, integer stays 0 and only
    // text holds the number. Check integerOverflow before using integer.
    if (n > static_cast<number_unsigned_t>(INT64_MAX)) {
      v.integerOverflow = true;
    } else {
      v.integer = static_cast<std::int64_t>(n);
    }
    return put(std::move(v));
  }
  // Integers too large for 64 bits also arrive here, as Float. Only the literal is kept, so no
  // digits are lost to rounding.
  bool number_float(number_float_t, const string_t& literal) override {
    Value v;
    v.type = Type::Float;
    v.text = literal;
    return put(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.type = Type::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.type = Type::Object;
    return push(std::move(v));
  }
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    Value v;
    v.type = Type::Array;
    return push(std::move(v));
  }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // The parser counts the characters it has read, the offending one included, so one less is
    // that character's offset.
    failedAt = position > 0 ? position - 1 : 0;
    if (what.find("unexpected end of input") != std::string::npos) {
      error = reason = "unexpected end of JSON input";
    } else {
      // nlohmann puts its position and context before " - "; only what follows is kept as the
      // reason. A message without that separator is kept whole.
      auto dash = what.find(" - ");
      reason = dash == std::string::npos ? what : what.substr(dash + 3);
      error = "invalid JSON at offset " + std::to_string(failedAt) + ": " + reason;
    }
    return false;
  }

 private:
  // Values under construction, outermost first; each carries the key it
  // will be stored under in its parent object.
  struct Open {
    Value value;
    std::string key;
  };
  std::vector<Open> stack_;
  std::string pendingKey_;

  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Value& parent = stack_.back().value;
    if (parent.type == Type::Object) {
      parent.members.emplace_back(std::move(pendingKey_), std::move(v));
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }
  // Opens a container. The 1000th nested level still fits and the next is refused. Returning false
  // stops the parser without a call to parse_error, so error has to be set here.
  bool push(Value v) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error = "exceeded max depth";
      return false;
    }
    // The key must be put aside now, because the keys inside this container will overwrite
    // pendingKey_. An element of an array or the root has none.
    std::string k = stack_.empty() || stack_.back().value.type != Type::Object
                        ? std::string()
                        : std::move(pendingKey_);
    stack_.push_back({std::move(v), std::move(k)});
    return true;
  }
  // Closes the innermost container and stores it like a finished scalar. For {"a":{"b":1}} the
  // inner object was pushed with key "a"; after "b" has been used, "a" goes back into pendingKey_
  // so that put files the object under it. The entry must leave the stack first, or put would take
  // the container for its own parent.
  bool pop() {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(top.key);
    return put(std::move(top.value));
  }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<Value> parse(std::string_view text) {
  ParseFailure ignored;
  return parse(text, ignored);
}

Result<Value> parse(std::string_view text, ParseFailure& failure) {
  TreeBuilder builder;
  // The two flags make data after the value an error and refuse comments.
  bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                          nlohmann::json::input_format_t::json, true, false);
  if (!parsed) {
    // After a refused depth failedAt is still SIZE_MAX, which this brings down to the end of the
    // text.
    failure.offset = std::min(builder.failedAt, text.size());
    failure.reason = builder.reason.empty() ? builder.error : builder.reason;
    if (failure.reason.empty()) failure.reason = "invalid JSON";
    return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  return std::move(builder.root);
}

// Only counts brackets and skips strings, without checking the syntax or whether the kinds of
// brackets match. In {"a":"}"} x the brace inside the string is passed over and the result is 9.
std::size_t valueEnd(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i == text.size()) return text.size();
  const char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    // A literal or number: it ends at the next delimiter.
    while (i < text.size() && !isSpace(text[i]) && text[i] != ',' && text[i] != ']' &&
           text[i] != '}' && text[i] != '{' && text[i] != '[' && text[i] != '"' && text[i] != ':') {
      ++i;
    }
    return i;
  }
  std::size_t depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character too, so that \" does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // a stray closer: let the parser report it
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

void appendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The loop moves on by r.size, so decode has to report at least one byte for invalid input as
    // well.
    utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028) {
      out += "\\u2028";
    } else if (r.value == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

void Writer::newline() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// Puts the separator before a key or value. A value right after its key gets none, since key() has
// already written the comma and line break for the pair. At the top level nothing is added.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (!stack_.back().empty) out_ += ',';
  stack_.back().empty = false;
  if (indent_) newline();
}

void Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

// The separator belongs to the parent, so it has to be written before the new level is pushed.
void Writer::open(char c) {
  beforeValue();
  out_ += c;
  stack_.push_back({});
}

// Needs an open level. Popping before the line break gives the closing bracket the parent's
// indentation; an empty container skips the break and stays {} or [].
void Writer::close(char c) {
  const bool wasEmpty = stack_.back().empty;
  stack_.pop_back();
  if (indent_ && !wasEmpty) newline();
  out_ += c;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::integer(std::int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

// The literal goes out unquoted and unchecked, so it must already be a valid JSON number.
void Writer::number(std::string_view literal) {
  beforeValue();
  out_ += literal;
}

void Writer::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

}  // namespace krv::json
