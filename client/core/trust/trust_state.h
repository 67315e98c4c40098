// What the client has learnt of each league's signing, kept in the data
// folder as trust-state.json: per manifest address the keys in force, the
// configured keys they were last taken from, and the highest sequence seen
// with its manifest's digest. Installs write only below the game folder's
// permitted folders, never into the data folder, so no content the client
// installs can change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"

namespace krv {

inline constexpr const char* kTrustStateName = "trust-state.json";
// Held while a client reads, decides on and writes the state.
inline constexpr const char* kTrustStateLockName = "trust-state.lock";

struct LeagueTrust {
  std::string Address;
  std::vector<std::string> Keys;        // key texts that may sign the next statement
  std::vector<std::string> Configured;  // config.json's keys when Keys were taken from them
  std::int64_t Sequence = 0;            // highest seen; 0 before the first statement
  std::string SHA256;                   // of the manifest signed at that sequence
  bool operator==(const LeagueTrust&) const = default;
};

struct TrustState {
  std::vector<LeagueTrust> Leagues;
  LeagueTrust* find(const std::string& address);
  const LeagueTrust* find(const std::string& address) const;
  LeagueTrust& entry(const std::string& address);
};

// The state in the data folder; empty when there is no file yet. A file
// that cannot be read or decoded is an error that names it and says how to
// reset it: nothing falls back to trusting less.
Result<TrustState> loadTrustState(Env& env, const std::string& dataDir);
// Writes it durably (through a temporary file, flushed, renamed).
Status saveTrustState(Env& env, const std::string& dataDir, const TrustState& state);

std::string encodeTrustState(const TrustState& state);

}  // namespace krv
