// The URL parser: a parsed URL written back parses to the same host, port
// and scheme (so what was judged is what is contacted), and writing it is
// stable and plain ASCII. A host is ASCII once parsed: an internationalised
// name is converted before anything judges it. The same holds for redirect
// targets resolved against a base.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "core/format/paths.h"
#include "core/format/url.h"

namespace {

void checkStable(const krv::Url& u) {
  for (char c : u.host) FUZZ_CHECK(c > 0x20 && c < 0x7F);
  const std::string text = u.serialize();
  auto again = krv::parseUrl(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->scheme == u.scheme);
  FUZZ_CHECK(again->host == u.host);
  FUZZ_CHECK(again->port == u.port);
  FUZZ_CHECK(!again->hasUserinfo && !again->hasFragment);
  FUZZ_CHECK(again->serialize() == text);
  for (char c : text) FUZZ_CHECK(c > 0x20 && c < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = krv::parseUrl(text);
  if (u) checkStable(*u);

  auto verdict = krv::validateSource(text, true);
  if (verdict) {
    FUZZ_CHECK(u.has_value() && !u->host.empty() && !u->hasUserinfo && u->fragment.empty());
    FUZZ_CHECK(u->scheme == "https" || u->host == "localhost" || u->host == "127.0.0.1");
  }

  static const krv::Url base = *krv::parseUrl("https://a.example:8443/b/c/d;p?q");
  auto r = krv::resolveReference(base, text);
  if (r) checkStable(*r);
  return 0;
}
