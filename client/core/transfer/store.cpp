#include "core/transfer/store.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/app/app.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace krv {

namespace {

bool fileNameByte(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// A valid marker is 65 bytes; one far larger is not a marker of ours and is
// not read on every repaint.
constexpr std::size_t kMarkerReadLimit = 64 * 1024;

std::string storeName(const Package& pkg, std::string_view suffix, char separator = '@') {
  std::string name = pkg.ID;
  name += separator;
  name += safeFilePart(pkg.Version);
  name += suffix;
  return name;
}

}  // namespace

std::string safeFilePart(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size() && out.size() < kMaxFilePart;) {
    utf8::Rune r = utf8::decode(text, pos);
    out += (r.valid && fileNameByte(r.value)) ? static_cast<char>(r.value) : '_';
    pos += r.size;
  }
  return out;
}

std::string archiveProofPath(const std::string& archive) { return archive + kProofSuffix; }

namespace {

// "<digest> <size> <write time> <change time> <volume> <id high> <id low>".
std::string proofText(std::string_view digest, const fs::FileStamp& s) {
  return formatText("%s %llu %lld %lld %llu %llu %llu\n", toLowerAscii(digest).c_str(),
                    static_cast<unsigned long long>(s.size), static_cast<long long>(s.writeTime),
                    static_cast<long long>(s.changeTime), static_cast<unsigned long long>(s.volume),
                    static_cast<unsigned long long>(s.idHigh),
                    static_cast<unsigned long long>(s.idLow));
}

struct Proof {
  // The digest the record gives for the archive as it is now.
  std::optional<std::string> digest;
  // A record is there that says nothing: empty or cut short.
  bool damaged = false;
};

// A record that cannot be read (an I/O error) is as none: the archive is
// hashed before anything relies on it.
Proof readProof(Env& env, const std::string& archive) {
  auto text = env.readFile(archiveProofPath(archive), 512);
  if (!text) return {};
  // A whole record is a digest and six numbers on one line.
  const auto fields = std::count(text->begin(), text->end(), ' ');
  if (text->size() < 65 || !isDigest(text->substr(0, 64)) || (*text)[64] != ' ' || fields != 6 ||
      !text->ends_with('\n')) {
    return {std::nullopt, true};
  }
  const std::string digest = text->substr(0, 64);
  auto stamp = env.stampOf(archive);
  if (!stamp || !stamp->isRegular || *text != proofText(digest, *stamp)) return {};
  return {digest, false};
}

}  // namespace

std::optional<std::string> provenDigest(Env& env, const std::string& archive) {
  return readProof(env, archive).digest;
}

bool fileIsVerified(Env& env, const std::string& path, std::string_view expectedSHA256) {
  auto info = env.stat(path);
  if (!info || info->isDir || info->size == 0 || !isDigest(expectedSHA256)) return false;
  const Proof proof = readProof(env, path);
  if (proof.digest) return sameDigest(*proof.digest, expectedSHA256);
  return !proof.damaged;
}

std::optional<fs::FileStamp> archiveStamp(Env& env, const std::string& archive) {
  auto stamp = env.stampOf(archive);
  if (!stamp || !stamp->isRegular) return std::nullopt;
  return *stamp;
}

void recordArchiveProof(Env& env, const std::string& archive, std::string_view digest,
                        const std::optional<fs::FileStamp>& hashed) {
  const std::string record = archiveProofPath(archive);
  auto now = archiveStamp(env, archive);
  if (!hashed || !now || *now != *hashed || !isDigest(digest)) {
    (void)env.removeFile(record);
    return;
  }
  // Renamed into place whole. It is not flushed: a record that a power cut
  // leaves empty says nothing and is never taken as proof.
  const std::string tmp = record + ".tmp";
  Status written = env.writeFile(tmp, proofText(digest, *now), 0600);
  if (written) written = env.rename(tmp, record);
  if (!written) {
    (void)env.removeFile(tmp);
    (void)env.removeFile(record);
  }
}

bool proofDamaged(Env& env, const std::string& archive) { return readProof(env, archive).damaged; }

void removeArchive(Env& env, const std::string& archive) {
  (void)env.removeFile(archive);
  (void)env.removeFile(archiveProofPath(archive));
}

