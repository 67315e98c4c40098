// The client's one application state record.
//
// One reader-writer lock (`mu`) guards every field but `dataDir`. Holders
// only copy or assign fields under it: no file or network work, no second
// lock. A stored Manifest and a stored Scans map are never modified: whoever
// updates them builds new ones and swaps the reference.
//
// Inside App's members the field names shadow the types of the same name,
// so member code spells the types krv::Error, krv::Job and so on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/app/env.h"
#include "core/app/league_signing.h"
#include "core/app/scan_result.h"
#include "core/format/manifest.h"

namespace krv {

// The league's default manifest address.
inline constexpr const char* kDefaultManifestURL =
    "https://www.korvane.cz/media/krv-updates/manifest-v3.json";

// How many installs of each package keep their backups, by default and at
// least.
inline constexpr int kKeepBackupsDefault = 3;
inline constexpr int kKeepBackupsMin = 1;
inline constexpr int kKeepBackupsMax = 99;
// How long a job's end waits for its look at the disk (App::checkLocalWithin).
inline constexpr std::chrono::milliseconds kJobEndLocalCheck{2000};

// Where the window stood when it was last closed: its restored (not
// maximised) rectangle in screen pixels, the DPI of its monitor then, and
// whether it was maximised.
struct WindowPlace {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Dpi = 96;
  bool Maximized = false;

  bool operator==(const WindowPlace&) const = default;
};

struct Config {
  std::string AMS2Path;
  std::string ManifestURL = kDefaultManifestURL;
  bool AutoCheck = true;
  int KeepBackups = kKeepBackupsDefault;
  // The league keys the driver set per manifest address (league_signing.h);
  // the key a build was made with is not among them (configuredKeys).
  ::krv::TrustedKeys TrustedKeys{};
  // The window's place at its last close; none for the usual one.
  std::optional<WindowPlace> Window{};

  bool operator==(const Config&) const = default;
};

// What a job does: download or install one package, or bring every copy
// package of one championship up to date (download where needed, then
// install, package after package); undo a package's last install
// (Restore) or all of them (Remove), the "Anyway" forms also putting back
// files changed since; apply the retention rules now (CleanUp, no id); or
// the start-up recovery of an interrupted install (Recover, see
// startRecovery; its id is the line naming what it undoes); or download
// and prove the setup of the newer client that the league's verified
// statement names (SelfUpdate, no id; core/jobs/self_update.h).
enum class JobKind {
  Download,
  Install,
  UpdateAll,
  Restore,
  RestoreAnyway,
  Remove,
  RemoveAnyway,
  CleanUp,
  Recover,
  SelfUpdate
};
// Where a job stands: download, verify or install, then done or failed.
enum class Stage { None, Download, Verify, Install, Done, Failed };

// The word that names a stage in the job panel ("download", "verify", ...;
// "" for Stage::None).
std::string_view stageWord(Stage stage);

// A package a job could not bring up to date (its name) and why.
struct PackageFailure {
  std::string Name;
  std::string Cause;
  bool operator==(const PackageFailure&) const = default;
};

struct Job {
  bool Active = false;
  std::string PackageID;
  ::krv::Stage Stage = ::krv::Stage::None;
  int Percent = 0;
  std::string Message;
  std::string Error;
  bool Finished = false;
  // The job ended because the driver cancelled it, its work undone (Error
  // then holds the cancellation's text, with the package in front). A job
  // that failed otherwise after a cancel is not cancelled.
  bool Cancelled = false;
  // What a finished job has to tell beyond done ("Cleaned up: freed ..."),
  // for the message line; usually empty.
  std::string Result{};
  // What the job does; the message line names it with a failure.
  JobKind Kind = JobKind::Download;
  // UPDATE ALL: the packages it took that failed, in its order, and how
  // many it took. A failure of one package does not stop the others.
  std::vector<PackageFailure> Failures{};
  int Taken = 0;
  // SelfUpdate: the new client's setup was started and waits for this
  // process to end.
  bool HandedOver = false;
  // UPDATE ALL: why it ended before its last package (the cancel, a
  // rollback that could not finish, a cause that stops every install); ""
  // when it went through them all. Failures holds those that failed before.
  std::string Stop{};

