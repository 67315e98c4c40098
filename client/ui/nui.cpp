#include "ui/nui.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/jobs/update_all.h"
#include "platform/host.h"

namespace krv::ui {

nUI::nUI(WindowHost& host, std::function<AppSnapshot()> snapshotSource)
    : snapshot(std::move(snapshotSource)), host_(host) {
  currentYear = [] { return host::localNow().year; };
  checkFolder = [](const std::string& folder) { return checkAMS2(folder); };
  browseFolder = [this] { return host_.pickFolder(); };
  revealFile = [](const std::string& path) { return krv::revealFile(*realEnv(), path); };
  revealFolder = [](const std::string& path) { return krv::revealFolder(*realEnv(), path); };
  downloadThere = [](const std::string& path) { return realEnv()->lstat(path).has_value(); };
}

void nUI::redraw() { host_.redraw(); }

void nUI::showMsg(std::string text, MsgKind kind) {
  toast = std::move(text);
  toastKind = kind;
  toastUntil = now() + std::chrono::seconds(5);
  redraw();
}

std::optional<nUI::MessageLine> nUI::messageLine(const AppSnapshot& s) const {
  // A message of its own wins for its 5 seconds; a standing error returns
  // after it. A cancelled job is no error to keep showing.
  const bool own = now() < toastUntil && !toast.empty();
  if (own && notice.empty()) return MessageLine{toast, toastKind};
  // Over the notice too, which keeps its own line below it (and the look
  // of the problem it tells of).
  if (own) return MessageLine{toast, MsgKind::Error, true, notice};
  std::optional<MessageLine> standing;
  // A failed install while the update server is out of reach is news the
  // older refresh error must not hide.
  if (jobFailure && (s.Error.empty() || jobFailure->order > s.ErrorOrder)) {
    // Undoing and cleaning up name their operation in the error itself.
    const JobKind kind = jobFailure->kind;
    const bool updating =
        kind == JobKind::Download || kind == JobKind::Install || kind == JobKind::UpdateAll;
    standing = MessageLine{updating ? "Update error: " + jobFailure->text : jobFailure->text,
                           MsgKind::Error};
    standing->jobFailure = true;
  } else if (!s.Error.empty()) {
    standing = MessageLine{"Update server: " + s.Error, MsgKind::Error};
  }
  // The notice and a standing error hide neither the other.
  if (!notice.empty()) {
    return MessageLine{notice, MsgKind::Error, true, standing ? standing->text : ""};
  }
  return standing;
}

std::int32_t nUI::coverTop(const AppSnapshot& s) const {
  const bool job = s.Job.Active;
  std::int32_t top = height - 40;
  if (job) top = std::min(top, jobPanelRect(width, height).Top);
  if (messageLine(s)) top = std::min(top, messageRect(width, height, job).Top);
  return top;
}

void nUI::noticeScanEnd(const AppSnapshot& s) {
  if (!scanWatch) return;
  const auto report = std::find_if(s.DriverScans.begin(), s.DriverScans.end(),
                                   [this](const ScanReport& r) { return r.Number == *scanWatch; });
  if (report == s.DriverScans.end()) return;
  scanWatch.reset();
  // Drawn by the paint under way, like the end of a job.
  toast = scanDoneText(*report);
  toastKind = MsgKind::Info;
  toastUntil = now() + std::chrono::seconds(5);
}

void nUI::noticeRefreshEnd(const AppSnapshot& s) {
  if (!refreshWatch) return;
  // It failed: the refresh error tells of that.
  if (s.ErrorOrder > refreshWatch->errorOrder && !s.Error.empty()) {
    refreshWatch.reset();
    return;
  }
  if (s.ManifestRefresh != refreshWatch->refresh) {
    // A later refresh took over before this one published: this one has
    // nothing to tell, and what the later one brings is not its news.
    if (s.RefreshesStarted > refreshWatch->refresh) refreshWatch.reset();
    return;
  }
  if (!s.Manifest || s.Manifest == refreshWatch->before) return;
  // A package is new news when the manifest before did not list it at this
  // version; it has an update when its scan finds the game folder short.
  std::set<std::pair<std::string, std::string>> known;
  if (refreshWatch->before) {
    for (const Championship& ship : refreshWatch->before->Championships) {
      for (const Package& pkg : ship.Packages) known.emplace(pkg.ID, pkg.Version);
    }
  }
  int updates = 0;
  for (const Championship& ship : activeShips(s)) {
    for (const Package& pkg : ship.Packages) {
      if (known.contains({pkg.ID, pkg.Version})) continue;
      auto scan = s.Scans.find(pkg.ID);
      if (scan == s.Scans.end()) return;  // not scanned yet: look again at the next paint
      if (scan->second.Status == "outdated" || scan->second.Status == "missing") ++updates;
    }
  }
  // A message shown meanwhile (a job's outcome, a refusal) keeps its time:
  // the news waits for a later paint.
  if (updates > 0 && now() < toastUntil && !toast.empty() && toast != kCheckingServer) return;
  refreshWatch.reset();
  if (updates == 0) return;
  toast = updates == 1 ? std::string("1 package has an update")
                       : formatText("%d packages have updates", updates);
  toastKind = MsgKind::Info;
  toastUntil = now() + std::chrono::seconds(5);
}

void nUI::noticeRevised(const AppSnapshot& s) {
  if (s.NoticeOrder <= noticeOrder_) return;
  noticeOrder_ = s.NoticeOrder;
  // What the start told of has changed since (a later run finished the
  // journal it could not): what is left of it stands, unless dismissed.
  if (!notice.empty()) notice = s.NoticeFailed ? s.Notice : "";
}

void nUI::noticeSigning(const AppSnapshot& s) {
  if (s.Signing.Notice.empty() || s.Signing.Notice == signingNoticed) return;
  signingNoticed = s.Signing.Notice;
  toast = s.Signing.Notice;
  toastKind = MsgKind::Info;
  toastUntil = now() + std::chrono::seconds(5);
}

namespace {

// Confirmed "anyway" or not, an undo is the same work.
bool sameKind(JobKind a, JobKind b) {
  const auto plain = [](JobKind k) {
    if (k == JobKind::RestoreAnyway) return JobKind::Restore;
    if (k == JobKind::RemoveAnyway) return JobKind::Remove;
    return k;
  };
  return plain(a) == plain(b);
}

}  // namespace

void nUI::noticeJobEnd(const AppSnapshot& s) {
  if (s.Job.Active) {
    jobEndNoticed = false;
    return;
  }
  if (!s.Job.Finished || (jobEndNoticed && s.JobEndOrder == jobEndOrder)) return;
  jobEndNoticed = true;
  jobEndOrder = s.JobEndOrder;
  if (!s.Job.Error.empty() && !s.Job.Cancelled) {
    jobFailure = JobFailure{s.Job.Kind, s.Job.PackageID, s.Job.Error, s.JobEndOrder};
  } else if (s.Job.Error.empty() && jobFailure && sameKind(jobFailure->kind, s.Job.Kind) &&
             (s.Job.Kind == JobKind::UpdateAll || jobFailure->packageID == s.Job.PackageID)) {
    jobFailure.reset();
  }
  if (s.Job.Cancelled) {
    // Drawn by the paint under way; no further paint is asked for. The
    // packages that failed before the cancel are named with it.
    toast = cancelledOutcome(static_cast<std::size_t>(s.Job.Taken), s.Job.Failures);
    toastKind = s.Job.Failures.empty() ? MsgKind::Info : MsgKind::Error;
    toastUntil = now() + std::chrono::seconds(5);
  } else if (!s.Job.Result.empty()) {
    toast = s.Job.Result;
    toastKind = MsgKind::Info;
    toastUntil = now() + std::chrono::seconds(5);
  }
}

std::string closeRefusal(const Job& job, bool cancellable) {
  // A clean-up is named as its button is.
  const char* what = job.Kind == JobKind::CleanUp   ? "clean-up"
                     : job.Stage == Stage::Download ? "download"
                     : job.Stage == Stage::Verify   ? "check of the files"
                                                    : "installation";
  if (!cancellable) return std::string("Let the ") + what + " finish before closing.";
  return std::string("Cancel the ") + what + " or let it finish before closing.";
}

std::string installQuestion(int packages) {
  const std::string rest =
      " into AMS2? Close the game before continuing. Existing files will be "
      "backed up.";
  if (packages <= 0) return "Install this package" + rest;
  return "Install " + std::to_string(packages) + (packages == 1 ? " package" : " packages") + rest;
}

std::string installQuestion(const Package& pkg) {
  return "Install " + pkg.Name + " " + pkg.Version +
         " into AMS2? Close the game before continuing. Existing files will be backed up.";
}

namespace {

// A size for the driver: "2.0 GB", "350.4 MB", "12.0 KB".
std::string sizeText(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= 1024.0 * 1024 * 1024) return formatText("%.1f GB", b / (1024.0 * 1024 * 1024));
  if (b >= 1024.0 * 1024) return formatText("%.1f MB", b / (1024.0 * 1024));
  return formatText("%.1f KB", b / 1024.0);
}

std::string filesText(std::int64_t n) {
  return n == 1 ? "1 file" : formatText("%lld files", static_cast<long long>(n));
}

}  // namespace

