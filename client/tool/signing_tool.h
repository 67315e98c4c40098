// The league administrators' signing commands: -keygen FILE makes a
// signing key (kept under a passphrase), -sign MANIFEST -key FILE
// [-release RELEASE.json] writes
// MANIFEST.sig, the statement clients check the manifest with.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tool/options.h"

namespace krv {

// The passphrase comes from this variable when it is set (unattended
// signing), else from the terminal without echo.
inline constexpr const char* kPassphraseVariable = "KRV_KEY_PASSPHRASE";
// The key derivation's work for a key file written now.
inline constexpr unsigned kKeyFileIterations = 600'000;
inline constexpr int kDefaultExpiryDays = 30;

// The key file's text for a key pair under a passphrase.
Result<std::string> sealKeyFile(std::string_view privateKey, std::string_view publicKey,
                                std::string_view passphrase, unsigned iterations);
// The key pair in a key file's text; a wrong passphrase is an error.
struct SigningKey {
  std::string privateKey;
  std::string publicKey;
};
Result<SigningKey> openKeyFile(std::string_view text, std::string_view passphrase,
                               const std::string& path);

int runKeygen(const Options& opts, std::FILE* out, std::FILE* err);
int runSign(const Options& opts, std::FILE* out, std::FILE* err);

}  // namespace krv
