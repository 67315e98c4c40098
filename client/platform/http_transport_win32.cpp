// WinHTTP transport in synchronous mode. The blocking WinHTTP calls of one
// request run on a worker thread of that request, while the calling thread
// waits for them with the context and the time limits (the headers', and
// the stall limit for each read of the body) in view. When the
// context ends or a limit passes, the caller marks the exchange abandoned
// and leaves at once. Only the worker ever closes the request handle: once
// the abandoned call has come back (within WinHTTP's own time limits, set
// on the session and the request), it closes the handle before it could
// make another call, so no call ever reaches a closed (or reused) handle.
#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "platform/http_transport.h"
#include "platform/win32_text.h"

// TCP keep-alive for the connections of a session, known to systems from
// Windows 10 version 2004 on; older ones refuse it. It takes the layout of
// mstcpip.h's struct tcp_keepalive (times in milliseconds).
#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
#define WINHTTP_OPTION_TCP_KEEPALIVE 152
#endif

namespace krv::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Texts for the WinHTTP codes a request commonly ends with, where the
// system has no message table for them.
const char* knownWinhttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection to the server failed";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS: the server certificate is not valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "TLS: certificate is for another host name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "TLS: certificate authority is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "TLS: certificate has expired";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS handshake failed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's response was malformed";
    default:
      return nullptr;
  }
}

std::string winhttpText(DWORD code) {
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, buf, 512, nullptr);
  if (n == 0) {
    const char* known = knownWinhttpText(code);
    return known ? formatText("%s (WinHTTP %lu)", known, static_cast<unsigned long>(code))
                 : win::errorText(code);
  }
  std::string s = win::narrow(std::wstring_view(buf, n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? formatText("WinHTTP error %lu", static_cast<unsigned long>(code)) : s;
}

// The connection failures that may pass on a new try: refused, reset or
// closed early, timed out.
ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return ErrorKind::Transient;
    default:
      return ErrorKind::Generic;
  }
}

// A WinHTTP session: it keeps the connections of its requests alive for the
// next ones, so the requests of one transport reuse them. Shared by the
// transport and the exchanges on it; the last one closes it.
struct Session {
  HINTERNET handle = nullptr;
  std::string proxy;
  ~Session() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// The handles and the worker of one request. Shared by the caller and the
// worker; whoever is last closes the handles.
struct Exchange {
  explicit Exchange(std::shared_ptr<Session> s) : session(std::move(s)) {}
  std::shared_ptr<Session> session;
  HINTERNET connection = nullptr, request = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> job;
  bool jobDone = false;
  bool quit = false;
  // When the request went out (steady-clock ticks; 0 before), set from
  // WinHTTP's status callback on the worker.
  std::atomic<Clock::rep> sentAt{0};
  std::vector<char> buffer;  // body bytes on their way to the caller

  ~Exchange() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
  }
  // Abandons the exchange: the worker runs no further job and closes the
  // request handle as soon as its current call (if any) has come back. The
  // handle is never closed under a job that may still use it.
  void abort() {
    std::lock_guard lock(mu);
    quit = true;
    cv.notify_all();
  }

  static void work(std::shared_ptr<Exchange> self) {
    std::unique_lock lock(self->mu);
    while (true) {
      self->cv.wait(lock, [&] { return self->quit || self->job; });
      if (self->quit) break;
      auto job = std::move(self->job);
      self->job = nullptr;
      lock.unlock();
      job();
      lock.lock();
      self->jobDone = true;
      self->cv.notify_all();
    }
    HINTERNET r = nullptr;
    std::swap(r, self->request);
    lock.unlock();
    if (r) WinHttpCloseHandle(r);
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT && context) {
    auto* ex = reinterpret_cast<Exchange*>(context);
    Clock::rep none = 0;
    ex->sentAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
}

DWORD statusCode(HINTERNET request) {
  DWORD code = 0, size = sizeof(code);
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
  return code;
}

// A proxy's user name and password, for Basic proxy authentication.
struct ProxyLogin {
  std::wstring user, password;
  bool offer(HINTERNET request) const {
    return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                 user.c_str(), password.c_str(), nullptr);
  }
};

