/*
 * Feeds tables of text to the URL parser, the source check, reference resolution and path segment
 * escaping, and compares exact results. Parsed and resolved URLs are mostly compared through
 * serialize, which leaves out user information and the fragment, so those two are asserted on the
 * fields instead. The source check is compared by its error text, which makes the wording part of
 * what is tested. The tests share no state, and failures inside the loops name the input that
 * caused them.
 */
#include "core/format/url.h"

#include <gtest/gtest.h>

#include "core/format/paths.h"

namespace krv {
namespace {

struct SourceCase {
  const char* address;
  bool allowLocal;
  const char* error;  // nullptr: accepted
};

TEST(ValidateSource, Table) {
  // Answers an address that is well formed but has the wrong scheme or host. "Invalid URL" covers
  // malformed text, and also user information and a non-empty fragment, although these can be
  // parsed.
  constexpr const char* kHttps = "Use HTTPS URL (HTTP is allowed only for local testing)";
  // The local host is matched whole, so 127.0.0.1.example.org is not local. When adding rows, mind
  // that a \x escape takes in every hex digit after it: \xA1v ends before the v, but a letter from
  // a to f there would need a split literal.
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
      {"https://example.org/\x01", false, "Invalid URL"},
      // Spaces and letters beyond ASCII in path and query are sent
      // percent-encoded; control characters stay refused.
      {"https://league.cz/skins/GT3 Pack.zip", false, nullptr},
      {"https://league.cz/skins/\xC5\xA0umava.zip?name=GT3 Pack", false, nullptr},
      {"https://league.cz/a\tb.zip", false, "Invalid URL"},
      {"https://league.cz/a.zip?x=\n", false, "Invalid URL"},
      {"https://league.cz/a\x7F.zip", false, "Invalid URL"},
      {"https://league.cz/a\xC2\x85.zip", false, "Invalid URL"},  // U+0085, a C1 control
      {"https://league.cz/a.zip?\xC2\x9F", false, "Invalid URL"},
      {"https://league.cz/a.zip#a b", false, "Invalid URL"},
      {"https://league.cz/100%.zip", false, "Invalid URL"},
      // A host with letters beyond ASCII is judged by its ASCII form.
      {"https://z\xC3\xA1vody.cz/pack.zip", false, nullptr},
      {"http://z\xC3\xA1vody.cz/pack.zip", true, kHttps},
      {"https://z\xC3\xA1v ody.cz/", false, "Invalid URL"},
      {"https://z\xC3\xA1vody\xC2\x85.cz/", false, "Invalid URL"},
      {"https://\xFF.cz/", false, "Invalid URL"},        // not UTF-8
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
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(st) << c.address << " -> " << st.error().text();
    } else {
      // Must be ASSERT, because the next line reads the error, which exists only on failure.
      ASSERT_FALSE(st) << c.address;
      EXPECT_EQ(st.error().text(), c.error) << c.address;
    }
  }
}

TEST(ParseUrl, Components) {
  auto u = parseUrl("HTTPS://Cdn.Example.org:8443/a/b%20c.zip?x=1&y=%2F#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  // The scheme is lowered but an ASCII host keeps its case.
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
  // The flag tells an empty query from none at all. It is what keeps the question mark in the
  // output, where the empty path also becomes a slash.
  EXPECT_TRUE(bare->hasQuery);
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->serialize(), "https://example.org/?");

  auto v6 = parseUrl("http://[::ffff:127.0.0.1]:80/");
  ASSERT_TRUE(v6);
  // The host is stored without its brackets and serialize puts them back; port 80 is written out
  // even though it is the HTTP default.
  EXPECT_EQ(v6->host, "::ffff:127.0.0.1");
  EXPECT_EQ(v6->serialize(), "http://[::ffff:127.0.0.1]:80/");
}

