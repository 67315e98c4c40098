#include "tool/driver.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/game_folder.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tool/driver_session.h"
#include "tool/package_report.h"

namespace krv {

namespace {

// As long as the window gives a refresh.
constexpr auto kRefreshLimit = std::chrono::seconds(60);

// -status and -verify: the rows of the chosen championships as text or
// JSON; 1 when the game folder cannot be checked, else 10 while a copy
// package needs action.
int runReport(DriverSession& s, bool verify) {
  const PackageReport report = buildReport(s.app->env(), s.snap, s.chosen);
  if (s.opts.json) {
    s.out(reportJSON(report));
  } else {
    s.out(verify ? verifyText(report) : statusText(report));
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
  c.write = console::write;
  c.readLine = console::readLine;
  c.catchInterrupts = console::catchInterrupts;
  c.countInterrupts = console::countInterrupts;
  c.interrupts = console::interrupts;
  return c;
}

Result<std::string> resolveDataDir(const std::string& given) {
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
  auto probe = fs::createTemp(*dir, "krv-write-test-*.tmp");
  if (!probe) return fail(Error::wrap("Data folder is not writable", probe.error()));
  (void)probe->file.close();
  (void)fs::removeFile(probe->path);
  return *dir;
}

void DriverSession::resnapshot() {
  std::vector<std::string> ids;
  for (const Championship* ship : chosen) ids.push_back(ship->ID);
  chosen.clear();
  snap = app->snapshot();
  if (!snap.Manifest) return;
  for (const Championship& ship : snap.Manifest->Championships) {
    if (std::ranges::find(ids, ship.ID) != ids.end()) chosen.push_back(&ship);
  }
}

std::optional<int> openSession(DriverSession& s) {
  auto dataDir = resolveDataDir(s.opts.data);
  if (!dataDir) {
    s.error(dataDir.error().text());
    return kExitFailure;
  }
  s.dataDir = *dataDir;
  s.app = newApp(s.dataDir);
  // What the start-up recovery did about an install a killed client left.
  if (!s.app->Notice.empty()) s.error(s.app->Notice);

  auto [ctx, cancel] = Context::withTimeout(Context::background(), kRefreshLimit);
  if (auto refreshed = s.app->refresh(ctx); !refreshed) {
    s.error("Update server: " + refreshed.error().text());
    return kExitFailure;
  }
  s.snap = s.app->snapshot();
  for (const std::string& id : s.opts.championships) {
    const auto& ships = s.snap.Manifest->Championships;
    if (std::ranges::none_of(ships, [&](const Championship& c) { return c.ID == id; })) {
      s.error("Championship not found: " + id);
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

int runDriverCommand(CommandKind kind, const Options& opts, DriverConsole& io) {
  DriverSession session{io, opts, {}, nullptr, {}, {}};
  // Asking is the only way -sync goes ahead without -yes; with nobody to
  // ask, it does nothing at all.
  if (kind == CommandKind::Sync && !opts.yes && !io.inIsTerminal) {
    session.error("-sync asks before it changes anything: run it on a terminal, or add -yes");
    return kExitUsage;
  }
  // Until a job runs, Ctrl+C only ends the program: nothing is changed yet.
  io.catchInterrupts("Interrupted.\n");
  if (auto stop = openSession(session)) return *stop;
  switch (kind) {
    case CommandKind::StatusReport:
      return runReport(session, false);
    case CommandKind::Verify:
      return runReport(session, true);
    case CommandKind::Sync:
      return runSync(session);
    default:
      return kExitUsage;
  }
}

}  // namespace krv