// The limits of the wait for a response: connect and handshake until the
// request has gone out, then the wait for the headers.
struct HeaderLimits {
  Clock::time_point started;
  Clock::duration handshake, headers;
};

class WinResponse final : public Response {
 public:
  WinResponse(std::shared_ptr<Exchange> ex, const Context& ctx, std::string url)
      : ex_(std::move(ex)), ctx_(ctx), url_(std::move(url)) {}
  ~WinResponse() override { ex_->abort(); }

  Status start(const Request& req, const TransportOptions& opts);
  Result<std::size_t> read(char* buf, std::size_t n) override;
  Status receive(const BodySink& sink) override;

 private:
  // Up to n bytes of the body in the exchange's buffer, valid until the next
  // call; empty at the end of the body.
  Result<std::string_view> next(std::size_t n);
  // Runs fn on the worker and waits for it while the context lives (and,
  // with limits, within them; with a stall limit, no longer than that).
  // fn gives the WinHTTP error code, or 0.
  Status call(std::function<DWORD()> fn, const HeaderLimits* limits = nullptr,
              milliseconds stall = milliseconds::zero());
  Status readHeaders();

  std::shared_ptr<Exchange> ex_;
  Context ctx_;
  std::string url_;
  milliseconds stallLimit_{0};
  std::int64_t received_ = 0;
};

Status WinResponse::call(std::function<DWORD()> fn, const HeaderLimits* limits,
                         milliseconds stall) {
  const auto started = Clock::now();
  auto code = std::make_shared<DWORD>(0);
  std::unique_lock lock(ex_->mu);
  if (ex_->quit || !ex_->request) return fail(requestError(url_, "request closed"));
  ex_->jobDone = false;
  ex_->job = [fn = std::move(fn), code] { *code = fn(); };
  ex_->cv.notify_all();
  while (!ex_->jobDone) {
    std::optional<Clock::time_point> until;
    const char* limitText = "";
    if (limits) {
      Clock::rep sent = ex_->sentAt.load();
      until = sent ? Clock::time_point(Clock::duration(sent)) + limits->headers
                   : limits->started + limits->handshake;
      limitText =
          sent ? "timeout awaiting response headers" : "timeout during connect and TLS handshake";
    } else if (stall > milliseconds::zero()) {
      until = started + stall;
    }
    if (auto e = ctx_.err()) {
      lock.unlock();
      ex_->abort();
      return fail(requestError(url_, *e));
    }
    if (until && Clock::now() >= *until) {
      lock.unlock();
      ex_->abort();
      if (!limits) return fail(stallError(url_, stall));
      return fail(requestError(url_, limitText, ErrorKind::Transient));
    }
    // Short waits keep cancellation prompt without a callback per call.
    auto next = Clock::now() + std::chrono::milliseconds(50);
    if (until && *until < next) next = *until;
    ex_->cv.wait_until(lock, next);
  }
  if (*code != 0) return fail(requestError(url_, winhttpText(*code), kindOf(*code)));
  return ok();
}

std::vector<Header> parseRawHeaders(std::string_view raw) {
  std::vector<Header> out;
  while (!raw.empty()) {
    auto end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || line.starts_with("HTTP/")) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return std::string(s);
    };
    out.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
  }
  return out;
}

Status WinResponse::readHeaders() {
  HINTERNET req = ex_->request;
  DWORD code = 0, size = sizeof(code);
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(requestError(url_, winhttpText(GetLastError())));
  }
  status = static_cast<int>(code);
  size = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
    headers = parseRawHeaders(win::narrow(raw));
  }
  contentLength = declaredLength(headers);
  return ok();
}