  bool operator==(const Job&) const = default;
};

// What the last scan to finish did.
struct ScanReport {
  // Which scan it was, counted from 1 in the order scans started; 0 while
  // none has finished.
  std::uint64_t Number = 0;
  bool FullCheck = false;
  std::int64_t Files = 0;   // listed files looked at
  std::int64_t Hashed = 0;  // of them read and hashed
  std::int64_t Present = 0;
  std::uint64_t PresentBytes = 0;
  // Its results were published (else a scan started later had published
  // first, or the manifest or game folder it scanned had been replaced,
  // and what it found was dropped).
  bool Current = true;
  // In the packages that need an update: the listed files there but not
  // right, those absent, and the packages' names in manifest order.
  std::int64_t Differ = 0;
  std::int64_t Missing = 0;
  std::vector<std::string> DifferIn{};
  // Why the game folder could not be checked (the folder check's own
  // text); empty when it was usable.
  std::string Unusable{};

  bool operator==(const ScanReport&) const = default;
};

// A scan the driver asked for, by its number; Fresh when the request
// started it, false when one asked for before still runs and answers it.
struct ScanTicket {
  std::uint64_t Number = 0;
  bool Fresh = false;
  bool operator==(const ScanTicket&) const = default;
};

struct AppSnapshot;
struct InstallHistory;

// What the last look at the disk found (App::checkLocal): whether the game
// folder checked is an AMS2 installation, and per package id whether its
// download is complete, with the package's description that this holds
// for (source, address, version, archive digest, file count).
struct LocalCheck {
  // The manifest whose packages were looked at.
  std::shared_ptr<const ::krv::Manifest> CheckedManifest;
  std::string AMS2Path;
  bool AMS2Ready = false;
  struct Download {
    std::string For;
    bool Ready = false;
  };
  std::map<std::string, Download> Downloads;
};
// The description a download of `pkg` belongs to, as LocalCheck keeps it.
std::string downloadIdentity(const Package& pkg);

// What the data folder's two big folders hold, in bytes; -1 before they
// were measured.
struct StorageUse {
  std::int64_t Downloads = -1;
  std::int64_t Backups = -1;
  bool operator==(const StorageUse&) const = default;
};

// What a job works with, fixed when it starts: the game folder and the
// stored manifest of that moment (whose linked update packages the install
// and the download of a base package respect). A refresh or a setting saved
// while the job runs changes neither.
struct JobScope {
  std::string gameDir;
  std::shared_ptr<const ::krv::Manifest> manifest;
  // CleanUp: the installs per package whose backups are kept, as the driver
  // confirmed it; -1 for the configured count.
  int keepBackups = -1;
  // UPDATE ALL: what it leaves for the driver (manual packages, packages
  // that overwrite each other), told with its outcome.
  std::vector<std::string> notes{};
  // SelfUpdate: the release whose setup is downloaded and started, whole,
  // as the verified statement named it when the job started; and whether
  // it was started from the command line (the setup then starts the new
  // client with -update-check).
  ReleaseRecord release{};
  bool fromCommandLine = false;
};

// One package as the driver confirmed it: its id and version. To undo
// installs (RESTORE PREVIOUS, REMOVE) also its last recorded install: that
// install's backup folder and whether a restore left files changed since.
struct PackageRef {
  std::string ID;
  std::string Version;
  std::string Backup{};
  bool ChangedLeft = false;
  bool operator==(const PackageRef&) const = default;
};

// The refusal of a job while another runs.
inline constexpr const char* kAnotherOperation = "Another operation is already running";
// The refusal of a job whose packages are no longer those the driver
// confirmed (a refresh or a scan ended while the question was open).
inline constexpr const char* kPackagesChanged =
    "The packages changed while you were deciding. Check them and try again.";
// The refusal of a new game folder while a job runs.
inline constexpr const char* kFolderBusy =
    "Cancel the running operation or let it finish before changing the game folder.";

class App {
 public:
  // The App reaches files, the network, processes and the clock only
  // through its Env, the real one unless a test gives another.
  explicit App(std::string dataDirectory, std::shared_ptr<Env> environment = realEnv());
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Cancels what still runs (a job, a refresh, their scans) and waits for
  // the job threads to end.
  ~App();

