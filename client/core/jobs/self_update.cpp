#include "core/jobs/self_update.h"

#include "base/format.h"
#include "base/text.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/format/url.h"
#include "core/format/version_notice.h"
#include "core/transfer/archive_fetch.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace krv {
namespace {

// The verdicts of the archive transfer on what it received: the setup is
// then not what the league signed (its part already discarded).
bool contentRefused(const Error& err) {
  const std::string& t = err.text();
  return t.starts_with("Archive SHA-256 mismatch") ||
         t.starts_with("Archive is larger than its listed size") ||
         t.starts_with("Archive exceeds the");
}

bool sameVersion(std::string_view a, std::string_view b) {
  auto x = parseClientVersion(a), y = parseClientVersion(b);
  if (!x || !y) return a == b;
  return !isNewerClientVersion(a, b) && !isNewerClientVersion(b, a);
}

// The text member of a small JSON record file; none when the file is not
// there, not such a record, or lacks the member.
std::optional<std::string> recordMember(const std::string& path, std::string_view key) {
  auto bytes = fs::readFile(path, 4096);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || doc->type != json::Type::Object) return std::nullopt;
  const json::Value* v = doc->member(key);
  if (v == nullptr || v->type != json::Type::String) return std::nullopt;
  return v->text;
}

Status removeDurably(const std::string& path) {
  if (auto removed = fs::removeFile(path); !removed && !removed.error().notFound()) return removed;
  return fs::syncDir(fs::dirName(path));
}

// Proves the file by its length and SHA-256 without starting it.
Status proveCopy(const std::string& copy, const ReleaseRecord& release) {
  auto file = fs::File::openRead(copy);
  if (!file) return fail(file.error());
  auto size = file->size();
  (void)file->close();
  if (!size) return fail(size.error());
  bool matched = static_cast<std::int64_t>(*size) == release.Size;
  if (matched) {
    auto digest = fileSHA256(copy);
    if (!digest) return fail(digest.error());
    matched = sameDigest(*digest, release.SHA256);
  }
  if (!matched) {
    (void)removeDurably(copy);
    return fail(kSetupMismatch);
  }
  return ok();
}

}  // namespace

std::optional<ReleaseRecord> offeredRelease(const LeagueSigning& signing,
                                            std::string_view running) {
  if (!signing.Signed || !signing.Release) return std::nullopt;
  const ReleaseRecord& r = *signing.Release;
  if (!isNewerClientVersion(r.Version, running)) return std::nullopt;
  if (r.Size <= 0 || !isDigest(r.SHA256)) return std::nullopt;
  if (!toLowerAscii(r.SetupURL).starts_with("https://") || !validateSource(r.SetupURL, false)) {
    return std::nullopt;
  }
  return r;
}

Package setupPackage(const ReleaseRecord& release) {
  Package pkg;
  pkg.ID = kSetupPackageID;
  pkg.Name = "KRV Client " + release.Version;
  pkg.Kind = "other";
  pkg.Version = release.Version;
  pkg.InstallMode = "manual";
  pkg.URL = release.SetupURL;
  pkg.ArchiveSHA256 = toLowerAscii(release.SHA256);
  pkg.Size = release.Size;
  return pkg;
}

std::string updateFolder(const std::string& dataDir) { return fs::join({dataDir, "Update"}); }

std::string setupCopyPath(const std::string& dataDir, const std::string& version) {
  return fs::join({updateFolder(dataDir), "KRV-Client-Setup-" + safeFilePart(version) + ".exe"});
}

std::string updateQuestion(const ReleaseRecord& release, std::string_view running) {
  std::string q = "Update KRV Client " + std::string(running) + " to " + release.Version + "?";
  if (!release.Note.empty()) q += "\n\n" + release.Note;
  q += "\n\nKRV Client closes while its setup installs the new version, then starts again.";
  return q;
}

