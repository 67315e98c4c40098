// Archive packages brought up to date by ranges, against the test server's
// /_res resources serving real archives: only the entries the game folder
// lacks are fetched (bytes counted by the server), every way the server or
// the archive can make that path impossible gives way once to the whole
// archive, and what the install then does with the store.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "base/format.h"
#include "core/app/app.h"
#include "core/app/outcome.h"
#include "core/jobs/snapshot.h"
#include "core/transfer/archive_update.h"
#include "core/transfer/download.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/http_test_server.h"
#include "support/install_fixture.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using Files = std::set<int>;

constexpr int kFiles = 8;
constexpr std::size_t kFileSize = 100 * 1024;  // more than the 64 KiB gap that is merged
constexpr std::int64_t kTail = 22 + 65535 + 20 + 56;

std::string name(int i) {
  return i % 2 ? formatText("UserData/krv/car%d.dds", i)
               : formatText("Vehicles/Textures/CustomLiveries/car%d.dds", i);
}

// Incompressible content of file i in version v (made once).
const std::string& content(int i, int v) {
  static std::map<int, std::string> made;
  std::string& s = made[i * 10 + v];
  if (s.empty()) {
    std::mt19937 rng(static_cast<unsigned>(i * 10 + v));
    s.resize(kFileSize);
    for (char& c : s) c = static_cast<char>(rng());
  }
  return s;
}

int versionOf(int i, const Files& changed) { return changed.contains(i) ? 2 : 1; }

struct Archive {
  std::string bytes;
  test::ZipLayout layout;
};

// Version 2 of the package: the files in `changed` have new content.
// tweak may change an entry (index, item) before it is written.
Archive build(const Files& changed, const std::function<void(int, test::ZipItem&)>& tweak = {},
              bool zip64 = false) {
  test::ZipBuilder zip;
  for (int i = 0; i < kFiles; ++i) {
    test::ZipItem item;
    item.name = name(i);
    item.data = content(i, versionOf(i, changed));
    item.method = 8;
    item.zip64 = zip64;
    if (tweak) tweak(i, item);
    zip.add(item);
  }
  if (zip64) zip.forceZip64End();
  Archive a;
  a.bytes = zip.build(&a.layout);
  return a;
}

class RangeUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);
    path_ = test::uniquePrefix() + "/pack.zip";
    resetGame();
  }

  App& app() { return fx_.app(); }

  // Version 2 of the package, listing the files of `changed` as new,
  // published and scanned against the game folder.
  Package publish(const Archive& a, const Files& changed,
                  const std::function<void(Package&)>& tweak = {}) {
    Package p;
    p.ID = "krv-liveries";
    p.Name = "KRV liveries";
    p.Version = "2.0";
    p.InstallMode = "copy";
    p.URL = server_->url(path_);
    p.ArchiveSHA256 = test::sha256Hex(a.bytes);
    p.Size = static_cast<std::int64_t>(a.bytes.size());
    for (int i = 0; i < kFiles; ++i) {
      p.Files.push_back(test::spec(name(i), content(i, versionOf(i, changed))));
    }
    if (tweak) tweak(p);
    fx_.publish({p});
    app().scanAll();
    return p;
  }

  // Serves the blob at path_.
  void serve(const std::string& blob, test::Resource r = {}) {
    r.blob = blob;
    if (r.etag.empty()) r.etag = "\"a1\"";
    test::setResource(path_, r);
  }
  // The name of a blob holding the archive, uploaded once per test run.
  static std::string upload(const Archive& a) {
    static std::map<std::string, std::string> uploaded;  // digest to blob
    const std::string digest = test::sha256Hex(a.bytes);
    auto [it, added] = uploaded.emplace(digest, "/archive-" + digest);
    if (added) test::putBlob(it->second, a.bytes);
    return it->second;
  }
  // The game folder holds version 1 of every file.
  void resetGame() {
    for (int i = 0; i < kFiles; ++i) fx_.putGame(name(i), content(i, 1));
  }

  // The Range header of each request so far ("-" for none).
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const std::string& line : test::requestLog(path_, "Range")) {
      out.push_back(line.substr(line.find('|') + 1));
    }
    return out;
  }
  static std::string range(std::uint64_t first, std::uint64_t last) {
    return formatText("bytes=%llu-%llu", static_cast<unsigned long long>(first),
                      static_cast<unsigned long long>(last));
  }

  // Every file below the package's store, relative path to content.
  std::map<std::string, std::string> store(const Package& p) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < kFiles; ++i) {
      auto c = fs::readFile(fs::join({app().downloadDir(p), name(i)}));
      if (c) out[name(i)] = *c;
    }
    return out;
  }
  void expectGameHoldsVersion2(const Files& changed) {
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_TRUE(fx_.game(name(i)) == content(i, versionOf(i, changed))) << name(i);
    }
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string path_;
  test::InstallFixture fx_;
};

