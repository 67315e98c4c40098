// Checking a manifest's bytes against the league's signed statement.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/trust/statement.h"

namespace krv {

// How far the driver's clock may be behind the league's: a statement
// counts as expired only this long after its expiry time.
inline constexpr std::chrono::hours kClockTolerance{24};

inline constexpr const char* kSignatureMismatch =
    "The league's signature does not match its manifest";
inline constexpr const char* kUntrustedKey =
    "The league's manifest is signed by a key this client does not trust";

// The statement when it holds for the manifest: it reads strictly, its key
// is one of `trustedKeys` (key texts; empty: any key, as on first use), its
// signature verifies, the manifest's length and SHA-256 are the ones it
// states, and it has not expired (with the tolerance). Otherwise the first
// problem, as the one line a refresh fails with.
Result<Statement> checkStatement(std::string_view manifest, std::string_view statement,
                                 const std::vector<std::string>& trustedKeys,
                                 std::chrono::system_clock::time_point now);

// Every problem of the statement for the manifest, one line each; empty
// when it holds. For the administrators' check of what they publish.
std::vector<std::string> statementProblems(
    std::string_view manifest, std::string_view statement,
    const std::vector<std::string>& trustedKeys = {},
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace krv
