// Copying a response body into a file with its SHA-256 computed on the way.
//
// The digest is computed on a thread of its own while the next chunk is
// received and written, so hashing costs no time on a fast connection. Two
// transfer buffers of kTransferBuffer bytes are held: one being hashed, one
// being filled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "platform/fs.h"
#include "platform/http_transport.h"

namespace krv {

struct StreamOptions {
  // The most bytes read from the body in total; the copy ends there.
  std::int64_t readLimit = INT64_MAX;
  // Called with the running total after each read that delivered bytes,
  // before they are written; a failure ends the copy (those bytes unwritten).
  std::function<Status(std::int64_t total)> accept;
  // Called with the running total after each chunk has been written.
  std::function<void(std::int64_t total)> progress;
};

struct StreamResult {
  std::int64_t bytes = 0;
  std::string digest;  // 64 lower-case hexadecimal digits
};

// Copies the body to its end (or readLimit) into out. The context is
// tested before every read; a failure after the context has ended is the
// context's error. out is left open.
Result<StreamResult> streamCopy(const Context& ctx, http::Response& body, fs::File& out,
                                const StreamOptions& options);

}  // namespace krv
