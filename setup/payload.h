// The client executable that the setup carries: the embedded file
// "static/KRV-Client.exe.gz" (one gzip member) and its SHA-256, both fixed
// when the setup is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::setup {

// The client's SHA-256, 64 lower-case hexadecimal characters (generated).
extern const char kPayloadDigest[];
// The version of the client carried (generated with the digest).
extern const char kPayloadVersion[];

inline constexpr std::string_view kPayloadName = "static/KRV-Client.exe.gz";

// The embedded payload's bytes, read-only for the life of the process.
Result<std::span<const std::uint8_t>> embeddedPayload();

// Unpacks the embedded payload into dst, a new file (exclusive creation), and
// proves it against the built-in digest. On every failure dst is deleted again.
Status decodePayload(const std::string& dst);

// decodePayload over given gzip bytes and expected digest.
Status decodePayloadFrom(std::span<const std::uint8_t> gz, std::string_view digest,
                         const std::string& dst);

}  // namespace krv::setup
