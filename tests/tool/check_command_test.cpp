// -check of an address and -check-server against the scripted test server.
#include "tool/check_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "base/format.h"
#include "platform/sha256.h"
#include "support/download_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "tool/server_check.h"
#include "trust/signing_support.h"

namespace krv {
namespace {

std::string sha(const std::string& bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hexDigest();
}

std::string readBack(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

class CheckCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);
    prefix_ = test::uniquePrefix();
  }
  std::string url(const std::string& path) const { return server_->url(prefix_ + path); }
  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
};

// The client's fallbacks between the published names: the address names
// manifest-v3.json, the server has only manifest.json, and that one has a
// misspelt key: the report names the file read and the place.
TEST_F(CheckCommandTest, CheckOfAnAddressFallsBackAsTheClientDoes) {
  test::setRoute(prefix_ + "/manifest-v3.json", 404, "");
  test::setRoute(prefix_ + "/manifest-v2.json", 404, "");
  test::setRoute(prefix_ + "/manifest.json", 200,
                 "{\n  \"format\": 1,\n  \"championships\": [],\n  \"notes\": \"x\"\n}\n");
  Options opts;
  opts.check = url("/manifest-v3.json");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int rc = runCheckCommand(CommandKind::Check, opts, out, err);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(readBack(err), "");
  const std::string from = url("/manifest.json");
  EXPECT_EQ(readBack(out),
            from + ":4:3: error: notes = \"x\": json: unknown field \"notes\"\n" + from +
                ":3:20: warning: championships = []: no championship is shown in " +
                std::to_string(host::localNow().year) + ": drivers see an empty league\n" + from +
                ": 1 errors, 1 warnings\n");
  EXPECT_EQ(test::requestLog(prefix_),
            (std::vector<std::string>{prefix_ + "/manifest-v3.json", prefix_ + "/manifest-v2.json",
                                      prefix_ + "/manifest.json",
                                      // the signed statement beside the one read
                                      prefix_ + "/manifest.json.sig"}));

  // Any other status ends the check with the client's message, one line.
  test::setRoute(prefix_ + "/down/manifest-v3.json", 500, "");
  opts.check = url("/down/manifest-v3.json");
  std::FILE* err2 = std::tmpfile();
  EXPECT_EQ(runCheckCommand(CommandKind::Check, opts, out, err2), 1);
  EXPECT_EQ(readBack(err2), "-check: " + opts.check + ": Update server HTTP 500\n");
  std::fclose(out);
  std::fclose(err);
  std::fclose(err2);
}

// A signed league: the statement beside the manifest is checked against the
// very bytes read, from a file and from an address; a league without one is
// no problem.
TEST_F(CheckCommandTest, CheckVerifiesTheStatementBesideTheManifest) {
  const std::string good =
      "{\n  \"format\": 1,\n  \"championships\": [{\"id\": \"gt3\", \"name\": \"GT3 " +
      std::to_string(host::localNow().year) + "\", \"packages\": []}]\n}\n";
  const test::TestKey key = test::makeKey();
  const std::string sig = test::signStatement(good, key);
  std::string changed = good;
  changed[changed.find("GT3")] = 'g';
  const std::string other = test::signStatement("{}", key);
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<std::string> statement;
    int rc;
  };
  const Case cases[] = {
      {"unsigned", good, std::nullopt, 0},
      {"signed", good, sig, 0},
      {"one byte changed", changed, sig, 1},
      {"the statement of another manifest", good, other, 1},
      {"a garbled statement", good, std::string("{\"sha256\": 1}"), 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "m" + std::to_string(n++) + "/manifest-v3.json";
    const std::string file = dir.write(name, c.manifest);
    test::setRoute(prefix_ + "/" + name, 200, c.manifest);
    if (c.statement) {
      dir.write(name + ".sig", *c.statement);
      test::setRoute(prefix_ + "/" + name + ".sig", 200, *c.statement);
    } else {
      test::setRoute(prefix_ + "/" + name + ".sig", 404, "");
    }
    for (const std::string& from : {file, url("/" + name)}) {
      Options opts;
      opts.check = from;
      std::FILE* out = std::tmpfile();
      std::FILE* err = std::tmpfile();
      EXPECT_EQ(runCheckCommand(CommandKind::Check, opts, out, err), c.rc) << c.what << " " << from;
      const std::string report = readBack(out);
      EXPECT_EQ(report.find("manifest-v3.json.sig: ") != std::string::npos, c.rc != 0)
          << c.what << ": " << report;
      if (c.rc != 0) {
        EXPECT_NE(report.find(": error: "), std::string::npos) << report;
      }
      std::fclose(out);
      std::fclose(err);
    }
  }
}

