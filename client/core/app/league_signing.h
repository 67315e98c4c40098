// Whether the manifest in force came with a valid signed statement of the
// league (core/trust), as the window and -status tell it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace krv {

// The client release a signed statement names: what the client updates
// itself to (core/jobs/self_update.h).
struct ReleaseRecord {
  std::string Version;
  std::string SetupURL;
  std::int64_t Size = 0;
  std::string SHA256;
  std::string Note;
  bool operator==(const ReleaseRecord&) const = default;
};

struct LeagueSigning {
  // A statement verified with a trusted key; false: the league does not
  // sign (and no key is pinned for its address).
  bool Signed = false;
  std::string KeyID;
  std::int64_t Sequence = 0;
  std::optional<ReleaseRecord> Release;
  // Told once, when the refresh pinned the league's key on first use.
  std::string Notice;
  // The statement's key was trusted before this statement came (built in,
  // configured, or pinned by an earlier refresh); false when this very
  // statement had its key pinned on first use. Only a release under such a
  // key is ever taken.
  bool KeyTrustedBefore = false;
  bool operator==(const LeagueSigning&) const = default;
};

// Trusted league keys per manifest address (config.json "trustedKeys").
using TrustedKeys = std::map<std::string, std::vector<std::string>>;

// The league key a build was made with (CMake KRV_LEAGUE_KEY), trusted for
// the default league unless config.json names keys for it; empty for none.
// It is never written into config.json, so a new build's key takes effect.
const char* builtInLeagueKey();

}  // namespace krv
