// The scan cache: a file's digest is taken from it only while the file's
// size, times and identity are those it was hashed with and had settled;
// a damaged or foreign cache is never trusted in part; the full check reads
// everything; the client's own writes keep it in step.
#include "core/verify/scan_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/verify/scan.h"
#include "platform/sha256.h"
#include "support/install_fixture.h"
#include "support/scan_fixture.h"
#include "support/scan_ways.h"

namespace krv {
namespace {

using std::chrono::system_clock;
using test::kBaseA;
using test::kBaseADigest;
using test::kBaseB;
using test::kBaseBDigest;
using test::makePackage;

constexpr std::int64_t kMs = 1000 * 1000;
constexpr std::int64_t kSec = 1000 * kMs;

system_clock::time_point timeAt(std::int64_t nanos) {
  return system_clock::time_point{
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanos))};
}

fs::FileStamp stampAt(std::int64_t write, std::int64_t change, std::uint64_t id) {
  fs::FileStamp s;
  s.isRegular = true;
  s.size = 100 + id;
  s.writeTime = write;
  s.changeTime = change;
  s.volume = 0x1234;
  s.idHigh = id << 40;
  s.idLow = id;
  return s;
}

ScanCache sampleCache() {
  ScanCache c;
  c.gameDir = "/games/AMS2";
  c.writtenAt = 1'700'000'000 * kSec + 5;
  c.files["userdata/a.dds"] = {stampAt(1'600'000'000 * kSec + 123, 1'600'000'001 * kSec, 1),
                               *digestBytes(kBaseADigest)};
  c.files["userdata/b.dds"] = {stampAt(-7, 0, 2), *digestBytes(kBaseBDigest)};
  c.files["vehicles/textures/x.dds"] = {stampAt(3, 4, 3), {}};
  return c;
}

// A valid file with other content than encodeScanCache would write: the
// body changed by `edit`, with its checksum made right again.
std::string reseal(std::string bytes, const std::function<void(std::string&)>& edit) {
  std::string body = bytes.substr(0, bytes.size() - 32);
  edit(body);
  Sha256 hash;
  hash.update(body.data(), body.size());
  auto sum = digestBytes(hash.hexDigest());
  return body + std::string(reinterpret_cast<const char*>(sum->data()), sum->size());
}

TEST(ScanCacheFile, RoundTripsAndRefusesEveryDamage) {
  const ScanCache cache = sampleCache();
  const std::string bytes = encodeScanCache(cache);
  auto back = decodeScanCache(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, cache);
  EXPECT_EQ(back->lookup("userdata/a.dds", cache.files.at("userdata/a.dds").stamp), kBaseADigest);

  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decodeScanCache(bytes.substr(0, n))) << "cut at " << n;
    std::string flipped = bytes;
    flipped[n] = static_cast<char>(flipped[n] ^ 0x20);
    EXPECT_FALSE(decodeScanCache(flipped)) << "byte " << n << " changed";
  }
  EXPECT_FALSE(decodeScanCache(bytes + '\0'));

  // Intact files that this version must still refuse.
  const std::string future = reseal(bytes, [](std::string& b) { b[8] = 2; });
  ASSERT_FALSE(decodeScanCache(future));
  EXPECT_EQ(decodeScanCache(future).error().text(), "scan cache of another version");
  const std::string swapped = reseal(bytes, [](std::string& b) {
    // The first key's last letter made to sort after the second key.
    const auto at = b.find("userdata/a.dds");
    b[at + 9] = 'c';
  });
  EXPECT_FALSE(decodeScanCache(swapped));
}

TEST(ScanCacheFile, TimesSettleAfterTheFileSystemsResolution) {
  const std::int64_t t = 1'700'000'000 * kSec + 123'456'789;  // a fine time
  const std::int64_t whole = 1'700'000'000 * kSec;            // FAT-like
  struct Case {
    const char* name;
    std::int64_t write, change, seenAt;
    bool settled;
  };
  const Case cases[] = {
      {"fine, exactly the resolution old", t, t, t + 100 * kMs, false},
      {"fine, just older", t, t, t + 100 * kMs + 1, true},
      {"changed later than written", t - 10 * kSec, t, t + 50 * kMs, false},
      {"no change time (FAT, exFAT) never settles", t, 0, t + 3600 * kSec, false},
      {"whole seconds need two", whole, whole, whole + 1500 * kMs, false},
      {"whole seconds, older than two", whole, whole, whole + 2 * kSec + 1, true},
      {"whole change second", t - 5 * kSec, whole, whole + kSec, false},
      {"from the future", t + kSec, t + kSec, t, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settled(stampAt(c.write, c.change, 1), c.seenAt), c.settled) << c.name;
  }
}

