// One strict URL parser for every address the client contacts, so that the
// host that the safety rules judged is the host that is contacted.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace krv {

struct Url {
  std::string scheme;  // lower case
  bool hasUserinfo = false;
  std::string host;  // without brackets for IPv6; as written otherwise
  std::string port;  // digits, or empty
  std::string path;  // as written (percent-encoded)
  bool hasQuery = false;  // a "?" was present
  std::string query;      // after "?", without it
  bool hasFragment = false;
  std::string fragment;

  // The URL written back from its parts (without userinfo and fragment).
  std::string serialize() const;
};

Result<Url> parseUrl(std::string_view text);

// The target of a redirect: ref resolved against base (RFC 3986, section 5).
Result<Url> resolveReference(const Url& base, std::string_view ref);

// Percent-encodes one path segment (everything but unreserved characters
// and the sub-delimiters allowed in a segment).
std::string escapePathSegment(std::string_view segment);

}  // namespace krv
