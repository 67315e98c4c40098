// libcurl transport. Each request is an easy handle driven through a multi
// handle by the calling thread, so the body can be pulled a buffer at a time:
// read() runs the transfer until the write callback has filled the caller's
// buffer; receive() runs it to the end with the write callback handing each
// delivery to the sink. Cancellation wakes the multi handle's poll from any
// thread. pump() also keeps the time limits: the wait for the headers, and
// while the body is read, the wait for its next byte.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/http_transport.h"

namespace krv::http {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for later reads before the transfer is paused.
constexpr std::size_t kSpillLimit = 1 << 20;
// TCP keep-alive: the first probe after 15 s without traffic, then one
// every 5 s, so that the system notices a peer that has gone away.
constexpr long kKeepAliveIdle = 15;
constexpr long kKeepAliveInterval = 5;

void globalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The multi handle, shared by the transport, its responses and their cancel
// callbacks (which may run on another thread at any time), so that it lives
// as long as any of them. It keeps the connections of the transport's requests.
struct Multi {
  CURLM* handle = curl_multi_init();
  Multi() {
    if (handle) curl_multi_setopt(handle, CURLMOPT_MAXCONNECTS, 5L);
  }
  ~Multi() {
    if (handle) curl_multi_cleanup(handle);
  }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  void wake() { curl_multi_wakeup(handle); }  // safe from any thread
};

class CurlResponse final : public Response {
 public:
  CurlResponse(std::shared_ptr<Multi> multi, const Context& ctx, std::string url,
               const TransportOptions& opts)
      : owner_(std::move(multi)),
        multi_(owner_->handle),
        ctx_(ctx),
        url_(std::move(url)),
        headerLimit_(opts.headerLimit),
        stallLimit_(opts.stallLimit) {}
  ~CurlResponse() override {
    if (easy_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
    }
    curl_slist_free_all(headerList_);
  }

  Status start(const Request& req, const TransportOptions& opts);
  Result<std::size_t> read(char* buf, std::size_t n) override;
  Status receive(const BodySink& sink) override;

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onRequestReady(void* self, char*, char*, int, int);
  void headerLine(std::string_view line);
  // Drives the transfer until `ready` holds, the transfer ends, or an error.
  template <class Ready>
  Status pump(Ready ready);
  Status finishedError();
  // Resumes a transfer paused by onBody. The delivery held back may reach
  // onBody before this returns.
  Status resume();
  // Hands one delivery to sink_ in chunks of at most kMaxChunk; false when
  // the transfer is to end here.
  bool toSink(std::string_view chunk);

  std::shared_ptr<Multi> owner_;
  CURLM* multi_;
  Context ctx_;
  Context::Registration cancelReg_;
  std::string url_;
  Clock::duration headerLimit_;
  std::chrono::milliseconds stallLimit_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};

  std::optional<Clock::time_point> requestSent_;
  bool headersDone_ = false;
  // When the headers or the latest body bytes were taken.
  Clock::time_point lastData_;
  std::vector<Header> block_;  // headers of the block being received
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;

  // Body bytes go straight into the caller's buffer; what does not fit
  // waits in spill_ for the next read()s. One perform may deliver many
  // times over a fast connection: once kSpillLimit bytes wait, a further
  // delivery pauses the transfer until the spill has been read, so memory
  // stays bounded however fast the server sends.
  char* out_ = nullptr;
  std::size_t outCap_ = 0, outLen_ = 0;
  std::string spill_;
  std::size_t spillPos_ = 0;
  bool paused_ = false;

  // While receive() runs, deliveries go to the sink instead; sinkDone_ is
  // set once it asked to stop or failed (sinkError_).
  const BodySink* sink_ = nullptr;
  bool sinkDone_ = false;
  std::optional<Error> sinkError_;
};

size_t CurlResponse::onHeader(char* data, size_t size, size_t count, void* self) {
  static_cast<CurlResponse*>(self)->headerLine(std::string_view(data, size * count));
  return size * count;
}

void CurlResponse::headerLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    block_.clear();
    return;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // informational (1xx) blocks are skipped
      headersDone_ = true;
      lastData_ = Clock::now();
      status = static_cast<int>(code);
      headers = std::move(block_);
      contentLength = declaredLength(headers);
    }
    block_.clear();
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
  };
  block_.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
}