  // Settings: writes config.json in the data folder.
  Status saveConfig();
  // Replaces the whole configuration, then writes what the driver changed
  // in it to config.json (writeConfigChange) and takes up what another
  // writer changed in the file. Another
  // game folder is refused with kFolderBusy while a job runs: the job works
  // on the folder it started with to its end. Another manifest address
  // retires the stored manifest at once.
  Status storeConfig(const ::krv::Config& config);
  // Records the window's place in config.json, under the settings lock: its
  // "window" member alone changes, and every other byte of the file stays as it stands (another
  // window or the driver may have changed it since this start). A file
  // that is there but holds no settings object is left alone.
  Status storeWindowPlace(const WindowPlace& place);
  // Takes up what another writer (the command line, another window) saved
  // in config.json since this App read it, before a refresh acts on the
  // settings; a file that cannot be read changes nothing.
  void reloadConfig();
  // The last refresh error: its text, or empty for none.
  void setError(const std::optional<krv::Error>& err);
  // Progress of the running job; leaves the other Job fields alone. During
  // an update of a whole championship the message is put after the package
  // being worked on ("2 of 5: GT3 Livery Pack — ...") and the percentage is
  // made the job's overall one.
  void updateJob(::krv::Stage stage, const std::string& message, int percent);
  // What the running job has to tell at its end (Job.Result).
  void setJobResult(const std::string& text);
  // A download's or an install's own outcome, told as the job's result;
  // a step of UPDATE ALL tells none of its own (the steps' outcomes are not
  // the whole job's).
  void reportOutcome(const std::string& text);

  // Jobs: one at a time. `id` names a package, or for UpdateAll a
  // championship, of the current manifest. UpdateAll is refused up front
  // while the game folder is unusable or the game is running. `confirmed`,
  // when given, is what the driver agreed to: the package (Download,
  // Install) or the packages UPDATE ALL takes (UpdateAll), each id and
  // version, or the last recorded install of the package to undo (Restore,
  // Remove and their Anyway forms); when the current state gives other
  // packages or another last install the job is refused with
  // kPackagesChanged, and an undo refuses so too when the history it finds
  // under the install lock has moved on. `place`, for UpdateAll, is the
  // championship's place in the manifest (from 0), which ids need not tell
  // apart; -1 takes the first championship with the id. For CleanUp,
  // `place` is the number of installs per package whose backups are kept
  // as the driver confirmed it (kKeepBackupsMin to kKeepBackupsMax; -1 for
  // the configured count). For SelfUpdate, `place` is
  // kUpdateFromCommandLine for the command line's update. The job works on
  // the packages, the game folder and the manifest as they were at this
  // call (JobScope).
  Status launchJob(JobKind kind, const std::string& id,
                   const std::optional<std::vector<PackageRef>>& confirmed = std::nullopt,
                   int place = -1);
  // Asks the running job to stop; false when there was none to ask.
  bool cancelJob();
  // Blocks until every job thread started so far has ended.
  void waitForJobs();

  Env& env() const { return *env_; }

  // Told of each progress report of a job as its working step made it: the
  // package being worked on, and the step's own stage and percentage (during
  // an update of a whole championship not the job's overall one). Called on
  // the job's thread with no lock held. Set before the first job starts.
  std::function<void(const std::string& packageID, ::krv::Stage stage, int percent)> onJobReport;
  // Told, the same way, before a download's report of what its percentage
  // counts: `done` of `total` bytes of what it fetches now (the whole
  // archive, kept bytes included, or the ranges of an update). Another
  // total than the one before is another measure: a fallback from ranges
  // to the whole archive.
  std::function<void(const std::string& packageID, std::int64_t done, std::int64_t total)>
      onJobBytes;
  void reportJobBytes(std::int64_t done, std::int64_t total);

