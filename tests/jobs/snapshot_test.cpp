// The window's copy of the state, and which downloads it reports complete.
#include "core/jobs/snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krv {
namespace {

constexpr const char* kDigest = "4fa16d2848be99953a1dd0573968d674d654a3100d104a4739aa8bf26aa3a1c5";

Package archive(const std::string& id, const std::string& digest) {
  Package p;
  p.ID = id;
  p.Version = "1.0";
  p.ArchiveSHA256 = digest;
  return p;
}

TEST(Snapshot, NoManifestGivesNoDownloads) {
  test::TempDir data;
  App app(data.path());
  app.Job.Active = true;
  app.Error = "Update server HTTP 500";
  auto s = app.snapshot();
  EXPECT_FALSE(s.Manifest);
  EXPECT_TRUE(s.Downloaded.empty());
  EXPECT_TRUE(s.Job.Active);
  EXPECT_EQ(s.Error, "Update server HTTP 500");
}

TEST(Snapshot, DownloadedFromTheStoreWithoutHashing) {
  test::TempDir data;
  App app(data.path());
  Package good = archive("good", kDigest);           // wrong content, right name: true
  Package badDigest = archive("bad-digest", "abc");  // not 64 hex digits: false
  Package empty = archive("empty", kDigest);         // zero bytes: false
  Package absent = archive("absent", kDigest);
  Package files = archive("files", "");
  files.Source = "files";
  files.Files = {{"UserData/a.txt", kDigest, 3}};
  Package filesDone = files;
  filesDone.ID = "files-done";

  for (const Package* p : {&good, &badDigest, &empty}) {
    data.write(fs::join({"Downloads", fs::baseName(app.downloadPath(*p))}),
               p == &empty ? "" : "not the archive");
  }
  // A files-source store with a marker of the right fingerprint, and one without.
  data.write(fs::join({"Downloads", fs::baseName(app.downloadDir(filesDone)), kCompleteMarker}),
             descriptorFingerprint(filesDone) + "\n");
  ASSERT_TRUE(fs::makeDirs(app.downloadDir(files), 0700));

  auto m = std::make_shared<Manifest>();
  Championship a, b;
  a.Packages = {good, badDigest, empty};
  b.Packages = {absent, files, filesDone};
  m->Championships = {a, b};
  app.Manifest = m;

  app.checkLocal();
  auto s = app.snapshot();
  EXPECT_EQ(s.Manifest, app.Manifest);  // the same reference, not a copy
  const std::map<std::string, bool> want = {{"good", true},   {"bad-digest", false},
                                            {"empty", false}, {"absent", false},
                                            {"files", false}, {"files-done", true}};
  EXPECT_EQ(s.Downloaded, want);
}

// The window takes a snapshot at every paint: it reports what the last
// check of the disk found and looks at no file itself, so a game folder on
// a share that does not answer cannot stall a paint.
TEST(Snapshot, DiskStateComesFromTheLastCheckOnly) {
  test::TempDir data, game;
  App app(data.path());
  game.write("AMS2.exe", "");
  app.Config.AMS2Path = game.path();
  Package pkg = archive("pkg", kDigest);
  pkg.Files = {{"UserData/a.txt", kDigest, 3}};
  auto m = std::make_shared<Manifest>();
  m->Championships.emplace_back().Packages = {pkg};
  app.Manifest = m;
  const std::string archivePath =
      data.write(fs::join({"Downloads", fs::baseName(app.downloadPath(pkg))}), "archive");

  // Before any check nothing is known to be there.
  EXPECT_FALSE(app.snapshot().AMS2Ready);
  EXPECT_FALSE(app.snapshot().Downloaded.at("pkg"));

  app.checkLocal();
  EXPECT_TRUE(app.snapshot().AMS2Ready);
  EXPECT_TRUE(app.snapshot().Downloaded.at("pkg"));

  // Gone from the disk: the snapshot says so only after the next check.
  ASSERT_TRUE(fs::removeFile(archivePath));
  ASSERT_TRUE(fs::removeFile(fs::join({game.path(), "AMS2.exe"})));
  EXPECT_TRUE(app.snapshot().AMS2Ready);
  EXPECT_TRUE(app.snapshot().Downloaded.at("pkg"));
  app.checkLocal();
  EXPECT_FALSE(app.snapshot().AMS2Ready);
  EXPECT_FALSE(app.snapshot().Downloaded.at("pkg"));

  // A check holds for the folder and the package version it looked at.
  game.write("AMS2.exe", "");
  data.write(fs::join({"Downloads", fs::baseName(app.downloadPath(pkg))}), "archive");
  app.checkLocal();
  ASSERT_TRUE(app.snapshot().Downloaded.at("pkg"));
  app.Config.AMS2Path = data.path();
  EXPECT_FALSE(app.snapshot().AMS2Ready) << "checked another folder";
  Package next = pkg;
  next.Version = "2.0";
  auto m2 = std::make_shared<Manifest>();
  m2->Championships.emplace_back().Packages = {next};
  app.Manifest = m2;
  EXPECT_FALSE(app.snapshot().Downloaded.at("pkg")) << "checked version 1.0";
  // Nor for another list of files of the same length.
  Package other = pkg;
  other.Files = {{"UserData/b.txt", kDigest, 3}};
  auto m3 = std::make_shared<Manifest>();
  m3->Championships.emplace_back().Packages = {other};
  app.Manifest = m3;
  EXPECT_FALSE(app.snapshot().Downloaded.at("pkg")) << "checked another file list";
  app.Manifest = std::make_shared<Manifest>(*m);  // the same descriptions, another copy
  EXPECT_TRUE(app.snapshot().Downloaded.at("pkg"));
}

#if !defined(_WIN32)
// A download whose proof record is a FIFO: a look at the store reads it
// and waits there, as on a share that does not answer, until the writing
// end, opened once the reader is inside, is closed.
class StalledStore : public testing::Test {
 protected:
  void SetUp() override {
    app_.Config.AMS2Path = game_.path();
    Package pkg = archive("pkg", kDigest);
    auto m = std::make_shared<Manifest>();
    m->Championships.emplace_back().Packages = {pkg};
    app_.Manifest = m;
    const std::string path =
        data_.write(fs::join({"Downloads", fs::baseName(app_.downloadPath(pkg))}), "archive");
    fifo_ = archiveProofPath(path);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override { release(); }
  // True once a reader waits in the FIFO.
  bool readerInside(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (writer_ < 0 && std::chrono::steady_clock::now() < until) {
      writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return writer_ >= 0;
  }
  // Lets a waiting reader go; none waits after a second.
  void release() {
    if (!readerInside(std::chrono::seconds(1))) return;
    ::close(writer_);
    writer_ = -1;
  }
  test::TempDir data_, game_;
  App app_{data_.path()};
  std::string fifo_;
  int writer_ = -1;
};

// Looks at the disk overlap; one that began earlier and ends later does
// not put its older findings over a later one's.
TEST_F(StalledStore, AnOlderCheckDoesNotReplaceANewerOne) {
  std::thread first([this] { app_.checkLocal(); });  // sees no AMS2.exe
  ASSERT_TRUE(readerInside(std::chrono::seconds(20)));
  game_.write("AMS2.exe", "");
  ASSERT_TRUE(fs::removeFile(fifo_));
  app_.checkLocal();
  ASSERT_TRUE(app_.snapshot().AMS2Ready);
  release();
  first.join();
  EXPECT_TRUE(app_.snapshot().AMS2Ready);
}

// A job's end waits for its look at the disk only for a moment; the look
// publishes when it is done.
TEST_F(StalledStore, AJobEndsWhileItsLookAtTheDiskStalls) {
  game_.write("AMS2.exe", "");
  const auto start = std::chrono::steady_clock::now();
  const Status started = app_.launchJob(JobKind::CleanUp, "");
  ASSERT_TRUE(started) << started.error().text();
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - start < kJobEndLocalCheck * 4) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = !app_.snapshot().Job.Active;
  }
  EXPECT_TRUE(ended) << "the job's end waited for the stalled store";
  EXPECT_FALSE(app_.snapshot().AMS2Ready) << "the look has not ended yet";
  release();
  app_.waitForJobs();
  EXPECT_TRUE(app_.snapshot().AMS2Ready);
}
#endif

// The snapshot shows the scan results only for the manifest and the game
// folder they were made for; after either changes every package counts as
// not scanned until a scan of the new state is published.
TEST(Snapshot, ScansOnlyForTheStateTheyWereMadeFor) {
  test::TempDir data;
  App app(data.path());
  auto m = std::make_shared<const Manifest>();
  app.Manifest = m;
  app.Config.AMS2Path = "/games/ams2";
  app.Scans = std::make_shared<const ScanMap>(ScanMap{{"p", {"ok", 1, 1, {}, {}, {}}}});
  app.ScansManifest = m;
  app.ScansGameDir = "/games/ams2";
  EXPECT_EQ(app.snapshot().Scans.at("p").Status, "ok");

  app.Config.AMS2Path = "/games/other";
  EXPECT_TRUE(app.snapshot().Scans.empty());
  app.Config.AMS2Path = "/games/ams2";
  app.Manifest = std::make_shared<const Manifest>(*m);  // equal, but another publication
  EXPECT_TRUE(app.snapshot().Scans.empty());
}

}  // namespace
}  // namespace krv