std::string fullCheckQuestion(const AppSnapshot& s) {
  std::string reads;
  if (s.LastScan.Number > 0 && s.LastScan.Files > 0) {
    reads = "This reads " + sizeText(s.LastScan.PresentBytes) + " in " +
            filesText(s.LastScan.Present) + " from the game folder.";
  } else {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    if (s.Manifest) {
      for (const Championship& ship : s.Manifest->Championships) {
        for (const Package& pkg : ship.Packages) {
          for (const FileSpec& file : pkg.Files) {
            ++files;
            bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0));
          }
        }
      }
    }
    reads = "This reads up to " + sizeText(bytes) + " in " + filesText(files) + " listed.";
  }
  return "Read and hash every listed file in the game folder again? " + reads +
         " Files unchanged since they were last checked are read too.";
}

std::string scanDoneText(const ScanReport& r) {
  // What it found was dropped: the cards show a newer scan's results, or
  // none, never these.
  if (!r.Current) return r.FullCheck ? kFullCheckSuperseded : kScanSuperseded;
  if (!r.Unusable.empty()) return "The game folder could not be checked: " + r.Unusable + ".";
  // A file whose stamp had not changed since its last check was not read.
  const std::string read =
      r.FullCheck || r.Hashed >= r.Files
          ? filesText(r.Hashed) + " read: "
          : formatText("%lld files checked, %lld read: ", static_cast<long long>(r.Files),
                       static_cast<long long>(r.Hashed));
  if (r.Differ == 0 && r.Missing == 0) {
    if (r.Present == 0) return read + "no listed file is in the game folder.";
    return read + "all match.";
  }
  const std::size_t named = r.DifferIn.size() <= 3 ? r.DifferIn.size() : 2;
  std::string in;
  for (std::size_t k = 0; k < named; ++k) {
    if (k > 0) in += k + 1 == named && named == r.DifferIn.size() ? " and " : ", ";
    in += r.DifferIn[k];
  }
  if (named < r.DifferIn.size()) {
    in += formatText(" and %d more", static_cast<int>(r.DifferIn.size() - named));
  }
  std::string found;
  if (r.Differ > 0) {
    found = formatText("%lld %s", static_cast<long long>(r.Differ),
                       r.Differ == 1 ? "differs" : "differ");
  }
  if (r.Missing > 0) {
    found += found.empty() ? "" : " and ";
    found += formatText("%lld %s missing", static_cast<long long>(r.Missing),
                        r.Missing == 1 ? "is" : "are");
  }
  return read + found + " in " + in + " (UPDATE REQUIRED)";
}