Status downloadSetup(App& app, const Context& ctx, const ReleaseRecord& release,
                     const DownloadLimits& limits) {
  const Package pkg = setupPackage(release);
  Env& env = app.env();
  const std::string archive = app.downloadPath(pkg);
  const std::string copy = setupCopyPath(app.dataDir, release.Version);
  if (auto made = env.makeDirs(fs::dirName(archive), 0700); !made) return made;
  if (auto made = env.makeDirs(updateFolder(app.dataDir), 0700); !made) return made;
  {
    // The store's lock keeps another client and the clean-ups away from the
    // part file until the setup has been copied out.
    auto downloading = DownloadLock::acquire(env, downloadLockPath(app.dataDir, pkg));
    if (!downloading) return fail(downloading.error());
    if (auto fetched = fetchArchive(app, ctx, pkg, archive, limits); !fetched) {
      if (contentRefused(fetched.error())) {
        removeArchive(env, archive);
        return fail(kSetupMismatch);
      }
      return fail(Error::wrap("Downloading " + pkg.Name, fetched.error()));
    }
    app.updateJob(Stage::Verify, "Copying the new client's setup", 99);
    const std::string temp = copy + ".part";
    Env::CopyOptions options;
    options.flush = true;
    options.cancel = &ctx;
    auto copied = env.copyFile(archive, temp, options);
    if (copied) copied = env.rename(temp, copy);
    if (copied) copied = env.syncDir(updateFolder(app.dataDir));
    removeArchive(env, archive);
    if (!copied) {
      (void)env.removeFile(temp);
      return fail(Error::wrap("Copying " + pkg.Name + " into " + updateFolder(app.dataDir),
                              copied.error()));
    }
  }
  app.updateJob(Stage::Verify, "Verifying the new client's setup", 99);
  if (auto proven = proveCopy(copy, release); !proven) return proven;
  app.updateJob(Stage::Download, "The new client's setup is downloaded and verified", 100);
  return ok();
}

bool handsOverToSetup() { return process::startsProvenPrograms(); }

std::vector<std::string> handoverArgs(std::int64_t pid, bool fromCommandLine) {
  std::vector<std::string> args{"--update", "--wait", std::to_string(pid)};
  if (fromCommandLine) args.emplace_back("--start-command");
  return args;
}

Result<bool> handOver(const std::string& dataDir, const ReleaseRecord& release,
                      bool fromCommandLine) {
  const std::string copy = setupCopyPath(dataDir, release.Version);
  auto started = process::startProven(copy, release.SHA256, release.Size,
                                      handoverArgs(process::currentProcessId(), fromCommandLine));
  if (!started) return fail(Error::wrap("Starting the new client's setup", started.error()));
  if (!started->matched) {
    (void)removeDurably(copy);
    return fail(kSetupMismatch);
  }
  return started->started;
}

Result<bool> markTrialGood(const std::string& exeDir, std::string_view running) {
  const std::string path = fs::join({exeDir, kTrialFile});
  auto version = recordMember(path, "version");
  if (!version || !sameVersion(*version, running)) return false;
  if (auto removed = removeDurably(path); !removed) return fail(removed.error());
  return true;
}

std::optional<std::string> takeWentBack(const std::string& exeDir, std::string_view running) {
  const std::string path = fs::join({exeDir, kWentBackFile});
  auto version = recordMember(path, "version");
  if (!version || !sameVersion(*version, running)) return std::nullopt;
  const std::string failed = recordMember(path, "failed").value_or("a new version");
  (void)removeDurably(path);
  return "The update to " + failed + " did not start; KRV Client went back to " + *version + ".";
}

bool trialPending(const std::string& exeDir) {
  return static_cast<bool>(fs::stat(fs::join({exeDir, kTrialFile})));
}

void sweepUpdateFolder(const std::string& dataDir, const std::string& exeDir) {
  if (trialPending(exeDir)) return;
  const std::string dir = updateFolder(dataDir);
  auto names = fs::listDir(dir);
  if (!names) return;
  for (const std::string& name : *names) (void)fs::removeFile(fs::join({dir, name}));
}

}  // namespace krv