  // A consistent copy of the state for the window. It touches no file:
  // the game folder's state and the downloads come from the last
  // checkLocal.
  AppSnapshot snapshot();
  // Looks at the configured game folder and at the download of every
  // package of the current manifest, and publishes what it found (Local).
  // Called by the tasks that change them or may find them changed (the
  // refresh, the scans, every job), never by the window thread: a folder
  // on an unreachable share stalls only the task.
  void checkLocal();
  // checkLocal on a thread of its own, waited for at most `wait`: a job's
  // end is not held up by a share that does not answer. What the check
  // finds later is published then (unless a later check has).
  void checkLocalWithin(std::chrono::milliseconds wait);

  // Fetches, validates and publishes the manifest, then rescans (the full
  // check when asked: every file hashed, whatever the scan cache holds).
  // Refreshes may overlap: a new one cancels the one before it, and only the
  // newest, and only while the address it fetched is still the configured
  // one, publishes anything: the manifest, or its failure as the refresh
  // error (Error; a success clears it). The deadline of ctx bounds the
  // fetch, not the rescan after it; cancelling ctx ends both.
  Status refresh(const Context& ctx, bool fullCheck = false);
  // Scans every package of the current manifest and publishes the results
  // (Scans) and a ScanReport (LastScan) when no scan started later has
  // published already and the manifest and game folder scanned are still
  // the ones in force. Files unchanged since they were last hashed are
  // taken from the scan cache; the full check hashes every file and
  // rewrites the cache. Fails only when ctx ends first, publishing nothing.
  Status scanAll(const Context& ctx, bool fullCheck = false);
  void scanAll() { (void)scanAll(Context::background()); }
  // The driver's scans (VERIFY; VERIFY ALL with fullCheck): one at a time
  // of each kind. While one the driver asked for still runs on the manifest
  // and game folder in force, of the same kind or the full check (which
  // covers the plain scan), the request gives that one's ticket and starts
  // nothing. Otherwise the new scan is numbered at once, on the state in
  // force now, and runScan (on the caller's thread) runs it. Its report is
  // kept in DriverScans, published or not (ScanReport::Current). A scan
  // started later, the plain one of a job's last stage say, outranks a
  // full check: it may have seen files the full check read before they
  // changed.
  ScanTicket requestScan(bool fullCheck);
  Status runScan(const Context& ctx, const ScanTicket& ticket);

  // The download store (store.cpp): the archive of a package, the folder of
  // a files-source package, and whether that folder's download is complete.
  std::string downloadPath(const Package& pkg) const;
  std::string downloadDir(const Package& pkg) const;
  bool filesReady(const Package& pkg) const;

  // The working steps of jobs, on the scope given, or on the state as it
  // is at the call.
  Status download(const Context& ctx, const Package& pkg, const JobScope& scope);
  Status downloadFiles(const Context& ctx, const Package& pkg, const JobScope& scope);
  Status install(const Context& ctx, const Package& pkg, const JobScope& scope);
  Status installFiles(const Context& ctx, const Package& pkg, const JobScope& scope);
  Status download(const Context& ctx, const Package& pkg);
  Status downloadFiles(const Context& ctx, const Package& pkg);
  Status install(const Context& ctx, const Package& pkg);
  Status installFiles(const Context& ctx, const Package& pkg);
  // The game folder and the manifest in force now.
  JobScope currentScope() const;

  // Removes the kept parts and resume records in the download store that
  // no package version of the manifest names, except those of the running
  // job, which may be writing them.
  void removeStaleParts(const ::krv::Manifest& manifest, const ::krv::Manifest& listed);
  // Undoing recorded installs of the package `id` (restore.cpp): the last
  // one, or all of them; `anyway` also puts back files changed since.
  // `pinned`, when given, is the last install as the driver confirmed it
  // (PackageRef): another last install, or one whose changed-files state
  // differs, is refused with kPackagesChanged. A restore refuses with its
  // own text when the last install's backup folder is gone. Files changed
  // since the install are left alone and named; `anyway` puts back only
  // those an earlier restore or removal left (and named) so. The history
  // read under the install lock becomes History, whatever the outcome.
  Status restorePrevious(const Context& ctx, const std::string& id, bool anyway,
                         const std::optional<PackageRef>& pinned = std::nullopt);
  Status removePackage(const Context& ctx, const std::string& id, bool anyway,
                       const std::optional<PackageRef>& pinned = std::nullopt);
  // The retention rules now, under the install lock; tells what it freed.
  // `keep`: the installs per package whose backups stay; -1 the configured.
  Status cleanUp(const Context& ctx, int keep = -1);
  // Reads the install history into History (a history that cannot be
  // decoded is ignored: History stays empty) and gives the notice for it,
  // or "".
  std::string loadHistory();
  // Measures Downloads and Backups into Storage.
  void measureStorage();

