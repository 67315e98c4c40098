#include "core/jobs/self_update.h"

#include <mutex>
#include <shared_mutex>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/version.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/format/url.h"
#include "core/format/version_notice.h"
#include "core/install/install_journal.h"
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
std::optional<std::string> recordMember(Env& env, const std::string& path, std::string_view key) {
  auto bytes = env.readFile(path, 4096);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || doc->type != json::Type::Object) return std::nullopt;
  const json::Value* v = doc->member(key);
  if (v == nullptr || v->type != json::Type::String) return std::nullopt;
  return v->text;
}

// syncDir would not do: it does nothing on Windows, where the deletion
// must reach the disk before the setup's watch can count on it.
Status removeDurably(Env& env, const std::string& path) {
  if (auto removed = env.removeFile(path); !removed && !removed.error().notFound()) return removed;
  return env.syncEntries({path});
}

// A version of digits and dots alone: nothing else of a signed text reaches
// the messages and file names.
bool plainVersion(std::string_view v) {
  return !v.empty() && v.find_first_not_of("0123456789.") == std::string_view::npos &&
         parseClientVersion(v).has_value();
}

// The text with every character that is not printable ('\n' aside)
// replaced by '?': escape sequences of a signed note never reach the
// terminal, nor bidirectional controls the question.
std::string displayable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::decode(text, i);
    const std::size_t n = r.size == 0 ? 1 : r.size;
    if (r.value == '\n' || (r.valid && isPrintable(r.value))) {
      out.append(text.substr(i, n));
    } else {
      out += '?';
    }
    i += n;
  }
  return out;
}

// Proves the file by its length and SHA-256 without starting it.
Status proveCopy(Env& env, const std::string& copy, const ReleaseRecord& release) {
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
    (void)removeDurably(env, copy);
    return fail(kSetupMismatch);
  }
  return ok();
}

}  // namespace

std::optional<ReleaseRecord> offeredRelease(const LeagueSigning& signing,
                                            std::string_view running) {
  if (!signing.Signed || !signing.KeyTrustedBefore || !signing.Release) return std::nullopt;
  ReleaseRecord r = *signing.Release;
  if (!plainVersion(r.Version) || !isNewerClientVersion(r.Version, running)) return std::nullopt;
  if (r.Size <= 0 || !isDigest(r.SHA256)) return std::nullopt;
  if (!toLowerAscii(r.SetupURL).starts_with("https://") || !validateSource(r.SetupURL, false)) {
    return std::nullopt;
  }
  r.Note = displayable(r.Note);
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

std::string updateLockPath(const std::string& dataDir) {
  return fs::join({dataDir, "update.lock"});
}

std::set<std::string> setupDownloadsKept(const App& app, const LeagueSigning& signing) {
  auto release = offeredRelease(signing, kClientVersion);
  if (!release) return {};
  return {fs::baseName(app.downloadPath(setupPackage(*release)))};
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
  if (auto proven = proveCopy(env, copy, release); !proven) return proven;
  app.updateJob(Stage::Download, "The new client's setup is downloaded and verified", 100);
  return ok();
}

bool handsOverToSetup() { return process::startsProvenPrograms(); }

std::vector<std::string> handoverArgs(std::int64_t pid, bool fromCommandLine) {
  std::vector<std::string> args{"--update", "--wait", std::to_string(pid)};
  if (fromCommandLine) args.emplace_back("--start-command");
  return args;
}

Result<bool> handOver(App& app, const Context& ctx, const ReleaseRecord& release,
                      bool fromCommandLine) {
  // A cancel that came while the copy was proven: the copy stays for the
  // next start's sweep, nothing is started.
  if (auto ended = ctx.err()) return fail(*ended);
  std::optional<ReleaseRecord> inForce;
  {
    std::shared_lock lock(app.mu);
    inForce = offeredRelease(app.Signing, kClientVersion);
  }
  if (inForce != release) {
    return fail("The league no longer offers this setup of KRV Client " + release.Version +
                ": nothing was started");
  }
  // The setup replaces the executable that another client's install would
  // be running from; the lock stays taken until the setup runs.
  auto installing = InstallLock::acquire(app.env(), app.dataDir);
  if (!installing) {
    return fail(
        Error::wrap("KRV Client is not updated while another one installs", installing.error()));
  }
  const std::string copy = setupCopyPath(app.dataDir, release.Version);
  auto started = process::startProven(copy, release.SHA256, release.Size,
                                      handoverArgs(process::currentProcessId(), fromCommandLine));
  if (!started) return fail(Error::wrap("Starting the new client's setup", started.error()));
  if (!started->matched) {
    (void)removeDurably(app.env(), copy);
    return fail(kSetupMismatch);
  }
  return started->started;
}

Status updateClient(App& app, const Context& ctx, const ReleaseRecord& release,
                    bool fromCommandLine, const DownloadLimits& limits) {
  Env& env = app.env();
  if (auto made = env.makeDirs(app.dataDir, 0700); !made) return made;
  // Keeps a client's start-up sweep away from the copy and its part file
  // until the setup runs from it.
  auto held = DownloadLock::acquire(env, updateLockPath(app.dataDir));
  if (!held) return fail(held.error());
  if (auto done = downloadSetup(app, ctx, release, limits); !done) return done;
  auto handed = handOver(app, ctx, release, fromCommandLine);
  if (!handed) return fail(handed.error());
  std::unique_lock lock(app.mu);
  if (*handed) {
    app.Job.HandedOver = true;
  } else {
    app.Job.Result = "The setup of KRV Client " + release.Version + " is downloaded and verified.";
  }
  return ok();
}

Result<bool> markTrialGood(Env& env, const std::string& exeDir, std::string_view running) {
  const std::string path = fs::join({exeDir, kTrialFile});
  auto version = recordMember(env, path, "version");
  if (!version || !sameVersion(*version, running)) return false;
  if (auto removed = removeDurably(env, path); !removed) return fail(removed.error());
  return true;
}

std::optional<std::string> takeWentBack(Env& env, const std::string& exeDir,
                                        std::string_view running) {
  const std::string path = fs::join({exeDir, kWentBackFile});
  auto version = recordMember(env, path, "version");
  if (!version || !sameVersion(*version, running)) return std::nullopt;
  std::string failed = recordMember(env, path, "failed").value_or("");
  failed = plainVersion(failed) ? failed : "a new version";
  (void)removeDurably(env, path);
  return "The update to " + failed + " did not start; KRV Client went back to " +
         displayable(*version) + ".";
}

bool trialPending(Env& env, const std::string& exeDir) {
  auto stamp = env.stampOf(fs::join({exeDir, kTrialFile}));
  if (!stamp) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamp->writeTime)));
  return env.wallNow() - written < kTrialLasts;
}

void sweepUpdateFolder(Env& env, const std::string& dataDir, const std::string& exeDir) {
  if (trialPending(env, exeDir)) return;
  const std::string dir = updateFolder(dataDir);
  auto names = env.listDir(dir);
  if (!names || names->empty()) return;
  auto held = DownloadLock::tryAcquire(env, updateLockPath(dataDir));
  if (!held) return;
  for (const std::string& name : *names) (void)env.removeFile(fs::join({dir, name}));
}

}  // namespace krv
