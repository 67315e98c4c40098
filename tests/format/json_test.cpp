/*
 * Checks both directions of the JSON code: the writer's escapes and layouts, then the reader's
 * values, its errors and its search for the end of a value. Inputs and expected outputs are
 * compared as exact bytes, except for errors, where only the start of the text is fixed.
 */
#include "core/format/json.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

// Invalid UTF-8 turns into one U+FFFD per bad byte, so the three bytes of the surrogate give
// three.
TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
      {"\xc3\xa9\xf0\x9f\x8f\x81\x7f", "\"\xc3\xa9\xf0\x9f\x8f\x81\x7f\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, IndentedAndCompactLayout) {
  // The same calls run in both layouts; empty containers stay on one line even when indented.
  for (bool indent : {true, false}) {
    json::Writer w(indent);
    w.beginObject();
    w.key("a");
    w.integer(-5);
    w.key("list");
    w.beginArray();
    w.beginObject();
    w.key("x");
    w.boolean(true);
    w.endObject();
    w.null();
    w.endArray();
    w.key("empty");
    w.beginObject();
    w.endObject();
    w.key("none");
    w.beginArray();
    w.endArray();
    w.endObject();
    if (indent) {
      EXPECT_EQ(w.text(),
                "{\n  \"a\": -5,\n  \"list\": [\n    {\n      \"x\": true\n    },\n    null\n  ],\n"
                "  \"empty\": {},\n  \"none\": []\n}");
    } else {
      EXPECT_EQ(w.text(), R"({"a":-5,"list":[{"x":true},null],"empty":{},"none":[]})");
    }
  }
}

TEST(JsonReader, KeepsOrderDuplicatesAndNumberKinds) {
  auto v = json::parse(R"( {"b": 1, "a": 1.0, "b": 18446744073709551615, "s": "\u00e9"} )");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[0].second.type, json::Type::Integer);
  EXPECT_EQ(v->members[1].second.type, json::Type::Float);
  EXPECT_EQ(v->members[1].second.text, "1.0");
  // 2^64 - 1 does not fit a signed 64-bit integer: the member is flagged, and parsing still
  // succeeds.
  EXPECT_TRUE(v->members[2].second.integerOverflow);
  EXPECT_EQ(v->members[3].second.text, "\xc3\xa9");
}

TEST(JsonReader, Errors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"a": 1)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {R"({"a": 1} x)", "invalid JSON"},
      {R"({"a" 1})", "invalid JSON"},
      {std::string(json::kMaxDepth + 1, '['), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_FALSE(v) << c.text.substr(0, 20);
    EXPECT_TRUE(v.error().text().starts_with(c.error)) << v.error().text();
  }
}

// The end is the offset just past the first value, leading blanks included: "  12 3" gives 4.
// Brackets inside strings do not count, and an unfinished value gives the text's length.
TEST(JsonReader, ValueEnd) {
  struct Case {
    std::string text;
    std::size_t end;
  } cases[] = {
      {R"({"a":"}"} {})", 9}, {R"( [1,[2]],)", 8}, {R"({"a\"}":1}x)", 10},
      {R"({"open": [)", 10},  {"  12 3", 4},       {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(json::valueEnd(c.text), c.end) << c.text;
}

}  // namespace
}  // namespace krv
