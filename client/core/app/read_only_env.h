// An Env that only looks: it reads files, asks the network and the clock
// through the one it wraps, and refuses every operation that would create,
// change or delete a file or folder (the dry run of the drivers' -sync).
// What a refused write was for simply does not happen; the operations that
// treat a write as optional (the scan cache) go on without it.
#pragma once

#include <memory>

#include "core/app/env.h"

namespace krv {

// The text of every refused operation.
inline constexpr const char* kReadOnlyText = "nothing is written in a dry run";

std::shared_ptr<Env> readOnlyEnv(std::shared_ptr<Env> inner);

}  // namespace krv