nRect initialPlacement(nRect work, Scale scale) {
  const std::int32_t usualW = scale.px(1190), usualH = scale.px(790);
  const nRect usual{scale.px(100), scale.px(78), scale.px(100) + usualW, scale.px(78) + usualH};
  if (work.Left <= usual.Left && work.Top <= usual.Top && usual.Right <= work.Right &&
      usual.Bottom <= work.Bottom) {
    return usual;
  }
  // Frame pixels are client pixels here: the window has no frame.
  const std::int32_t w =
      std::max(std::min(usualW, work.Right - work.Left), scale.px(kMinDrawWidth));
  const std::int32_t h =
      std::max(std::min(usualH, work.Bottom - work.Top), scale.px(kMinDrawHeight));
  // Inside the work area where it fits; at its top-left corner where not.
  const std::int32_t x = std::max(std::min(usual.Left, work.Right - w), work.Left);
  const std::int32_t y = std::max(std::min(usual.Top, work.Bottom - h), work.Top);
  return {x, y, x + w, y + h};
}

void nUI::setPage(std::string name) {
  page = std::move(name);
  scroll = 0;
  updateEditVisibility();
  redraw();
}

void nUI::updateEditVisibility() {
  // A hidden field must not keep the keys.
  if (page != "settings" && focus.Field != Field::None) host_.focusField(Field::None);
  host_.showEdits(page == "settings");
  if (page == "settings") placeEdits();
}