// Two clients on one data folder: an update waits while another process
// holds the cache's lock, writes through a temporary file of its own, and
// the start-up sweep leaves a writer's temporary file alone while the lock
// is held.
TEST(ScanCacheFile, UpdatesTakeTurnsBetweenProcesses) {
  test::TempDir data;
  test::GameDir game;
  Env& env = *realEnv();
  auto other = env.lockFile(fs::join({data.path(), kScanCacheLockName}));
  ASSERT_TRUE(other);
  const std::string othersTemp = data.write("scan-cache-4711.tmp", "another writer's");
  sweepScanCacheTemps(env, data.path());
  EXPECT_TRUE(test::exists(othersTemp)) << "a writer's file was swept";

  std::atomic<bool> done{false};
  Status updated = ok();
  std::thread writer([&] {
    updated = updateScanCache(env, data.path(), game.path(), [](ScanCache& c) {
      c.files["userdata/a.dds"] = {stampAt(1, 2, 3), *digestBytes(kBaseADigest)};
      return true;
    });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "an update went ahead while another process held the lock";
  other->reset();
  writer.join();
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_TRUE(test::exists(othersTemp));
  auto bytes = fs::readFile(fs::join({data.path(), kScanCacheName}));
  ASSERT_TRUE(bytes);
  auto cache = decodeScanCache(*bytes);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->files.contains("userdata/a.dds"));
  sweepScanCacheTemps(env, data.path());
  EXPECT_FALSE(test::exists(othersTemp)) << "a killed writer's file stayed";
}

// A game folder of two files, a package listing both, and scans through
// the cache with a wall clock far enough ahead that every file has settled.
struct CacheScan : testing::Test {
  test::TempDir data;
  test::GameDir game;
  std::shared_ptr<test::ScanEnv> env = std::make_shared<test::ScanEnv>();
  WorkPool pool{2};
  Package pkg =
      makePackage("p", {{"UserData/a.dds", kBaseADigest}, {"UserData/b.dds", kBaseBDigest}});
  const std::string a = "UserData/a.dds";

  CacheScan() {
    game.put(a, kBaseA);
    game.put("UserData/b.dds", kBaseB);
  }

  struct Scanned {
    ScanResult result;
    ScanStats stats;
  };
  Scanned scan(bool full = false) {
    Scanned s;
    s.result =
        scanGameFolder(*env, data.path(), game.path(), {{&pkg, nullptr}}, pool, full, &s.stats)
            .front();
    return s;
  }
  std::string cacheFile() const { return data / kScanCacheName; }
  ScanCache stored() const {
    auto cache = decodeScanCache(test::readAll(cacheFile()));
    EXPECT_TRUE(cache) << cache.error().text();
    return cache ? *cache : ScanCache{};
  }
  void store(const std::string& bytes) const {
    ASSERT_TRUE(fs::writeFile(cacheFile(), bytes, 0600));
  }
  // The cache as stored, with a wrong digest for every file.
  ScanCache planted() const {
    ScanCache c = stored();
    for (auto& [key, file] : c.files) file.digest = *digestBytes(std::string(64, 'e'));
    return c;
  }
  std::int64_t writeTimeOf(const std::string& rel) const {
    return fs::stampOf(game / rel)->writeTime;
  }
};

TEST_F(CacheScan, UnchangedFilesAreNotReadAgainAndTheCacheNotRewritten) {
  Scanned first = scan();
  EXPECT_EQ(first.result.Status, "ok");
  EXPECT_EQ(first.stats.hashed, 2);
  EXPECT_EQ(first.stats.presentBytes, 12u);
  const ScanCache cache = stored();
  EXPECT_EQ(cache.gameDir, *fs::absolute(game.path()));
  ASSERT_EQ(cache.files.size(), 2u);
  EXPECT_TRUE(cache.files.contains("userdata/a.dds"));
  EXPECT_EQ(cache.files.at("userdata/b.dds").stamp, *fs::stampOf(game / "UserData/b.dds"));

  const int renames = env->count(test::Op::Rename);
  Scanned second = scan();
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(second.stats.hashed, 0);
  EXPECT_EQ(second.stats.files, 2);
  EXPECT_EQ(env->count(test::Op::Rename), renames) << "an unchanged cache was written again";

  // A file no longer listed loses its entry.
  pkg.Files.pop_back();
  EXPECT_EQ(scan().stats.hashed, 0);
  EXPECT_EQ(stored().files.size(), 1u);
}

TEST_F(CacheScan, AChangedFileIsFoundAndOnlyItIsRead) {
  enum class Change { NewTime, TimeSetBack, RenamedOver, OverwrittenWithoutChangeTime };
  const std::pair<const char*, Change> cases[] = {
      {"new content and time", Change::NewTime},
      {"same size, last-write time set back", Change::TimeSetBack},
      {"renamed over, same size and times", Change::RenamedOver},
      {"no change times (FAT), overwritten in place, same size and last-write time",
       Change::OverwrittenWithoutChangeTime},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    game.put(a, kBaseA);
    // Without change times (as on FAT) nothing tells a file overwritten in
    // place with its size and last-write time kept: no entry is trusted,
    // and every file is read.
    const bool noChangeTimes = change == Change::OverwrittenWithoutChangeTime;
    env->alterStamp =
        noChangeTimes
            ? std::function<void(fs::FileStamp&)>([](fs::FileStamp& s) { s.changeTime = 0; })
            : nullptr;
    ASSERT_EQ(scan().result.Status, "ok");
    const std::int64_t written = writeTimeOf(a);
    switch (change) {
      case Change::NewTime:
        game.put(a, "base x");
        test::setWriteTime(game / a, written + 5 * kSec);
        break;
      case Change::OverwrittenWithoutChangeTime:
      case Change::TimeSetBack:
        // Past the tick of the first write, so that the change time moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        game.put(a, "base x");
        test::setWriteTime(game / a, written);
        break;
      case Change::RenamedOver: {
        const std::string other = game.put("UserData/other.tmp", "base x");
        test::setWriteTime(other, written);
        ASSERT_TRUE(fs::rename(other, game / a));
        break;
      }
    }
    ASSERT_EQ(fs::stampOf(game / a)->size, 6u);
    Scanned after = scan();
    EXPECT_EQ(after.result.Status, "outdated");
    EXPECT_EQ(after.result.Invalid, std::vector<std::string>{a});
    EXPECT_EQ(after.stats.hashed, noChangeTimes ? 2 : 1);
  }
}

TEST_F(CacheScan, AFileChangedInTheTickItWasHashedInIsFoundAtTheNextScan) {
  // A file system whose clock did not move between the write that the scan
  // saw and a later one: the change time stays at the last-write time.
  env->alterStamp = [](fs::FileStamp& s) { s.changeTime = s.writeTime; };
  // The scan looks at the files within the tick of their last write; it
  // writes the cache within that tick too, or long after (a long scan).
  for (const std::int64_t cacheWrittenAfter : {50 * kMs, 10 * kSec}) {
    SCOPED_TRACE(cacheWrittenAfter);
    (void)fs::removeFile(cacheFile());
    game.put(a, kBaseA);
    game.put("UserData/b.dds", kBaseB);
    const std::int64_t aWritten = writeTimeOf(a);
    std::atomic<int> reads{0};
    // Read once per file as its stamp is taken, then for the cache's
    // write, if there is one.
    env->clock = [&] { return timeAt(aWritten + (reads++ < 2 ? 50 * kMs : cacheWrittenAfter)); };
    ASSERT_EQ(scan().result.Status, "ok");
    EXPECT_FALSE(
        loadScanCache(*realEnv(), data.path(), game.path()).files.contains("userdata/a.dds"))
        << "a racy file was remembered";

    // Changed in place: same size, same times.
    game.put(a, "base x");
    test::setWriteTime(game / a, aWritten);
    env->clock = nullptr;
    EXPECT_EQ(scan().result.Invalid, std::vector<std::string>{a});
  }
}

TEST_F(CacheScan, AnUntrustworthyCacheIsIgnoredWholeAndRebuilt) {
  ASSERT_EQ(scan().result.Status, "ok");
  const ScanCache plantedCache = planted();
  const std::string plantedBytes = encodeScanCache(plantedCache);
  const std::int64_t firstWrite = std::min(writeTimeOf(a), writeTimeOf("UserData/b.dds"));
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
  };
  const Case cases[] = {
      {"truncated", [&] { return plantedBytes.substr(0, plantedBytes.size() - 10); }},
      {"a byte changed",
       [&] {
         std::string b = plantedBytes;
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 1);
         return b;
       }},
      {"a future version", [&] { return reseal(plantedBytes, [](std::string& b) { b[8] = 2; }); }},
      {"another game folder",
       [&] {
         ScanCache c = plantedCache;
         c.gameDir += "2";
         return encodeScanCache(c);
       }},
      {"written before its files had settled",
       [&] {
         ScanCache c = plantedCache;
         c.writtenAt = firstWrite + 50 * kMs;
         return encodeScanCache(c);
       }},
      {"larger than the limit", [&] { return plantedBytes + std::string(kScanCacheLimit, 'x'); }},
  };
  // The planted digests are taken as long as the cache is trusted.
  store(plantedBytes);
  Scanned trusted = scan();
  EXPECT_EQ(trusted.result.Status, "outdated");
  EXPECT_EQ(trusted.stats.hashed, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.bytes());
    Scanned s = scan();
    EXPECT_EQ(s.result.Status, "ok");
    EXPECT_EQ(s.stats.hashed, 2);
    // Rebuilt: the next scan reads nothing.
    EXPECT_EQ(stored().files.size(), 2u);
    EXPECT_EQ(scan().stats.hashed, 0);
  }
}