size_t CurlResponse::onBody(char* data, size_t size, size_t count, void* selfp) {
  auto* self = static_cast<CurlResponse*>(selfp);
  std::size_t n = size * count;
  if (self->sink_) {
    // A short count makes libcurl end the transfer with a write error,
    // which receive() does not report: the sink's verdict stands.
    const bool more = self->toSink(std::string_view(data, n));
    // After the sink: time it spent writing is no silence of the server.
    self->lastData_ = Clock::now();
    return more ? n : 0;
  }
  self->lastData_ = Clock::now();
  if (n > 0 && self->spill_.size() - self->spillPos_ >= kSpillLimit) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // delivered again once unpaused
  }
  std::size_t direct = std::min(n, self->outCap_ - self->outLen_);
  if (direct > 0) {
    std::memcpy(self->out_ + self->outLen_, data, direct);
    self->outLen_ += direct;
  }
  if (direct < n) self->spill_.append(data + direct, n - direct);
  return n;
}

bool CurlResponse::toSink(std::string_view chunk) {
  // Held-back bytes, or a delivery replayed after a pause, may be larger
  // than a chunk.
  while (!sinkDone_ && !chunk.empty()) {
    const std::size_t k = std::min(kMaxChunk, chunk.size());
    auto next = (*sink_)(chunk.substr(0, k));
    chunk.remove_prefix(k);
    if (next && *next == SinkNext::more) continue;
    if (!next) sinkError_ = next.error();
    sinkDone_ = true;
  }
  return !sinkDone_;
}

int CurlResponse::onRequestReady(void* self, char*, char*, int, int) {
  static_cast<CurlResponse*>(self)->requestSent_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

Status CurlResponse::start(const Request& req, const TransportOptions& opts) {
  easy_ = curl_easy_init();
  if (!easy_) return fail(requestError(url_, "cannot create a request"));
  auto set = [&](CURLoption o, auto v) { return curl_easy_setopt(easy_, o, v) == CURLE_OK; };
  for (const auto& h : req.headers) {
    headerList_ = curl_slist_append(headerList_, (h.name + ": " + h.value).c_str());
  }
  bool okAll =
      set(CURLOPT_URL, req.url.c_str()) && set(CURLOPT_HTTPGET, 1L) &&
      set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
      set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
      set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) &&
      set(CURLOPT_PROXY, req.proxy.c_str()) && set(CURLOPT_NOPROXY, "") &&
      set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(CURLOPT_NOSIGNAL, 1L) &&
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.handshakeLimit.count())) &&
      set(CURLOPT_MAXAGE_CONN, 30L) && set(CURLOPT_BUFFERSIZE, static_cast<long>(kMaxChunk)) &&
      set(CURLOPT_TCP_KEEPALIVE, 1L) && set(CURLOPT_TCP_KEEPIDLE, kKeepAliveIdle) &&
      set(CURLOPT_TCP_KEEPINTVL, kKeepAliveInterval) && set(CURLOPT_HTTPHEADER, headerList_) &&
      set(CURLOPT_ERRORBUFFER, errbuf_) && set(CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader) &&
      set(CURLOPT_HEADERDATA, this) && set(CURLOPT_WRITEFUNCTION, &CurlResponse::onBody) &&
      set(CURLOPT_WRITEDATA, this) && set(CURLOPT_PREREQFUNCTION, &CurlResponse::onRequestReady) &&
      set(CURLOPT_PREREQDATA, this);
  if (okAll && !opts.extraCAFile.empty()) okAll = set(CURLOPT_CAINFO, opts.extraCAFile.c_str());
  if (okAll && !req.proxy.empty() && (!req.proxyUser.empty() || !req.proxyPassword.empty())) {
    // Basic alone is sent with the first request, without waiting for a 407.
    okAll = set(CURLOPT_PROXYUSERNAME, req.proxyUser.c_str()) &&
            set(CURLOPT_PROXYPASSWORD, req.proxyPassword.c_str()) &&
            set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!okAll) return fail(requestError(url_, "unsupported request option"));
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    return fail(requestError(url_, "cannot start the request"));
  }
  cancelReg_ = ctx_.onCancel([m = owner_] { m->wake(); });
  auto headersIn = pump([this] { return headersDone_; });
  if (!headersIn) return headersIn;
  if (!headersDone_) {
    return fail(requestError(url_, "connection closed before the response", ErrorKind::Transient));
  }
  return ok();
}

// The connection failures that may pass on a new try: refused, reset or
// closed early, timed out. Name resolution and TLS verdicts are not among them.
bool transientCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

