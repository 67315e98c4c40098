// What the client has learnt of each league's signing, kept in the data
// folder as trust-state.json: per league (leagueAddress: the folder its
// manifest names share) the keys in force, the configured keys they were
// last taken from, and the highest sequence seen with its manifest's and
// its statement's digests. Installs write only below the game folder's
// permitted folders, never into the data folder, so no content the client
// installs can change it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"

namespace krv {

inline constexpr const char* kTrustStateName = "trust-state.json";
// Held while a client reads, decides on and writes the state.
inline constexpr const char* kTrustStateLockName = "trust-state.lock";

struct LeagueTrust {
  std::string Address;                  // leagueAddress() of the manifest's address
  std::vector<std::string> Keys;        // key texts that may sign the next statement
  std::vector<std::string> Configured;  // config.json's keys when Keys were taken from them
  std::int64_t Sequence = 0;            // highest seen; 0 before the first statement
  std::string SHA256;                   // of the manifest signed at that sequence
  std::string Statement;                // SHA-256 of that statement's signed bytes
  std::string File;                     // the manifest file's name it was read beside
  bool Announce = false;                // a key pinned on first use, not yet told
  bool operator==(const LeagueTrust&) const = default;
};

// The league a manifest address belongs to: the folder its file names
// share (manifest-v3.json, manifest-v2.json and manifest.json are the same
// league), with the scheme and host in lower case, the scheme's default
// port left out, and no query or fragment: "https://host/media/krv/".
std::string leagueAddress(std::string_view url);

struct TrustState {
  std::vector<LeagueTrust> Leagues;
  LeagueTrust* find(const std::string& address);
  const LeagueTrust* find(const std::string& address) const;
  LeagueTrust& entry(const std::string& address);
};

// The state in the data folder; empty when there is no file yet. A file
// that cannot be decoded is an error that names it and says how to reset
// it; one that cannot be read now (another program holding it) is tried
// again for a moment, then an error that says so. Nothing falls back to
// trusting less. Entries written under a manifest's full address are read
// as their league's (the one of the highest sequence when several are).
Result<TrustState> loadTrustState(Env& env, const std::string& dataDir);
// Writes it durably (through a temporary file, flushed, renamed).
Status saveTrustState(Env& env, const std::string& dataDir, const TrustState& state);

std::string encodeTrustState(const TrustState& state);

}  // namespace krv