  mutable std::shared_mutex mu;
  ::krv::Config Config;
  std::shared_ptr<const ::krv::Manifest> Manifest;
  // The manifest in force as the league publishes it, every year's
  // championships (Manifest holds this year's alone): what it lists keeps
  // its downloads. A refresh sets it with Manifest; while it is absent or
  // older than Manifest, Manifest stands for it.
  std::shared_ptr<const ::krv::Manifest> ListedManifest;
  // The last published scan, and what it was made for: the stored manifest
  // and the game folder it scanned. Its results count only while both are
  // the ones in force (see scansInForce); until a scan of those has been
  // published every package counts as not scanned.
  std::shared_ptr<const ScanMap> Scans = std::make_shared<const ScanMap>();
  std::shared_ptr<const ::krv::Manifest> ScansManifest;
  std::string ScansGameDir;
  ::krv::Job Job;
  std::string Error;
  ScanReport LastScan;
  // The last finished scan of each kind that the driver asked for.
  std::vector<ScanReport> DriverScans;
  // Whether the manifest in force is signed, and by which key.
  LeagueSigning Signing;
  // The order in which the refresh error and the end of the last job came
  // about (larger is later), so that the window shows the newer news.
  std::uint64_t ErrorOrder = 0;
  std::uint64_t JobEndOrder = 0;
  const std::string dataDir;
  // What the start-up recovery of an interrupted install did, for the
  // window's message line; empty when there is nothing to tell. Set by
  // the recovery (before any task starts, or by its job).
  std::string Notice;
  bool NoticeFailed = false;  // Notice tells of a recovery that failed
  // The part of Notice that tells of an interrupted work still to undo:
  // withdrawn once a later run has finished the journal (start.h).
  std::string NoticeWaits;
  std::uint64_t NoticeOrder = 0;  // counts the revisions of Notice after the start
  // What is told of a config.json that could not be read (configProblemText),
  // set when the settings are loaded; the recovery puts it into Notice.
  std::string ConfigProblem;
  // The settings as config.json held them when this App last read or
  // wrote it, under mu: what another writer changed since is told apart
  // from what the driver changed here.
  ::krv::Config ConfigOnFile;
  // Told after a save that replaced a config.json that could not be read
  // (unreadableReplacedText); empty otherwise. Under mu.
  std::string ConfigReplaced;
  // The install lock, held by the start-up recovery from its look at the
  // journal to the end of its undoing, so that no other client installs
  // in between (start.cpp); empty otherwise. Only moved, under mu.
  std::shared_ptr<void> RecoveryLock;
  std::optional<CancelHandle> cancel;
  // The install history as last read or written; never modified, replaced.
  std::shared_ptr<const InstallHistory> History;
  // The backup folders of packages' last installs that History says are
  // kept but that were not found when it was published (deleted by hand).
  std::shared_ptr<const std::set<std::string>> BackupsGone;
  StorageUse Storage;
  // The last checkLocal's findings; none before the first.
  std::shared_ptr<const LocalCheck> Local;
  // checkLocal's numbers: the last one begun, and the one whose findings
  // Local holds. Guarded by mu.
  std::uint64_t localChecks_ = 0;
  std::uint64_t localShown_ = 0;

  // Scans when they were made for the manifest and game folder in force,
  // else an empty map. Call with mu held.
  const ScanMap& scansInForce() const;
  bool scansMatch() const;

 private:
  const std::shared_ptr<Env> env_;
  // Ends with the App: every job, refresh and scan it runs stops.
  Context life_ = Context::background();
  CancelHandle stop_;