TEST_F(CacheScan, AFailedWriteLeavesThePreviousCache) {
  ASSERT_EQ(scan().result.Status, "ok");
  const std::string before = test::readAll(cacheFile());
  for (test::Op op : {test::Op::Open, test::Op::Write, test::Op::Flush, test::Op::Rename}) {
    SCOPED_TRACE(test::opName(op));
    game.put(a, "base x");
    test::setWriteTime(game / a, writeTimeOf(a) + 5 * kSec);
    const std::string name = op == test::Op::Rename ? kScanCacheName : kScanCacheTempPattern;
    env->failOn(op, name, test::injectedError(op, name), 1);
    Scanned s = scan();
    EXPECT_EQ(s.result.Invalid, std::vector<std::string>{a});
    EXPECT_EQ(test::readAll(cacheFile()), before);
    for (const std::string& left : fs::listDir(data.path()).value_or(std::vector<std::string>{})) {
      EXPECT_FALSE(left.ends_with(".tmp")) << left;
    }
  }
}

TEST_F(CacheScan, TheFullCheckReadsEveryFileAndCorrectsAWrongEntry) {
  ASSERT_EQ(scan().result.Status, "ok");
  ScanCache wrong = stored();
  wrong.files.at("userdata/b.dds").digest = *digestBytes(kBaseADigest);
  store(encodeScanCache(wrong));

  Scanned normal = scan();
  EXPECT_EQ(normal.result.Invalid, std::vector<std::string>{"UserData/b.dds"});
  EXPECT_EQ(normal.stats.hashed, 0);

  Scanned full = scan(true);
  EXPECT_EQ(full.result.Status, "ok");
  EXPECT_EQ(full.stats.hashed, 2);

  Scanned after = scan();
  EXPECT_EQ(after.result.Status, "ok");
  EXPECT_EQ(after.stats.hashed, 0);
}

