/*
 * Holds the platform-neutral half of a response: header lookup, the body length the headers imply,
 * a pull loop over the virtual read() for responses that don't override receive(), and the wording
 * of errors. Header access goes through one case-blind search, so lookups agree on which duplicate
 * counts.
 */
#include "platform/http_transport.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "platform/content_length.h"

namespace krv::http {

namespace {

const Header* findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // Points into the caller's vector, so it is valid only until that vector changes.
    if (equalFoldAscii(h.name, name)) return &h;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  if (const Header* h = findHeader(headers, name)) return h->value;
  return std::nullopt;
}

Status Response::receive(const BodySink& sink) {
  std::vector<char> buf(kMaxChunk);
  while (true) {
    auto n = read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    // Zero bytes mean the end, so the sink never gets an empty chunk.
    if (*n == 0) return ok();
    auto next = sink(std::string_view(buf.data(), *n));
    if (!next) return fail(next.error());
    if (*next == SinkNext::stop) return ok();
  }
}

std::int64_t declaredLength(const std::vector<Header>& headers) {
  // Checked first: with a transfer coding, even "Content-Length: 10" yields -1.
  if (findHeader(headers, "Transfer-Encoding")) return -1;
  const Header* h = findHeader(headers, "Content-Length");
  return h ? parseContentLength(h->value) : -1;
}

Error requestError(std::string_view url, const Error& cause) {
  return Error::wrap("GET " + std::string(url), cause);
}

Error requestError(std::string_view url, std::string_view reason, ErrorKind kind) {
  return Error("GET " + std::string(url) + ": " + std::string(reason), kind);
}

Error stallError(std::string_view url, std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  // Whole seconds print as such: 30000 gives "30 s", 1500 gives "1500 ms".
  const std::string span =
      ms % 1000 == 0 ? formatText("%lld s", ms / 1000) : formatText("%lld ms", ms);
  return requestError(url, "no data from the server for " + span, ErrorKind::Transient);
}

}  // namespace krv::http