TEST_F(RangeUpdateTest, FetchesOnlyTheChangedEntriesAndInstallsThem) {
  struct Case {
    Files changed;
    int spans;  // far apart: one request each; neighbours: one together
  };
  for (const Case& c : {Case{{1, 5}, 2}, Case{{2, 3}, 1}}) {
    SCOPED_TRACE(c.spans);
    path_ = test::uniquePrefix() + "/pack.zip";
    resetGame();
    (void)fs::removeAll(fs::join({fx_.dataDir(), "Downloads"}));
    Archive a = build(c.changed);
    serve(upload(a));
    Package p = publish(a, c.changed);

    auto done = downloadArchive(app(), Context::background(), p, test::quickRetries());
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(test::exists(app().downloadPath(p)));
    EXPECT_TRUE(app().filesReady(p));
    app().checkLocal();
    EXPECT_TRUE(app().snapshot().Downloaded["krv-liveries"]);
    std::map<std::string, std::string> expected;
    for (int i : c.changed) expected[name(i)] = content(i, 2);
    EXPECT_TRUE(store(p) == expected);

    // The end with the directory, then each run of changed entries from its
    // local header to the next entry.
    std::vector<std::string> asked{"bytes=-" + std::to_string(kTail)};
    std::uint64_t bytes = std::min<std::uint64_t>(kTail, a.bytes.size());
    for (int i : c.changed) {
      if (c.changed.contains(i - 1)) continue;
      int last = i;
      while (c.changed.contains(last + 1)) ++last;
      asked.push_back(range(a.layout.headerOffsets[i], a.layout.headerOffsets[last + 1] - 1));
      bytes += a.layout.headerOffsets[last + 1] - a.layout.headerOffsets[i];
    }
    std::vector<std::string> seen = ranges();
    std::sort(seen.begin() + 1, seen.end());
    std::sort(asked.begin() + 1, asked.end());
    EXPECT_EQ(seen, asked);
    EXPECT_EQ(test::served(path_).bytes, static_cast<std::int64_t>(bytes));
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.spans) + 1);
    // Its end tells what came from the server, not what the store holds.
    EXPECT_EQ(test::jobOf(app()).Result, downloadedText(p, bytes));

    auto installed = app().install(Context::background(), p);
    ASSERT_TRUE(installed) << installed.error().text();
    expectGameHoldsVersion2(c.changed);
    EXPECT_TRUE(test::jobOf(app()).Message.starts_with(
        formatText("Done: %d changed files. Backup: ", static_cast<int>(c.changed.size()))));
  }
}

TEST_F(RangeUpdateTest, WithNothingOfThePackageInTheGameTheWholeArchiveComes) {
  for (int i = 0; i < kFiles; ++i) (void)fs::removeFile(fs::join({fx_.gameDir(), name(i)}));
  Archive a = build({1});
  serve(upload(a));
  Package p = publish(a, {1});
  auto done = downloadArchive(app(), Context::background(), p, test::quickRetries());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
  EXPECT_TRUE(test::readAll(app().downloadPath(p)) == a.bytes);
}

// After the game folder setting changed, the scan of the folder before
// tells nothing of the new one: the update by ranges is not used and the
// whole archive comes.
TEST_F(RangeUpdateTest, AScanOfAnotherGameFolderPlansNothing) {
  Archive a = build({1});
  serve(upload(a));
  Package p = publish(a, {1});  // scanned: the old folder holds most files
  test::GameDir other;
  {
    std::unique_lock lock(app().mu);
    app().Config.AMS2Path = other.path();
  }
  auto done =
      downloadArchive(app(), Context::background(), p, test::quickRetries(), app().currentScope());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(ranges(), std::vector<std::string>{"-"});
  EXPECT_TRUE(test::readAll(app().downloadPath(p)) == a.bytes);
  EXPECT_FALSE(app().filesReady(p));
}

