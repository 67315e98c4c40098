/*
 * Starts or finds the scripted HTTP server once per test program and drives it through control
 * requests, which are plain GETs with the arguments in the query. The first call of
 * httpTestServer() runs startServer(), whose outcome stays in the one Started object behind
 * state(); the global test environment later reads that object to stop the child and delete its
 * directory. The helpers that set routes, upload blobs or read logs build a query with
 * percentEncode() and pass it to control(), which reports a failure in the current test and
 * returns an empty body when the server does not answer 200.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/http_transport.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves it to the program to declare this; posix_spawnp gets it so that the child inherits
// the environment.
extern char** environ;
#endif

namespace krv::test {
namespace {

// The outcome of the single start attempt. A non-empty error means the server must not be used;
// pid above 0 means a child to stop, and a non-empty dir means a directory to delete.
struct Started {
  HttpTestServer server;
  std::string error;
  std::string dir;
#if !defined(_WIN32)
  pid_t pid = 0;
#endif
};

// Built on first use, so TearDown finds a valid, empty object even when no test asked for the
// server.
Started& state() {
  static Started s;
  return s;
}

// Reads "key=value" lines, splitting at the first '=' so that a value may contain more of them;
// lines without one are skipped. An unreadable file gives an empty map, which startServer takes as
// a failed start.
[[maybe_unused]] std::map<std::string, std::string> readInfo(const std::string& path) {
  std::map<std::string, std::string> info;
  auto text = fs::readFile(path);
  if (!text) return info;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

void startServer(Started& s) {
  if (auto given = host::get("KRV_TEST_HTTP"); given && !given->empty()) {
    auto colon = given->rfind(':');
    s.server.http = colon == std::string::npos ? 0 : std::atoi(given->c_str() + colon + 1);
    if (s.server.http <= 0) s.error = "KRV_TEST_HTTP is not 127.0.0.1:PORT: " + *given;
    return;
  }
#if defined(_WIN32)
  s.error = "the test HTTP server is not running: set KRV_TEST_HTTP=127.0.0.1:PORT";
#else
  auto base = fs::fromPath(std::filesystem::temp_directory_path());
  auto dir = fs::makeTempDir(base, "krv-http-*");
  if (!dir) {
    s.error = dir.error().text();
    return;
  }
  s.dir = *dir;
  std::string script = std::string(KRV_SOURCE_DIR) + "/tests/support/http_test_server.py";
  std::string infoPath = s.dir + "/info", tlsDir = s.dir + "/tls";
  std::vector<std::string> args = {"python3", script, "--info", infoPath, "--tls-dir", tlsDir};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must neither change nor go away before the
  // spawn; the null pointer after them ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&s.pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    s.error = "cannot start python3 for the test HTTP server";
    // A failed spawn may leave any value here, and TearDown sends a signal to whatever pid is
    // above 0.
    s.pid = 0;
    return;
  }
  // The info file appearing is the sign that the server is up; 300 waits of 50 ms make the 15 s of
  // the error below.
  for (int i = 0; i < 300 && !fs::stat(infoPath); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto info = readInfo(infoPath);
  if (info.empty()) {
    // The pid stays set here, so TearDown still stops a child that was too slow.
    s.error = "the test HTTP server did not start within 15 s";
    return;
  }
  // A key absent from the file reads as an empty string, which atoi turns into port 0.
  s.server.http = std::atoi(info["http"].c_str());
  s.server.https = std::atoi(info["https"].c_str());
  s.server.httpsWrongHost = std::atoi(info["https_wrong_host"].c_str());
  s.server.httpsUntrusted = std::atoi(info["https_untrusted"].c_str());
  s.server.caFile = info["ca"];
#endif
}

class ServerEnvironment : public testing::Environment {
 public:
  // Waits for the child to exit before deleting its directory, so that it no longer uses the files
  // there. The wait has no time limit: it relies on SIGTERM ending the server.
  void TearDown() override {
#if !defined(_WIN32)
    Started& s = state();
    if (s.pid > 0) {
      kill(s.pid, SIGTERM);
      waitpid(s.pid, nullptr, 0);
      s.pid = 0;
    }
    if (!s.dir.empty()) (void)fs::removeAll(s.dir);
#endif
  }
};

// Runs during static initialization, before the tests start. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http) + path;
}

std::string HttpTestServer::tlsUrl(int port, const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

namespace {

// Keeps '/' readable and escapes '&', '=', '+' and '%', which would otherwise change the query: "a
// b+c" becomes "a%20b%2Bc". The bytes are taken as unsigned because isalnum is undefined for
// negative values.
std::string percentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += formatText("%%%02X", c);
    }
  }
  return out;
}

// A control request to the server; fails the test when it does not answer 200.
std::string control(const std::string& pathAndQuery) {
  // When there is no server, httpTestServer() has already recorded the failure.
  const HttpTestServer* s = httpTestServer();
  if (!s) return "";
  // One transport for all control requests: its connection is kept alive.
  static const std::unique_ptr<http::Transport> transport = http::newTransport();
  auto r = transport->get(Context::background(), {s->url(pathAndQuery), {}, ""});
  if (!r || (*r)->status != 200) {
    ADD_FAILURE() << "test server control " << pathAndQuery << ": "
                  << (r ? std::to_string((*r)->status) : r.error().text());
    return "";
  }
  std::string body, buf(65536, '\0');
  while (auto n = (*r)->read(buf.data(), buf.size())) {
    if (*n == 0) break;
    body.append(buf.data(), *n);
  }
  return body;
}

}  // namespace

// The clock tells runs apart, and the counter tells apart calls that fall within one clock tick.
std::string uniquePrefix() {
  static int counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return formatText("/t%lld-%d", static_cast<long long>(now), ++counter);
}

void setRoute(const std::string& path, int status, const std::string& body) {
  control("/_set?path=" + percentEncode(path) + "&status=" + std::to_string(status) +
          "&body=" + percentEncode(body));
}

void setRoute(const std::string& path, int status, const std::string& body,
              const std::string& length) {
  control("/_set?path=" + percentEncode(path) + "&status=" + std::to_string(status) +
          "&body=" + percentEncode(body) + "&length=" + percentEncode(length));
}

void holdRoute(const std::string& path) { control("/_hold?path=" + percentEncode(path)); }

void releaseRoute(const std::string& path) { control("/_release?path=" + percentEncode(path)); }

bool waitHeld(const std::string& path, int n) {
  for (int i = 0; i < 400; ++i) {
    // Compares the whole body with n as text, so a count already past n does not match.
    if (control("/_held?path=" + percentEncode(path)) == std::to_string(n)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> requestLog(const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(control("/_log?prefix=" + percentEncode(prefix)));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> requestLog(const std::string& prefix, const std::string& header) {
  std::vector<std::string> lines;
  std::istringstream in(
      control("/_log?prefix=" + percentEncode(prefix) + "&header=" + percentEncode(header)));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string uniqueProxiedHost() {
  std::string prefix = uniquePrefix();  // "/t<time>-<n>"
  // Drops the leading slash, which a host name cannot hold.
  return prefix.substr(1) + ".krv.test";
}

void requireProxyLogin(const std::string& host, const std::string& user,
                       const std::string& password) {
  control("/_proxy_auth?host=" + percentEncode(host) + "&user=" + percentEncode(user) +
          "&password=" + percentEncode(password));
}

bool underWine() {
#if defined(_WIN32)
  // Wine's ntdll exports its version; Windows' has no such function.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::vector<std::string> proxyLog(const std::string& host) {
  std::vector<std::string> lines;
  std::istringstream in(control("/_proxy_log?host=" + percentEncode(host)));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void setResource(const std::string& path, const Resource& r) {
  // Joins numbers with commas: 5 and 10 give "5,10", and an empty list gives an empty value.
  auto list = [](const auto& numbers) {
    std::string out;
    for (auto n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
  };
  std::string content =
      r.blob.empty() ? "&size=" + std::to_string(r.size) : "&blob=" + percentEncode(r.blob);
  if (!r.then.empty()) {
    content += "&then=" + percentEncode(r.then) + "&after=" + std::to_string(r.after) +
               "&then2etag=" + percentEncode(r.thenEtag);
  }
  control("/_res?path=" + percentEncode(path) + content + "&seed=" + std::to_string(r.seed) +
          "&etag=" + percentEncode(r.etag) + "&lastmod=" + percentEncode(r.lastModified) +
          "&range=" + percentEncode(r.ranges) + "&drop=" + list(r.drops) +
          "&stall=" + list(r.stalls) + "&fail=" + list(r.failures) +
          "&retryafter=" + percentEncode(r.retryAfter) + "&delay=" + std::to_string(r.delayMs));
}

// Sends the bytes as base64 in one or more requests. Three bytes become four digits; a last group
// of one or two bytes is padded, so "A" becomes "QQ==". The piece size is a multiple of 3, so
// padding can occur only in the last piece and the pieces join into one valid text.
void putBlob(const std::string& name, const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Pieces of 30,000 bytes keep each request line well below the server's
  // 64 KiB limit.
  constexpr std::size_t kPiece = 30000;
  std::size_t at = 0;
  // The body runs at least once, so empty input still sends a request that resets the blob. 60,000
  // bytes take two requests, at 0 and 30,000.
  do {
    const std::string_view piece = std::string_view(bytes).substr(at, kPiece);
    std::string b64;
    for (std::size_t i = 0; i < piece.size(); i += 3) {
      std::uint32_t v = static_cast<unsigned char>(piece[i]) << 16;
      if (i + 1 < piece.size()) v |= static_cast<unsigned char>(piece[i + 1]) << 8;
      if (i + 2 < piece.size()) v |= static_cast<unsigned char>(piece[i + 2]);
      b64 += kDigits[(v >> 18) & 63];
      b64 += kDigits[(v >> 12) & 63];
      b64 += i + 1 < piece.size() ? kDigits[(v >> 6) & 63] : '=';
      b64 += i + 2 < piece.size() ? kDigits[v & 63] : '=';
    }
    // Only the first piece carries reset=1, so the later ones do not discard what was just
    // uploaded.
    control("/_put?name=" + percentEncode(name) + "&data=" + percentEncode(b64) +
            (at == 0 ? "&reset=1" : ""));
    at += kPiece;
  } while (at < bytes.size());
}

Served served(const std::string& path) {
  Served s;
  long long bytes = 0;
  std::string text = control("/_stats?path=" + percentEncode(path));
  // Both numbers must be read for the answer to count. The byte count goes through a long long
  // because %lld needs exactly that type, which int64_t is not on every platform.
  if (std::sscanf(text.c_str(), "requests=%d bytes=%lld", &s.answers, &bytes) == 2) {
    s.bytes = bytes;
  } else {
    ADD_FAILURE() << "test server stats: " << text;
  }
  return s;
}

// The text before the first space of each line names the connection, and the set keeps each name
// once: lines starting "7 ", "7 " and "9 " give 2.
std::size_t connectionsUsed(const std::string& prefix) {
  std::set<std::string> seen;
  std::istringstream in(control("/_conns?prefix=" + percentEncode(prefix)));
  std::string line;
  while (std::getline(in, line)) seen.insert(line.substr(0, line.find(' ')));
  return seen.size();
}

// The static initializer runs startServer exactly once, even with several threads calling. A
// failed start is not tried again: each later call records the same error in its own test and
// returns nullptr.
const HttpTestServer* httpTestServer() {
  static const bool started = [] {
    startServer(state());
    return true;
  }();
  (void)started;
  if (!state().error.empty()) {
    ADD_FAILURE() << state().error;
    return nullptr;
  }
  return &state().server;
}

}  // namespace krv::test