Status WinResponse::start(const Request& req, const TransportOptions& opts) {
  std::wstring wurl = win::wide(req.url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof(uc);
  uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) {
    return fail(requestError(url_, winhttpText(GetLastError())));
  }
  std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
  std::wstring target(uc.lpszUrlPath, uc.dwUrlPathLength);
  target.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  bool tls = uc.nScheme == INTERNET_SCHEME_HTTPS;

  Exchange& ex = *ex_;
  ex.connection = WinHttpConnect(ex.session->handle, host.c_str(), uc.nPort, 0);
  if (!ex.connection) return fail(requestError(url_, winhttpText(GetLastError())));
  ex.request = WinHttpOpenRequest(ex.connection, L"GET", target.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  WINHTTP_FLAG_ESCAPE_DISABLE | (tls ? WINHTTP_FLAG_SECURE : 0));
  if (!ex.request) return fail(requestError(url_, winhttpText(GetLastError())));
  DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(ex.request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(ex.request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
  auto context = reinterpret_cast<DWORD_PTR>(ex_.get());
  WinHttpSetOption(ex.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
  WinHttpSetStatusCallback(ex.request, onStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  std::wstring extra;
  for (const auto& h : req.headers) extra += win::wide(h.name + ": " + h.value + "\r\n");

  // The proxy's login goes through WinHTTP's own proxy authentication, which
  // sends it to the proxy alone (also for the CONNECT of an https address).
  const bool proxyAuth =
      !req.proxy.empty() && (!req.proxyUser.empty() || !req.proxyPassword.empty());
  ProxyLogin login{win::wide(req.proxyUser), win::wide(req.proxyPassword)};

  std::thread(Exchange::work, ex_).detach();
  HINTERNET r = ex.request;
  stallLimit_ = opts.stallLimit;
  // WinHTTP's own limit on each receive backs the stall limit that next()
  // keeps; it lies a little later, so that the clearer message wins.
  const DWORD receiveLimit = static_cast<DWORD>((opts.stallLimit + milliseconds(5000)).count());
  HeaderLimits limits{Clock::now(), opts.handshakeLimit, opts.headerLimit};
  auto answered = call(
      [r, extra, proxyAuth, receiveLimit, login = std::move(login)] {
        // Basic credentials set before the first request go out with it;
        // a proxy that still answers 407 gets the request once more.
        if (proxyAuth) login.offer(r);
        for (int attempt = 0;; ++attempt) {
          if (!WinHttpSendRequest(r, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                                  static_cast<DWORD>(extra.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  0)) {
            return GetLastError();
          }
          if (!WinHttpReceiveResponse(r, nullptr)) return GetLastError();
          if (!proxyAuth || attempt > 0 || statusCode(r) != HTTP_STATUS_PROXY_AUTH_REQ) break;
          if (!login.offer(r)) return GetLastError();
        }
        DWORD limit = receiveLimit;
        WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_TIMEOUT, &limit, sizeof(limit));
        return DWORD(0);
      },
      &limits);
  if (!answered) return answered;
  return readHeaders();
}

Result<std::string_view> WinResponse::next(std::size_t n) {
  // The body ends at its declared length: bytes a server sends beyond it
  // (which Wine's WinHTTP hands on when the connection closes) are not body.
  if (contentLength >= 0) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(contentLength - received_));
  }
  if (n == 0) return std::string_view();
  HINTERNET r = ex_->request;
  // The worker reads into a buffer of the exchange, never the caller's: an
  // abandoned read may still complete after read() has returned.
  auto got = std::make_shared<DWORD>(0);
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 4u << 20));
  auto s = call(
      [r, want, got, ex = ex_.get()] {  // the worker keeps the exchange alive
        if (ex->buffer.size() < want) ex->buffer.resize(want);
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(r, &avail)) return GetLastError();
        if (avail == 0) return DWORD(0);
        if (!WinHttpReadData(r, ex->buffer.data(), std::min(avail, want), got.get())) {
          return GetLastError();
        }
        return DWORD(0);
      },
      nullptr, stallLimit_);
  if (!s) return std::unexpected(s.error());
  received_ += *got;
  if (*got == 0 && contentLength >= 0 && received_ < contentLength) {
    return fail(requestError(
        url_,
        formatText("connection closed after %lld of %lld bytes", static_cast<long long>(received_),
                   static_cast<long long>(contentLength)),
        ErrorKind::Transient));
  }
  return std::string_view(ex_->buffer.data(), *got);
}

