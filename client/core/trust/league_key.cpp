/*
 * Turns a league's public key from its one-line text into the raw curve point and back, and
 * derives the short id from that point. parseLeagueKey is where the checks are: leagueKeyIDOf goes
 * through it, while leagueKeyText and leagueKeyID take their bytes as given.
 */
#include "core/trust/league_key.h"

#include "base/base64.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace krv {

Result<std::string> parseLeagueKey(std::string_view text) {
  const std::string_view t = trimSpace(text);
  const std::string trimmed(t);
  if (!t.starts_with(kKeyPrefix)) return fail("not a league key (it begins with krv-p256:)");
  auto point = base64Decode(t.substr(kKeyPrefix.size()));
  // The size is tested before the first byte is read; 0x04 marks an uncompressed point.
  if (!point || point->size() != sig::kPublicKeySize || (*point)[0] != 0x04) {
    return fail("not a league key: " + quote(trimmed));
  }
  // Only a point of the curve is a key.
  if (auto usable = sig::verify(*point, {}, std::string(sig::kSignatureSize, '\0')); !usable) {
    return fail("not a league key: " + quote(trimmed));
  }
  return *point;
}

std::string leagueKeyText(std::string_view point) {
  return std::string(kKeyPrefix) + base64Encode(point);
}

std::string leagueKeyID(std::string_view point) {
  Sha256 h;
  h.update(point.data(), point.size());
  return h.hexDigest().substr(0, 16);
}

std::string leagueKeyIDOf(std::string_view text) {
  auto point = parseLeagueKey(text);
  return point ? leagueKeyID(*point) : std::string();
}

}  // namespace krv
