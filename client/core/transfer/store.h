// The download store in the data folder: where each package's download
// lives, and the cheap tests that tell whether a download is complete.
//
//   Downloads/<id>@<version>.zip      the verified archive (App::downloadPath)
//   Downloads/<id>@<version>.zip.sha256  what the archive was found to hold
//   Downloads/<id>@<version>-files/   a files-source store (App::downloadDir),
//                                     complete when its .complete marker holds
//                                     the package's descriptorFingerprint
//   Downloads/<id>@<version>.lock     held by the client downloading that
//                                     version right now (DownloadLock); a
//                                     hidden file on Windows
//   .download-state/<id>@<version>.zip.resume  what a broken-off archive
//                                     download kept (resume.h)
//
// The lock file stays in Downloads, where every client, older ones too,
// takes it, making it when it is missing: so no two clients of any build
// write one version's download at once. The resume records are the
// client's own bookkeeping and live in the data folder's .download-state,
// out of the way of a driver who browses Downloads for a package to
// install by hand; the client before kept them in Downloads, and those are
// taken over.
//
// An id never holds "@" and safeFilePart keeps it out of the version, so
// no two package versions share a name. Older clients wrote
// <id>-<version>, which "gt3" 2024-r1 and "gt3-2024" r1 share; such a
// download is taken over (adoptOldDownload) when it proves to be the
// package's, and is otherwise cleaned up as one no manifest lists.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/env.h"
#include "core/format/manifest.h"

namespace krv {

// Name of the completion marker inside a files-source store.
inline constexpr const char* kCompleteMarker = ".complete";
// Longest version part of a store name, in bytes.
inline constexpr std::size_t kMaxFilePart = 60;

// The text made safe for a file name: each code point that is not an ASCII
// letter, digit, ".", "-" or "_" becomes one "_" (an invalid UTF-8 byte
// counts as one code point), then cut to kMaxFilePart bytes.
std::string safeFilePart(std::string_view text);

// The cheap test the pages use on every repaint: the path names a non-empty
// file (links followed), expectedSHA256 is 64 hexadecimal digits, and the
// archive's proof record, when there is one for the file as it is, holds
// that digest: an archive known to hold another (an older publication of
// the version) never counts, nor one whose record says nothing. The content is not read; whoever
// relies on the archive hashes it first.
bool fileIsVerified(Env& env, const std::string& path, std::string_view expectedSHA256);

// Beside an archive in the store: <archive>.sha256, the digest the archive
// was found to have when it was last hashed, with the file's stamp then.
inline constexpr const char* kProofSuffix = ".sha256";
std::string archiveProofPath(const std::string& archive);
// The digest the proof record gives for the archive as it is now (its
// stamp unchanged since it was hashed); none without a record that fits.
std::optional<std::string> provenDigest(Env& env, const std::string& archive);
// The archive's stamp, taken before it is hashed.
std::optional<fs::FileStamp> archiveStamp(Env& env, const std::string& archive);
// Records the digest that hashing found in the archive whose stamp was
// `hashed` when the hashing began. Nothing is recorded when the archive has
// changed since (another client replaced it), and the old record goes. The
// record is replaced whole (through a temporary file), never rewritten in
// place. A record that cannot be written is no failure: the archive is then
// hashed again when it matters.
void recordArchiveProof(Env& env, const std::string& archive, std::string_view digest,
                        const std::optional<fs::FileStamp>& hashed);
// Whether a proof record lies beside the archive that says nothing (empty,
// cut short, unreadable): its archive is hashed before it counts.
bool proofDamaged(Env& env, const std::string& archive);
// Deletes the archive and its proof record.
void removeArchive(Env& env, const std::string& archive);

// SHA-256, as 64 lower-case hex digits, of the compact JSON record
// {"Source","URL","Version","Files"} of the package. It changes with any
// file's path, digest or size, and with source, url or version, and with
// nothing else.
std::string descriptorFingerprint(const Package& pkg);

// Whether the completion marker in the store folder holds the package's
// fingerprint (App::filesReady). A missing marker is false; a marker that
// is there but cannot be read is an error.
Result<bool> markerMatches(Env& env, const std::string& storeDir, const Package& pkg);

// Writes the completion marker into the store folder (durably: the files
// before it are on disk first), or leaves none when that fails.
Status writeCompleteMarker(Env& env, const std::string& storeDir, const Package& pkg);
// Deletes the marker: the store no longer counts as complete. A marker
// that is not there is no failure.
Status removeCompleteMarker(Env& env, const std::string& storeDir);

// The fingerprint's JSON text (what descriptorFingerprint hashes).
std::string descriptorRecord(const Package& pkg);

inline constexpr const char* kDownloadLockSuffix = ".lock";
// How long acquire() waits for a held download lock to be released.
inline constexpr std::chrono::milliseconds kDownloadLockWait{2000};

// The name every download of the package version begins with in the
// store: <id>@<safeFilePart(version)>.
std::string downloadBase(const Package& pkg);
// The name older clients gave it: <id>-<safeFilePart(version)>.
std::string oldDownloadBase(const Package& pkg);
// Renames the package's download under its older name (the archive, or
// the files store) to its name now, when there is none under that name
// yet, no client holds either name's lock, and the download proves to be
// the package's: the archive's digest (from its proof record, or hashed)
// is the package's, the store's marker holds its fingerprint. Whether it
// was renamed.
bool adoptOldDownload(Env& env, const std::string& dataDir, const Package& pkg);
// What follows that name in each part of one version's download: the
// archive, its part file, resume record (and its temporary file) and proof
// record, the file store, the download lock. None for any other name.
std::optional<std::string> downloadBaseOf(std::string_view name);

// The folder of the locks and resume records: <data folder>/.download-state.
inline constexpr const char* kDownloadStateDir = ".download-state";
std::string downloadStateDir(const std::string& dataDir);
// Where the state file of a name in the store lives: for the store's
// <folder>/Downloads/<name> and a suffix, <folder>/.download-state/<name><suffix>.
std::string downloadStatePath(const std::string& storePath, std::string_view suffix);

// The download lock of a package version:
// <data folder>/Downloads/<id>@<safeFilePart(version)>.lock.
std::string downloadLockPath(const std::string& dataDir, const Package& pkg);
// The lock of a download base name (see downloadBaseOf).
std::string downloadLockPathOf(const std::string& dataDir, std::string_view base);

// Held while a download writes into the store for one package version, so
// that two clients (the window and the command line, or two windows) never
// write the same part files at once, and the start-up sweep leaves the
// parts of a download under way alone. The lock file stays while the
// version may still be downloaded; whoever deletes it (the removal of the
// version's download) does so while holding the lock, and a lock taken on
// a file deleted under it is taken anew on the file the path names.

class DownloadLock {
 public:
  // For a download or an install from the store. A clean-up holds the lock
  // only while it deletes, so a held lock is waited for briefly; one still
  // held then fails with "Another KRV Client is downloading this package
  // right now".
  static Result<DownloadLock> acquire(Env& env, const std::string& path);
  // For a clean-up (retention, the start-up sweep): fails at once while
  // another holder has the lock.
  static Result<DownloadLock> tryAcquire(Env& env, const std::string& path);

 private:
  explicit DownloadLock(Env::FilePtr file) : file_(std::move(file)) {}
  Env::FilePtr file_;
};

}  // namespace krv