Status CurlResponse::finishedError() {
  if (result_ == CURLE_OK) return ok();
  std::string reason = errbuf_[0] ? errbuf_ : curl_easy_strerror(result_);
  return fail(requestError(url_, reason,
                           transientCode(result_) ? ErrorKind::Transient : ErrorKind::Generic));
}

template <class Ready>
Status CurlResponse::pump(Ready ready) {
  // Time the caller spent between reads is no silence of the server.
  const Clock::time_point waitFrom = Clock::now();
  while (true) {
    if (auto e = ctx_.err()) return fail(requestError(url_, *e));
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return fail(requestError(url_, curl_multi_strerror(mc)));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (ready()) return ok();
    if (finished_) return finishedError();
    auto wait = std::chrono::milliseconds(1000);
    auto now = Clock::now();
    if (!headersDone_ && requestSent_) {
      auto remaining = *requestSent_ + headerLimit_ - now;
      if (remaining <= Clock::duration::zero()) {
        return fail(requestError(url_, "timeout awaiting response headers", ErrorKind::Transient));
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(remaining));
    }
    if (headersDone_) {
      auto remaining = std::max(waitFrom, lastData_) + stallLimit_ - now;
      if (remaining <= Clock::duration::zero()) return fail(stallError(url_, stallLimit_));
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(remaining));
    }
    if (auto d = ctx_.deadline()) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                std::max(*d - now, Clock::duration::zero())));
    }
    int numfds = 0;
    mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), &numfds);
    if (mc != CURLM_OK) return fail(requestError(url_, curl_multi_strerror(mc)));
  }
}

Result<std::size_t> CurlResponse::read(char* buf, std::size_t n) {
  if (n == 0) return 0;
  if (spillPos_ < spill_.size()) {
    std::size_t k = std::min(n, spill_.size() - spillPos_);
    std::memcpy(buf, spill_.data() + spillPos_, k);
    spillPos_ += k;
    if (spillPos_ == spill_.size()) {
      spill_.clear();
      spillPos_ = 0;
    }
    return k;
  }
  if (finished_) {
    if (auto s = finishedError(); !s) return std::unexpected(s.error());
    return 0;
  }
  out_ = buf;
  outCap_ = n;
  outLen_ = 0;
  // Unpausing may hand the held delivery to onBody at once, so the
  // caller's buffer is set first.
  if (auto r = resume(); !r) {
    out_ = nullptr;
    outCap_ = 0;
    return std::unexpected(r.error());
  }
  auto s = pump([this] { return outLen_ > 0 || finished_; });
  std::size_t got = outLen_;
  out_ = nullptr;
  outCap_ = outLen_ = 0;
  if (!s) return std::unexpected(s.error());
  if (got == 0 && finished_) {
    if (auto e = finishedError(); !e) return std::unexpected(e.error());
  }
  return got;
}

Status CurlResponse::resume() {
  if (!paused_) return ok();
  paused_ = false;
  if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK && !sinkDone_) {
    return fail(requestError(url_, "cannot resume the transfer"));
  }
  return ok();
}

Status CurlResponse::receive(const BodySink& sink) {
  sink_ = &sink;
  sinkDone_ = false;
  sinkError_.reset();
  // What arrived with the headers, or was held back by read(), goes first.
  toSink(std::string_view(spill_).substr(spillPos_));
  spill_.clear();
  spillPos_ = 0;
  Status s = ok();
  if (!sinkDone_) {
    if (finished_) {
      s = finishedError();
    } else {
      s = resume();
      if (s && !sinkDone_) s = pump([this] { return sinkDone_; });
    }
  }
  sink_ = nullptr;
  if (sinkError_) return fail(*sinkError_);
  if (sinkDone_) return ok();
  return s;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions opts) : opts_(std::move(opts)) {}

  Result<std::unique_ptr<Response>> get(const Context& ctx, const Request& req) override {
    if (!multi_->handle) return fail(requestError(req.url, "cannot create an HTTP session"));
    auto resp = std::make_unique<CurlResponse>(multi_, ctx, req.url, opts_);
    auto s = resp->start(req, opts_);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<Response>(std::move(resp));
  }

 private:
  TransportOptions opts_;
  std::shared_ptr<Multi> multi_ = (globalInit(), std::make_shared<Multi>());
};

}  // namespace

std::unique_ptr<Transport> newTransport(const TransportOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

}  // namespace krv::http
