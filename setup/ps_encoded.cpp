#include "ps_encoded.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace krv::setup {
namespace {

// UTF-16 little-endian bytes, as -EncodedCommand takes the script.
std::vector<std::uint8_t> utf16le(std::string_view s) {
  const std::u16string units = utf8::toUtf16(s);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // The last group may hold one or two bytes: "A" arrives as 41 00 and gives "QQA=".
    const std::size_t n = in.size() - i < 3 ? in.size() - i : 3;
    std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(in[i + 1]) << 8;
    if (n > 2) v |= in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::string psEncoded(std::string_view script) { return base64(utf16le(script)); }

}  // namespace krv::setup
