#include "core/format/ip_address.h"

#include <algorithm>
#include <vector>

namespace krv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    std::size_t len = 0;
    // At most three digits are taken, so value stays within 999 and cannot overflow. The fourth
    // digit of "1234" then fails the test for a dot or for the end of the text.
    int value = 0;
    while (len < s.size() && isDigit(s[len]) && len < 3) value = value * 10 + (s[len++] - '0');
    if (len == 0 || value > 255 || (len > 1 && s[0] == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(len);
    if (part < 3) {
      if (!s.starts_with('.')) return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// The 16-bit groups of one side of "::" (or of the whole address); an IPv4
// tail counts as two groups. False when the text is not such a list.
bool parseGroups(std::string_view s, bool ipv4Tail, std::vector<std::uint16_t>& groups) {
  if (s.empty()) return true;
  while (true) {
    const std::size_t colon = s.find(':');
    const std::string_view group = s.substr(0, colon);
    if (colon == std::string_view::npos && ipv4Tail && group.find('.') != std::string_view::npos) {
      auto v4 = parseV4(group);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // A leading or trailing single colon shows up here as an empty group. The limit of four digits
    // keeps value within 16 bits.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int h = hexValue(c);
      if (h < 0) return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
  std::vector<std::uint16_t> head, tail;
  const std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, true, head) || head.size() != 8) return std::nullopt;
  } else {
    const std::string_view after = s.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!parseGroups(s.substr(0, gap), false, head) || !parseGroups(after, true, tail)) {
      return std::nullopt;
    }
    // "::" must stand for at least one group, so both sides together hold seven at most. For
    // "fd00::1" head grows from one group to seven with zeros, and the tail becomes the eighth.
    if (head.size() + tail.size() > 7) return std::nullopt;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xFF);
  }
  return out;
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  IpAddress ip;
  if (text.find(':') != std::string_view::npos) {
    auto v6 = parseV6(text);
    if (!v6) return std::nullopt;
    ip.v6 = true;
    ip.bytes = *v6;
    return ip;
  }
  auto v4 = parseV4(text);
  if (!v4) return std::nullopt;
  std::copy(v4->begin(), v4->end(), ip.bytes.begin());
  return ip;
}

bool inPrefix(const IpAddress& address, const IpAddress& network, int prefixBits) {
  if (address.v6 != network.v6 || prefixBits < 0 || prefixBits > address.bits()) return false;
  const int whole = prefixBits / 8;
  for (int i = 0; i < whole; ++i) {
    if (address.bytes[i] != network.bytes[i]) return false;
  }
  if (const int rest = prefixBits % 8; rest != 0) {
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    if ((address.bytes[whole] ^ network.bytes[whole]) & mask) return false;
  }
  return true;
}

}  // namespace krv
