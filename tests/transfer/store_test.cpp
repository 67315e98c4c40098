#include "core/transfer/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/app/app.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

constexpr const char* kDigest = "4fa16d2848be99953a1dd0573968d674d654a3100d104a4739aa8bf26aa3a1c5";

Package storePackage(std::string id, std::string version) {
  Package p;
  p.ID = std::move(id);
  p.Version = std::move(version);
  return p;
}

TEST(StorePaths, ArchiveAndFolderNames) {
  test::TempDir data;
  App app(data.path());
  const std::string downloads = fs::join({data.path(), "Downloads"});
  Package pkg = storePackage("gt3-skins", "1.0");
  EXPECT_EQ(app.downloadPath(pkg), fs::join({downloads, "gt3-skins@1.0.zip"}));
  EXPECT_EQ(app.downloadDir(pkg), fs::join({downloads, "gt3-skins@1.0-files"}));
  // The lock stays where every client takes it; the resume record lies out
  // of the driver's way in the state folder.
  const std::string state = fs::join({data.path(), ".download-state"});
  EXPECT_EQ(downloadLockPath(data.path(), pkg), fs::join({downloads, "gt3-skins@1.0.lock"}));
  EXPECT_EQ(resumeRecordPath(app.downloadPath(pkg)), fs::join({state, "gt3-skins@1.0.zip.resume"}));
  EXPECT_EQ(oldDownloadBase(pkg), "gt3-skins-1.0");

  // Packages whose id and version joined by "-" read the same keep apart,
  // and an "@" in a version never makes the name another package's.
  const std::vector<std::pair<Package, Package>> apart = {
      {storePackage("gt3", "2024-r1"), storePackage("gt3-2024", "r1")},
      {storePackage("a", "b@c"), storePackage("a@b", "c")},
      {storePackage("a", "b-files"), storePackage("a-b", "files")},
  };
  for (const auto& [one, two] : apart) {
    SCOPED_TRACE(one.ID + " " + one.Version);
    EXPECT_NE(downloadBase(one), downloadBase(two));
    EXPECT_NE(app.downloadPath(one), app.downloadPath(two));
    EXPECT_NE(app.downloadDir(one), app.downloadDir(two));
    EXPECT_NE(downloadLockPath(data.path(), one), downloadLockPath(data.path(), two));
  }
  EXPECT_EQ(downloadBase(storePackage("a", "b@c")), "a@b_c");

  // A version cannot lead out of the Downloads folder.
  for (const char* version : {"../../evil", "..", "a/../../b", "..\\..\\x", "/abs", "C:\\x"}) {
    SCOPED_TRACE(version);
    Package evil = storePackage("gt3-skins", version);
    for (const std::string& path : {app.downloadPath(evil), app.downloadDir(evil)}) {
      EXPECT_EQ(fs::dirName(path), downloads);
      EXPECT_TRUE(startsWith(fs::baseName(path), "gt3-skins@")) << path;
    }
  }
}

TEST(SafeFilePart, KeepsOnlyPortableNameCharacters) {
  std::string accented61;
  for (int i = 0; i < 61; ++i) accented61 += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2.0", "1.2.0"},
      {"2024 R3/final", "2024_R3_final"},
      {"caf\xc3\xa9", "caf_"},      // two-byte letter: one "_"
      {"v\xf0\x9f\x8f\x81", "v_"},  // four-byte code point: one "_"
      {"a\xff\xfe", "a__"},         // each invalid byte counts once
      {"a\xe2\x82", "a__"},         // truncated sequence: byte by byte
      {"..\\x", ".._x"},
      {"", ""},
      {std::string(70, '7'), std::string(60, '7')},
      {accented61, std::string(60, '_')},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(safeFilePart(in), want) << in;
  }
}

