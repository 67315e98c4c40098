#include "core/url.h"

#include <gtest/gtest.h>

#include "core/paths.h"

namespace krv {
namespace {

// One row of the table below; error is compared with the whole text, so a change of wording in
// validateSource breaks the row.
struct SourceCase {
  const char* address;
  bool allowLocal;
  const char* error;  // nullptr: accepted
};

TEST(ValidateSource, Table) {
  constexpr const char* kHttps = "Use HTTPS URL (HTTP is allowed only for local testing)";
  const SourceCase cases[] = {
      {"https://cdn.example.org/pack.zip", false, nullptr},
      {"https://cdn.example.org/pack.zip", true, nullptr},
      {"HTTPS://cdn.example.org/pack.zip", false, nullptr},
      {"https://cdn.example.org/pack.zip?sig=abc&x=1", false, nullptr},
      {"https://cdn.example.org:8443/", false, nullptr},
      {"https://cdn.example.org/#", false, nullptr},  // empty fragment
      {"https://[2001:db8::1]/x", false, nullptr},
      {"http://localhost:8080/m.json", true, nullptr},
      {"http://127.0.0.1/m.json", true, nullptr},
      {"HTTP://localhost/", true, nullptr},
      {"http://localhost:8080/m.json", false, kHttps},
      {"http://127.0.0.1/m.json", false, kHttps},
      {"http://LOCALHOST/", true, kHttps},
      {"http://[::1]/", true, kHttps},
      {"http://example.org/", true, kHttps},
      {"http://127.0.0.1.example.org/", true, kHttps},
      {"ftp://example.org/x", true, kHttps},
      {"https://user@example.org/", false, "Invalid URL"},
      {"https://user:pw@example.org/", false, "Invalid URL"},
      {"https://@example.org/", false, "Invalid URL"},
      {"http://evil.org\\@localhost/", true, "Invalid URL"},
      {"https://example.org/#frag", false, "Invalid URL"},
      {"https:///path", false, "Invalid URL"},
      {"https://:443/path", false, "Invalid URL"},
      {"https:example.org", false, "Invalid URL"},
      {"", false, "Invalid URL"},
      {"folder/file.zip", true, "Invalid URL"},
      {"//example.org/x", false, "Invalid URL"},
      {"https://exa mple.org/", false, "Invalid URL"},
      {"https://example.org/a b", false, "Invalid URL"},
      {"https://example.org/\x01", false, "Invalid URL"},
      {"https://exa%6dple.org/", false, "Invalid URL"},  // no escapes in host names
      {"https://example.org:99999/", false, "Invalid URL"},
      {"https://example.org:8a/", false, "Invalid URL"},
      {"https://[::1/", false, "Invalid URL"},
      {"https://[1:2:3]/", false, "Invalid URL"},
      {"https://example.org/%zz", false, "Invalid URL"},
      {"https://example.org/%4", false, "Invalid URL"},
  };
  for (const auto& c : cases) {
    auto st = validateSource(c.address, c.allowLocal);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.address << " -> " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.address;
      EXPECT_EQ(st.error().text(), c.error) << c.address;
    }
  }
}

TEST(ParseUrl, Components) {
  auto u = parseUrl("HTTPS://Cdn.Example.org:8443/a/b%20c.zip?x=1&y=%2F#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Cdn.Example.org");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b%20c.zip");
  EXPECT_TRUE(u->hasQuery);
  EXPECT_EQ(u->query, "x=1&y=%2F");
  EXPECT_TRUE(u->hasFragment);
  EXPECT_EQ(u->fragment, "top");
  EXPECT_FALSE(u->hasUserinfo);
  // The fragment stays on the client and user information is never sent.
  EXPECT_EQ(u->serialize(), "https://Cdn.Example.org:8443/a/b%20c.zip?x=1&y=%2F");

  auto bare = parseUrl("https://example.org?");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->hasQuery);
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->serialize(), "https://example.org/?");

  auto v6 = parseUrl("http://[::ffff:127.0.0.1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::ffff:127.0.0.1");
  EXPECT_EQ(v6->serialize(), "http://[::ffff:127.0.0.1]:80/");

  // Raw non-ASCII bytes are tolerated in the path and sent percent-encoded.
  auto utf = parseUrl("https://example.org/\xC5\xA0koda.zip");
  ASSERT_TRUE(utf);
  EXPECT_EQ(utf->serialize(), "https://example.org/%C5%A0koda.zip");
}

TEST(ResolveReference, RedirectLocations) {
  auto base = parseUrl("https://a.example/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      // The normal and abnormal examples of RFC 3986, section 5.4.
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g", "https://g/"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"g?y", "https://a.example/b/c/g?y"},
      {";x", "https://a.example/b/c/;x"},
      {"", "https://a.example/b/c/d;p?q"},
      {".", "https://a.example/b/c/"},
      {"..", "https://a.example/b/"},
      {"../g", "https://a.example/b/g"},
      {"../..", "https://a.example/"},
      {"../../../g", "https://a.example/g"},
      {"/./g", "https://a.example/g"},
      {"/../g", "https://a.example/g"},
      {"g.", "https://a.example/b/c/g."},
      {"..g", "https://a.example/b/c/..g"},
      {"./../g", "https://a.example/b/g"},
      {"g/./h", "https://a.example/b/c/g/h"},
      {"g/../h", "https://a.example/b/c/h"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"HTTPS://other.example/../x", "https://other.example/x"},
  };
  for (const auto& [ref, want] : cases) {
    auto r = resolveReference(*base, ref);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(r->serialize(), want) << ref;
  }
  auto frag = resolveReference(*base, "g#s");
  ASSERT_TRUE(frag);
  EXPECT_TRUE(frag->hasFragment);
  EXPECT_EQ(frag->fragment, "s");
  EXPECT_FALSE(validateSource(frag->serialize() + "#" + frag->fragment, true));

  auto userinfo = resolveReference(*base, "//user@evil.example/");
  ASSERT_TRUE(userinfo);
  EXPECT_TRUE(userinfo->hasUserinfo);
  for (const char* bad : {"https://exa mple/", "a:b c", "g h", "//[zz]/", "%"}) {
    EXPECT_FALSE(resolveReference(*base, bad)) << bad;
  }
}

// The input is a single segment, so "/" is escaped too. "%" becomes %25, hence a name that is
// already escaped would be escaped twice.
TEST(EscapePathSegment, KeepsOnlyTheSafeSet) {
  EXPECT_EQ(escapePathSegment("My Car.dds"), "My%20Car.dds");
  EXPECT_EQ(escapePathSegment("a-_.~$&+:=@Z9"), "a-_.~$&+:=@Z9");
  EXPECT_EQ(escapePathSegment(";,?#/%!'()*\"<>"), "%3B%2C%3F%23%2F%25%21%27%28%29%2A%22%3C%3E");
  EXPECT_EQ(escapePathSegment("\xC5\xA0koda"), "%C5%A0koda");
  // The explicit length carries the zero byte; built from the plain literal, the view would end
  // after "a".
  EXPECT_EQ(escapePathSegment(std::string_view("a\0b", 3)), "a%00b");
}

}  // namespace
}  // namespace krv
