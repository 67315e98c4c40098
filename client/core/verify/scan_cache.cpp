#include "core/verify/scan_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/format/paths.h"
#include "platform/sha256.h"

namespace krv {

namespace {

// The file: the magic, the format version, the moment it was written, the
// game folder, the entries in ascending key order, and the SHA-256 of all
// that. Integers are little-endian; times are signed.
constexpr std::string_view kMagic = "KRV-SCAN";
constexpr std::size_t kDigestBytes = 32;
constexpr std::int64_t kMilli = 1000 * 1000;
constexpr std::int64_t kSecond = 1000 * kMilli;

class Writer {
 public:
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
  void bytes(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
  std::string out;

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u16(std::uint16_t& v) { return get(v, 2); }
  bool u32(std::uint32_t& v) { return get(v, 4); }
  bool u64(std::uint64_t& v) { return get(v, 8); }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!get(u, 8)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool bytes(std::string_view& v, std::size_t n) {
    if (in_.size() - at_ < n) return false;
    v = in_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  template <class T>
  bool get(T& v, int n) {
    if (in_.size() - at_ < static_cast<std::size_t>(n)) return false;
    std::uint64_t u = 0;
    for (int i = 0; i < n; ++i) {
      u |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    }
    at_ += static_cast<std::size_t>(n);
    v = static_cast<T>(u);
    return true;
  }
  std::string_view in_;
  std::size_t at_ = 0;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The SHA-256 of the bytes, as 32 bytes.
std::string checksum(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  auto raw = digestBytes(hash.hexDigest());
  return std::string(reinterpret_cast<const char*>(raw->data()), raw->size());
}

// A key is written with a 16-bit length; no path is that long.
bool writable(const std::string& key) { return !key.empty() && key.size() <= 0xFFFF; }

std::string cachePath(const std::string& dataDir) { return fs::join({dataDir, kScanCacheName}); }

// Game folders are compared as absolute, cleaned paths.
std::string folderKey(const std::string& gameDir) {
  auto abs = fs::absolute(gameDir);
  return abs ? *abs : gameDir;
}

// Loads and updates within the process take turns, so that an update
// never writes over another's change made since it loaded.
std::mutex& fileMutex() {
  static std::mutex mu;
  return mu;
}

// How long an update waits for another process's update to end.
constexpr std::chrono::seconds kLockWait{10};

// The lock of the cache between processes, waited for.
Result<Env::FilePtr> lockAcrossProcesses(Env& env, const std::string& dataDir) {
  const std::string path = fs::join({dataDir, kScanCacheLockName});
  const auto deadline = env.now() + kLockWait;
  while (true) {
    auto file = env.lockFile(path);
    if (file || !file.error().is(ErrorKind::Locked) || env.now() >= deadline) return file;
    env.sleep(std::chrono::milliseconds(20));
  }
}

// Writes the cache through a temporary file of its own, flushed and
// renamed into place, the rename made durable.
Status writeThroughTemp(Env& env, const std::string& dataDir, const std::string& bytes) {
  auto temp = env.createTemp(dataDir, kScanCacheTempPattern);
  if (!temp) return fail(temp.error());
  Status done = temp->file->write(bytes);
  if (done) done = temp->file->flush();
  if (Status closed = temp->file->close(); done && !closed) done = closed;
  if (done) done = env.rename(temp->path, cachePath(dataDir));
  if (!done) {
    (void)env.removeFile(temp->path);
    return done;
  }
  return env.syncDir(dataDir);
}

ScanCache loadLocked(Env& env, const std::string& dataDir, const std::string& gameDir) {
  ScanCache empty;
  empty.gameDir = folderKey(gameDir);
  auto bytes = env.readFile(cachePath(dataDir), kScanCacheLimit + 1);
  if (!bytes || bytes->size() > kScanCacheLimit) return empty;
  auto cache = decodeScanCache(*bytes);
  if (!cache || cache->gameDir != empty.gameDir) return empty;
  std::erase_if(cache->files,
                [&](const auto& entry) { return !settled(entry.second.stamp, cache->writtenAt); });
  return std::move(*cache);
}

// The same file as the one put in place: the stamp was taken after the
// rename, so every field, the change time included, must be as it was.
bool sameFile(const fs::FileStamp& a, const fs::FileStamp& b) { return a == b; }

}  // namespace

std::optional<std::array<std::uint8_t, 32>> digestBytes(std::string_view hex) {
  if (hex.size() != 2 * kDigestBytes) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::optional<std::string> ScanCache::lookup(const std::string& key,
                                             const fs::FileStamp& stamp) const {
  auto it = files.find(key);
  if (it == files.end() || !stamp.isRegular || stamp.changeTime == 0 ||
      !(it->second.stamp == stamp)) {
    return std::nullopt;
  }
  return detail::hexLower(it->second.digest.data(), it->second.digest.size());
}

bool settled(const fs::FileStamp& stamp, std::int64_t seenAt) {
  // Without a change time (FAT, exFAT) an overwrite that keeps the size and
  // the last-write time would go unseen.
  if (stamp.changeTime == 0) return false;
  const bool wholeSeconds =
      stamp.writeTime % kSecond == 0 || (stamp.changeTime != 0 && stamp.changeTime % kSecond == 0);
  const std::int64_t resolution = wholeSeconds ? 2 * kSecond : 100 * kMilli;
  return std::max(stamp.writeTime, stamp.changeTime) < seenAt - resolution;
}

std::int64_t unixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string encodeScanCache(const ScanCache& cache) {
  Writer w;
  w.bytes(kMagic.data(), kMagic.size());
  w.u32(kScanCacheVersion);
  w.i64(cache.writtenAt);
  w.u32(static_cast<std::uint32_t>(cache.gameDir.size()));
  w.bytes(cache.gameDir.data(), cache.gameDir.size());
  w.u32(static_cast<std::uint32_t>(
      std::ranges::count_if(cache.files, [](const auto& entry) { return writable(entry.first); })));
  for (const auto& [key, file] : cache.files) {
    if (!writable(key)) continue;
    w.u16(static_cast<std::uint16_t>(key.size()));
    w.bytes(key.data(), key.size());
    w.u64(file.stamp.size);
    w.i64(file.stamp.writeTime);
    w.i64(file.stamp.changeTime);
    w.u64(file.stamp.volume);
    w.u64(file.stamp.idHigh);
    w.u64(file.stamp.idLow);
    w.bytes(file.digest.data(), file.digest.size());
  }
  w.out += checksum(w.out);
  return std::move(w.out);
}

Result<ScanCache> decodeScanCache(std::string_view bytes) {
  const auto corrupt = [] { return fail("scan cache is damaged"); };
  if (bytes.size() < kMagic.size() + kDigestBytes || bytes.size() > kScanCacheLimit) {
    return corrupt();
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kDigestBytes);
  if (bytes.substr(body.size()) != checksum(body)) return corrupt();
  Reader r(body);
  std::string_view magic;
  std::uint32_t version = 0;
  if (!r.bytes(magic, kMagic.size()) || magic != kMagic || !r.u32(version)) return corrupt();
  if (version != kScanCacheVersion) return fail("scan cache of another version");
  ScanCache cache;
  std::uint32_t dirSize = 0, count = 0;
  std::string_view dir;
  if (!r.i64(cache.writtenAt) || !r.u32(dirSize) || !r.bytes(dir, dirSize) || !r.u32(count)) {
    return corrupt();
  }
  cache.gameDir = std::string(dir);
  std::string_view previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t keySize = 0;
    std::string_view key, digest;
    CachedFile file;
    file.stamp.isRegular = true;  // only regular files are remembered
    if (!r.u16(keySize) || !r.bytes(key, keySize) || !r.u64(file.stamp.size) ||
        !r.i64(file.stamp.writeTime) || !r.i64(file.stamp.changeTime) ||
        !r.u64(file.stamp.volume) || !r.u64(file.stamp.idHigh) || !r.u64(file.stamp.idLow) ||
        !r.bytes(digest, kDigestBytes)) {
      return corrupt();
    }
    // Written in ascending order, each key once.
    if (key.empty() || (i > 0 && key <= previous)) return corrupt();
    previous = key;
    std::memcpy(file.digest.data(), digest.data(), kDigestBytes);
    cache.files.emplace_hint(cache.files.end(), std::string(key), file);
  }
  if (!r.done()) return corrupt();
  return cache;
}

ScanCache loadScanCache(Env& env, const std::string& dataDir, const std::string& gameDir) {
  std::lock_guard lock(fileMutex());
  return loadLocked(env, dataDir, gameDir);
}

Status updateScanCache(Env& env, const std::string& dataDir, const std::string& gameDir,
                       const std::function<bool(ScanCache&)>& change) {
  std::lock_guard lock(fileMutex());
  if (auto made = env.makeDirs(dataDir, 0700); !made) return made;
  auto held = lockAcrossProcesses(env, dataDir);
  if (!held) return fail(held.error());
  ScanCache cache = loadLocked(env, dataDir, gameDir);
  if (!change(cache)) return ok();
  cache.writtenAt = unixNanos(env.wallNow());
  const std::string bytes = encodeScanCache(cache);
  if (bytes.size() > kScanCacheLimit) return fail("scan cache would be too large");
  return writeThroughTemp(env, dataDir, bytes);
}

void sweepScanCacheTemps(Env& env, const std::string& dataDir) {
  auto names = env.listDir(dataDir);
  if (!names) return;
  std::vector<std::string> left;
  for (const std::string& name : *names) {
    if (name == kScanCacheTempName || (name.starts_with("scan-cache-") && name.ends_with(".tmp"))) {
      left.push_back(fs::join({dataDir, name}));
    }
  }
  if (left.empty()) return;
  std::lock_guard lock(fileMutex());
  auto held = env.lockFile(fs::join({dataDir, kScanCacheLockName}));
  if (!held) return;  // a writer at work: its file is no leftover
  for (const std::string& path : left) (void)env.removeFile(path);
}

bool rememberScan(ScanCache& cache, const std::vector<std::string>& keys,
                  const std::vector<CacheSlot>& slots) {
  std::vector<std::string_view> listed(keys.begin(), keys.end());
  std::ranges::sort(listed);
  bool changed = std::erase_if(cache.files, [&](const auto& entry) {
                   return !std::ranges::binary_search(listed, entry.first);
                 }) > 0;
  // A file listed twice may have been seen twice: what was learned wins
  // over a drop.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].outcome == CacheSlot::Outcome::dropped && cache.files.erase(keys[i]) > 0) {
      changed = true;
    }
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].outcome != CacheSlot::Outcome::learned) continue;
    auto [it, added] = cache.files.try_emplace(keys[i], slots[i].entry);
    if (!added && !(it->second == slots[i].entry)) {
      it->second = slots[i].entry;
      changed = true;
    }
    changed = changed || added;
  }
  return changed;
}

void noteGameWrites(Env& env, const std::string& dataDir, const std::string& gameDir,
                    const std::vector<GameWrite>& writes) {
  if (writes.empty()) return;
  // The files are looked at before the cache is taken.
  std::vector<std::optional<CachedFile>> entries;
  entries.reserve(writes.size());
  for (const GameWrite& w : writes) {
    std::optional<CachedFile> entry;
    auto digest = digestBytes(w.sha256);
    if (digest && w.written) {
      const std::int64_t seenAt = unixNanos(env.wallNow());
      auto now = env.stampOf(w.path);
      if (now && now->isRegular && sameFile(*now, *w.written) && settled(*now, seenAt)) {
        entry = CachedFile{*now, *digest};
      }
    }
    entries.push_back(entry);
  }
  // Written whatever came of it: the writes of an install are then the
  // same whatever its timing.
  (void)updateScanCache(env, dataDir, gameDir, [&](ScanCache& cache) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const std::string key = pathKey(writes[i].rel);
      if (entries[i]) {
        cache.files.insert_or_assign(key, *entries[i]);
      } else {
        cache.files.erase(key);
      }
    }
    return true;
  });
}

}  // namespace krv