TEST(FileIsVerified, CheapPresenceTest) {
  test::TempDir dir;
  const std::string archive = dir.write("a.zip", "wrong content, right name");
  const std::string empty = dir.write("empty.zip", "");
  ASSERT_TRUE(fs::makeDirs(dir / "folder.zip", 0700));
  struct Case {
    std::string path;
    std::string digest;
    bool want;
  };
  const std::vector<Case> cases = {
      {archive, kDigest, true},  // content is not hashed here
      {archive, toUpperAscii(kDigest), true},
      {empty, kDigest, false},
      {dir / "folder.zip", kDigest, false},
      {dir / "absent.zip", kDigest, false},
      {archive, std::string(kDigest).substr(1), false},
      {archive, std::string(kDigest) + "0", false},
      {archive, "g" + std::string(kDigest).substr(1), false},
      {archive, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileIsVerified(*realEnv(), c.path, c.digest), c.want) << c.path << " " << c.digest;
  }
}

// The proof record beside an archive: it counts only for the archive as it
// was hashed, and a record that says nothing (cut short by a kill) never
// lets an archive of another digest pass.
TEST(ArchiveProof, BindsOnlyTheArchiveThatWasHashed) {
  test::TempDir dir;
  Env& env = *realEnv();
  const std::string other(64, 'b');
  const std::string archive = dir.write("a.zip", "an older publication");
  const std::string record = archiveProofPath(archive);

  recordArchiveProof(env, archive, other, archiveStamp(env, archive));
  EXPECT_EQ(provenDigest(env, archive), other);
  EXPECT_FALSE(fileIsVerified(env, archive, kDigest));
  const std::string whole = test::readAll(record);
  for (const std::string& damaged : {std::string(), whole.substr(0, 64), whole.substr(0, 70)}) {
    ASSERT_TRUE(fs::writeFile(record, damaged, 0600));
    EXPECT_FALSE(fileIsVerified(env, archive, kDigest)) << "record " << damaged;
    EXPECT_TRUE(proofDamaged(env, archive));
  }

  // Replaced while it was hashed: what was hashed is not what is there.
  const auto hashed = archiveStamp(env, archive);
  const std::string next = dir.write("next.zip", "the publication of now, longer");
  ASSERT_TRUE(fs::rename(next, archive));
  recordArchiveProof(env, archive, other, hashed);
  EXPECT_FALSE(test::exists(record));
  EXPECT_EQ(provenDigest(env, archive), std::nullopt);
  EXPECT_TRUE(fileIsVerified(env, archive, kDigest));  // unknown until hashed
}

// Holders that delete the lock file while they hold it (as the removal of
// a version's download does) never let two holders in at once: a client
// that locked the deleted file takes the lock anew.
TEST(DownloadLock, DeletingTheFileWhileHeldKeepsItExclusive) {
  test::TempDir dir;
  const std::string path = dir / "pack-1.lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entered{0};
  auto client = [&] {
    for (int i = 0; i < 3000; ++i) {
      auto lock = DownloadLock::tryAcquire(*realEnv(), path);
      if (!lock) continue;
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      entered.fetch_add(1);
      std::this_thread::yield();
      // Deleting the file is the holder's last act under the lock (as in
      // the removal of a version): the next holder may come in at once.
      inside.fetch_sub(1);
      (void)realEnv()->removeFile(path);
    }
  };
  std::vector<std::thread> clients;
  for (int n = 0; n < 4; ++n) clients.emplace_back(client);
  for (std::thread& t : clients) t.join();
  EXPECT_GT(entered.load(), 0);
  EXPECT_EQ(overlaps.load(), 0) << "two clients held the lock at once";
}

// A clean-up holds a version's lock only while it deletes: a download
// waits for it; one that stays held is another client's download.
TEST(DownloadLock, WaitsBrieflyForAShortHolder) {
  test::TempDir dir;
  const std::string path = dir / "pack-1.lock";
  {
    auto cleaning = DownloadLock::tryAcquire(*realEnv(), path);
    ASSERT_TRUE(cleaning);
    auto busy = DownloadLock::tryAcquire(*realEnv(), path);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "Another KRV Client is downloading this package right now");
    std::thread done([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cleaning = fail("released");
    });
    auto waited = DownloadLock::acquire(*realEnv(), path);
    done.join();
    EXPECT_TRUE(waited) << waited.error().text();
  }
  auto held = DownloadLock::tryAcquire(*realEnv(), path);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  auto refused = DownloadLock::acquire(*realEnv(), path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Another KRV Client is downloading this package right now");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDownloadLockWait);
}

