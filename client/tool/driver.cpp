#include "tool/driver.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/app/read_only_env.h"
#include "core/format/championship_visibility.h"
#include "core/install/install_journal.h"
#include "core/jobs/self_update.h"
#include "core/jobs/start.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "tool/driver_session.h"
#include "tool/package_report.h"

namespace krv {

namespace {

// As long as the window gives a refresh.
constexpr auto kRefreshLimit = std::chrono::seconds(60);
// How often a running job's progress is looked at.
constexpr auto kPoll = std::chrono::milliseconds(100);

// -status and -verify: the rows of the chosen championships as text or
// JSON; 1 when the game folder cannot be checked, else 10 while a copy
// package needs action.
int runReport(DriverSession& s, bool verify) {
  PackageReport report = buildReport(s.app->env(), s.snap, s.chosen);
  addFetchPlan(*s.app, report);
  if (s.opts.json) {
    s.out(reportJSON(report));
  } else {
    std::string text = verify ? verifyText(report) : statusText(report);
    // What the data folder holds, as the settings page shows it, under the
    // game folder's line; the summary stays the last line.
    if (!verify) {
      std::size_t head = text.find('\n');
      head = head == std::string::npos ? text.size() : head + 1;
      std::string lines;
      if (s.snap.Storage.Downloads >= 0) {
        lines += "Storage: downloads " + formatBytes(s.snap.Storage.Downloads) + ", backups " +
                 formatBytes(s.snap.Storage.Backups) + "\n";
      }
      lines += signingText(report.signing) + "\n";
      lines += "KRV Client " + std::string(kClientVersion) + "\n";
      text.insert(head, lines);
    }
    s.out(text);
  }
  if (auto usable = checkAMS2(report.gameFolder); !usable) {
    s.error(usable.error().text());
    return kExitFailure;
  }
  return needsAction(report) ? kExitNeedsAction : kExitOK;
}

}  // namespace

DriverConsole systemConsole() {
  DriverConsole c;
  c.outIsTerminal = console::isTerminal(stdout);
  c.inIsTerminal = console::isTerminal(stdin);
  c.columns = [] { return console::columns(stdout); };
  c.write = console::write;
  c.readLine = console::readLine;
  c.catchInterrupts = console::catchInterrupts;
  c.countInterrupts = console::countInterrupts;
  c.interrupts = console::interrupts;
  return c;
}

Result<std::string> resolveDataDir(const std::string& given, bool probe) {
  auto dir = fs::absolute(given.empty() ? appDataPath() : given);
  if (!dir) return fail(dir.error());
  auto info = fs::stat(*dir);
  if (!info) {
    // The window's folder appears with the first settings or download.
    if (info.error().notFound() && given.empty()) return *dir;
    if (info.error().notFound()) return fail("Data folder not found: " + *dir);
    return fail(info.error());
  }
  if (!info->isDir) return fail("Data folder is not a folder: " + *dir);
  if (!probe) return *dir;
  auto made = fs::createTemp(*dir, "krv-write-test-*.tmp");
  if (!made) return fail(Error::wrap("Data folder is not writable", made.error()));
  (void)made->file.close();
  (void)fs::removeFile(made->path);
  return *dir;
}

void DriverSession::resnapshot() {
  std::vector<std::string> ids;
  ids.reserve(chosen.size());
  for (const Championship* ship : chosen) ids.push_back(ship->ID);
  chosen.clear();
  snap = app->snapshot();
  if (!snap.Manifest) return;
  for (const Championship& ship : snap.Manifest->Championships) {
    if (std::ranges::find(ids, ship.ID) != ids.end()) chosen.push_back(&ship);
  }
}

std::optional<int> openApp(DriverSession& s) {
  // A command that only looks needs no folder it can write to.
  auto dataDir = resolveDataDir(s.opts.data, !s.readOnly);
  if (!dataDir) {
    s.error(dataDir.error().text());
    return kExitFailure;
  }
  s.dataDir = *dataDir;
  // Undoing a big install reads every file it wrote: a line says so first.
  bool told = false;
  s.app = loadApp(s.dataDir, s.readOnly ? readOnlyEnv(realEnv()) : realEnv());
  const std::string unreadable = s.app->ConfigProblem;
  if (!unreadable.empty()) s.error(unreadable);
  // The defaults name another league, maybe another game folder, and fewer
  // backups: nothing is changed on their word.
  if (!unreadable.empty() && (s.opts.sync || !s.opts.restore.empty() || !s.opts.remove.empty())) {
    s.error(
        "Nothing was changed: correct or delete config.json, or save the settings in the "
        "window, then run the command again");
    return kExitUsage;
  }
  recoverApp(*s.app, [&s, &told](const std::string& what, int, int total) {
    if (std::exchange(told, true)) return;
    s.error(formatText("%s (%d files)...", what.c_str(), total));
  });
  // What the start-up recovery did about an install a killed client left
  // (the unreadable settings, which the notice ends with, told already).
  std::string notice = s.app->Notice;
  if (!unreadable.empty() && notice.ends_with(unreadable)) {
    notice.resize(notice.size() - unreadable.size());
    while (notice.ends_with(' ')) notice.pop_back();
  }
  if (!notice.empty()) s.error(notice);
  return std::nullopt;
}

std::optional<int> openSession(DriverSession& s) {
  if (auto stop = openApp(s)) return stop;

  auto [ctx, cancel] = Context::withTimeout(Context::background(), kRefreshLimit);
  // -verify is the full check: every listed file hashed again and the scan
  // cache written anew.
  if (auto refreshed = s.app->refresh(ctx, s.opts.verify); !refreshed) {
    s.error("Update server: " + refreshed.error().text());
    return kExitFailure;
  }
  s.snap = s.app->snapshot();
  // A league key trusted on first use is told once, as the window tells it.
  if (!s.snap.Signing.Notice.empty()) s.error(s.snap.Signing.Notice);
  for (const std::string& id : s.opts.championships) {
    const auto& ships = s.snap.Manifest->Championships;
    if (std::ranges::none_of(ships, [&](const Championship& c) { return c.ID == id; })) {
      // One the league lists for another year is told as such.
      std::shared_ptr<const Manifest> listed;
      {
        std::shared_lock lock(s.app->mu);
        listed = s.app->ListedManifest;
      }
      const auto& all = listed ? listed->Championships : ships;
      auto hidden = std::ranges::find_if(all, [&](const Championship& c) { return c.ID == id; });
      s.error(hidden != all.end() ? hiddenChampionshipText(*hidden, s.app->env().localNow().year)
                                  : "Championship not found: " + id);
      return kExitUsage;
    }
  }
  for (const Championship& ship : s.snap.Manifest->Championships) {
    if (s.opts.championships.empty() ||
        std::ranges::find(s.opts.championships, ship.ID) != s.opts.championships.end()) {
      s.chosen.push_back(&ship);
    }
  }
  return std::nullopt;
}

JobDisplay messageLines(DriverSession& s) {
  auto shown = std::make_shared<std::string>();
  return {[&s, shown] {
            std::string message;
            {
              std::shared_lock lock(s.app->mu);
              if (!s.app->Job.Active) return;
              message = s.app->Job.Message;
            }
            if (message.empty() || message == *shown) return;
            *shown = message;
            s.out(*shown + "\n");
          },
          [] {}};
}

JobEnd watchJob(DriverSession& s, const JobDisplay& display) {
  bool cancelling = false;
  while (true) {
    {
      std::shared_lock lock(s.app->mu);
      if (!s.app->Job.Active) break;
    }
    if (!cancelling && s.io.interrupts() > 0) {
      cancelling = true;
      display.breakLine();
      s.error("Cancelling...");
      s.app->cancelJob();
    }
    display.show();
    std::this_thread::sleep_for(kPoll);
  }
  s.app->waitForJobs();
  display.show();
  display.breakLine();
  ::krv::Job job;
  {
    std::shared_lock lock(s.app->mu);
    job = s.app->Job;
  }
  if (job.Stage == Stage::Done) return {JobOutcome::Done, job};
  // What the job did decides, not the key press: a failure that came after
  // the cancel (a rollback that could not finish) is told as a failure.
  return {job.Cancelled ? JobOutcome::Cancelled : JobOutcome::Failed, job};
}

Status installAllowed(DriverSession& s) {
  if (auto usable = checkAMS2(s.snap.Config.AMS2Path); !usable) return usable;
  if (gameRunning(s.app->env())) return fail("Please close Automobilista 2 first");
  // The lock is only tried here: each install takes it for itself. Whoever
  // holds it has the file, so a missing one needs no try (nor creating).
  if (auto held = fs::stat(fs::join({s.dataDir, kInstallLockName}));
      held || !held.error().notFound()) {
    auto lock = InstallLock::acquire(s.app->env(), s.dataDir);
    if (!lock) return fail(lock.error());
  }
  return ok();
}

Status lookAllowed(DriverSession& s) {
  if (auto usable = checkAMS2(s.snap.Config.AMS2Path); !usable) return usable;
  // The lock is only tried where it exists, as above, through the real
  // files: taking it briefly writes nothing.
  if (auto held = fs::stat(fs::join({s.dataDir, kInstallLockName}));
      held || !held.error().notFound()) {
    auto lock = InstallLock::acquire(*realEnv(), s.dataDir);
    if (!lock) return fail(lock.error());
  }
  // Under a journal the game folder may be neither as it was nor as the
  // install left it: a writing run undoes that first. A journal set aside
  // for a game folder that is away does not stand in this one's way.
  if (auto journal = fs::lstat(journalPath(s.dataDir)); journal || !journal.error().notFound()) {
    return fail(std::string("An interrupted installation waits to be undone: the next -sync that "
                            "may change the game folder undoes it first (") +
                kReadOnlyText + ")");
  }
  return ok();
}

std::string asksFirstText(CommandKind kind) {
  return "-" + std::string(commandOption(kind)) +
         " asks before it changes anything: run it on a terminal, or add -yes";
}

void DriverSession::dialogue(std::string_view text) const {
  io.write(io.outIsTerminal ? io.out : io.err, text);
}

bool agreed(DriverSession& s, std::string_view question) {
  s.dialogue(std::string(question) + " [y/N] ");
  auto answer = s.io.readLine();
  if (!answer) {
    s.dialogue("\n");
    return false;
  }
  const std::string word = toLowerAscii(trimSpace(*answer));
  return word == "y" || word == "yes";
}

int runDriverCommand(CommandKind kind, const Options& opts, DriverConsole& io) {
  DriverSession session{io, opts, {}, nullptr, {}, {}};
  if (kind == CommandKind::SetManifest || kind == CommandKind::SetGame) {
    return runSettings(session, kind == CommandKind::SetManifest);
  }
  // Asking is the only way -sync goes ahead without -yes; with nobody to
  // ask, it does nothing at all. A -sync still looks, read-only: with
  // nothing to do there is nothing to ask either.
  const bool changes = kind == CommandKind::Sync || kind == CommandKind::Restore ||
                       kind == CommandKind::Remove ||
                       (kind == CommandKind::SelfUpdate && handsOverToSetup());
  if (changes && !opts.yes && !io.inIsTerminal && kind != CommandKind::Sync) {
    session.error(asksFirstText(kind));
    return kExitUsage;
  }
  session.readOnly = kind == CommandKind::Sync && (opts.dryRun || (!opts.yes && !io.inIsTerminal));
  // Until a job runs, Ctrl+C only ends the program: nothing is changed yet.
  io.catchInterrupts("Interrupted.\n");
  // The setup put this client back after a new one failed to start.
  if (auto back = takeWentBack(*realEnv(), fs::dirName(host::executablePath()), kClientVersion)) {
    session.error(*back);
  }
  if (kind == CommandKind::UpdateCheck) return runUpdateCheck(session);
  if (kind == CommandKind::Restore || kind == CommandKind::Remove) {
    return runUndo(session, kind == CommandKind::Remove);
  }
  if (auto stop = openSession(session)) return *stop;
  switch (kind) {
    case CommandKind::StatusReport:
      return runReport(session, false);
    case CommandKind::Verify:
      return runReport(session, true);
    case CommandKind::Sync:
      return runSync(session);
    case CommandKind::SelfUpdate:
      return runSelfUpdate(session);
    default:
      return kExitUsage;
  }
}

}  // namespace krv
