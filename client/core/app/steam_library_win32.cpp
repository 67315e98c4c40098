#include "core/app/steam_library.h"

namespace krv {

// On Windows the game runs natively; its Steam folders are the standard
// candidates of game_folder.h.
std::vector<std::string> steamLibraryCandidates() { return {}; }

}  // namespace krv