// The version was installed from its whole archive, which stays in the
// store; the league then publishes the same version again with one file
// fixed. The kept archive no longer counts as downloaded, the update by
// ranges replaces it, and the install takes what is proven.
TEST_F(RangeUpdateTest, AKeptArchiveOfAnEarlierPublicationGivesWayToTheStore) {
  for (int i = 0; i < kFiles; ++i) (void)fs::removeFile(fs::join({fx_.gameDir(), name(i)}));
  Archive first = build({1});
  serve(upload(first));
  Package p = publish(first, {1});
  ASSERT_TRUE(downloadArchive(app(), Context::background(), p, test::quickRetries()));
  ASSERT_TRUE(app().install(Context::background(), p));
  ASSERT_TRUE(test::readAll(app().downloadPath(p)) == first.bytes);

  path_ = test::uniquePrefix() + "/pack.zip";
  Archive fixed = build({1, 5});
  serve(upload(fixed));
  Package again = publish(fixed, {1, 5});
  ASSERT_EQ(app().downloadPath(again), app().downloadPath(p));
  app().checkLocal();
  EXPECT_FALSE(app().snapshot().Downloaded["krv-liveries"]) << "an archive of another digest";

  auto done = downloadArchive(app(), Context::background(), again, test::quickRetries());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(app().filesReady(again));
  EXPECT_FALSE(test::exists(app().downloadPath(again))) << "the stale archive stayed";
  app().checkLocal();
  EXPECT_TRUE(app().snapshot().Downloaded["krv-liveries"]);
  auto installed = app().install(Context::background(), again);
  ASSERT_TRUE(installed) << installed.error().text();
  expectGameHoldsVersion2({1, 5});
}

// An archive left in the store beside a complete store by ranges (by a
// client of an earlier version): the install proves it, finds another
// digest, and installs the store instead, every time.
TEST_F(RangeUpdateTest, AnArchiveOfAnotherDigestBesideACompleteStoreInstallsTheStore) {
  Archive a = build({2});
  serve(upload(a));
  Package p = publish(a, {2});
  ASSERT_TRUE(downloadArchive(app(), Context::background(), p, test::quickRetries()));
  ASSERT_TRUE(app().filesReady(p));
  ASSERT_TRUE(fs::writeFile(app().downloadPath(p), build({3}).bytes, 0600));
  for (int run = 0; run < 2; ++run) {
    auto installed = app().install(Context::background(), p);
    ASSERT_TRUE(installed) << run << ": " << installed.error().text();
  }
  expectGameHoldsVersion2({2});
}