Result<std::size_t> WinResponse::read(char* buf, std::size_t n) {
  auto chunk = next(n);
  if (!chunk) return std::unexpected(chunk.error());
  std::memcpy(buf, chunk->data(), chunk->size());
  return chunk->size();
}

Status WinResponse::receive(const BodySink& sink) {
  // What WinHTTP holds goes to the sink straight from the exchange's buffer.
  while (true) {
    auto chunk = next(kMaxChunk);
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) return ok();
    auto more = sink(*chunk);
    if (!more) return fail(more.error());
    if (*more == SinkNext::stop) return ok();
  }
}

// A session for requests through this proxy ("" for none), with the
// transport's limits. The proxy is chosen when a session opens. WinHTTP
// speaks plain HTTP to a proxy; rather than quietly downgrade an https
// proxy, the request fails.
Result<std::shared_ptr<Session>> openSession(const Request& req, const TransportOptions& opts) {
  if (!req.proxy.empty() && !req.proxy.starts_with("http://")) {
    return fail(requestError(req.url, "proxy scheme not supported: " + req.proxy));
  }
  auto session = std::make_shared<Session>();
  session->proxy = req.proxy;
  std::wstring proxy = win::wide(req.proxy.empty() ? "" : req.proxy.substr(7));
  session->handle = proxy.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                                  : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                                proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session->handle) return fail(requestError(req.url, winhttpText(GetLastError())));
  HINTERNET h = session->handle;
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3 support
    WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;  // refused by old systems: then HTTP/1.1
  WinHttpSetOption(h, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof(http2));
  int handshakeMs = static_cast<int>(opts.handshakeLimit.count());
  int headerMs = static_cast<int>(opts.headerLimit.count());
  WinHttpSetTimeouts(h, 0, handshakeMs, handshakeMs, headerMs);
  // Probes after 15 s without traffic, then every 5 s. Systems that do not
  // know the option go without; the stall limit still ends a dead transfer.
  struct {
    ULONG onoff, keepalivetime, keepaliveinterval;
  } keepAlive{1, 15'000, 5'000};
  WinHttpSetOption(h, WINHTTP_OPTION_TCP_KEEPALIVE, &keepAlive, sizeof(keepAlive));
  return session;
}

class WinTransport final : public Transport {
 public:
  explicit WinTransport(TransportOptions opts) : opts_(std::move(opts)) {}

  Result<std::unique_ptr<Response>> get(const Context& ctx, const Request& req) override {
    if (auto e = ctx.err()) return fail(requestError(req.url, *e));
    // The requests of one transport share a session, and so its kept-alive
    // connections, while they go through the same proxy.
    if (!session_ || session_->proxy != req.proxy) {
      auto opened = openSession(req, opts_);
      if (!opened) return std::unexpected(opened.error());
      session_ = std::move(*opened);
    }
    auto resp = std::make_unique<WinResponse>(std::make_shared<Exchange>(session_), ctx, req.url);
    auto s = resp->start(req, opts_);
    if (!s) return std::unexpected(s.error());
    return std::unique_ptr<Response>(std::move(resp));
  }

 private:
  TransportOptions opts_;
  std::shared_ptr<Session> session_;
};

}  // namespace

std::unique_ptr<Transport> newTransport(const TransportOptions& options) {
  return std::make_unique<WinTransport>(options);
}

}  // namespace krv::http
