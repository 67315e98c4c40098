// The setup's portable pieces: the -EncodedCommand form and path cleaning.
#include <gtest/gtest.h>

#include "ps_encoded.h"
#include "win_files.h"

namespace krv::setup {
namespace {

TEST(SetupPsEncoded, Utf16LittleEndianInStandardBase64) {
  struct Case {
    const char* script;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"A", "QQA="},                         // one unit: two padding characters
      {"AB", "QQBCAA=="},                    // four bytes
      {"ABC", "QQBCAEMA"},                   // six bytes: no padding
      {"\xc3\xa9\xe2\x82\xac", "6QCsIA=="},  // U+00E9, U+20AC
      {"\xf0\x9f\x98\x80", "PdgA3g=="},      // U+1F600 as the pair D83D DE00
      {"?>>", "PwA+AD4A"},                   // standard alphabet: '+', not '-'
      {"\xff", "/f8="},                      // malformed byte: U+FFFD
      {"\xed\xa0\x80", "/f/9//3/"},          // encoded surrogate: three U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psEncoded(c.script), c.encoded) << c.script;
  }
}

TEST(SetupPsEncoded, LongScriptHasNoLineBreaks) {
  std::string script(3000, 'x');
  std::string enc = psEncoded(script);
  EXPECT_EQ(enc.size(), (script.size() * 2 + 2) / 3 * 4);
  EXPECT_EQ(enc.find_first_of("\r\n"), std::string::npos);
}

TEST(SetupPaths, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Users\\a\\AppData\\Local\\Programs\\Korvane\\KRV Client\\Uninstall-KRV-Client.exe",
       "C:\\Users\\a\\AppData\\Local\\Programs\\Korvane\\KRV Client\\Uninstall-KRV-Client.exe"},
      {"C:/Users//a/./x/../Uninstall.exe", "C:\\Users\\a\\Uninstall.exe"},
      {"C:\\a\\b\\", "C:\\a\\b"},
      {"C:\\..\\a", "C:\\a"},
      {"\\\\server\\share\\x\\.\\y", "\\\\server\\share\\x\\y"},
      {"Programs\\..\\..\\x", "..\\x"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(joinPath({"", "Programs", "Korvane", "KRV Client"}), "Programs\\Korvane\\KRV Client");
  EXPECT_EQ(joinPath({"Z:\\t\\lad\\", "Programs", "Korvane", "KRV Client"}),
            "Z:\\t\\lad\\Programs\\Korvane\\KRV Client");
}

}  // namespace
}  // namespace krv::setup
