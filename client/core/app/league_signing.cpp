/*
 * Hands out the league key that the build's macro sets.
 */
#include "core/app/league_signing.h"

#ifndef KRV_LEAGUE_KEY
#define KRV_LEAGUE_KEY ""
#endif

namespace krv {

const char* builtInLeagueKey() { return KRV_LEAGUE_KEY; }

}  // namespace krv