// What the client writes itself: a file still as written gets its digest
// remembered; one replaced since, one restored or removed, or one whose
// times have not settled loses its entry.
TEST_F(CacheScan, OwnWritesUpdateOrDropEntries) {
  ASSERT_EQ(scan().result.Status, "ok");
  const auto stampA = fs::stampOf(game / a);
  struct Case {
    const char* name;
    std::string sha256;
    bool sameFile;
    bool settledClock;
    bool remembered;
    bool changedSince = false;
  };
  const Case cases[] = {
      {"written and unchanged", kBaseADigest, true, true, true},
      {"digest in capitals", "4FA16D2848BE99953A1DD0573968D674D654A3100D104A4739AA8BF26AA3A1C5",
       true, true, true},
      {"replaced after it was written", kBaseADigest, false, true, false},
      {"removed or restored", "", true, true, false},
      {"times not settled", kBaseADigest, true, false, false},
      // Same identity, size and last-write time: only the change time
      // tells that the file was written again after it was put in place.
      {"changed since it was put in place", kBaseADigest, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::FileStamp written = *stampA;
    if (!c.sameFile) written.idLow ^= 1;
    if (c.changedSince) written.changeTime -= kSec;
    // The entry is there before (from a scan), so a drop shows.
    env->clock = nullptr;
    scan();
    ASSERT_TRUE(stored().files.contains("userdata/a.dds"));
    if (!c.settledClock) env->clock = [&] { return timeAt(stampA->writeTime); };
    noteGameWrites(*env, data.path(), game.path(), {{a, game / a, c.sha256, written}});
    const ScanCache after = stored();
    EXPECT_EQ(after.files.contains("userdata/a.dds"), c.remembered);
    if (c.remembered) {
      EXPECT_EQ(after.lookup("userdata/a.dds", *stampA), kBaseADigest);
    }
    EXPECT_TRUE(after.files.contains("userdata/b.dds"));  // untouched
  }
}

// Installs through the App: the scan after an install reads none of the
// files it put in place; an install rolled back, and one undone at the next
// start, leave no entry for the files they touched.
TEST(ScanCacheInstalls, InstallsRollbacksAndRecoveryKeepTheCacheInStep) {
  auto env = std::make_shared<test::ScanEnv>();
  test::InstallFixture fx(env);
  const std::string f1 = "UserData/krv/f1.txt", f2 = "UserData/krv/f2.txt";
  Package v1 = fx.publishArchive({{f1, "one"}, {f2, "two"}});
  ASSERT_TRUE(fx.app().install(Context::background(), v1));
  fx.app().scanAll();
  EXPECT_EQ(fx.app().Scans->at(v1.ID).Status, "ok");
  EXPECT_EQ(fx.app().LastScan.Files, 2);
  EXPECT_EQ(fx.app().LastScan.Hashed, 0);

  const auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& [key, file] : loadScanCache(*realEnv(), fx.dataDir(), fx.gameDir()).files) {
      out.push_back(key);
    }
    return out;
  };
  const std::vector<std::string> both = {"userdata/krv/f1.txt", "userdata/krv/f2.txt"};
  ASSERT_EQ(keys(), both);

  // Version 2 fails at the second file's rename and is rolled back.
  Package v2 = fx.publishArchive({{f1, "one v2"}, {f2, "two v2"}});
  env->failOn(test::Op::Rename, "krv/f2.txt", test::injectedError(test::Op::Rename, "f2"), 1);
  ASSERT_FALSE(fx.app().install(Context::background(), v2));
  EXPECT_EQ(fx.game(f1), "one");
  EXPECT_TRUE(keys().empty());

  // The cache learns both again; then an install dies after replacing
  // f1, and the next start undoes it.
  fx.app().scanAll();
  ASSERT_EQ(keys(), both);
  // The archive's proof record, the journal, f1, f2.
  env->crashAt(test::Op::Rename, env->count(test::Op::Rename) + 4);
  ASSERT_FALSE(fx.app().install(Context::background(), v2));
  ASSERT_TRUE(env->crashed());
  EXPECT_EQ(keys(), both);  // nothing could be written after the crash
  fx.restart(std::make_shared<test::ScanEnv>());
  EXPECT_EQ(fx.game(f1), "one");
  EXPECT_TRUE(keys().empty());
}

}  // namespace
}  // namespace krv