  // Where an update of a whole championship stands: package `index` (from
  // 1) of `count`, in its download (phase 0) or install (phase 1). Guarded
  // by mu; none outside such a job.
  struct JobStep {
    int index = 0;
    int count = 0;
    std::string name;
    int phase = 0;
  };

  // `pinned`: what an undo was confirmed for (see launchJob).
  void runJob(JobKind kind, const Context& ctx, const std::vector<Package>& pkgs,
              const JobScope& scope, const std::string& id,
              const std::optional<PackageRef>& pinned);
  // After an install or a restore, with the install lock held: the
  // retention rules, then History and Storage refreshed. Gives the bytes
  // freed; a failure of the rules deletes nothing more and is not the
  // install's.
  std::uint64_t keepInBounds(int keep = -1);
  // Installs from the package's file store (downloadDir) once the
  // preconditions hold: a files-source package's, or (ranged) an archive
  // package's filled by an update by ranges, which also refuses, and stops
  // counting as downloaded, when a listed file is neither in the store nor
  // current in the game folder.
  Status installFromStore(const Context& ctx, const Package& pkg, const JobScope& scope,
                          bool ranged);
  Status undoInstalls(const Context& ctx, const std::string& id, bool all, bool anyway,
                      const std::optional<PackageRef>& pinned);
  // Makes `history` the published History, with BackupsGone looked up.
  void publishHistory(InstallHistory history);
  // Set by an undo that did its work but left changed files: its failure
  // text tells what was done and is not named as a failed operation.
  bool undoPartial_ = false;
  Status runUpdateAll(const Context& ctx, const std::vector<Package>& pkgs, const JobScope& scope);
  void beginStep(const Package& pkg, int index, int count, int phase);
  void startJobThread(JobKind kind, const Context& ctx, std::vector<Package> pkgs, JobScope scope,
                      std::string id, std::optional<PackageRef> pinned);
  // The job's last stage: it stays active while the game folder is scanned
  // again, so that nothing offers to install what it has just installed.
  // `ids`: the packages the job worked on; `all` when any package may
  // have changed (should the scan not end, no package counts as scanned).
  void verifyAfterJob(const std::set<std::string>& ids, bool all = false);
  // A scan numbered and registered as running, on the state in force
  // (call with mu held), and the run of one so registered.
  std::uint64_t enterScan(bool fullCheck, bool driver);
  Status runNumbered(const Context& ctx, std::uint64_t order);
  // Publishes a scan that began as number `order` (see scanAll). Call with
  // mu held.
  bool publishScans(std::shared_ptr<const ScanMap> scans,
                    std::shared_ptr<const ::krv::Manifest> manifest, const std::string& gameDir,
                    std::uint64_t order, const ScanReport& report);
  // Publishes the fetched manifest and what the trust check found for it,
  // in one step, when refresh number `ticket` of `url` is still the one
  // that counts; false otherwise.
  // The rescan of the refresh that publishes is `rescan`; that of the one
  // that published before it comes back in `previous`, to be cancelled.
  bool publishManifest(std::shared_ptr<const ::krv::Manifest> manifest,
                       std::shared_ptr<const ::krv::Manifest> listed, const LeagueSigning& signing,
                       std::uint64_t ticket, const std::string& url, const CancelHandle& rescan,
                       std::optional<CancelHandle>& previous);
  // The manifest that decides which downloads are listed (see
  // ListedManifest); the caller holds mu.
  std::shared_ptr<const ::krv::Manifest> listedManifestLocked() const;
  // Records a refresh's failure as the refresh error, on the same terms.
  void recordRefreshError(const krv::Error& err, std::uint64_t ticket, const std::string& url);

  std::optional<JobStep> step_;
  // Guarded by mu: scans started, those still running, and the order of
  // the last one published; refreshes started, the cancel handle of the
  // newest one's fetch and that of the rescan of the last to publish; the
  // counter behind ErrorOrder and JobEndOrder.
  struct ScanRun {
    std::uint64_t number = 0;
    bool fullCheck = false;
    bool driver = false;
    std::shared_ptr<const ::krv::Manifest> manifest;
    std::string gameDir;
  };
  std::uint64_t scansStarted_ = 0;
  std::vector<ScanRun> scansRunning_;
  std::uint64_t scanPublished_ = 0;
  std::uint64_t refreshesStarted_ = 0;
  std::uint64_t manifestRefresh_ = 0;  // the refresh that published Manifest
  std::optional<CancelHandle> refreshCancel_;
  std::optional<CancelHandle> rescanCancel_;
  std::uint64_t news_ = 0;

