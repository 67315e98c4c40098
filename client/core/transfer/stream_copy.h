// Copying a response body into a file with its SHA-256 computed on the way.
//
// Chunks are copied into a ring of kHashRingSlots slots of kHashSlot bytes,
// written to the file from there in blocks of a few hundred KiB (so small
// deliveries do not cost a write each) and hashed by a thread of its own,
// so receiving-and-writing and hashing run side by side: with a second core
// free, a download with its digest takes little longer than hashing the
// file. Receiving waits only when every slot is still queued. A body
// declared no longer than one slot is written and hashed on the receiving
// thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/app/env.h"
#include "platform/http_transport.h"
#include "platform/sha256.h"

namespace krv {

inline constexpr std::size_t kHashSlot = 1 << 20;
inline constexpr std::size_t kHashRingSlots = 4;
// A body longer than this is flushed ahead (Env::File::flushAhead) each time
// this many more bytes have been written, so that the caller's final flush
// has at most about this much left to wait for. No flush ahead runs once
// the copy has returned.
inline constexpr std::int64_t kFlushAheadBytes = 32 << 20;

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

struct StreamOutcome {
  // Bytes of this body written to out and fed to the hash. On a failure
  // other than a write's, every byte taken before it is among them, so the
  // file and the hash still agree and a later transfer can carry on.
  std::int64_t bytes = 0;
  std::optional<Error> error;  // why the copy ended before the body's end
  // The error is a write's to out (a full disk), not the body's.
  bool writeFailed = false;
};

// As streamCopy, but feeding the caller's hash, which may already hold the
// bytes of an earlier transfer into the same file; the digest is left to the
// caller. Limits and totals count the bytes of this body only.
StreamOutcome streamAppend(const Context& ctx, http::Response& body, Env::File& out, Sha256& hash,
                           const StreamOptions& options);

}  // namespace krv