void nUI::placeEdits() { placeEdits(snapshot()); }

void nUI::placeEdits(const AppSnapshot& s) {
  // The fields scroll with the settings page.
  const std::int32_t top = page == "settings" ? scroll : 0;
  const nRect area = contentArea(width, height);
  host_.moveEdits(pathFieldRect(width, top), urlFieldRect(width, top),
                  {area.Left, area.Top, area.Right, coverTop(s)});
}

nHit nUI::hitAt(std::int32_t x, std::int32_t y) const {
  // Later regions are drawn on top of earlier ones and win.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    if (it->R.contains(x, y)) return *it;
  }
  return {};
}

void nUI::mouseMove(std::int32_t x, std::int32_t y) {
  if (!trackingMouse) {
    host_.trackMouseLeave();
    trackingMouse = true;
  }
  nHit old = std::move(hover);
  const bool wasInside = mouseInside;
  const std::int32_t oldX = mouseX, oldY = mouseY;
  mouseX = x;
  mouseY = y;
  mouseInside = true;
  hover = hitAt(x, y);
  // The cut text under the pointer, whose whole text shows beside it.
  auto tipBoxAt = [this](bool inside, std::int32_t px, std::int32_t py) {
    const nRect* found = nullptr;
    if (!inside) return found;
    for (const nRect& box : tipBoxes) {
      if (box.contains(px, py)) found = &box;
    }
    return found;
  };
  const bool tipChanged = tipBoxAt(wasInside, oldX, oldY) != tipBoxAt(true, x, y);
  // While pressing, every move repaints so the pressed look follows the pointer.
  if (hover == old && !tipChanged && !pressing) return;
  redraw();
}

void nUI::mouseLeave() {
  trackingMouse = false;
  mouseInside = false;
  hover = {};
  redraw();
}

void nUI::leftDown(std::int32_t x, std::int32_t y) {
  pressed = hitAt(x, y);
  pressing = pressed.Action != Action::None;
  if (!pressing) return;
  host_.captureMouse();
  redraw();
}

void nUI::leftUp(std::int32_t x, std::int32_t y) {
  const bool wasPressing = std::exchange(pressing, false);
  const nHit was = std::exchange(pressed, nHit{});
  if (!wasPressing) return;
  host_.releaseMouse();
  // The region must be the very one pressed: a region that moved between
  // press and release (the content scrolled) does not fire.
  nHit hit = hitAt(x, y);
  if (hit == was) {
    // The clicked control takes the focus, without its ring.
    for (const FocusStop& stop : focusOrder) {
      if (stop.Action == hit.Action && stop.Arg == hit.Arg && stop.R.contains(x, y)) {
        setFocus(stop, false);
        break;
      }
    }
    action(hit.Action, hit.Arg);
  }
  redraw();
}