// A version's one lock is the file in Downloads that older clients take
// too, making it when it is missing: whichever starts second is kept out,
// and no other lock file is made.
TEST(DownloadLock, SharedWithAnOlderClientWhicheverStartsFirst) {
  test::TempDir data;
  const Package pkg = storePackage("gt3-skins", "1.0");
  const std::string path = downloadLockPath(data.path(), pkg);
  const std::string downloads = fs::join({data.path(), "Downloads"});
  const std::string olderClients = fs::join({downloads, "gt3-skins@1.0.lock"});
  {
    auto window = DownloadLock::tryAcquire(*realEnv(), path);
    ASSERT_TRUE(window) << window.error().text();
    auto commandLine = DownloadLock::tryAcquire(*realEnv(), path);
    ASSERT_FALSE(commandLine);
    EXPECT_EQ(commandLine.error().text(),
              "Another KRV Client is downloading this package right now");
    // An older client opens (or makes) the same file and is refused.
    auto olderClient = realEnv()->lockFile(olderClients);
    EXPECT_FALSE(olderClient);
  }
  EXPECT_EQ(fs::listDir(downloads).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"gt3-skins@1.0.lock"});
  EXPECT_FALSE(test::exists(fs::join({data.path(), ".download-state"})));

  // An older client that started first, on a store without the file.
  ASSERT_TRUE(fs::removeAll(downloads));
  ASSERT_TRUE(fs::makeDirs(downloads, 0700));
  auto olderClient = realEnv()->lockFile(olderClients);
  ASSERT_TRUE(olderClient);
  auto refused = DownloadLock::tryAcquire(*realEnv(), path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Another KRV Client is downloading this package right now");
}

// The fixture of tests/fingerprint_reference.py, whose output gives the
// expected record and digest.
Package fingerprintFixture() {
  Package p;
  p.Source = "files";
  p.URL = "https://cdn.example.test/pack?a=1&b=<2>";
  p.Version = "2.0 \xe2\x80\xa8 caf\xc3\xa9 \xff\xe2\x82 \"q\"\t\x01";
  p.Files = {
      {"UserData\\a.dds", "4FA16D2848BE99953A1DD0573968D674D654A3100D104A4739AA8BF26AA3A1C5", 0},
      {"Vehicles/Textures/CustomLiveries/b.dds",
       "a074595c6b28af7ffb159cf46a0f40d340d037ee8f5e8da1dbbf60f4c54cdb9a", 123456789012},
  };
  p.ID = "pack";
  p.Name = "Pack";
  return p;
}

TEST(Fingerprint, MatchesIndependentReference) {
  Package p = fingerprintFixture();
  EXPECT_EQ(descriptorRecord(p),
            R"({"Source":"files","URL":"https://cdn.example.test/pack?a=1\u0026b=\u003c2\u003e",)"
            R"("Version":"2.0 \u2028 caf)"
            "\xc3\xa9"
            R"( \ufffd\ufffd\ufffd \"q\"\t\u0001",)"
            R"("Files":[{"path":"UserData\\a.dds",)"
            R"("sha256":"4FA16D2848BE99953A1DD0573968D674D654A3100D104A4739AA8BF26AA3A1C5"},)"
            R"({"path":"Vehicles/Textures/CustomLiveries/b.dds",)"
            R"("sha256":"a074595c6b28af7ffb159cf46a0f40d340d037ee8f5e8da1dbbf60f4c54cdb9a",)"
            R"("size":123456789012}]})");
  EXPECT_EQ(descriptorFingerprint(p),
            "0e77dc8c124313d5aa044402a40f7429c71727a6c799176b0eb0bb1ed90a1a9c");

  EXPECT_EQ(descriptorRecord(Package{}), R"({"Source":"","URL":"","Version":"","Files":null})");
  EXPECT_EQ(descriptorFingerprint(Package{}),
            "ead739de34bc154c55a02235126cfbef17708ea6c824eaae8db901f9ad54fd6e");
}

