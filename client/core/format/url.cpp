// A strict RFC 3986 parser. The authority is held to a narrow shape (a host
// of letters, digits, "-", ".", "_" and "~", or a bracketed IPv6 address, and
// a decimal port up to 65535) so that no two components of the client can
// read a different host out of the same text. A host written with letters
// beyond ASCII is converted to its ASCII ("xn--") form first, and only that
// form is judged and contacted. Path and query take the RFC's characters
// plus what browsers accept there and send percent-encoded (the space, and
// raw bytes above 0x7F, so "GT3 Pack.zip" and "Šumava.zip" work);
// serialize() percent-encodes those, so what goes on the wire is always
// plain ASCII. Control characters are refused everywhere.
#include "core/format/url.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/idn.h"

namespace krv {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A C1 control character (U+0080 to U+009F) in UTF-8. C0 controls and DEL
// are outside every character class below.
bool hasC1Control(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// True when every byte is allowed by `allowed` or starts a valid "%XX".
template <class Pred>
bool validChars(std::string_view s, Pred allowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed(s[i])) {
      return false;
    }
  }
  return true;
}

bool isPchar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || isHigh(c);
}
bool isFragmentChar(char c) { return isPchar(c) || c == '/' || c == '?'; }
// What is sent percent-encoded: the space and every byte above 0x7F.
bool isEncodedOnWire(char c) { return c == ' ' || isHigh(c); }
bool isPathChar(char c) { return isPchar(c) || c == '/' || c == ' '; }
bool isQueryChar(char c) { return isFragmentChar(c) || c == ' '; }
bool isUserinfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }

bool validIPv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool validIPv6(std::string_view s) {
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && isHex(s[i]) && i - start < 5) ++i;
    if (i < s.size() && s[i] == '.') {
      // A trailing IPv4 address stands for the last two groups.
      if (!validIPv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    const std::size_t len = i - start;
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

bool validHost(std::string_view host) {
  for (char c : host) {
    if (!isUnreserved(c)) return false;
  }
  return true;
}

// The host as it is judged and contacted: as written when it is ASCII,
// otherwise its internationalised name's ASCII form, which must then have
// the shape of an ASCII host itself.
Result<std::string> asciiHost(std::string_view host) {
  const bool ascii = std::none_of(host.begin(), host.end(), isHigh);
  if (ascii) {
    if (!validHost(host)) return fail("Invalid URL");
    return std::string(host);
  }
  if (!utf8::valid(host) || hasC1Control(host)) return fail("Invalid URL");
  auto converted = idn::toAscii(host);
  if (!converted || converted->empty() || !validHost(*converted)) return fail("Invalid URL");
  return converted;
}

// The parts of a URI reference, with the presence of each component kept
// apart from its value as section 5 of the RFC needs.
struct Ref {
  Url url;
  bool hasScheme = false;
  bool hasAuthority = false;
};

Status parseAuthority(std::string_view auth, Url& url) {
  const auto invalid = [] { return fail("Invalid URL"); };
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    url.hasUserinfo = true;
    if (!validChars(auth.substr(0, at), isUserinfoChar)) return invalid();
    auth.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool hasPort = false;
  if (auth.starts_with("[")) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return invalid();
    std::string_view ip = auth.substr(1, close - 1);
    if (!validIPv6(ip)) return invalid();
    url.host = std::string(ip);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return invalid();
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    auto colon = auth.find(':');
    auto host = asciiHost(auth.substr(0, colon));
    if (!host) return invalid();
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = auth.substr(colon + 1);
    }
  }
  if (hasPort) {
    if (portText.size() > 5) return invalid();
    std::uint32_t value = 0;
    for (char c : portText) {
      if (!isDigit(c)) return invalid();
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return invalid();
    url.port = std::string(portText);
  }
  return ok();
}

Result<Ref> parseRef(std::string_view text) {
  const auto invalid = [] { return fail("Invalid URL"); };
  Ref ref;
  Url& url = ref.url;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = std::string(text.substr(hash + 1));
    if (!validChars(url.fragment, isFragmentChar) || hasC1Control(url.fragment)) return invalid();
    text = text.substr(0, hash);
  }
  if (auto q = text.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = std::string(text.substr(q + 1));
    if (!validChars(url.query, isQueryChar) || hasC1Control(url.query)) return invalid();
    text = text.substr(0, q);
  }
  // A scheme is the text before the first ":" when that text has a
  // scheme's shape; otherwise the first path segment must not hold a ":".
  if (auto colon = text.find(':'); colon != std::string_view::npos && colon < text.find('/')) {
    std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0])) return invalid();
    for (char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return invalid();
    }
    ref.hasScheme = true;
    url.scheme = toLowerAscii(scheme);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = text.find('/');
    ref.hasAuthority = true;
    if (auto st = parseAuthority(text.substr(0, end), url); !st) return fail(st.error());
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  if (!validChars(text, isPathChar) || hasC1Control(text)) return invalid();
  url.path = std::string(text);
  return ref;
}

// Section 5.2.4 of the RFC.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Appends s with the space and every byte above 0x7F percent-encoded (a
// UTF-8 text thus as its UTF-8 bytes).
void appendEncoded(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (char c : s) {
    if (isEncodedOnWire(c)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme;
  out += ':';
  // An empty authority is written too when the path would otherwise read
  // as one ("//x"), so that parsing the text again gives the same host.
  if (!host.empty() || !port.empty() || path.starts_with("//")) {
    out += "//";
    if (host.find(':') != std::string::npos) {
      out += '[' + host + ']';
    } else {
      out += host;
    }
    if (!port.empty()) out += ':' + port;
    if (path.empty() && !host.empty()) out += '/';
  }
  appendEncoded(out, path);
  if (hasQuery) {
    out += '?';
    appendEncoded(out, query);
  }
  return out;
}

Result<Url> parseUrl(std::string_view text) {
  auto ref = parseRef(text);
  if (!ref) return fail(ref.error());
  if (!ref->hasScheme) return fail("Invalid URL");
  return std::move(ref->url);
}

Result<Url> resolveReference(const Url& base, std::string_view text) {
  auto parsed = parseRef(text);
  if (!parsed) return fail(parsed.error());
  const Url& r = parsed->url;
  Url t;
  if (parsed->hasScheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = base.scheme;
    if (parsed->hasAuthority) {
      t.hasUserinfo = r.hasUserinfo;
      t.host = r.host;
      t.port = r.port;
      t.path = removeDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      t.hasUserinfo = base.hasUserinfo;
      t.host = base.host;
      t.port = base.port;
      if (r.path.empty()) {
        t.path = base.path;
        t.hasQuery = r.hasQuery ? true : base.hasQuery;
        t.query = r.hasQuery ? r.query : base.query;
      } else {
        if (r.path.starts_with("/")) {
          t.path = removeDotSegments(r.path);
        } else if (!base.host.empty() && base.path.empty()) {
          t.path = removeDotSegments("/" + r.path);
        } else {
          auto slash = base.path.rfind('/');
          std::string merged =
              slash == std::string::npos ? r.path : base.path.substr(0, slash + 1) + r.path;
          t.path = removeDotSegments(merged);
        }
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
    }
  }
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  return t;
}

std::string escapePathSegment(std::string_view segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    const bool keep = isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                      c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace krv
