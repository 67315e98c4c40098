// The league's signed statement about one manifest file, published beside
// it as the same name with ".sig" appended (manifest-v3.json.sig):
//
//   {
//     "format": 1,
//     "sha256": "<the manifest file's SHA-256>",
//     "length": <its length in bytes>,
//     "sequence": <grows with each publication>,
//     "expires": "2027-01-31T18:00:00Z",
//     "keyId": "<id of the signing key>",
//     "publicKey": "krv-p256:...",
//     "nextKeys": ["krv-p256:...", ...],          (optional)
//     "release": { "version": ..., "setupUrl": ..., "size": ...,
//                  "sha256": ..., "note": ... },   (optional)
//     "signature": "<Base64 of r || s>"
//   }
//
// The signature is ECDSA P-256 over SHA-256 of signedBytes(): a fixed
// first line, then every member but "signature" in the order above as
// compact JSON. It is computed from the values read, so what is verified
// is exactly what the client acts on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app/league_signing.h"

namespace krv {

// A statement file longer than this is refused unread.
inline constexpr std::size_t kStatementMaxSize = 64 * 1024;
inline constexpr std::size_t kMaxNextKeys = 8;

struct Statement {
  std::string SHA256;  // lower-case hexadecimal
  std::int64_t Length = 0;
  std::int64_t Sequence = 0;
  std::chrono::sys_seconds Expires{};
  std::string KeyID;
  std::string PublicKey;              // key text (league_key.h)
  std::vector<std::string> NextKeys;  // key texts; empty: no rotation
  std::optional<ReleaseRecord> Release;
  std::string Signature;  // raw r || s
};

// Reads a statement strictly: one JSON object of at most kStatementMaxSize
// bytes with exactly the members above, each once and of its type, the
// key id that of the public key. Checks no signature.
Result<Statement> parseStatement(std::string_view bytes);

// A release record on its own (scripts/release.sh writes it as
// release.json), read as strictly as the statement's "release" member.
Result<ReleaseRecord> parseReleaseRecord(std::string_view bytes);

// The bytes the signature covers.
std::string signedBytes(const Statement& st);

// The statement file's text (indented JSON and a line feed).
std::string encodeStatement(const Statement& st);

// "2027-01-31T18:00:00Z", and back (only that form, in UTC).
std::string utcText(std::chrono::sys_seconds t);
std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text);
// "2027-01-31".
std::string utcDate(std::chrono::sys_seconds t);

}  // namespace krv
