// White space and case folding from the Unicode tables.
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace krv {
namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\u00A0x\u0085", "x"},        // no-break space, next line
      {"\u3000\u3000", ""},          // ideographic spaces only
      {"\u2003", ""},                // em space
      {"\u1680GT3\u202F", "GT3"},    // ogham space mark, narrow no-break space
      {"\u2028x\u2029\u205F", "x"},  // line and paragraph separators
      {"\u200Bx", "\u200Bx"},        // zero-width space: not White_Space
      {"\uFEFFx", "\uFEFFx"},        // byte-order mark: not White_Space
      {"a\u3000b", "a\u3000b"},      // inner white space stays
      {"x\x80\x80", "x\x80\x80"},    // continuation bytes alone: not a space
      {"\xE3\x80", "\xE3\x80"},      // a space cut short
      {"\x80\u3000", "\x80"},
      {"x\xA0", "x\xA0"},  // the second byte of U+00A0 alone is not U+00A0
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
}

TEST(ReplaceInvalid, EachBadByteBecomesOneReplacement) {
  EXPECT_EQ(utf8::replaceInvalid("Sumava \xC5\xA0"), "Sumava \xC5\xA0");
  EXPECT_EQ(utf8::replaceInvalid("C:\\Hry\\\x8A"
                                 "umava"),
            "C:\\Hry\\\xEF\xBF\xBD"
            "umava");
  EXPECT_EQ(utf8::replaceInvalid("\xE3\x80x\xFF"), "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(FoldCase, NtfsClasses) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"\xC7\x8D", "\xC7\x8E", true},                   // Ǎ ǎ (Latin Extended-B)
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},           // fullwidth Ａ ａ
      {"\xCE\xA3", "\xCF\x82", true},                   // Σ and final ς
      {"\xCF\x82", "\xCF\x83", true},                   // ς σ
      {"\xC7\x84", "\xC7\x85", true},                   // DŽ and title-case Dž
      {"\xC5\xBF", "s", true},                          // long s upper-cases to S
      {"\xC4\xB1", "I", true},                          // dotless i upper-cases to I
      {"\xC2\xB5", "\xCE\xBC", true},                   // micro sign and mu
      {"\xE1\x83\x90", "\xE1\xB2\x90", true},           // Georgian ა and its Mtavruli capital
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0", true},           // Cherokee Ꭰ ꭰ
      {"\xE2\x84\xAA", "k", false},                     // Kelvin sign: its own upper case
      {"\xC4\xB0", "i", false},                         // İ: its own upper case
      {"\xE2\x84\xA6", "\xCF\x89", false},              // Ohm sign and ω
      {"\xC3\x9F", "\xE1\xBA\x9E", false},              // ß has no simple upper case
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // beyond the BMP nothing folds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::foldCase(c.a) == unicode::foldCase(c.b), c.same) << c.a << " " << c.b;
  }
  // The fold is the lower-case letter where one stands for the class.
  EXPECT_EQ(unicode::foldCase("\xC7\x8D\xEF\xBC\xA1\xCE\xA3\xC7\x85"),
            "\xC7\x8E\xEF\xBD\x81\xCF\x83\xC7\x86");
  EXPECT_EQ(unicode::foldCase(U'\u212A'), U'\u212A');
  EXPECT_STREQ(unicode::kTablesVersion, "15.0.0");
}

}  // namespace
}  // namespace krv
