// IP address literals as numbers, for address ranges ("10.0.0.0/8",
// "fd00::/8") in the proxy settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace krv {

struct IpAddress {
  bool v6 = false;
  // An IPv4 address in the first four bytes; an IPv6 address in all sixteen.
  std::array<std::uint8_t, 16> bytes{};

  int bits() const { return v6 ? 128 : 32; }
  bool operator==(const IpAddress&) const = default;
};

// A dotted IPv4 address ("192.168.1.10"; four decimal numbers of 0 to 255,
// without leading zeros), or an IPv6 address without brackets ("fd00::1",
// "::ffff:10.0.0.1"); none for anything else, host names included.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// True when both are of one family and agree in their first prefixBits
// bits (0 to the family's width).
bool inPrefix(const IpAddress& address, const IpAddress& network, int prefixBits);

}  // namespace krv
