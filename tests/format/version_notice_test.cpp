/*
 * Checks how a published version is read into numbers and compared with the running one, where
 * unreadable text on either side means "not newer".
 */
#include "core/format/version_notice.h"

#include <gtest/gtest.h>

#include "core/net/http_client.h"

namespace krv {
namespace {

TEST(ClientVersion, NewerThanRunning) {
  const char* running = "1.0.3";
  struct Case {
    const char* published;
    bool newer;
  };
  for (const Case& c :
       {Case{"1.0.10", true}, Case{"1.1", true}, Case{"v1.0.4", true}, Case{"V1.0.4", true},
        Case{" 1.0.4 ", true}, Case{"1.0.3.1", true}, Case{"2", true}, Case{"1.0.3.0", false},
        Case{"1.0.3", false}, Case{"1.0.2", false}, Case{"0.9.9", false}, Case{"1.0.4-beta", false},
        Case{"1..4", false}, Case{"1.2.3.4.5", false}, Case{"", false}, Case{"v", false},
        Case{"1.0.", false}, Case{"+1.1", false}, Case{"99999999999999999999", false}}) {
    EXPECT_EQ(isNewerClientVersion(c.published, running), c.newer) << c.published;
  }
  // Unicode white space around the number is trimmed, too.
  EXPECT_TRUE(isNewerClientVersion("\u30001.0.4\u2003", kClientVersion));
  EXPECT_FALSE(isNewerClientVersion("1.0.4", "bogus"));
}

TEST(ClientVersion, ParsesUpToFourNumbers) {
  EXPECT_EQ(parseClientVersion("v1.2.3.4"), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parseClientVersion("9223372036854775807"),
            (std::vector<std::int64_t>{9223372036854775807}));
  // One above the largest signed 64-bit value is refused, not wrapped or clamped.
  EXPECT_FALSE(parseClientVersion("9223372036854775808"));
  EXPECT_FALSE(parseClientVersion("1.2.3.4.5"));
}

}  // namespace
}  // namespace krv