TEST(Fingerprint, FollowsOnlyTheDownloadRelevantFields) {
  using Edit = std::function<void(Package&)>;
  const std::string base = descriptorFingerprint(fingerprintFixture());
  const std::vector<std::pair<const char*, Edit>> changing = {
      {"source", [](Package& p) { p.Source = "zip"; }},
      {"url", [](Package& p) { p.URL += "x"; }},
      {"version", [](Package& p) { p.Version = "2.1"; }},
      {"file path", [](Package& p) { p.Files[0].Path = "UserData\\b.dds"; }},
      {"file digest case", [](Package& p) { p.Files[0].SHA256 = toLowerAscii(p.Files[0].SHA256); }},
      {"file size", [](Package& p) { p.Files[0].Size = 1; }},
      {"file order", [](Package& p) { std::swap(p.Files[0], p.Files[1]); }},
  };
  for (const auto& [what, edit] : changing) {
    Package p = fingerprintFixture();
    edit(p);
    EXPECT_NE(descriptorFingerprint(p), base) << what;
  }
  const std::vector<std::pair<const char*, Edit>> keeping = {
      {"name", [](Package& p) { p.Name = "Other"; }},
      {"description", [](Package& p) { p.Description = "text"; }},
      {"kind", [](Package& p) { p.Kind = "patch"; }},
      {"icon", [](Package& p) { p.IconURL = "https://x.test/i.png"; }},
      {"install mode", [](Package& p) { p.InstallMode = "manual"; }},
      {"archive digest", [](Package& p) { p.ArchiveSHA256 = kDigest; }},
  };
  for (const auto& [what, edit] : keeping) {
    Package p = fingerprintFixture();
    edit(p);
    EXPECT_EQ(descriptorFingerprint(p), base) << what;
  }
}

TEST(FilesReady, MarkerMustHoldTheCurrentFingerprint) {
  test::TempDir data;
  App app(data.path());
  Package pkg = fingerprintFixture();
  const std::string fp = descriptorFingerprint(pkg);
  const std::string marker = fs::join({app.downloadDir(pkg), kCompleteMarker});
  EXPECT_FALSE(app.filesReady(pkg));  // no store folder at all

  const std::vector<std::pair<std::string, bool>> contents = {
      {fp + "\n", true},
      {fp + "\r\n", true},
      {"  " + fp + "  ", true},
      {fp, true},
      {toUpperAscii(fp) + "\n", false},
      {fp.substr(1) + "\n", false},
      {"", false},
      {fp + "\n" + fp + "\n", false},
  };
  for (const auto& [content, want] : contents) {
    data.write(fs::join({"Downloads", fs::baseName(app.downloadDir(pkg)), kCompleteMarker}),
               content);
    EXPECT_EQ(app.filesReady(pkg), want) << content;
  }

  data.write(fs::join({"Downloads", fs::baseName(app.downloadDir(pkg)), kCompleteMarker}),
             fp + "\n");
  Package renamed = pkg;
  renamed.Name = "Renamed";
  EXPECT_TRUE(app.filesReady(renamed));
  Package changed = pkg;
  changed.Files[1].SHA256 = kDigest;
  EXPECT_FALSE(app.filesReady(changed));

  ASSERT_TRUE(fs::removeFile(marker));
  ASSERT_TRUE(fs::makeDirs(marker, 0700));  // unreadable as a file
  EXPECT_FALSE(app.filesReady(pkg));
}

}  // namespace
}  // namespace krv