  // The downloads (archive and store names in Downloads) the running job
  // may write or read; the stale-part clean-up and the retention rules
  // leave them alone. Guarded by storeMu_, which is held for the whole
  // clean-up, so a job that starts meanwhile waits for it to end. It is never taken while mu is
  // held (mu may be taken inside it).
  std::mutex storeMu_;
  std::set<std::string> busyArchives_;
  // The Manifest that ListedManifest was published with (guarded by mu).
  std::weak_ptr<const ::krv::Manifest> listedFor_;

  struct JobThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threadsMu_;  // guards jobThreads_ only; never held with mu
  std::vector<JobThread> jobThreads_;
};

// The first package with this id, walking championships and packages in order.
std::optional<Package> findPackage(const Manifest* manifest, const std::string& id);

// The data folder: the user's configuration folder (or "." when there is
// none), then Korvane, then KRVClient. Not created here.
std::string appDataPath();

// The config.json text for the settings.
std::string encodeConfig(const Config& config);
// The settings that a config.json text gives on top of the defaults (a
// window record that is not whole and sensible reads as none). A text
// that is no JSON object leaves them all, and `problem` (when given) tells
// where and why: "line 3: unexpected '}'; expected string literal".
Config decodeConfig(std::string_view text, std::string* problem = nullptr);

// The settings of the data folder's config.json, and why it could not be
// read (its place and reason, or the error of reading it); no problem when
// it was read or when there is none.
struct ConfigFile {
  Config config;
  std::string problem;
};
ConfigFile readConfigFile(Env& env, const std::string& dataDir);
// The bytes of config.json (at most kConfigLimit + 1), a read that another
// process's lock refuses tried again for a moment.
inline constexpr std::size_t kConfigLimit = 1 << 20;
Result<std::string> readConfigText(Env& env, const std::string& dataDir);

// "config.json could not be read (line 3: ...); using the defaults".
std::string configProblemText(std::string_view problem);

// The settings lock of a data folder (config.json.lock), held by every
// writer of config.json from its read to its rename, in this process and
// across processes; waited for a few seconds.
class SettingsLock {
 public:
  static Result<SettingsLock> acquire(Env& env, const std::string& dataDir);

 private:
  std::unique_lock<std::mutex> inProcess_;
  Env::FilePtr file_;
};

// What writeConfigChange wrote: the settings config.json holds now, and the
// copy kept of a file that could not be read and was replaced (empty when
// there was none).
struct ConfigWritten {
  Config onFile;
  std::string unreadableCopy;
};
// Applies to config.json what the driver changed from `from` to `to`
// (each setting, and each address of the league keys, that differs),
// under the settings lock: every other member, those this client does not
// know or cannot read included, stays as the file holds it. A file that
// cannot be read is moved aside to config.json.unreadable and the change
// is written on top of the defaults. Written through a temporary file of
// its own, flushed and renamed into place.
Result<ConfigWritten> writeConfigChange(Env& env, const std::string& dataDir, const Config& from,
                                        const Config& to);
// Writes config.json's whole text through a temporary file of its own;
// the caller holds the SettingsLock.
Status writeConfigText(Env& env, const std::string& dataDir, const std::string& text);
// "The unreadable config.json was replaced; it is kept as ..." for a copy.
std::string unreadableReplacedText(const std::string& copy);
// Removes the temporary files of killed settings writers; none while a
// writer holds the settings lock.
void sweepConfigTemps(Env& env, const std::string& dataDir);

// Moves source onto destination, replacing it. The destination is replaced
// in one step, so a failure leaves it as it was.
Status replaceFile(Env& env, const std::string& source, const std::string& destination);

}  // namespace krv
