// Copying a response body into a file with its SHA-256 computed on the way.
//
// Chunks are taken straight from the transport's receive buffer and copied
// into a ring of kHashRingSlots slots of kHashSlot bytes. A thread of its own
// writes each full slot to the file in one call and hashes it, so receiving
// and the disk-and-hash half run side by side: with a second core free, a
// download with its digest takes no longer than a plain one. Receiving waits
// only when every slot is still queued.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/env.h"
#include "platform/http_transport.h"

namespace krv {

inline constexpr std::size_t kHashSlot = 1 << 20;
inline constexpr std::size_t kHashRingSlots = 4;

struct StreamOptions {
  // The most bytes read from the body in total; the copy ends there.
  std::int64_t readLimit = INT64_MAX;
  // Called with the running total after each chunk that arrived, before it
  // is taken; a failure ends the copy (that chunk neither written nor hashed).
  std::function<Status(std::int64_t total)> accept;
  // Called with the running total after each chunk has been taken (queued
  // for writing and hashing).
  std::function<void(std::int64_t total)> progress;
};

struct StreamResult {
  std::int64_t bytes = 0;
  std::string digest;  // 64 lower-case hexadecimal digits
};

// Copies the body to its end (or readLimit) into out. The context is
// tested before every chunk is taken; a failure after the context has ended
// is the context's error. A failed write ends the copy with the write's
// error. out is left open, and nothing more is written to it once this returns.
Result<StreamResult> streamCopy(const Context& ctx, http::Response& body, Env::File& out,
                                const StreamOptions& options);

}  // namespace krv
