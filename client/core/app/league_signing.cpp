#include "core/app/league_signing.h"

#include "core/app/app.h"

#ifndef KRV_LEAGUE_KEY
#define KRV_LEAGUE_KEY ""
#endif

namespace krv {

const char* builtInLeagueKey() { return KRV_LEAGUE_KEY; }

::krv::TrustedKeys Config::defaultTrustedKeys() {
  ::krv::TrustedKeys keys;
  if (*builtInLeagueKey() != '\0') keys[kDefaultManifestURL] = {builtInLeagueKey()};
  return keys;
}

}  // namespace krv
