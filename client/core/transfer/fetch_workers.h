// Transfers of one download spread over a few workers, each with one HTTP
// client of its own for all its transfers, so that its connection is kept
// from one request to the next. Used by the files-source download (one file
// a transfer) and the update of an archive by ranges (one run of entries a
// transfer).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "base/context.h"
#include "core/app/env.h"
#include "core/net/http_client.h"

namespace krv {

// Runs transfer(i, ctx, client) for every i in [0, n), lower ones first, on
// up to `workers` threads (the calling one among them). ctx is a child of
// the given context for that transfer alone; true means it succeeded.
//
// The outcome is as if the transfers had run one after another: the first
// that fails, in index order, is the one given back. Once a transfer fails,
// the transfers after it are cancelled and none is started anew, while those
// before it are finished. Nothing when every transfer succeeded (or the
// context ended before one failed; the caller asks the context).
using Transfer = std::function<bool(std::size_t i, const Context& ctx, HttpClient& client)>;
std::optional<std::size_t> runTransfers(Env& env, const Context& ctx, std::size_t n, int workers,
                                        const Transfer& transfer);

}  // namespace krv