TEST(ParseUrl, WhatIsSentOnTheWire) {
  // Escaping works byte by byte: \xC5\xA0 is one letter but gives %C5%A0. An existing %20 is kept
  // and does not become %2520. Host names take the xn-- form instead, after lowering, so both
  // spellings of the same name give one host.
  const std::pair<const char*, const char*> cases[] = {
      {"https://league.cz/skins/GT3 Pack.zip", "https://league.cz/skins/GT3%20Pack.zip"},
      {"https://league.cz/skins/\xC5\xA0umava.zip", "https://league.cz/skins/%C5%A0umava.zip"},
      {"https://league.cz/a b/?name=GT3 Pack&t=\xC5\xA0",
       "https://league.cz/a%20b/?name=GT3%20Pack&t=%C5%A0"},
      {"https://league.cz/GT3%20Pack.zip", "https://league.cz/GT3%20Pack.zip"},  // escapes kept
      {"https://z\xC3\xA1vody.cz/x", "https://xn--zvody-xqa.cz/x"},
      {"https://Z\xC3\x81VODY.CZ:8443/x", "https://xn--zvody-xqa.cz:8443/x"},
      {"https://www.\xC5\xA1umava.cz", "https://www.xn--umava-udb.cz/"},
  };
  for (const auto& [text, wire] : cases) {
    auto u = parseUrl(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->serialize(), wire) << text;
  }
  // The host that validateSource judges is the host that is contacted.
  auto idn = parseUrl("https://z\xC3\xA1vody.cz/");
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->host, "xn--zvody-xqa.cz");

  // A redirect to such an address is resolved and sent the same way.
  auto base = parseUrl("https://league.cz/skins/a.zip");
  ASSERT_TRUE(base);
  // The base path without its last segment is /skins/, and the two dots remove skins, so the
  // result starts at the root.
  auto moved = resolveReference(*base, "../GT3 Pack/\xC5\xA0umava.zip");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->serialize(), "https://league.cz/GT3%20Pack/%C5%A0umava.zip");
  // A reference that starts with two slashes replaces host and path but takes https from the base.
  auto elsewhere = resolveReference(*base, "//z\xC3\xA1vody.cz/x y");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->serialize(), "https://xn--zvody-xqa.cz/x%20y");
}

TEST(ResolveReference, RedirectLocations) {
  auto base = parseUrl("https://a.example/b/c/d;p?q");
  ASSERT_TRUE(base);
  // Relative paths start from /b/c/, the base path without d;p. So ../../../g drops c, then b, and
  // the third step up stays at the root, giving /g. Only whole segments of dots are special: "g."
  // and "..g" are ordinary names. An empty reference keeps the base query, while ?y replaces it.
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
  // The fragment is added back by hand because serialize drops it; without that the check would
  // see an acceptable address.
  EXPECT_FALSE(validateSource(frag->serialize() + "#" + frag->fragment, true));

  auto userinfo = resolveReference(*base, "//user@evil.example/");
  ASSERT_TRUE(userinfo);
  // Resolving reports user information but does not refuse it. As serialize drops it, a check of
  // the serialized text would miss it, so the flag has to be read on the resolved URL.
  EXPECT_TRUE(userinfo->hasUserinfo);
  for (const char* bad : {"https://exa mple/", "a:b\tc", "g\th", "//[zz]/", "%"}) {
    EXPECT_FALSE(resolveReference(*base, bad)) << bad;
  }
}

TEST(EscapePathSegment, KeepsOnlyTheSafeSet) {
  EXPECT_EQ(escapePathSegment("My Car.dds"), "My%20Car.dds");
  EXPECT_EQ(escapePathSegment("a-_.~$&+:=@Z9"), "a-_.~$&+:=@Z9");
  // The slash is escaped too, so a path must be passed one segment at a time. The percent sign
  // becomes %25, so text that is already escaped would be escaped twice, unlike in parseUrl.
  EXPECT_EQ(escapePathSegment(";,?#/%!'()*\"<>"), "%3B%2C%3F%23%2F%25%21%27%28%29%2A%22%3C%3E");
  EXPECT_EQ(escapePathSegment("\xC5\xA0koda"), "%C5%A0koda");
  // The explicit length keeps the zero byte inside the view; a plain literal would end at "a".
  EXPECT_EQ(escapePathSegment(std::string_view("a\0b", 3)), "a%00b");
}

}  // namespace
}  // namespace krv