// Each way the server or the archive keeps the update by ranges from going
// on gives way, once, to the whole archive, whose digest decides; the
// archive install then refuses what it refuses of any archive.
TEST_F(RangeUpdateTest, GivesWayOnceToTheWholeArchive) {
  const std::string wrongDigest = std::string(64, 'a');
  struct Case {
    const char* label;
    Files changed;
    std::function<void(int, test::ZipItem&)> tweakZip;
    std::function<void(Package&)> tweakPackage;
    std::function<void(test::Resource&)> tweakServer;
    std::string reason;
    std::string installError;  // empty: the install succeeds
  };
  const std::string entry5 = name(5);
  const std::vector<Case> cases = {
      {"server ignores ranges",
       {1, 5},
       {},
       {},
       [](test::Resource& r) { r.ranges = "ignore"; },
       "Server does not send parts of files; downloading the whole archive",
       ""},
      {"206 without Content-Range",
       {1, 5},
       {},
       {},
       [](test::Resource& r) { r.ranges = "bare"; },
       "Server does not send parts of files; downloading the whole archive",
       ""},
      {"another part than asked",
       {1, 5},
       {},
       {},
       [](test::Resource& r) { r.ranges = "lie-start"; },
       "Server sent another part of the archive than was asked for; downloading the whole "
       "archive",
       ""},
      {"total other than listed",
       {1, 5},
       {},
       {},
       [](test::Resource& r) { r.ranges = "lie-total"; },
       "Archive on the server is not its listed size; downloading the whole archive",
       ""},
      {"status other than 206",
       {1, 5},
       {},
       {},
       [](test::Resource& r) { r.failures = {404}; },
       "Server answered HTTP 404 to a request for part of the archive; downloading the whole "
       "archive",
       ""},
      {"replaced between two requests",
       {1, 5},
       {},
       {},
       [](test::Resource& r) {
         r.then = r.blob;
         r.blob = upload(build({}));  // the version the game already holds
         r.after = 1;
         r.thenEtag = "\"a2\"";
       },
       "Archive changed on the server; downloading the whole archive",
       ""},
      {"most of the archive changed",
       {0, 1, 2, 3, 4, 5},
       {},
       {},
       {},
       "Most of the archive has changed; downloading the whole archive",
       ""},
      {"entry not its listed digest",
       {1, 5},
       {},
       [&](Package& p) { p.Files[5].SHA256 = wrongDigest; },
       {},
       "Archive cannot be updated in parts (File " + entry5 +
           " failed SHA-256 verification); downloading the whole archive",
       "File " + entry5 + " failed SHA-256 verification"},
      {"entry missing",
       {1, 5},
       [&](int i, test::ZipItem& it) {
         if (i == 5) it.name = "UserData/krv/other.dds";
       },
       {},
       {},
       "Archive cannot be updated in parts (File missing from ZIP: " + entry5 +
           "); downloading the whole archive",
       "File missing from ZIP: " + entry5},
      {"entry listed twice",
       {1, 5},
       [&](int i, test::ZipItem& it) {
         if (i == 7) it.name = "userdata/KRV/CAR5.dds";
       },
       {},
       {},
       "Archive cannot be updated in parts (Duplicate file in ZIP: userdata/KRV/CAR5.dds); "
       "downloading the whole archive",
       "Duplicate file in ZIP: userdata/KRV/CAR5.dds"},
      {"encrypted entry",
       {1, 5},
       [](int i, test::ZipItem& it) {
         if (i == 5) it.flags = 1;
       },
       {},
       {},
       "Archive cannot be updated in parts (" + entry5 +
           " is encrypted); downloading the whole archive",
       "ZIP entry \"" + entry5 + "\": encrypted entries are not supported"},
      {"local header other than the directory",
       {1, 5},
       [](int i, test::ZipItem& it) {
         if (i == 5) it.localName = "UserData/krv/car9.dds";
       },
       {},
       {},
       "Archive cannot be updated in parts (ZIP entry \"" + entry5 +
           "\": local header does not match the central directory); downloading the whole "
           "archive",
       "ZIP entry \"" + entry5 + "\": local header does not match the central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    path_ = test::uniquePrefix() + "/pack.zip";
    (void)fs::removeAll(fs::join({fx_.dataDir(), "Downloads"}));
    resetGame();
    Archive a = build(c.changed, c.tweakZip);
    test::Resource r;
    r.blob = upload(a);
    if (c.tweakServer) c.tweakServer(r);
    serve(r.blob, r);
    Package p = publish(a, c.changed, c.tweakPackage);

    auto outcome = updateByRanges(app(), Context::background(), p, test::quickRetries());
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->kind, RangeOutcome::Kind::Whole);
    EXPECT_EQ(outcome->reason, c.reason);
    EXPECT_FALSE(app().filesReady(p));

    serve(r.blob, r);
    auto done = downloadArchive(app(), Context::background(), p, test::quickRetries());
    ASSERT_TRUE(done) << done.error().text();
    std::vector<std::string> seen = ranges();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "-"), 1);  // the whole archive, once
    EXPECT_EQ(seen.back(), "-");
    EXPECT_TRUE(test::exists(app().downloadPath(p)));

    auto installed = app().install(Context::background(), p);
    if (c.installError.empty()) {
      ASSERT_TRUE(installed) << installed.error().text();
      expectGameHoldsVersion2(c.changed);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().text(), c.installError);
    }
  }
}

TEST_F(RangeUpdateTest, BrokenConnectionAsksForTheRestOfTheRun) {
  const Files changed{4, 5};
  Archive a = build(changed);
  test::Resource r;
  // Inside the second entry's data: the first is stored by then.
  const std::uint64_t drop = a.layout.headerOffsets[5] + 1000;
  r.drops = {static_cast<std::int64_t>(drop)};
  serve(upload(a), r);
  Package p = publish(a, changed);
  std::vector<milliseconds> pauses;
  auto done = downloadArchive(app(), Context::background(), p, test::quickRetries(&pauses));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(pauses.size(), 1u);
  const std::vector<std::string> asked{
      "bytes=-" + std::to_string(kTail),
      range(a.layout.headerOffsets[4], a.layout.headerOffsets[6] - 1),
      range(a.layout.headerOffsets[5], a.layout.headerOffsets[6] - 1)};
  EXPECT_EQ(ranges(), asked);
  ASSERT_TRUE(app().install(Context::background(), p));
  expectGameHoldsVersion2(changed);
}