std::string descriptorRecord(const Package& pkg) {
  json::Writer w(false);
  w.beginObject();
  w.key("Source");
  w.string(pkg.Source);
  w.key("URL");
  w.string(pkg.URL);
  w.key("Version");
  w.string(pkg.Version);
  w.key("Files");
  // The record has no way to tell an absent list from an empty one;
  // validation refuses both, and both are written as an absent list.
  if (pkg.Files.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const FileSpec& file : pkg.Files) {
      w.beginObject();
      w.key("path");
      w.string(file.Path);
      w.key("sha256");
      w.string(file.SHA256);
      if (file.Size != 0) {
        w.key("size");
        w.integer(file.Size);
      }
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

std::string descriptorFingerprint(const Package& pkg) {
  std::string record = descriptorRecord(pkg);
  Sha256 hash;
  hash.update(record.data(), record.size());
  return hash.hexDigest();
}

std::string App::downloadPath(const Package& pkg) const {
  return fs::join({dataDir, "Downloads", storeName(pkg, ".zip")});
}

std::string App::downloadDir(const Package& pkg) const {
  return fs::join({dataDir, "Downloads", storeName(pkg, "-files")});
}

std::string downloadBase(const Package& pkg) { return storeName(pkg, ""); }

std::string oldDownloadBase(const Package& pkg) { return storeName(pkg, "", '-'); }

bool adoptOldDownload(Env& env, const std::string& dataDir, const Package& pkg) {
  const std::string downloads = fs::join({dataDir, "Downloads"});
  const std::string old = fs::join({downloads, oldDownloadBase(pkg)});
  const bool files = sourceOf(pkg) == PackageSource::Files;
  const std::string from = old + (files ? "-files" : ".zip");
  const std::string to = fs::join({downloads, storeName(pkg, files ? "-files" : ".zip")});
  if (!env.lstat(from) || env.lstat(to)) return false;
  // Both names' locks: neither an older client nor this one is writing
  // into that version's download right now.
  auto held = DownloadLock::tryAcquire(env, downloadLockPath(dataDir, pkg));
  if (!held) return false;
  const std::string oldLock = old + kDownloadLockSuffix;
  auto heldOld = DownloadLock::tryAcquire(env, oldLock);
  if (!heldOld) return false;
  bool proven = false;
  if (files) {
    auto matches = markerMatches(env, from, pkg);
    proven = matches && *matches;
  } else if (auto info = env.stat(from); info && !info->isDir && isDigest(pkg.ArchiveSHA256)) {
    std::optional<std::string> digest = provenDigest(env, from);
    if (!digest) {
      if (auto hashed = fileSHA256(env, from)) digest = *hashed;
    }
    proven = digest && sameDigest(*digest, pkg.ArchiveSHA256);
  }
  if (!proven || !env.rename(from, to)) return false;
  // The record's stamp no longer fits the renamed archive: it is hashed
  // again before anything relies on it.
  if (!files) (void)env.removeFile(archiveProofPath(from));
  (void)env.removeFile(oldLock);
  return true;
}

std::optional<std::string> downloadBaseOf(std::string_view name) {
  for (std::string_view suffix :
       {".zip", ".zip.part", ".zip.resume", ".zip.resume.tmp", ".zip.sha256", ".zip.sha256.tmp",
        "-files", kDownloadLockSuffix}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return std::string(name.substr(0, name.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

std::string downloadStateDir(const std::string& dataDir) {
  return fs::join({dataDir, kDownloadStateDir});
}

std::string downloadStatePath(const std::string& storePath, std::string_view suffix) {
  const std::string store = fs::dirName(storePath);
  return fs::join(
      {fs::dirName(store), kDownloadStateDir, fs::baseName(storePath) + std::string(suffix)});
}

std::string downloadLockPath(const std::string& dataDir, const Package& pkg) {
  return downloadLockPathOf(dataDir, downloadBase(pkg));
}

std::string downloadLockPathOf(const std::string& dataDir, std::string_view base) {
  return fs::join({dataDir, "Downloads", std::string(base) + kDownloadLockSuffix});
}

Result<DownloadLock> DownloadLock::tryAcquire(Env& env, const std::string& path) {
  if (auto made = env.makeDirs(fs::dirName(path), 0700); !made) return fail(made.error());
  auto file = env.lockFile(path);
  if (!file) {
    if (file.error().is(ErrorKind::Locked)) {
      return fail(Error::withCause("Another KRV Client is downloading this package right now",
                                   file.error()));
    }
    return fail(file.error());
  }
  return DownloadLock(std::move(*file));
}

Result<DownloadLock> DownloadLock::acquire(Env& env, const std::string& path) {
  const auto deadline = env.now() + kDownloadLockWait;
  std::chrono::milliseconds pause{20};
  for (;;) {
    auto lock = tryAcquire(env, path);
    if (lock || !lock.error().is(ErrorKind::Locked) || env.now() >= deadline) return lock;
    env.sleep(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{250});
  }
}

Result<bool> markerMatches(Env& env, const std::string& storeDir, const Package& pkg) {
  auto marker = env.readFile(fs::join({storeDir, kCompleteMarker}), kMarkerReadLimit + 1);
  if (!marker) {
    if (marker.error().notFound()) return false;
    return fail(marker.error());
  }
  if (marker->size() > kMarkerReadLimit) return false;
  return trimSpace(*marker) == descriptorFingerprint(pkg);
}

Status writeCompleteMarker(Env& env, const std::string& storeDir, const Package& pkg) {
  // Through .complete.tmp, flushed and renamed into place after every file
  // is on disk. A failed write leaves no marker, even one whose rename went
  // through but could not be made durable.
  const std::string marker = fs::join({storeDir, kCompleteMarker});
  if (auto w = env.writeFileDurably(marker, descriptorFingerprint(pkg) + "\n", 0600); !w) {
    (void)env.removeFile(marker);
    return w;
  }
  return ok();
}

Status removeCompleteMarker(Env& env, const std::string& storeDir) {
  auto gone = env.removeFile(fs::join({storeDir, kCompleteMarker}));
  if (!gone && !gone.error().notFound()) return gone;
  return ok();
}

bool App::filesReady(const Package& pkg) const {
  auto matches = markerMatches(env(), downloadDir(pkg), pkg);
  return matches && *matches;
}

}  // namespace krv
