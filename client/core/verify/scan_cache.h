// The scan cache: for each listed file that a scan hashed, the file's stamp
// (size, last-write and change times, identity) beside its digest, kept in
// the data folder, so that the next scan reads only the files that changed.
//
// A digest is taken from the cache only when the file's stamp equals the
// remembered one in every field. The racy case is never trusted: a file
// whose times are not older than the moment it was looked at, by more than
// the file system's time resolution, could still change within the same
// time-stamp tick without any time moving, so it is not remembered and is
// hashed again at the next scan. A cache file that is corrupt, of another
// format version, of another game folder or larger than kScanCacheLimit is
// discarded whole, never trusted in part.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"
#include "platform/fs.h"

namespace krv {

inline constexpr const char* kScanCacheName = "scan-cache.bin";
// Its temporary companions while it is written: each writer's own,
// "scan-cache-<random>.tmp", and the one fixed name older clients used.
inline constexpr const char* kScanCacheTempPattern = "scan-cache-*.tmp";
inline constexpr const char* kScanCacheTempName = "scan-cache.bin.tmp";
// Held (Env::lockFile) by whoever updates the cache, in any process.
inline constexpr const char* kScanCacheLockName = "scan-cache.lock";
inline constexpr std::uint32_t kScanCacheVersion = 1;
inline constexpr std::size_t kScanCacheLimit = 64 << 20;

struct CachedFile {
  fs::FileStamp stamp;
  std::array<std::uint8_t, 32> digest{};

  bool operator==(const CachedFile&) const = default;
};

struct ScanCache {
  // The game folder the entries belong to, absolute.
  std::string gameDir;
  // When the file was written, in nanoseconds since 1970.
  std::int64_t writtenAt = 0;
  // Path key of the listed file to what it was when it was hashed.
  std::map<std::string, CachedFile> files;

  bool operator==(const ScanCache&) const = default;

  // The remembered digest (64 lower-case hex digits) of the file at the
  // path key when the stamp is exactly the remembered one.
  std::optional<std::string> lookup(const std::string& key, const fs::FileStamp& stamp) const;
};

// Whether a file's times have settled by the moment `seenAt` (nanoseconds
// since 1970) at which its stamp was read: both are older than it by more
// than the time resolution of the file system, so that any later change
// gives the file a newer time. A stamp without a change time (0, as FAT and
// exFAT give) never settles: only the change time tells an overwrite that
// kept the size and the last-write time. Times in whole seconds (FAT keeps two
// seconds, older file systems one) are given two seconds; finer ones 100 ms,
// which covers the clock tick by which NTFS and Linux stamp files.
bool settled(const fs::FileStamp& stamp, std::int64_t seenAt);

// 64 hexadecimal digits of either case as the digest's bytes; none for
// anything else.
std::optional<std::array<std::uint8_t, 32>> digestBytes(std::string_view hex);

// Nanoseconds since 1970 of a wall-clock time.
std::int64_t unixNanos(std::chrono::system_clock::time_point t);

// The file's bytes, and back. Decoding fails on anything but a complete,
// intact cache of this format version.
std::string encodeScanCache(const ScanCache& cache);
Result<ScanCache> decodeScanCache(std::string_view bytes);

// The cache of the data folder for the game folder: empty when there is
// none, or it cannot be read, or it is not a cache of this version for this
// game folder. Entries whose times had not settled by the moment the file
// was written are left out.
ScanCache loadScanCache(Env& env, const std::string& dataDir, const std::string& gameDir);

// Loads the cache for the game folder (as loadScanCache), lets `change`
// alter it and, when `change` says it did, writes it durably: a temporary
// file of a name of its own, flushed, renamed over the old one. A failed
// write leaves the old file. Updates take turns, within the process and
// between processes (the lock file kScanCacheLockName), so none writes
// over a change another made since it loaded; one that cannot have the
// lock within a few seconds fails and changes nothing.
Status updateScanCache(Env& env, const std::string& dataDir, const std::string& gameDir,
                       const std::function<bool(ScanCache&)>& change);

// Deletes the temporary files that killed writers left in the data folder,
// while no writer (of any process) holds the lock.
void sweepScanCacheTemps(Env& env, const std::string& dataDir);

// What a scan learned about one listed file for the cache.
struct CacheSlot {
  enum class Outcome : std::uint8_t {
    kept,     // its digest came from the cache: the entry stays
    learned,  // hashed with a settled stamp: `entry` replaces any old one
    dropped,  // anything else: its entry goes
  };
  Outcome outcome = Outcome::dropped;
  CachedFile entry;
  // The file was read and hashed, and the number of bytes that took.
  bool hashed = false;
  std::uint64_t hashedBytes = 0;
  // Present as a regular file, and its size.
  bool present = false;
  std::uint64_t size = 0;
  // The file's stamp was read (into entry.stamp) at seenAt, nanoseconds
  // since 1970, before anything else of it.
  bool stamped = false;
  std::int64_t seenAt = 0;
};

// Brings the cache in step with a scan of these listed files (path keys,
// and what the scan learned of each, in the same order): entries of files
// no longer listed go, the scan's findings replace or drop the others.
// Whether that changed the cache.
bool rememberScan(ScanCache& cache, const std::vector<std::string>& keys,
                  const std::vector<CacheSlot>& slots);

// A file that the client itself put into the game folder or took out of it
// (installs, their rollbacks, the undoing of an interrupted install).
struct GameWrite {
  std::string rel;   // the manifest path
  std::string path;  // the file in the game folder
  // What the file now holds; empty for a file removed or restored from a
  // backup, whose entry is dropped.
  std::string sha256;
  // The stamp of the file as put in place, taken after its rename: the
  // entry is made only while the stamp is still that one in every field.
  std::optional<fs::FileStamp> written;
};

// Brings the cache in step with the client's own writes: a written file
// whose stamp is still the one it was put in place with, and whose times
// have settled, gets its digest remembered;
// every other file named loses its entry. The cache is only a shortcut, so
// a failure is not passed on.
void noteGameWrites(Env& env, const std::string& dataDir, const std::string& gameDir,
                    const std::vector<GameWrite>& writes);

}  // namespace krv
