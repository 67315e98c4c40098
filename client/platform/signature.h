// ECDSA P-256 signatures over SHA-256 and the pieces that keep a signing key
// under a passphrase, from the platform's own cryptography (OpenSSL
// libcrypto on Linux, CNG on Windows).
//
// Keys and signatures travel as raw bytes: a public key is the uncompressed
// point (0x04, X, Y: 65 bytes), a private key the scalar (32 bytes), a
// signature r || s (32 bytes each).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::sig {

inline constexpr std::size_t kPublicKeySize = 65;
inline constexpr std::size_t kPrivateKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Whether `signature` is a valid signature of SHA-256(message) under the
// public key. A key that is not a point of the curve is an error; a
// signature that does not verify (of any length) is false.
Result<bool> verify(std::string_view publicKey, std::string_view message,
                    std::string_view signature);

struct KeyPair {
  std::string privateKey;
  std::string publicKey;
};
// A new key pair from the platform's random source.
Result<KeyPair> generateKeyPair();
// The signature of SHA-256(message) with the private key whose public key
// is given.
Result<std::string> sign(const KeyPair& pair, std::string_view message);

// Bytes from the platform's random source.
Result<std::string> randomBytes(std::size_t n);
// PBKDF2 with HMAC-SHA-256.
Result<std::string> pbkdf2Sha256(std::string_view passphrase, std::string_view salt,
                                 unsigned iterations, std::size_t length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext. open() fails with "authentication failed" when the key, the
// nonce, the associated data or a byte of the ciphertext is not the one
// sealed.
Result<std::string> seal(std::string_view key, std::string_view nonce, std::string_view plain,
                         std::string_view associated);
Result<std::string> open(std::string_view key, std::string_view nonce, std::string_view sealed,
                         std::string_view associated);

inline constexpr const char* kAuthenticationFailed = "authentication failed";

}  // namespace krv::sig
