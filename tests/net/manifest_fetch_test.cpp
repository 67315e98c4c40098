// Manifest fetch against the scripted test server: status handling, the
// size limits, the request headers, and the addresses a refresh tries.
#include "core/net/manifest_fetch.h"

#include <gtest/gtest.h>

#include "support/manifest_server.h"

namespace krv {
namespace {

using test::manifestText;
using ManifestFetchTest = test::ManifestServerTest;

// The last path segment decides which generations are tried, newest first. manifest.json and
// manifest-v3.json both give v3, v2 and the plain name, while manifest-v2.json gives v3 and v2 and
// leaves the plain name out. The match is exact: with another letter case, a query behind the name
// or a longer name such as my-manifest.json, the address comes back alone and unchanged.
TEST(ManifestAddresses, GenerationsByEnding) {
  const std::string b = "https://h/x";
  struct Case {
    std::string url;
    std::vector<std::string> tried;
  };
  for (const Case& c : {
           Case{b + "/manifest.json",
                {b + "/manifest-v3.json", b + "/manifest-v2.json", b + "/manifest.json"}},
           Case{b + "/manifest-v2.json", {b + "/manifest-v3.json", b + "/manifest-v2.json"}},
           Case{b + "/manifest-v3.json",
                {b + "/manifest-v3.json", b + "/manifest-v2.json", b + "/manifest.json"}},
           Case{b + "/Manifest.json", {b + "/Manifest.json"}},
           Case{b + "/manifest.json?x=1", {b + "/manifest.json?x=1"}},
           Case{b + "/my-manifest.json", {b + "/my-manifest.json"}},
           Case{"https://h/manifest.json",
                {"https://h/manifest-v3.json", "https://h/manifest-v2.json",
                 "https://h/manifest.json"}},
       }) {
    // Vectors compare element by element, so the order of the addresses counts as well as their
    // number.
    EXPECT_EQ(manifestAddresses(c.url), c.tried) << c.url;
  }
}

// The status is reported next to the manifest or its error, so a row can check both. 204 counts as
// a failure although it is a 2xx status, and /bytes/2097153 is one byte over 2 MiB (2 * 1024 *
// 1024 = 2097152).
TEST_F(ManifestFetchTest, StatusSizeAndContentFailures) {
  serve("/ok.json", 200, manifestText("ok"));
  serve("/bad.json", 200, R"({"format": 2, "client": {}, "championships": []})");
  serve("/gone.json", 404, "");
  struct Case {
    std::string url;
    int status;
    std::string error;  // "" for success
  };
  for (const Case& c : {
           Case{url("/ok.json"), 200, ""},
           Case{url("/gone.json"), 404, "Update server HTTP 404"},
           Case{server_->url("/status/500"), 500, "Update server HTTP 500"},
           Case{server_->url("/status/204"), 204, "Update server HTTP 204"},
           Case{server_->url("/bytes/2097153"), 200, "Manifest is too large"},
           Case{url("/bad.json"), 200,
                "Invalid manifest: Unsupported manifest format (expected format: 1)"},
           Case{"http://127.0.0.1:1/m.json", 0, "*"},
       }) {
    SCOPED_TRACE(c.url);
    auto got = fetchManifest(Context::background(), c.url);
    // A later failure does not wipe the status: an oversized or invalid manifest still reports
    // 200. It is 0 when no answer came, as with the address on port 1.
    EXPECT_EQ(got.status, c.status);
    if (c.error.empty()) {
      ASSERT_TRUE(got.manifest) << got.manifest.error().text();
      EXPECT_EQ(got.manifest->Updated, "ok");
      EXPECT_EQ(got.manifest->Championships.size(), 2u);  // fetch does not filter
    } else {
      ASSERT_FALSE(got.manifest);
      // A failed connection has no fixed wording to compare, so "*" asks just for some error,
      // which must still fit on one line.
      if (c.error != "*") {
        EXPECT_EQ(got.manifest.error().text(), c.error);
      }
      EXPECT_EQ(got.manifest.error().text().find('\n'), std::string::npos);
    }
  }
}

TEST_F(ManifestFetchTest, DeclaredLengthAtTheLimitIsReadAndBoundedBodies) {
  // Exactly 2 MiB declared is read (and then fails as JSON, not as size).
  auto atLimit = fetchManifest(Context::background(), server_->url("/bytes/2097152"));
  // The body is a byte pattern and no JSON, so an error from the parser proves that the size check
  // let 2097152 bytes through.
  ASSERT_FALSE(atLimit.manifest);
  EXPECT_TRUE(atLimit.manifest.error().text().starts_with("Invalid manifest: "))
      << atLimit.manifest.error().text();
  // Without a declared length an oversized body is cut at the read limit.
  auto chunked = fetchManifest(Context::background(), server_->url("/chunked/3000000"));
  // 3000000 bytes are over the limit, but with no length to judge beforehand the failure shows up
  // as text that does not parse.
  ASSERT_FALSE(chunked.manifest);
  EXPECT_TRUE(chunked.manifest.error().text().starts_with("Invalid manifest: "));
  // A chunked manifest of ordinary size is accepted.
  std::string text = manifestText("chunked");
  serve("/plain.json", 200, text);
  auto plain = fetchManifest(Context::background(), url("/plain.json"));
  ASSERT_TRUE(plain.manifest) << plain.manifest.error().text();
}

TEST_F(ManifestFetchTest, DeclaredLengthIsANumberWhateverItsZeros) {
  // The body is empty and the server closes after it: a client that read it
  // would fail on the body, not with the size message.
  const std::string text = manifestText("padded");
  // Thirty zeros make the value longer than any 64-bit number is written (20 digits at most), so
  // judging by the count of digits would refuse a small manifest.
  const std::string zeros(30, '0');
  struct Case {
    const char* label;
    std::string length, body, error;  // error "": read and accepted
  };
  for (const Case& c : {
           Case{"padded above 2 MiB", "0000000000000000000003000000", "", "Manifest is too large"},
           Case{"padded 2 MiB and one byte", zeros + "2097153", "", "Manifest is too large"},
           Case{"beyond 64 bits", "99999999999999999999999", "", "Manifest is too large"},
           Case{"padded, the body's own length", zeros + std::to_string(text.size()), text, ""},
       }) {
    SCOPED_TRACE(c.label);
    const std::string path = "/" + c.length + ".json";
    // The last argument is the length to declare, sent as written and independent of the body. The
    // path contains it too, which gives each row its own route.
    test::setRoute(prefix_ + path, 200, c.body, c.length);
    auto got = fetchManifest(Context::background(), url(path));
    EXPECT_EQ(got.status, 200);
    if (c.error.empty()) {
      ASSERT_TRUE(got.manifest) << got.manifest.error().text();
      EXPECT_EQ(got.manifest->Updated, "padded");
    } else {
      ASSERT_FALSE(got.manifest);
      EXPECT_EQ(got.manifest.error().text(), c.error);
    }
  }
}

TEST_F(ManifestFetchTest, SendsTheNoCacheHeadersAndUserAgent) {
  // This route answers with a manifest whose Updated field is made from the request's headers, so
  // what was sent comes back through the ordinary parsing.
  auto got = fetchManifest(Context::background(), server_->url("/manifest-echo"));
  ASSERT_TRUE(got.manifest) << got.manifest.error().text();
  EXPECT_EQ(got.manifest->Updated, std::string(kUserAgent) + "|no-cache, no-store|no-cache|-");
}

}  // namespace
}  // namespace krv