void nUI::captureLost() {
  // Our own release comes first (it ends the press, then releases the
  // capture), so a press still on here was cut short by someone else.
  if (!std::exchange(pressing, false)) return;
  pressed = {};
  redraw();
}

void nUI::wheel(std::int32_t x, std::int32_t y, std::int32_t delta) {
  if (x < 251 || y < 98 || y >= height - 40) return;
  const std::int32_t m = maxScroll(snapshot());
  if (m == 0) {
    scroll = 0;
    wheelRest_ = 0;
    return;
  }
  // Two wheel units make a pixel; what is left over waits for the next step.
  const std::int32_t units = wheelRest_ + delta;
  wheelRest_ = units % 2;
  const std::int32_t wanted = scroll - units / 2;
  scroll = std::clamp(wanted, 0, m);
  // Beyond either end the rest would only push against the limit.
  if (scroll != wanted) wheelRest_ = 0;
  redraw();
}

void nUI::resize(std::int32_t w, std::int32_t h) {
  width = w;
  height = h;
  placeEdits();
  redraw();
}

nRect restorePlacement(const WindowPlace& saved, const std::vector<Monitor>& monitors) {
  const nRect was{saved.Left, saved.Top, saved.Left + saved.Width, saved.Top + saved.Height};
  if (monitors.empty()) return was;
  const Monitor* on = &monitors.front();
  std::int64_t most = 0;
  for (const Monitor& m : monitors) {
    const std::int64_t w = std::min(was.Right, m.work.Right) - std::max(was.Left, m.work.Left);
    const std::int64_t h = std::min(was.Bottom, m.work.Bottom) - std::max(was.Top, m.work.Top);
    if (w > 0 && h > 0 && w * h > most) {
      most = w * h;
      on = &m;
    }
  }
  const nRect& work = on->work;
  const Scale scale = scaleForDpi(on->dpi);
  // The same size in layout units at the monitor's scale, to the nearest pixel.
  auto carried = [&](int v) {
    return static_cast<std::int32_t>((std::int64_t{v} * scale.dpi + saved.Dpi / 2) / saved.Dpi);
  };
  const std::int32_t w =
      std::max(std::min(carried(saved.Width), work.Right - work.Left), scale.px(kMinDrawWidth));
  const std::int32_t h =
      std::max(std::min(carried(saved.Height), work.Bottom - work.Top), scale.px(kMinDrawHeight));
  std::int32_t x = saved.Left, y = saved.Top;
  if (most == 0) {
    x = work.Left + (work.Right - work.Left - w) / 2;
    y = work.Top + (work.Bottom - work.Top - h) / 2;
  }
  // Inside the work area where it fits; at its top-left corner where not.
  x = std::max(std::min(x, work.Right - w), work.Left);
  y = std::max(std::min(y, work.Bottom - h), work.Top);
  return {x, y, x + w, y + h};
}

int frameHitTest(int x, int y, int W, int H, std::int32_t clientWidth, bool maximized) {
  if (maximized) return y < 44 && x < clientWidth - 112 ? 2 : 1;
  if (x < 7 && y < 7) return 13;            // HTTOPLEFT
  if (x >= W - 7 && y < 7) return 14;       // HTTOPRIGHT
  if (x < 7 && y >= H - 7) return 16;       // HTBOTTOMLEFT
  if (x >= W - 7 && y >= H - 7) return 17;  // HTBOTTOMRIGHT
  if (x < 6) return 10;                     // HTLEFT
  if (x >= W - 6) return 11;                // HTRIGHT
  if (y < 6) return 12;                     // HTTOP
  if (y >= H - 6) return 15;                // HTBOTTOM
  // The title bar drags the window, except where its two buttons lie.
  if (y < 44 && x < clientWidth - 112) return 2;  // HTCAPTION
  return 1;                                       // HTCLIENT
}

}  // namespace krv::ui