// A download cancelled mid-way leaves the proven files in the store and no
// part file; the next one proves the store's files again, so a stale file
// at a needed place is fetched anew rather than counted.
TEST_F(RangeUpdateTest, CancelledThenAgainTrustsOnlyProvenFiles) {
  const Files changed{1, 5};
  Archive a = build(changed);
  test::Resource r;
  r.drops = {static_cast<std::int64_t>(a.layout.headerOffsets[5] + 1000)};
  serve(upload(a), r);
  Package p = publish(a, changed);

  auto [ctx, cancel] = Context::withCancel(Context::background());
  DownloadLimits limits = test::quickRetries();
  limits.parallelFiles = 1;  // the first run is stored before the second breaks
  limits.retry.wait = [cancel = cancel](const Context&, milliseconds) {
    cancel();
    return false;
  };
  auto first = downloadArchive(app(), ctx, p, limits);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().cancelled()) << first.error().text();
  EXPECT_FALSE(app().filesReady(p));
  EXPECT_TRUE(test::partFiles(fx_.dataDir()).empty());
  EXPECT_FALSE(test::exists(app().downloadPath(p)));
  EXPECT_TRUE(store(p) == (std::map<std::string, std::string>{{name(1), content(1, 2)}}));

  // A stale copy at the other needed place: not the listed bytes.
  ASSERT_TRUE(fs::makeDirs(fs::dirName(fs::join({app().downloadDir(p), name(5)})), 0700));
  ASSERT_TRUE(fs::writeFile(fs::join({app().downloadDir(p), name(5)}), content(5, 1), 0600));
  serve(upload(a));
  auto again = downloadArchive(app(), Context::background(), p, test::quickRetries());
  ASSERT_TRUE(again) << again.error().text();
  // Both runs: the second asks only for the entry the first did not store.
  const std::string tail = "bytes=-" + std::to_string(kTail);
  const std::string run5 = range(a.layout.headerOffsets[5], a.layout.headerOffsets[6] - 1);
  const std::vector<std::string> asked{
      tail, range(a.layout.headerOffsets[1], a.layout.headerOffsets[2] - 1), run5, tail, run5};
  EXPECT_EQ(ranges(), asked);
  ASSERT_TRUE(app().install(Context::background(), p));
  expectGameHoldsVersion2(changed);
}

TEST_F(RangeUpdateTest, ReadsZip64Archives) {
  const Files changed{2};
  Archive a = build(changed, {}, true);
  serve(upload(a));
  Package p = publish(a, changed);
  auto done = downloadArchive(app(), Context::background(), p, test::quickRetries());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(ranges().size(), 2u);
  EXPECT_FALSE(test::exists(app().downloadPath(p)));
  ASSERT_TRUE(app().install(Context::background(), p));
  expectGameHoldsVersion2(changed);
}

// The store holds only what the game folder lacked when it was chosen: a
// game file changed since makes the install refuse before touching the
// folder, and the next download fetches what is now missing.
TEST_F(RangeUpdateTest, InstallRefusesAStoreTheGameFolderNoLongerFits) {
  const Files changed{1};
  Archive a = build(changed);
  serve(upload(a));
  Package p = publish(a, changed);
  ASSERT_TRUE(downloadArchive(app(), Context::background(), p, test::quickRetries()));
  fx_.putGame(name(3), "edited by the driver");

  auto installed = app().install(Context::background(), p);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text(),
            name(3) +
                " has changed in the game folder since the download; download the update "
                "again");
  EXPECT_EQ(fx_.game(name(1)), content(1, 1));
  EXPECT_FALSE(app().filesReady(p));
  app().checkLocal();
  EXPECT_FALSE(app().snapshot().Downloaded["krv-liveries"]);

  ASSERT_TRUE(downloadArchive(app(), Context::background(), p, test::quickRetries()));
  EXPECT_EQ(store(p).size(), 2u);
  ASSERT_TRUE(app().install(Context::background(), p));
  expectGameHoldsVersion2(changed);
}

}  // namespace
}  // namespace krv
