// One strict URL parser for every address the client contacts, so that the
// host that the safety rules judged is the host that is contacted.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv {

struct Url {
  std::string scheme;  // lower case
  bool hasUserinfo = false;
  // Without brackets for IPv6; an internationalised name in its ASCII
  // ("xn--") form; as written otherwise.
  std::string host;
  std::string port;       // digits, or empty
  std::string path;       // as written: escapes kept, spaces and non-ASCII bytes raw
  bool hasQuery = false;  // a "?" was present
  std::string query;      // after "?", without it; as written, like the path
  bool hasFragment = false;
  std::string fragment;

  // The URL written back from its parts (without userinfo and fragment),
  // with spaces and non-ASCII bytes of path and query percent-encoded.
  std::string serialize() const;
};

// An absolute URL (scheme required); "Invalid URL" when the text breaks
// the grammar, holds a control character, or names a host that has no
// valid ASCII form. A host may be empty here; validateSource refuses that.
Result<Url> parseUrl(std::string_view text);

// The target of a redirect: the reference text resolved against base
// (RFC 3986, section 5).
Result<Url> resolveReference(const Url& base, std::string_view text);

// Percent-encodes one path segment: ASCII letters and digits and
// - _ . ~ $ & + : = @ stay; every other byte becomes %XX (upper-case hex).
std::string escapePathSegment(std::string_view segment);

}  // namespace krv