Package archivePackage(const std::string& id, const std::string& url, const std::string& digest,
                       std::int64_t size) {
  Package p;
  p.ID = id;
  p.Name = id;
  p.Kind = "skinpack";
  p.Version = "1";
  p.InstallMode = "copy";
  p.URL = url;
  p.ArchiveSHA256 = digest;
  p.Size = size;
  p.Files = {FileSpec{"UserData/" + id, digest, 1}};
  return p;
}

std::string png(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  }
  s += std::string("\x08\x06\0\0\0", 5);
  return s;
}

// Each fault a driver would meet, found by one -check-server run: a wrong
// digest, a 404, a wrong length, a server without ranges, a file of a
// files source missing or of another size, and an icon that is no PNG.
TEST_F(CheckCommandTest, CheckServerFindsWhatDriversWouldMeet) {
  const std::string good = test::seededBytes(5000, 3);
  test::Resource res;
  res.size = 5000;
  res.seed = 3;
  res.etag = "\"v1\"";
  test::setResource(prefix_ + "/good.zip", res);
  test::setResource(prefix_ + "/digest.zip", res);
  test::setResource(prefix_ + "/short.zip", res);
  test::Resource noRanges = res;
  noRanges.ranges = "ignore";
  test::setResource(prefix_ + "/noranges.zip", noRanges);
  // What a driver's client cannot resume with: a weak ETag, a 206 without
  // Content-Range; and what it can: a Last-Modified long before the Date.
  test::Resource weak = res;
  weak.etag = "W/\"v1\"";
  test::setResource(prefix_ + "/weak.zip", weak);
  test::Resource bare = res;
  bare.ranges = "bare";
  test::setResource(prefix_ + "/bare.zip", bare);
  test::Resource dated = res;
  dated.etag.clear();
  dated.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
  test::setResource(prefix_ + "/dated.zip", dated);
  test::setRoute(prefix_ + "/files/UserData/a.txt", 200, "abc");
  test::setRoute(prefix_ + "/files/UserData/b.txt", 200, "abc");
  test::setRoute(prefix_ + "/files/UserData/c.txt", 200, "abc");

  Championship c;
  c.ID = "cup";
  c.Name = "Cup";
  c.Packages = {
      archivePackage("good", url("/good.zip"), sha(good), 5000),
      archivePackage("digest", url("/digest.zip"), std::string(64, 'e'), 5000),
      archivePackage("gone", url("/gone.zip"), sha(good), 5000),
      archivePackage("short", url("/short.zip"), sha(good), 6000),
      archivePackage("noranges", url("/noranges.zip"), sha(good), 5000),
      archivePackage("weak", url("/weak.zip"), sha(good), 5000),
      archivePackage("bare", url("/bare.zip"), sha(good), 5000),
      archivePackage("dated", url("/dated.zip"), sha(good), 5000),
  };
  Package files = archivePackage("files", url("/files/"), "", 0);
  files.Source = "files";
  files.Files = {
      FileSpec{"UserData/a.txt", sha("abc"), 3}, FileSpec{"UserData/b.txt", sha("abc"), 4},
      FileSpec{"UserData/missing.txt", sha("abc"), 3}, FileSpec{"UserData/c.txt", sha("abd"), 3}};
  c.Packages.push_back(files);
  Manifest m;
  m.Format = 1;
  m.Championships = {c};

  ServerCheckOptions options;
  options.deep = true;
  const ServerReport report = checkServer(m, options);
  std::vector<std::string> got;
  for (const ServerRow& r : report.rows) {
    got.push_back(r.package + " " + r.what + " " + r.path + " " + std::to_string(r.status) + " " +
                  std::to_string(r.length) + " " + (r.ranges ? "ranges" : "whole") + " " +
                  r.message);
  }
  const std::vector<std::string> expected = {
      "good archive  206 5000 ranges ",
      "digest archive  206 5000 ranges Archive SHA-256 mismatch: download rejected",
      "gone archive  404 -1 whole Download failed: HTTP 404",
      "short archive  206 5000 ranges the server's length 5000 differs from \"size\" 6000: the "
      "archive on the server is not the one described",
      "noranges archive  200 5000 whole the server does not answer range requests: every "
      "update downloads the whole archive",
      "weak archive  206 5000 whole the server gives neither a strong ETag nor a Last-Modified a "
      "minute before its Date: drivers cannot resume, and every update downloads the whole "
      "archive",
      // -deep reads the length; without it the length stays unknown (below).
      "bare archive  206 5000 whole the server answers a range request with 206 but without a "
      "Content-Range of the byte asked for: drivers cannot resume, and every update downloads "
      "the whole archive; the server gives no length: the archive cannot be compared with "
      "\"size\" without -deep",
      "dated archive  206 5000 ranges ",
      "files file UserData/a.txt 200 3 whole ",
      "files file UserData/b.txt 200 3 whole UserData/b.txt: nesouhlasi velikost serveru",
      "files file UserData/missing.txt 404 -1 whole UserData/missing.txt: HTTP 404",
      "files file UserData/c.txt 200 3 whole SHA-256 nebo velikost nesouhlasi: UserData/c.txt",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(report.failures(), 4u);  // digest, gone, short, files

  // Without -deep the digests are not read: the wrong one goes unseen.
  options.deep = false;
  const ServerReport quick = checkServer(m, options);
  EXPECT_EQ(quick.rows[1].outcome, RowOutcome::Ok);
  EXPECT_EQ(quick.rows[11].outcome, RowOutcome::Ok);
  // An unknown length is never "ok" against a listed size.
  EXPECT_EQ(quick.rows[6].length, -1);
  EXPECT_EQ(quick.rows[6].outcome, RowOutcome::Warning);
  EXPECT_EQ(quick.failures(), 3u);
  EXPECT_NE(serverReportText(quick).find("3 packages would fail for drivers"), std::string::npos);
}

// The command: the manifest from an address, a table on standard output,
// status 1 once a package would fail, and -json as one document.
TEST_F(CheckCommandTest, CheckServerCommandExitsOneWhenAPackageWouldFail) {
  const std::string bytes = test::seededBytes(300, 2);
  test::Resource res;
  res.size = 300;
  res.seed = 2;
  res.etag = "\"a1\"";
  test::setResource(prefix_ + "/a.zip", res);
  auto manifestWith = [&](const std::string& archive) {
    return "{\"format\": 1, \"championships\": [{\"id\": \"c\", \"name\": \"C\", "
           "\"packages\": [{\"id\": \"p\", \"name\": \"P\", \"kind\": \"mod\", "
           "\"version\": \"1\", \"installMode\": \"manual\", \"url\": \"" +
           url(archive) + "\", \"archiveSha256\": \"" + sha(bytes) +
           "\", \"size\": 300, \"files\": [{\"path\": \"Tracks/t\", \"sha256\": \"" + sha(bytes) +
           "\", \"size\": 1}]}]}]}";
  };
  test::setRoute(prefix_ + "/ok/manifest.json", 200, manifestWith("/a.zip"));
  test::setRoute(prefix_ + "/bad/manifest.json", 200, manifestWith("/none.zip"));
  Options opts;
  opts.deep = true;
  opts.checkServer = url("/ok/manifest.json");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(runCheckCommand(CommandKind::CheckServer, opts, out, err), 0);
  const std::string table = readBack(out);
  EXPECT_NE(table.find("p                            archive     206            300 yes    ok"),
            std::string::npos)
      << table;
  EXPECT_NE(readBack(err).find("checked 1 of 1 requests\n"), std::string::npos);

  opts.checkServer = url("/bad/manifest.json");
  opts.json = true;
  std::FILE* out2 = std::tmpfile();
  EXPECT_EQ(runCheckCommand(CommandKind::CheckServer, opts, out2, err), 1);
  const std::string doc = readBack(out2);
  EXPECT_NE(doc.find("\"failingPackages\": 1"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"message\": \"Download failed: HTTP 404\""), std::string::npos) << doc;
  for (std::FILE* f : {out, out2, err}) std::fclose(f);
}

// Icons: a PNG within the window's limits passes; another kind of file, an
// image too large and a plain-http address are warnings.
TEST_F(CheckCommandTest, CheckServerLooksAtIcons) {
  if (server_->https == 0) GTEST_SKIP() << "no TLS test port (the Windows run)";
  const std::string tls = server_->tlsUrl(server_->https, prefix_);
  for (const auto& [name, bytes] :
       {std::pair{"/ok.png", png(256, 256)}, std::pair{"/big.png", png(4096, 16)}}) {
    test::putBlob(prefix_ + name, bytes);
    test::Resource blob;
    blob.blob = prefix_ + name;
    test::setResource(prefix_ + name, blob);
  }
  // The window reads the header before decoding: IHDR must have length 13.
  std::string badHeader = png(256, 256);
  badHeader[11] = 12;
  test::putBlob(prefix_ + "/ihdr.png", badHeader);
  test::Resource ihdr;
  ihdr.blob = prefix_ + "/ihdr.png";
  test::setResource(prefix_ + "/ihdr.png", ihdr);
  test::setRoute(prefix_ + "/text.png", 200, "<html>not found</html>");
  test::Resource small;
  small.size = 10;
  small.seed = 1;
  test::setResource(prefix_ + "/p.zip", small);
  Championship c;
  c.ID = "cup";
  c.Name = "Cup";
  int k = 0;
  for (const std::string& icon :
       {tls + "/ok.png", tls + "/big.png", tls + "/text.png", tls + "/ihdr.png", url("/ok.png")}) {
    Package p =
        archivePackage("p" + std::to_string(k++), url("/p.zip"), sha(test::seededBytes(10, 1)), 10);
    p.IconURL = icon;
    c.Packages.push_back(p);
  }
  Manifest m;
  m.Format = 1;
  m.Championships = {c};
  ServerCheckOptions options;
  http::TransportOptions trust;
  trust.extraCAFile = server_->caFile;
  options.client = [trust] { return getClient(trust); };
  const ServerReport report = checkServer(m, options);
  std::vector<std::string> icons;
  for (const ServerRow& r : report.rows) {
    if (r.what == "icon") icons.push_back(r.message);
  }
  EXPECT_EQ(icons, (std::vector<std::string>{
                       "",
                       "the icon is 4096 x 16 pixels; the window takes at most 2048 x 2048",
                       "the icon is not a PNG image",
                       "the icon is not a PNG image",
                       "Use HTTPS URL (HTTP is allowed only for local testing)",
                   }));
  EXPECT_EQ(report.failures(), 0u);
}

// The deadlines of drivers' clients: an icon slower than the window's
// limit, an archive read that stalls past the check's overall bound and a
// manifest slower than a refresh fail with the client's own words, at
// once, and not after the transport's wait for a next byte.
TEST_F(CheckCommandTest, CheckServerKeepsTheClientsDeadlines) {
  // Icons are fetched over HTTPS only: without the TLS test port (the
  // Windows run) the icon is left out.
  const bool tlsPort = server_->https != 0;
  test::putBlob(prefix_ + "/slow.png", png(16, 16) + std::string(200, '\0'));
  test::Resource slowIcon;
  slowIcon.blob = prefix_ + "/slow.png";
  slowIcon.stalls = {30};
  test::setResource(prefix_ + "/slow.png", slowIcon);
  test::Resource slowArchive;
  slowArchive.size = 5000;
  slowArchive.seed = 4;
  slowArchive.etag = "\"s\"";
  slowArchive.stalls = {100};  // past the one-byte probe: the whole read stalls
  test::setResource(prefix_ + "/slow.zip", slowArchive);
  Package p = archivePackage("slow", url("/slow.zip"), sha(test::seededBytes(5000, 4)), 5000);
  if (tlsPort) p.IconURL = server_->tlsUrl(server_->https, prefix_) + "/slow.png";
  Championship c;
  c.ID = "cup";
  c.Name = "Cup";
  c.Packages = {p};
  Manifest m;
  m.Format = 1;
  m.Championships = {c};
  ServerCheckOptions options;
  http::TransportOptions trust;
  trust.extraCAFile = server_->caFile;
  if (tlsPort) options.client = [trust] { return getClient(trust); };
  options.deep = true;
  options.iconLimit = std::chrono::seconds(1);
  options.overall = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  const ServerReport report = checkServer(m, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(report.rows.size(), tlsPort ? 2u : 1u);
  EXPECT_EQ(report.rows[0].outcome, RowOutcome::Error);
  EXPECT_NE(report.rows[0].message.find(kDeadlineText), std::string::npos)
      << report.rows[0].message;
  if (tlsPort) {
    EXPECT_EQ(report.rows[1].outcome, RowOutcome::Warning);
    EXPECT_NE(report.rows[1].message.find("the icon cannot be read: "), std::string::npos)
        << report.rows[1].message;
    EXPECT_NE(report.rows[1].message.find(kDeadlineText), std::string::npos)
        << report.rows[1].message;
  }

  test::Resource slowManifest;
  slowManifest.size = 100;
  slowManifest.stalls = {10};
  test::setResource(prefix_ + "/slow/manifest-v3.json", slowManifest);
  auto [ctx, stop] = Context::withTimeout(Context::background(), std::chrono::seconds(1));
  auto source = readManifestSource(url("/slow/manifest-v3.json"), ctx);
  ASSERT_FALSE(source);
  EXPECT_NE(source.error().text().find(kDeadlineText), std::string::npos) << source.error().text();
}

}  // namespace
}  // namespace krv
